/*
 * Lets the self-test watch the running app and gives it input to draw with. A window picture goes
 * through `save_window_picture`, which waits for the page to settle, reads the monitor, cuts the
 * window out with `window_crop` and writes a PNG. Answers are awaited by polling: first the
 * outcome of the ask, then the card's snapshot until it has stopped streaming. The page events are
 * the state kept here, behind their own mutex; the functions that read JSON, pictures and
 * snapshots work on what they are given and return an empty optional when a part is missing.
 */
#include "src/selftest/selftest_hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>

#include "src/card/card.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/mark/mark.h"
#include "src/platform/platform.h"
#include "src/stores/reminders.h"
#include "src/util/files.h"

namespace tw {
namespace {

// `names` is read and changed with `mutex` held, by both the adding and the taking side.
struct PageEvents {
  std::mutex mutex;
  std::vector<std::string> names;  // oldest first
};

// The local static is built on first use, which the language makes thread-safe, so it needs no
// set-up before the first event.
PageEvents& page_events() {
  static PageEvents events;
  return events;
}

// Compared with an alert record's `detail` by exact text in `toast_in_history`, so it has to stay
// equal to what is written into that record.
constexpr std::string_view kNotificationsNotSetUp = "notifications were not set up";
constexpr std::chrono::seconds kFrameWait{1};
constexpr std::chrono::milliseconds kScreenSettle{1500};

}  // namespace

// Outside self-test mode the name is dropped, so the list cannot grow in a normal run where
// nothing takes events out.
void add_page_event(std::string name) {
  if (!selftest_mode()) return;
  auto& events = page_events();
  std::lock_guard lock(events.mutex);
  events.names.push_back(std::move(name));
}

// Takes one entry out per call: an event reported twice can be taken twice. Entries with other
// names keep their place, so events may be taken in a different order from the one they came in.
bool take_page_event(std::string_view name) {
  auto& events = page_events();
  std::lock_guard lock(events.mutex);
  auto found = std::find(events.names.begin(), events.names.end(), name);
  if (found == events.names.end()) return false;
  events.names.erase(found);
  return true;
}

void register_selftest_commands() {
  // The page gets a null answer whether or not the event was kept.
  register_command("selftest_event", [](CommandCall& call) -> CommandResult {
    add_page_event(call.args.text("name"));
    return nullptr;
  });
}

// Works in picture pixels, with one scale for both axes. With a monitor 1920 wide and a picture
// 3840 wide the scale is 2: a window at x 1800, 400 wide, starts at 3600 and would be 800 wide,
// but only 240 pixels are left before the edge, so the crop is 240 wide.
std::expected<PictureCrop, std::string> window_crop(double x, double y, double w, double h,
                                                    double monitor_left, double monitor_top,
                                                    double monitor_width,
                                                    std::uint32_t picture_width,
                                                    std::uint32_t picture_height) {
  // The lower bound of 1 keeps a monitor of width 0 from causing a division by zero.
  const double s = double(picture_width) / std::max(monitor_width, 1.0);
  const double left = std::max((x - monitor_left) * s, 0.0);
  double width = std::min(w * s, double(picture_width) - left);
  if (std::isnan(width)) width = w * s;
  const double top = std::max((y - monitor_top) * s, 0.0);
  double height = std::min(h * s, double(picture_height) - top);
  if (std::isnan(height)) height = h * s;
  // A window past the right or bottom edge gives a width or height of zero or less here. Written
  // as negated tests so that NaN, which fails every comparison, is refused as well.
  if (!(width >= 1) || !(height >= 1))
    return std::unexpected(std::string("the window is off screen"));
  PictureCrop crop;
  crop.left = std::uint32_t(std::min(std::floor(left), double(picture_width)));
  crop.top = std::uint32_t(std::min(std::floor(top), double(picture_height)));
  // `crop.left` was held to the picture's width just above, so the unsigned subtraction cannot
  // wrap. Left plus width therefore stays inside the picture, which the row copy in
  // `capture_window_picture` depends on.
  crop.width = std::uint32_t(std::min(std::floor(width), double(picture_width - crop.left)));
  crop.height = std::uint32_t(std::min(std::floor(height), double(picture_height - crop.top)));
  return crop;
}

// Reads the whole monitor and copies the window's rectangle out of it. The first step that fails
// passes its error on unchanged.
std::expected<RgbaImage, std::string> capture_window_picture(shell::Window& window) {
  auto position = window.position();
  if (!position) return std::unexpected(position.error());
  auto size = window.size();
  if (!size) return std::unexpected(size.error());
  // The shell speaks in window units; the screen in physical pixels.
  const double unit = platform::monitors()->window_scale();
  const double x = position->x * unit, y = position->y * unit;
  const double w = size->width * unit, h = size->height * unit;
  auto screen = platform::screen();
  auto monitor = monitor_at_point({x, y, w, h});
  if (!monitor) return std::unexpected(monitor.error());
  auto captured = capture_screen_at(*screen, *monitor);
  if (!captured) return std::unexpected(captured.error());
  const RgbaImage& whole = captured->image;
  // The window's rectangle and the monitor's frame must be in the same unit here; `window_crop`
  // finds the scale of the picture itself from `whole.width`.
  auto crop = window_crop(x, y, w, h, monitor->frame.x, monitor->frame.y, monitor->frame.width,
                          whole.width, whole.height);
  if (!crop) return std::unexpected(crop.error());
  RgbaImage picture;
  picture.width = crop->width;
  picture.height = crop->height;
  // Four bytes a pixel with no padding between rows. The cast comes first so that the product is
  // not worked out in 32 bits.
  picture.pixels.resize(std::size_t(crop->width) * crop->height * 4);
  for (std::uint32_t row = 0; row < crop->height; ++row) {
    // The source row is as long as the whole picture, the target row only as long as the crop.
    // With a picture 100 wide and a crop at left 10, top 2, row 1 starts at byte (3 × 100 + 10) ×
    // 4 = 1240.
    const auto* from =
        whole.pixels.data() + (std::size_t(crop->top + row) * whole.width + crop->left) * 4;
    std::copy_n(from, std::size_t(crop->width) * 4,
                picture.pixels.data() + std::size_t(row) * crop->width * 4);
  }
  return picture;
}

// The PNG is encoded in memory before the disk is touched, so a failed encoding leaves an older
// file as it was.
std::expected<void, std::string> save_picture(const std::filesystem::path& folder,
                                              std::string_view file, const RgbaImage& picture) {
  auto png = png_bytes(picture);
  if (!png) return std::unexpected(png.error());
  return write_file_atomically(folder / file, *png);
}

// A page that gives no frame in time is not an error, and neither is a picture that keeps
// changing: the newest reading is returned in both cases. A missing window or a failed reading is
// an error.
std::expected<RgbaImage, std::string> settled_window_picture(shell::App& app,
                                                             std::string_view label) {
  auto window = app.get_window(label);
  if (!window) return std::unexpected(fmt::format("no {} window", label));
  // Shared with the callback because the wait below can give up first; a late answer then still
  // finds a living promise to set.
  auto painted = std::make_shared<std::promise<void>>();
  app.evaluate_script(label,
                      "await new Promise(r => requestAnimationFrame(() => "
                      "requestAnimationFrame(r))); return true;",
                      [painted](const auto&) { painted->set_value(); });
  (void)painted->get_future().wait_for(kFrameWait);
  auto picture = capture_window_picture(*window);
  // The time starts after the first reading, and it limits when another round may begin, so the
  // last reading can end a little later.
  const auto deadline = monotonic_now() + kScreenSettle;
  while (picture && monotonic_now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto again = capture_window_picture(*window);
    if (!again) return again;
    // The sizes are compared first, so the costly comparison of pixels runs only for pictures of
    // equal size.
    const bool same = again->width == picture->width && again->height == picture->height &&
                      again->pixels == picture->pixels;
    // The newer reading is kept before the loop is left, so the last thing seen on the screen is
    // what the caller gets.
    picture = std::move(again);
    if (same) break;
  }
  return picture;
}

CheckOutcome save_window_picture(const std::filesystem::path& folder, shell::App& app,
                                 std::string_view label, std::string_view file) {
  auto picture = settled_window_picture(app, label);
  if (!picture) return std::unexpected(picture.error());
  if (auto saved = save_picture(folder, file, *picture); !saved)
    return std::unexpected(saved.error());
  return fmt::format("{} {}x{}", file, picture->width, picture->height);
}

// Goes over the picture twice: the first pass finds the box around the paper, the second counts
// ink inside it. Ink cannot be counted in the first pass, as the box is known only at its end.
std::optional<PaperInk> paper_ink(const RgbaImage& picture) {
  // The paper's cream, as the engine paints it.
  constexpr int kPaper[3] = {248, 245, 236};
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
  };
  // The edges start inside out, so the first paper pixel found sets all four.
  std::uint32_t left = picture.width, top = picture.height, right = 0, bottom = 0;
  std::size_t paper = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = at(x, y);
      // Allows for small differences in rendering: red 245 to 251, green 242 to 248, blue 232 to
      // 240. Alpha is not looked at.
      if (std::abs(p[0] - kPaper[0]) > 3 || std::abs(p[1] - kPaper[1]) > 3 ||
          std::abs(p[2] - kPaper[2]) > 4)
        continue;
      ++paper;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  // Has to come before the box is measured: with no paper pixel the edges are still inside out and
  // the unsigned widths would wrap.
  if (paper == 0) return std::nullopt;
  // Ink is a palette colour: the engine writes each step's own heading in dark grey on a blank
  // sheet too, and the grid and the title are pale or grey.
  PaperInk found{left, top, right - left + 1, bottom - top + 1, 0};
  // `right` and `bottom` are the last paper pixels themselves, hence the `<=` here and the + 1 in
  // the box: left 10 and right 19 make a width of 10.
  for (std::uint32_t y = top; y <= bottom; ++y)
    for (std::uint32_t x = left; x <= right; ++x) {
      const std::uint8_t* p = at(x, y);
      const int high = std::max({p[0], p[1], p[2]});
      const int low = std::min({p[0], p[1], p[2]});
      // Adds 1 when the strongest and weakest channel lie at least 48 apart. Red (200, 60, 60)
      // differs by 140 and counts; the paper differs by 12 and any pure grey by 0.
      found.ink += high - low >= 48;
    }
  return found;
}

