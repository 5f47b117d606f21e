// The first checks of a run: the pages load, the ask shortcut, the main window read back, the
// card drawing saved and text answers and the quiz sheet, the screen picture; then the ruled
// picture every later mark is made on.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "src/ask/quiz.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/card/sample.h"
#include "src/mark/context.h"
#include "src/mark/mark.h"
#include "src/mark/mark_text.h"
#include "src/mark/shortcut.h"
#include "src/platform/platform.h"
#include "src/platform/text_coverage.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;

void pause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
}

// The flag is read under the card's mutex, held just for this one read, because check_pages_load
// polls here while the card's own code may be setting it.
bool card_page_ready(shell::App& app) {
  auto& card = app.state<CardState>();
  std::lock_guard lock(card.mutex);
  return card.ready;
}

// Polls three pages, card, marking and pointer, until all are ready at the same moment or 20
// seconds pass. A false return makes run_page_checks stop, since the later checks need these
// pages.
bool check_pages_load(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  const bool ready = wait_until(20s, [&app] {
    return card_page_ready(app) && is_mark_page_ready(app) && is_pointer_page_ready(app);
  });
  if (!ready) {
    record_check(report, "Windows load (card + marking page)", "fail",
                 "a page did not load in 20 s", start);
    return false;
  }
  record_check(report, "Windows load (card + marking page)", "pass", "both pages said ready",
               start);
  // The wait comes after the result is recorded, and gives the pages a moment to settle before
  // they are used.
  pause(600ms);
  return true;
}

// A shortcut that is not registered is recorded as a warning, not a failure, and the run goes on
// either way.
void check_ask_shortcut(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  const auto status = shortcut_status(app.state<Status>(), ShortcutKind::Ask);
  if (status.ok)
    record_check(report, "Ask shortcut registered", "pass",
                 shortcut_label(current_shortcut(ShortcutKind::Ask)), start);
  else
    record_check(report, "Ask shortcut registered", "warn",
                 status.error.value_or("not registered yet"), start);
}

// Tests picture taking and word reading together: the main window's picture goes through OCR, and
// a phrase known to be in that window must come back. Each stage hands on its own error, so the
// report tells a missing window from a failed picture or failed reading.
CheckOutcome read_main_window_words(shell::App& app) {
  if (!app.get_window("main")) return std::unexpected(std::string("no main window"));
  auto picture = settled_window_picture(app, "main");
  if (!picture) return std::unexpected(picture.error());
  auto text = group_ocr_lines(RgbaView{picture->pixels, picture->width, picture->height});
  if (!text) return std::unexpected(text.error());
  // The text is lower-cased first, so the search phrase must stay in lower case. Only its first
  // two words are looked for, which leaves room for misread words after them.
  if (to_lower_full(*text).find("ask about") == std::string::npos)
    return std::unexpected(
        fmt::format("\"Ask about your screen\" not found in: {}", quote_app_text(*text, 200)));
  return fmt::format("{} lines, starting \"{}\"", count_text_lines(*text),
                     quote_app_text(*text, 80));
}

// Plays a built-in sample and waits until the card says it finished drawing.
std::expected<FinishedCard, std::string> draw_sample(shell::App& app, std::string_view name,
                                                     std::string_view failure_lead) {
  if (auto played = play_demo_card(app, name); !played) return std::unexpected(played.error());
  std::optional<FinishedCard> summary;
  // The lambda stores the summary as it polls, so the result of the wait is not needed: after a
  // timeout the summary is simply still empty.
  wait_until(20s, [&] { return (summary = finished_card_summary(app)).has_value(); });
  if (!summary)
    return std::unexpected(fmt::format("{}: {}", failure_lead, debug_snapshot(card_snapshot(app))));
  return *summary;
}

void check_saved_answer(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  auto drawn = draw_sample(app, "deltoid", "the card did not finish drawing");
  // The first arm is spelled out as CheckOutcome because the conditional needs one common type, to
  // which the unexpected arm can then convert.
  record_outcome(
      report, "Saved answer draws on the card", start,
      drawn ? CheckOutcome(fmt::format("{} steps, {}", drawn->steps, debug_quoted(drawn->title)))
            : std::unexpected(drawn.error()));
}

