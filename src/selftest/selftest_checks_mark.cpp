// The mark and the ask of the first group: a ring drawn on the marking page over the ruled
// screen picture, the ask it makes as the server receives it, and the card beside the mark.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "src/ask/ask.h"
#include "src/core/config.h"
#include "src/mark/mark.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/util/base64.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Draws a ring on the marking window, submits the question, and then checks the request as the
// mock server logged it, the card that shows the answer, and the words read in the mark. The steps
// lean on one another: the ask needs the mark, the request is found through the log length taken
// just before submitting, and the placement check needs both card and mark. The judgements on
// request, placement and words take plain values instead of the app, so they need no window.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

std::optional<std::string> header(const LoggedRequest& request, const std::string& name) {
  auto found = request.headers.find(name);
  if (found == request.headers.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> check_headers(const LoggedRequest& request) {
  // An empty optional is unequal to any string, so a missing header fails here without a test of
  // its own.
  if (header(request, "authorization") != "Bearer " + std::string(kSelftestToken))
    return std::unexpected(std::string("no sign-in token"));
  // These three only have to be present; their values are not compared, and an empty one passes.
  for (const char* name : {"x-device-id", "x-app-version", "anthropic-version"})
    if (!header(request, name)) return std::unexpected(fmt::format("no {} header", name));
  const auto hash = header(request, "x-device-hash");
  if (!hash || !is_hex_digest(*hash))
    return std::unexpected(fmt::format("no computer hash: {}", debug_quoted(hash.value_or(""))));
  const auto source = ask_source_header(request);
  if (source != "mark")
    return std::unexpected(
        fmt::format("X-Ask-Source is {}, not mark", debug_optional_text(source)));
  return {};
}

// An absent "stream" reads as null and fails just as false does. The first system block must also
// carry at least 5000 bytes of text, so a body with a short or empty system prompt is not
// accepted.
bool is_streamed_notebook_body(const Json& body) {
  if (!body.is_object() || body.value("stream", Json()) != Json(true)) return false;
  auto system = body.find("system");
  if (system == body.end() || !system->is_array() || system->empty()) return false;
  auto text = text_of(system->front());
  return text && text->size() >= 5000;
}

// The pointer refers into the body, so the body must outlive it. Null covers absent or empty
// messages, a first message that is no object, and content that is no array. An empty content
// array is still returned, so callers must check its size before taking a block.
const Json* first_content(const Json& body) {
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty()) return nullptr;
  const Json& first = messages->front();
  if (!first.is_object()) return nullptr;
  auto content = first.find("content");
  return content != first.end() && content->is_array() ? &*content : nullptr;
}

std::expected<RgbaImage, std::string> decode_picture(std::string_view data) {
  auto bytes = base64_decode(data, Base64Alphabet::Standard);
  if (!bytes) return std::unexpected(std::string("the picture is not valid base64"));
  auto decoded = decode_png_icon(*bytes);
  if (!decoded)
    return std::unexpected(fmt::format("the picture is not a PNG: {}", decoded.error()));
  return RgbaImage{std::move(decoded->rgba), std::uint32_t(decoded->width),
                   std::uint32_t(decoded->height)};
}

// The text of the request's second content block, when the request exists.
std::optional<std::string> request_text(const LoggedRequest* request) {
  if (!request) return std::nullopt;
  const Json* content = first_content(request->body);
  if (!content || content->size() < 2) return std::nullopt;
  return text_of((*content)[1]);
}

// Works through the page itself: the points are sent to the marking window as an event, and the
// step succeeds only when the page reports back. The detail gives the point count and page size.
CheckOutcome draw_mark(shell::App& app) {
  if (auto begun = begin_mark(app); !begun) return std::unexpected(begun.error());
  auto window = app.get_window("mark");
  if (!window) return std::unexpected(std::string("no marking window"));
  if (!wait_until(5s, [&] { return window_on_screen(app, "mark"); }))
    return std::unexpected(std::string("the marking window did not show"));
  std::this_thread::sleep_for(400ms);
  // The shell's window units are the page's pixels: GDK scales every window alike on X11.
  auto size = window->size();
  if (!size) return std::unexpected(size.error());
  const double page_width = size->width, page_height = size->height;
  // Position and size follow the page, with caps on the size. On a 1920x1080 page the first four
  // arguments are 652.8, 453.6, 190 (230.4 capped) and 97.2 (below its cap of 100).
  const auto points =
      ring_points(0.34 * page_width, 0.42 * page_height, std::min(0.12 * page_width, 190.0),
                  std::min(0.09 * page_height, 100.0), 0, 44);
  Json pairs = Json::array();
  for (const auto& [x, y] : points) pairs.push_back(Json::array({x, y}));
  shell::Payload draw = shell::Payload::object();
  draw["points"] = std::move(pairs);
  draw["question"] = kMarkQuestion;
  if (auto failed = emit_failure_text(app, "mark", "selftest-draw", draw))
    return std::unexpected(*failed);
  // Handing over the points is not yet a mark, so the page has 10 s to report one. The ask that
  // follows relies on it.
  if (!wait_until(10s, [] { return take_page_event("marked"); }))
    return std::unexpected(std::string("the marking page did not report the mark"));
  return fmt::format("{} points on a {:.0f}x{:.0f} screen", points.size(), page_width, page_height);
}

// Waits for the answer on the card before reading the log, since the request behind that answer
// must have arrived by then. Without an answer the check fails at once and the request is not
// inspected.
void check_ask(shell::App& app, Report& report, const MockHandle& mock, std::size_t start_count) {
  const auto start = monotonic_now();
  app.emit_to("mark", "selftest-submit", Json::object());
  auto answered = wait_for_card_answer(app, kMarkQuestion);
  if (!answered) {
    record_check(report, "Ask: picture + question to the server, answer streamed to the card",
                 "fail", answered.error(), start);
    return;
  }
  const auto requests = request_log_snapshot(*mock.requests);
  // start_count is the log length before submitting, so it is also the index of the first request
  // after it. With 7 entries before, entry 7 is taken; if the log still holds 7, the pointer is
  // null and the inspection reports that no request came.
  const LoggedRequest* request = start_count < requests.size() ? &requests[start_count] : nullptr;
  // The saver is passed in, which keeps the inspection free of the report folder; a failed save
  // fails the check.
  auto seen = inspect_ask_request(request, kMarkQuestion, [&report](const RgbaImage& picture) {
    return save_picture(report.folder, "mark-picture.png", picture);
  });
  record_outcome(report, "Ask: picture + question to the server, answer streamed to the card",
                 start,
                 seen ? CheckOutcome(fmt::format("{}; picture {}x{} with the mark in it, token + "
                                                 "device + version headers",
                                                 *answered, seen->width, seen->height))
                      : std::unexpected(seen.error()));
}

// Lower case, every run of blanks and line breaks one blank: the words as a reader takes them,
// whatever lines the reading broke them into.
std::string words_in_reading_order(std::string_view text) {
  std::string joined;
  for (const char c : ascii_lower(text)) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    // Leading blanks are dropped while the result is still empty, and a run adds one blank because
    // the next ones find a blank at the end. "\n Big  \r\nRing " becomes "big ring " here.
    if (!blank)
      joined += c;
    else if (!joined.empty() && joined.back() != ' ')
      joined += ' ';
  }
  // The loop leaves at most one blank at the end, so a single pop is enough.
  if (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

std::string marked_words(shell::App& app) {
  return current_mark_context(app).marked_words;
}

CheckOutcome card_beside_mark(shell::App& app) {
  auto card = app.get_window("card");
  if (!card) return std::unexpected(std::string("no card"));
  auto position = card->position();
  if (!position) return std::unexpected(position.error());
  auto size = card->size();
  if (!size) return std::unexpected(size.error());
  const double unit = platform::monitors()->window_scale();
  // A scale that is not finite or not above zero would spoil every product below, so 1 takes its
  // place.
  const double scale = std::isfinite(unit) && unit > 0 ? unit : 1.0;
  auto mark = current_mark_rect(app);
  if (!mark) return std::unexpected(std::string("no mark"));
  // The card's position and size come in window units and are multiplied by the scale before they
  // meet the mark's rectangle, which is used as it stands. The margin of 26 units is scaled the
  // same way, or the two would not match on a scaled screen.
  const FloatRect outer{position->x * scale, position->y * scale, size->width * scale,
                        size->height * scale};
  return card_placement_outcome(card_cover_share(outer, 26 * scale, *mark));
}

}  // namespace

std::size_t count_blue_pixels(const RgbaImage& picture) {
  std::size_t count = 0;
  // Four bytes make a pixel; the i + 3 bound skips an incomplete one at the end instead of reading
  // past it.
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    const int r = picture.pixels[i], g = picture.pixels[i + 1], b = picture.pixels[i + 2];
    // Blue must be strong and also stand out from red and green, so white and grey don't count
    // however bright they are. (40, 90, 200) counts: 200 > 120, 160 > 50 and 110 > 20. (200, 200,
    // 255) fails on 55 > 50 passing but 55 > 20 passing only if red is that low, so pale blues
    // near the limits still count.
    if (b > 120 && b - r > 50 && b - g > 20) ++count;
  }
  return count;
}