// A picture of 5 by 3 becomes 2 by 1. Alpha is averaged like the colours.
RgbaImage half_size(const RgbaImage& picture) {
  RgbaImage half;
  half.width = picture.width / 2;
  half.height = picture.height / 2;
  half.pixels.resize(std::size_t(half.width) * half.height * 4);
  for (std::uint32_t y = 0; y < half.height; ++y)
    for (std::uint32_t x = 0; x < half.width; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx)
            sum += picture.pixels[(std::size_t(2 * y + dy) * picture.width + 2 * x + dx) * 4 + c];
        // Adding 2 before dividing rounds to the nearest value: a sum of 7 gives 2, not 1. The
        // largest sum, 4 × 255, still gives 255, so the byte cannot overflow.
        half.pixels[(std::size_t(y) * half.width + x) * 4 + c] = std::uint8_t((sum + 2) / 4);
      }
  return half;
}

// `streaming` must be there and be false; a snapshot without it counts as unfinished, as does one
// with no steps. The title may be missing and is then left empty.
std::optional<FinishedCard> card_summary_of(const std::optional<shell::Json>& snapshot) {
  if (!snapshot || !snapshot->is_object()) return std::nullopt;
  auto streaming = snapshot->find("streaming");
  auto steps = snapshot->find("steps");
  if (streaming == snapshot->end() || *streaming != shell::Json(false)) return std::nullopt;
  if (steps == snapshot->end() || !steps->is_array() || steps->empty()) return std::nullopt;
  FinishedCard summary{steps->size(), {}};
  if (auto title = snapshot->find("title"); title != snapshot->end() && title->is_string())
    summary.title = title->get<std::string>();
  return summary;
}

