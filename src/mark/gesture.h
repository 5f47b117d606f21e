// The Ctrl-drag gesture: the switch, the hook thread over the platform's grab, the stroke that
// follows the drag into the marking page, and the synthetic mouse events the self-test sends.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "src/core/capture.h"
#include "src/core/placement.h"
#include "src/platform/ctrl_drag.h"
#include "src/platform/platform.h"

namespace tw {

// The gesture is switched on (not the saved setting). False at process start.
bool mark_with_drag_on();
// A hook thread has been started and has not given up.
bool gesture_hook_running();
// The hook holds its grab: Ctrl-drags reach the gesture.
bool mouse_hook_installed();

// Sets the flag and the saved `markWithDrag`; the first switch-on starts the one hook thread
// ("tidewick-gesture"). Switching off leaves the thread running but lets go of the grab, so
// Ctrl-clicks reach other programs untouched; `stop_gesture_hook` ends it.
void set_mark_with_drag(shell::App& app, bool on);

// Called by the hook thread when the system refused the hook or the thread ends: the next
// switch-on starts a new one.
void gesture_hook_ended();

// Ends the hook (its grab let go) and joins its thread; for the end of the app, which the thread
// refers to. A body a test put in place must end by itself.
void stop_gesture_hook();

// What the hook thread runs; the marking's hook unless a test replaces it.
using GestureHookBody = std::function<void(shell::App&)>;
void set_gesture_hook_body(GestureHookBody body);

struct LeftDown {};
struct LeftUp {};
struct MoveTo {
  double x = 0;
  double y = 0;
};
using MouseAction = std::variant<LeftDown, LeftUp, MoveTo>;

// One synthetic event: a move in absolute coordinates over the whole virtual screen (0 and 65535
// are its edges), or a left press or release where the cursor is.
platform::MouseInput synthetic_mouse_input(const MouseAction& action, std::uintptr_t extra_info,
                                           const platform::VirtualScreen& screen);
// The same over this system's virtual screen.
platform::MouseInput synthetic_mouse_input(const MouseAction& action, std::uintptr_t extra_info);

// The marker the hook puts on the events it sends itself, to let them pass.
inline constexpr std::uintptr_t kAppInputMarker = 0x7469'6465;  // "tide"

using GestureEvent = platform::DragEvent;
using StrokeXY = std::array<double, 2>;

// Whether a Ctrl press at this screen point may start a gesture: the switch is on, and the point
// is not in the open marking window or on the card, and the tour is not open. A refusal with a
// reason is logged.
bool check_gesture_allowed(double x, double y);

// The hook's events: a `Press` begins a stroke and starts a mark for it on a thread of its own;
// the points follow into the page once it is up.
void on_gesture_event(shell::App& app, const GestureEvent& event);

// The current stroke, as a copy.
struct GestureStrokeView {
  std::vector<StrokeXY> points;
  std::size_t points_sent = 0;
  std::uint64_t stroke_number = 0;
  bool page_up = false;
  bool finished = false;
};
GestureStrokeView gesture_stroke();

// What a `Press` starts: `begin_mark` unless a test replaces it (none puts it back).
using GestureMarkStart = std::function<std::expected<void, std::string>(shell::App&)>;
void set_gesture_mark_start(GestureMarkStart start);

// [[x, y], …]; a coordinate that is not a finite number becomes null.
shell::Json points_to_json(std::span<const StrokeXY> points);

// The body of the hook thread: the platform's Ctrl-drag grab, served until the process ends.
void run_mouse_hook(shell::App& app);

void register_gesture_commands();

}  // namespace tw