// Goes from the path and headers to the body, then the picture, then the text, and returns the
// first thing that is wrong. Later tests rely on earlier ones: the text is compared with the size
// of the decoded picture. The size is returned for the report's detail.
std::expected<AskPictureSize, std::string> inspect_ask_request(const LoggedRequest* request,
                                                               std::string_view question,
                                                               const PictureSaver& save) {
  if (!request) return std::unexpected(std::string("no request reached the server"));
  if (request->path != kAskPath) return std::unexpected(fmt::format("path {}", request->path));
  if (auto headers = check_headers(*request); !headers) return std::unexpected(headers.error());
  if (!is_streamed_notebook_body(request->body))
    return std::unexpected(std::string("not a streamed notebook request"));
  const Json* content = first_content(request->body);
  if (!content) return std::unexpected(std::string("no content"));
  // first_content can return an empty array, and front() on that would be undefined.
  auto data = content->empty() ? std::nullopt : picture_data_of(content->front());
  if (!data) return std::unexpected(std::string("no picture"));
  auto picture = decode_picture(*data);
  if (!picture) return std::unexpected(picture.error());
  // Saved before the text and the blue pixels are tested, so the picture is there to look at when
  // one of those fails.
  if (auto saved = save(*picture); !saved) return std::unexpected(saved.error());

  // A missing second block, or one without text, becomes an empty string and fails the next test.
  const std::string text =
      content->size() > 1 ? text_of((*content)[1]).value_or("") : std::string();
  // The size in the text must be that of the picture actually sent. A 1280x720 PNG needs a text
  // beginning "The attached screenshot is 1280 x 720 pixels"; a size from before a resize would
  // fail.
  if (!text.starts_with(fmt::format("The attached screenshot is {} x {} pixels", picture->width,
                                    picture->height)))
    return std::unexpected(
        fmt::format("the text does not give the picture's size: {}", quote_app_text(text, 80)));
  // The leading line break makes the question start a line of its own; what follows it is left
  // open.
  if (text.find(fmt::format("\nQuestion: {}", question)) == std::string::npos)
    return std::unexpected(fmt::format("the question is missing: {}", quote_app_text(text, 120)));
  // At least 50 blue pixels are needed, which holds only as long as the page draws its stroke in
  // blue.
  if (const auto blue = count_blue_pixels(*picture); blue <= 49)
    return std::unexpected(fmt::format("the mark is not in the picture ({} blue pixels)", blue));
  return AskPictureSize{picture->width, picture->height};
}