// Takes a new snapshot on each call, so it can be polled.
std::optional<FinishedCard> finished_card_summary(shell::App& app) {
  return card_summary_of(card_snapshot(app));
}

std::string debug_snapshot(const std::optional<shell::Json>& snapshot) {
  return snapshot ? "Some(" + compact_json(*snapshot) + ")" : "None";
}

std::string debug_outcome(const std::optional<AskOutcome>& outcome) {
  if (!outcome) return "None";
  // The labels differ from the member names (`answered` prints as ok, `characters` as
  // answer_chars, `replayed` as saved), and the values are matched by position, so the argument
  // order must follow the text.
  return fmt::format(
      "Some(Outcome {{ question: {}, ok: {}, error: {}, error_code: {}, needs_sign_in: {}, "
      "attempts: {}, answer_chars: {}, saved: {} }})",
      debug_quoted(outcome->question), outcome->answered, debug_optional_text(outcome->message),
      debug_optional_text(outcome->code), outcome->needs_sign_in, outcome->attempts,
      outcome->characters, outcome->replayed);
}

// Polls the last outcome and compares the question's text alone, so an outcome already held for
// the same words is returned at once. A failed ask is returned as a value too; the caller has to
// look at `answered`.
std::expected<AskOutcome, std::string> wait_for_answer(shell::App& app, std::string_view question) {
  // Declared outside the condition so that the timeout message can show which outcome was there
  // instead.
  std::optional<AskOutcome> last;
  const bool answered = wait_until(std::chrono::seconds(30), [&] {
    last = last_ask_outcome(app);
    return last && last->question == question;
  });
  if (!answered)
    return std::unexpected(fmt::format("no answer in 30 s (last: {})", debug_outcome(last)));
  return *last;
}

