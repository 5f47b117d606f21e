// The Ctrl-drag switch and the synthetic mouse events the hook and the self-test send.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "shell/app.h"
#include "src/core/capture.h"
#include "src/core/placement.h"
#include "src/platform/platform.h"

namespace tw {

// The gesture is switched on (not the saved setting). False at process start.
bool mark_with_drag_on();
// A hook thread has been started and has not given up.
bool gesture_hook_running();

// Sets the flag and the saved `markWithDrag`; the first switch-on starts the one hook thread
// ("tidewick-gesture"). Switching off leaves the thread running; its check then refuses presses.
void set_mark_with_drag(shell::App& app, bool on);

// Called by the hook thread when the system refused the hook or the thread ends: the next
// switch-on starts a new one.
void gesture_hook_ended();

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

void register_gesture_commands();

}  // namespace tw
