// What the self-test's checks watch the app through: page events, window pictures taken from
// the screen, the card's finished answer, the mock server's request log, synthetic strokes and
// the notification record.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "src/ask/ask.h"
#include "src/core/capture.h"
#include "src/platform/notify.h"
#include "src/selftest/selftest_mock.h"
#include "src/selftest/selftest_report.h"

namespace tw {

// ---- Page events ----

// The body of `selftest_event`: kept only in self-test mode.
void add_page_event(std::string name);
// Removes the first entry equal to `name`; false when there is none.
bool take_page_event(std::string_view name);
// `selftest_event`.
void register_selftest_commands();

// ---- Waiting ----

// Looks, sleeps 0.1 s while the condition does not hold and the limit has not passed, and looks
// once more at the limit. No lock may be held by the caller while it sleeps.
template <class Condition>
bool wait_until(std::chrono::milliseconds limit, Condition condition) {
  const auto deadline = monotonic_now() + limit;
  while (monotonic_now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// Runs `work` on the main thread and waits for its result.
template <class Work>
auto on_main_and_wait(shell::App& app, Work work) -> decltype(work()) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  app.run_on_main([&task] { task(); });
  return result.get();
}

// ---- Window pictures ----

struct PictureCrop {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const PictureCrop&, const PictureCrop&) = default;
};

// Where a window (outer rectangle in physical pixels) lies in the picture of the monitor whose
// left and top edges and width are given; "the window is off screen" when nothing of it does.
std::expected<PictureCrop, std::string> window_crop(double x, double y, double w, double h,
                                                    double monitor_left, double monitor_top,
                                                    double monitor_width,
                                                    std::uint32_t picture_width,
                                                    std::uint32_t picture_height);

// The window as the screen shows it (whatever lies over it included).
std::expected<RgbaImage, std::string> capture_window_picture(shell::Window& window);
// The window's picture once the screen shows its page's latest frame: the page is asked for two
// animation frames (a hidden page gives none: at most 1 s), then the screen is read every 0.1 s
// until two readings agree (at most 1.5 s). On X11 a web view's frame reaches the screen a few
// hundred milliseconds after the page changed, later still under a compositing manager.
std::expected<RgbaImage, std::string> settled_window_picture(shell::App& app,
                                                             std::string_view label);
// PNG into the folder, replacing an older file only once the new one is complete.
std::expected<void, std::string> save_picture(const std::filesystem::path& folder,
                                              std::string_view file, const RgbaImage& picture);
// Success: "{file} {w}x{h}".
CheckOutcome save_window_picture(const std::filesystem::path& folder, shell::App& app,
                                 std::string_view label, std::string_view file);

// The drawing engine's paper in a picture: the box around its paper-coloured pixels, and how many
// pixels inside it are ink (a colour of the drawing palette, not grey). None without paper.
struct PaperInk {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::size_t ink = 0;
  double share() const { return width && height ? double(ink) / (double(width) * height) : 0; }
};
std::optional<PaperInk> paper_ink(const RgbaImage& picture);
// What a drawing needs on its paper to count as drawn (a blank sheet has none: its grid, its grey
// title and the steps' dark headings are not ink).
inline constexpr double kDrawnInkShare = 0.002;

// Each new pixel the average of the 2 × 2 it covers; odd last rows and columns are dropped.
RgbaImage half_size(const RgbaImage& picture);

// ---- The card ----

struct FinishedCard {
  std::size_t steps = 0;
  std::string title;
};
// From a card snapshot: its steps and title once it stopped streaming with steps drawn.
std::optional<FinishedCard> card_summary_of(const std::optional<shell::Json>& snapshot);
std::optional<FinishedCard> finished_card_summary(shell::App& app);
// "Some(<json>)" or "None".
std::string debug_snapshot(const std::optional<shell::Json>& snapshot);

// ---- Waiting for an answer ----

// "None", or "Some(Outcome { question: …, ok: …, error: …, error_code: …, needs_sign_in: …,
// attempts: …, answer_chars: …, saved: … })".
std::string debug_outcome(const std::optional<AskOutcome>& outcome);
// The outcome of the ask of exactly this question; "no answer in 30 s (last: …)" otherwise.
std::expected<AskOutcome, std::string> wait_for_answer(shell::App& app, std::string_view question);
// `wait_for_answer`, then the card's finished drawing: "{chars} characters streamed, {steps}
// steps, \"{title}\"".
CheckOutcome wait_for_card_answer(shell::App& app, std::string_view question);

// ---- The mock's request log ----

std::vector<LoggedRequest> request_log_snapshot(const RequestLog& log);
std::optional<std::string> ask_source_header(const LoggedRequest& request);
// `source` → `data` of a picture block.
std::optional<std::string> picture_data_of(const shell::Json& value);
std::optional<std::string> text_of(const shell::Json& value);
std::vector<std::string> message_roles(const shell::Json& messages);
bool is_user_assistant_user(std::span<const std::string> roles);

// ---- Synthetic marks ----

using PagePoint = std::array<double, 2>;
// One point per index from `first` to `last`, both included: 44 steps make a full turn, and the
// ring runs 1.08 turns with 0, 1 or 2 pixels of sideways jitter.
std::vector<PagePoint> ring_points(double cx, double cy, double rx, double ry, int first, int last);
// The same 45 points without the jitter: the ring the text card's check draws.
std::vector<PagePoint> text_ring_points(double cx, double cy, double rx, double ry);

// The Ctrl-drag checks' stroke in screen pixels: around the centre (logical pixels from the
// monitor's corner at `ox`, `oy`, scale `s`), an ellipse of 110 by 64 logical pixels, 36 steps a
// turn and 1.06 turns from index 0 to 36.
std::vector<PagePoint> selftest_mark_stroke(double cx, double cy, double ox, double oy, double s,
                                            int first, int last);

// ---- Windows ----

// Whether the window is on the screen: shown, with its page loaded. A window asked to show
// while its page loads is not there yet, and one that never loads never is.
bool window_on_screen(shell::App& app, std::string_view label);

// ---- Notifications ----

// Whether the notification server holds `shown` open: it gave it an id and has not said since
// that it closed it.
bool in_notification_centre(const platform::ShownNotification& shown);
// Whether the app's notification tagged `tag` (a reminder id) is open on the notification
// server, by the server's own word.
std::expected<bool, std::string> toast_in_history(shell::App& app, std::string_view tag);

}  // namespace tw