// Shrinks the card by the margin on each side and divides its overlap with the mark by the mark's
// area. A card at (100, 100) of 300x200 with margin 26 spans 126 to 374 and 126 to 274. A mark at
// (350, 150) of 100x50 overlaps it by 24x50 = 1200 of 5000, a share of 0.24. All arguments must be
// in the same unit.
double card_cover_share(const FloatRect& card, double margin, const FloatRect& mark) {
  const double left = std::max(card.x + margin, mark.x);
  const double right = std::min(card.x + card.width - margin, mark.x + mark.width);
  const double top = std::max(card.y + margin, mark.y);
  const double bottom = std::min(card.y + card.height - margin, mark.y + mark.height);
  // Each side is held at zero on its own: for a card apart from the mark in both directions, two
  // negative lengths would otherwise multiply to a positive area.
  const double covered = std::max(0.0, right - left) * std::max(0.0, bottom - top);
  // The floor of 1 keeps an empty mark from dividing by zero; its share is then 0.
  return covered / std::max(mark.width * mark.height, 1.0);
}

// Exactly a quarter still passes. The percentage is rounded, so a share of 0.253 fails although
// the message says 25%.
CheckOutcome card_placement_outcome(double share) {
  if (share > 0.25)
    return std::unexpected(fmt::format("the card covers {:.0f}% of the mark", share * 100));
  return fmt::format("{:.0f}% of the mark covered", share * 100);
}

