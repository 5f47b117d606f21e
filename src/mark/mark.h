// Marking the screen: the start of a mark, the marking window, the marked picture's command and
// the commands around a mark.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "src/ask/mark_context.h"
#include "src/core/blocking_task.h"
#include "src/core/capture.h"
#include "src/platform/platform.h"

namespace tw {

// Where the current mark is: the monitor's corner and size in physical virtual-screen pixels.
struct MarkScreen {
  bool present = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

struct LastStroke {
  std::vector<StrokePoint> points;
  double width = 0;
  double height = 0;
};

using SharedPicture = std::shared_ptr<const ScreenPicture>;

struct MarkState {
  std::mutex mutex;
  bool page_ready = false;
  MarkScreen screen;
  // None, the screen picture of the current mark, or why it could not be taken.
  std::variant<std::monostate, SharedPicture, std::string> picture;
  SharedPicture preset_picture;  // used instead of a capture when set
  std::optional<LastStroke> last_stroke;
  std::optional<std::string> last_text;
  std::uint64_t marks_done = 0;
  // "Mark something" put a shown `main` away; it comes back when the mark ends without a question.
  bool main_to_restore = false;
};

// One mark start: front app, selection, capture, and the marking window over the monitor under
// the mouse. Sleeps and waits: never on the main thread.
std::expected<void, std::string> begin_mark(shell::App& app);

// Starts `begin_mark` on a thread of its own and returns; a failure is logged by that thread.
// The app waits for the start before it goes.
void start_mark_thread(shell::App& app);

// The full-screen marking window `mark`, created hidden (800 × 600 until it is placed over a
// monitor) when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_mark_window(shell::App& app);

// Hides `mark` unless a newer mark has begun since `run`; without a run it always hides.
void hide_mark_window(shell::App& app, std::optional<std::uint64_t> run);

bool is_mark_page_ready(shell::App& app);
bool is_mark_window_visible(shell::App& app);
std::uint64_t mark_count(shell::App& app);
MarkScreen current_mark_screen(shell::App& app);
// The run number of the latest mark; 0 before the first.
std::uint64_t current_mark_run();

// The question typed before the mark began; `begin_mark` takes it out.
struct PendingDraft {
  std::unique_lock<std::mutex> lock;
  std::string& text;
};
PendingDraft lock_pending_draft();

// The monitor that holds the centre of the rectangle, or "no screen at {x},{y}: Not found
// monitor".
std::expected<platform::Monitor, std::string> monitor_at_point(FloatRect rect);
// The whole monitor as RGBA, or "screen picture failed: {reason}".
std::expected<ScreenPicture, std::string> capture_screen_at(platform::Screen& screen,
                                                            const platform::Monitor& monitor);

// `friendly_app_name` is in src/mark/front_app.h.
// At most `units` UTF-16 code units; a pair cut in half leaves U+FFFD.
std::string cut_to_utf16_units(std::string_view utf8, std::size_t units);

// `split_title`, `file_name_from_title` and `mark_context_label` are in src/project.h.

// The mark's rectangle on the screen: the points' box grown by 6 page pixels, times the page
// scale, from the monitor's corner.
MarkRect mark_rect_of(std::span<const StrokePoint> points, const MarkScreen& screen,
                      double page_scale);

void register_mark_commands();

}  // namespace tw