// Takes the start time from the caller, so a picture can be timed from the beginning of a longer
// check, as the quiz pictures are.
void card_picture(shell::App& app, Report& report, std::string_view name, std::string_view file,
                  SteadyTime start) {
  record_outcome(report, name, start, save_window_picture(report.folder, app, "card", file));
}

void card_picture(shell::App& app, Report& report, std::string_view name, std::string_view file) {
  card_picture(app, report, name, file, monotonic_now());
}

// The quiz the card's "Quiz me" asks for, made through the relay for the shoulder answer on the
// card, then shown on the card's sheet.
std::expected<Json, std::string> ask_card_quiz() {
  const Sample* sample = find_sample("deltoid");
  if (!sample) return std::unexpected(std::string("the shoulder sample is missing"));
  const std::string_view script = sample->script;
  // The script's first line is parsed as the card's JSON. With exceptions turned off, a bad line
  // gives a value that is not an object, and the title is then empty. If there is no line break,
  // find gives npos and substr takes the whole script.
  const Json card = Json::parse(script.substr(0, script.find('\n')), nullptr, false);
  const std::string title = card.is_object() ? card.value("title", "") : "";
  auto quiz = make_card_quiz(sample->question, title, script);
  if (!quiz) return std::unexpected(quiz.error());
  // Going through text turns the quiz into the Json type that send_to_card is given.
  return Json::parse(quiz->dump());
}

void check_quiz_sheet(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  auto quiz = ask_card_quiz();
  record_outcome(
      report, "Quiz me asks the relay", start,
      quiz ? CheckOutcome(fmt::format("{} questions, the first {}", quiz->at("questions").size(),
                                      debug_quoted(quiz->at("questions")[0].value("question", ""))))
           : std::unexpected(quiz.error()));
  // A failed quiz is already recorded above, and there is nothing to put on the sheet, so both
  // pictures are left out.
  if (!quiz) return;
  // The message holds the quiz, a position and the list of choices: here position 0 with one
  // choice made. The pause lets the sheet draw before its picture is taken.
  send_to_card(app, "quizPreview", Json::array({*quiz, 0, Json::array({0})}));
  pause(500ms);
  card_picture(app, report, "Card picture (Quiz me)", "card-quiz.png", start);
  // Position 3 with three choices made brings up the score for the second picture.
  send_to_card(app, "quizPreview", Json::array({*quiz, 3, Json::array({0, 2, 0})}));
  pause(400ms);
  card_picture(app, report, "Card picture (Quiz me score)", "card-quiz-score.png", start);
  // The sheet is closed before the text answer is drawn, so that it does not cover the card in the
  // later picture.
  send_to_card(app, "quizClose", Json::array());
  pause(300ms);
}

void check_text_answer(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  auto drawn = draw_sample(app, "inflation", "the text answer did not finish");
  record_outcome(
      report, "Text answer on the card", start,
      drawn ? CheckOutcome(fmt::format("{} step, {}", drawn->steps, debug_quoted(drawn->title)))
            : std::unexpected(drawn.error()));
}

// Gives nothing both when the monitors cannot be listed and when none is marked primary; the
// caller reports either as "no screen".
std::optional<platform::Monitor> primary_monitor() {
  auto monitors = platform::monitors()->list();
  if (!monitors) return std::nullopt;
  for (const auto& monitor : *monitors)
    if (monitor.primary) return monitor;
  return std::nullopt;
}

// Gives the primary monitor it found, for the ruled picture's size.
std::optional<platform::Monitor> check_screen_picture(Report& report) {
  const auto start = monotonic_now();
  auto monitor = primary_monitor();
  if (!monitor) {
    record_check(report, "Screen picture", "fail", "no screen", start);
    return std::nullopt;
  }
  auto captured = capture_screen_at(*platform::screen(), *monitor);
  if (!captured) {
    record_check(report, "Screen picture", "fail", captured.error(), start);
    // The monitor is returned even though the capture failed, because the ruled picture needs only
    // its size and scale.
    return monitor;
  }
  (void)save_picture(report.folder, "screen.png", half_size(captured->image));
  // The check passes on the capture alone: the result of saving the half-size copy is dropped, and
  // the size reported is that of the full capture.
  record_check(report, "Screen picture", "pass",
               fmt::format("{}x{} pixels, scale {}", captured->image.width, captured->image.height,
                           monitor->scale),
               start);
  return monitor;
}