CheckOutcome words_outcome(std::string_view screen_words, std::string_view words,
                           const std::optional<std::string>& text) {
  if (!text) return std::unexpected(std::string("no request"));
  // The ask fences the words and puts them last in the screen context, whose closing tag ends
  // the text: nothing of the ask may come between the words and their fence.
  const std::string fenced_last = fmt::format("```\n{}\n```\n</screen_context>", words);
  if (words.empty() || !text->ends_with(fenced_last) ||
      text->find("Text read from the marked area") == std::string::npos)
    return std::unexpected(
        fmt::format("no words from the mark after the question: {}", quote_app_text(*text, 200)));
  // Both sides are normalised first, so case and line breaks don't matter, and other words may
  // stand around the expected ones: "Big Ring" is found in "the big\nring here".
  if (words_in_reading_order(words).find(words_in_reading_order(screen_words)) == std::string::npos)
    return std::unexpected(fmt::format("the screen's words {} were not read in the mark: {}",
                                       debug_quoted(screen_words), quote_app_text(words, 120)));
  return fmt::format("{} characters after the question: {}", scalar_count(words),
                     quote_app_text(words, 120));
}

// A failed step does not stop the later ones; each records its own result with its own start time,
// so one broken step can bring several failures in the report.
void run_mark_checks(shell::App& app, Report& report, const MockHandle& mock) {
  {
    const auto start = monotonic_now();
    record_outcome(report, "Mark drawn on the marking page", start, draw_mark(app));
  }
  {
    const auto start = monotonic_now();
    record_outcome(report, "Marking picture (stroke + question box)", start,
                   save_window_picture(report.folder, app, "mark", "mark.png"));
  }
  // Read after the mark is drawn and pictured, right before submitting, so requests made up to
  // then are left out. Both the ask check and the words check use this index.
  const std::size_t start_count = request_log_snapshot(*mock.requests).size();
  check_ask(app, report, mock, start_count);
  {
    const auto start = monotonic_now();
    const auto requests = request_log_snapshot(*mock.requests);
    // The same entry check_ask inspected, looked up in a new snapshot. It is null if nothing was
    // logged, which words_outcome reports as "no request".
    const LoggedRequest* request = start_count < requests.size() ? &requests[start_count] : nullptr;
    record_outcome(report, "Words in the mark go with the question", start,
                   words_outcome(kMarkWords, marked_words(app), request_text(request)));
  }
  std::this_thread::sleep_for(700ms);
  {
    const auto start = monotonic_now();
    record_outcome(report, "Card picture (live answer beside the mark)", start,
                   save_window_picture(report.folder, app, "card", "card-live.png"));
  }
  {
    const auto start = monotonic_now();
    record_outcome(report, "Card sits beside the mark", start, card_beside_mark(app));
  }
}

}  // namespace tw