// The two waits follow each other, 30 s and then 10 s, as the card may still be drawing when the
// outcome is in.
CheckOutcome wait_for_card_answer(shell::App& app, std::string_view question) {
  auto outcome = wait_for_answer(app, question);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->answered)
    return std::unexpected("the ask failed: " + debug_optional_text(outcome->message));
  std::optional<FinishedCard> card;
  // The summary that ended the wait is kept in `card`, so it is filled wherever the code goes on
  // past this test.
  if (!wait_until(std::chrono::seconds(10),
                  [&] { return (card = finished_card_summary(app)).has_value(); }))
    return std::unexpected("the card did not finish drawing: " +
                           debug_snapshot(card_snapshot(app)));
  return fmt::format("{} characters streamed, {} steps, {}", outcome->characters, card->steps,
                     debug_quoted(card->title));
}

std::vector<LoggedRequest> request_log_snapshot(const RequestLog& log) {
  return log.snapshot();
}

std::optional<std::string> ask_source_header(const LoggedRequest& request) {
  // The key is lower case because the mock server stores header names that way.
  auto found = request.headers.find("x-ask-source");
  if (found == request.headers.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> picture_data_of(const shell::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto source = value.find("source");
  if (source == value.end() || !source->is_object()) return std::nullopt;
  auto data = source->find("data");
  if (data == source->end() || !data->is_string()) return std::nullopt;
  return data->get<std::string>();
}

std::optional<std::string> text_of(const shell::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto text = value.find("text");
  if (text == value.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

// Messages without a text role are left out with no placeholder, so the result can be shorter than
// the conversation.
std::vector<std::string> message_roles(const shell::Json& messages) {
  std::vector<std::string> roles;
  if (!messages.is_array()) return roles;
  for (const auto& message : messages) {
    if (!message.is_object()) continue;
    auto role = message.find("role");
    if (role != message.end() && role->is_string()) roles.push_back(role->get<std::string>());
  }
  return roles;
}

bool is_user_assistant_user(std::span<const std::string> roles) {
  return roles.size() == 3 && roles[0] == "user" && roles[1] == "assistant" && roles[2] == "user";
}

namespace {

// Index 0 lies at -0.5 radians and index 44 at 1.08 turns further, so a full ring overlaps its own
// start by about 29 degrees. Angle and jitter depend on the index alone: indices 0 to 20 and then
// 21 to 44 give the same points as one call. `first` above `last` gives no points.
std::vector<PagePoint> ring(double cx, double cy, double rx, double ry, int first, int last,
                            bool jitter) {
  std::vector<PagePoint> points;
  for (int i = first; i <= last; ++i) {
    const double angle = double(i) / 44.0 * 2.0 * std::numbers::pi * 1.08 - 0.5;
    points.push_back(
        {cx + rx * std::cos(angle) + (jitter ? double(i % 3) : 0.0), cy + ry * std::sin(angle)});
  }
  return points;
}

}  // namespace

std::vector<PagePoint> ring_points(double cx, double cy, double rx, double ry, int first,
                                   int last) {
  return ring(cx, cy, rx, ry, first, last, true);
}

std::vector<PagePoint> text_ring_points(double cx, double cy, double rx, double ry) {
  return ring(cx, cy, rx, ry, 0, 44, false);
}

// Works in logical pixels, then scales, then adds the monitor's corner, which is already in screen
// pixels. With `cx` 300, `s` 2 and `ox` 1920, index 0 has x = (300 + 110 × cos(-0.4)) × 2 + 1920,
// about 2722.6.
std::vector<PagePoint> selftest_mark_stroke(double cx, double cy, double ox, double oy, double s,
                                            int first, int last) {
  std::vector<PagePoint> points;
  for (int i = first; i <= last; ++i) {
    const double angle = double(i) / 36.0 * 2.0 * std::numbers::pi * 1.06 - 0.4;
    points.push_back({ox + (cx + 110 * std::cos(angle)) * s, oy + (cy + 64 * std::sin(angle)) * s});
  }
  return points;
}

bool window_on_screen(shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  return window && window->is_on_screen();
}

bool in_notification_centre(const platform::ShownNotification& shown) {
  return shown.server_id() != 0 && !shown.closed_by_server();
}

// A known notification is judged by the server's state. Without one, the alert record separates
// notifications that cannot work here, an error, from one that is not there, which is false and
// can be asked again.
std::expected<bool, std::string> toast_in_history(shell::App& app, std::string_view tag) {
  if (auto shown = reminder_notification(app, tag)) return in_notification_centre(*shown);
  auto record = find_alert_record(app, tag);
  if (record && !record->shown && record->detail == kNotificationsNotSetUp)
    return std::unexpected(std::string(kNotificationsNotSetUp));
  return false;
}

}  // namespace tw