void put_ruled_screen_in_place(shell::App& app, const std::optional<platform::Monitor>& monitor) {
  auto picture = std::make_shared<ScreenPicture>();
  // Both sides must be above zero before the casts, since a negative size would turn into a huge
  // unsigned one. Otherwise a 1440 by 900 picture is used with the scale left at its default.
  if (monitor && monitor->frame.width > 0 && monitor->frame.height > 0) {
    picture->image = ruled_screen_picture(std::uint32_t(monitor->frame.width),
                                          std::uint32_t(monitor->frame.height));
    picture->scale = monitor->scale;
  } else {
    picture->image = ruled_screen_picture(1440, 900);
  }
  // The words sit where the run's mark rings (its centre, as a share of the screen), so that
  // reading the mark finds them.
  const double scale = std::isfinite(picture->scale) && picture->scale > 0 ? picture->scale : 1.0;
  // On a 1440 by 900 picture the words are centred at (489.6, 378). Their size follows the
  // screen's scale: 26 pixels at scale 1, 52 at scale 2.
  draw_text_line(picture->image, 0.34 * picture->image.width, 0.42 * picture->image.height,
                 26 * scale, kMarkWords);
  // The picture is finished before the lock is taken, so the mutex is held only while the pointer
  // is handed over.
  auto& mark = app.state<MarkState>();
  std::lock_guard lock(mark.mutex);
  mark.preset_picture = std::move(picture);
}

}  // namespace

RgbaImage ruled_screen_picture(std::uint32_t width, std::uint32_t height) {
  RgbaImage picture;
  picture.width = width;
  picture.height = height;
  // Widening to size_t before multiplying keeps the byte count from overflowing 32 bits; the row
  // offset below does the same.
  picture.pixels.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows 0, 48, 96 and so on are slightly darker, which gives a picture 900 rows high 19 rules.
    const bool rule = y % 48 == 0;
    const std::uint8_t colour[4] = {std::uint8_t(rule ? 210 : 236), std::uint8_t(rule ? 206 : 233),
                                    std::uint8_t(rule ? 198 : 226), 255};
    auto* row = picture.pixels.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) std::copy_n(colour, 4, row + std::size_t(x) * 4);
  }
  return picture;
}

void draw_text_line(RgbaImage& picture, double cx, double cy, double pixels,
                    std::string_view text) {
  const auto coverage =
      platform::text_line_coverage(int(picture.width), int(picture.height), cx, cy, pixels, text);
  // The text's coverage blends the picture towards a near-black ink.
  constexpr std::uint8_t kInk[3] = {34, 34, 38};
  // Coverage has one value per pixel in row order, so entry i belongs to the four bytes starting
  // at i * 4.
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    const unsigned a = coverage[i];
    if (a == 0) continue;
    auto* pixel = &picture.pixels[i * 4];
    // A weighted mean of old colour and ink: coverage 255 gives pure ink, and 128 over a red of
    // 236 gives (236 * 127 + 34 * 128) / 255 = 134. Alpha is left as it was.
    for (int c = 0; c < 3; ++c) pixel[c] = std::uint8_t((pixel[c] * (255 - a) + kInk[c] * a) / 255);
  }
}

// Returns false only when the pages do not load; other failures are recorded and the run
// continues. The order matters, because several checks use what the one before left on the card.
bool run_page_checks(shell::App& app, Report& report) {
  if (!check_pages_load(app, report)) return false;
  check_ask_shortcut(app, report);
  {
    const auto start = monotonic_now();
    record_outcome(report, "Main window picture", start,
                   save_window_picture(report.folder, app, "main", "main.png"));
  }
  {
    const auto start = monotonic_now();
    record_outcome(report, "Reading the words in a picture", start, read_main_window_words(app));
  }
  check_saved_answer(app, report);
  pause(700ms);
  card_picture(app, report, "Card picture (saved answer)", "card-saved.png");
  // Must run while the shoulder answer is still on the card, so before the text answer replaces
  // it.
  check_quiz_sheet(app, report);
  check_text_answer(app, report);
  pause(500ms);
  card_picture(app, report, "Card picture (text answer)", "card-text.png");
  // The argument is evaluated first, so the real screen is captured before the ruled picture is
  // put in place.
  put_ruled_screen_in_place(app, check_screen_picture(report));
  return true;
}

}  // namespace tw
