#include "src/mark/gesture.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/mark/mark.h"

namespace tw {
namespace {

std::atomic<bool> drag_on{false};
std::atomic<bool> hook_running{false};

std::mutex body_mutex;
GestureHookBody hook_body;

GestureHookBody current_hook_body() {
  std::lock_guard lock(body_mutex);
  if (hook_body) return hook_body;
  return run_mouse_hook;
}

// Halves away from zero, clamped to the signed 32-bit range; not a number gives 0.
std::int32_t to_int32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

void start_hook_thread(shell::App& app) {
  try {
    std::thread thread([&app, body = current_hook_body()] { body(app); });
    // Thread names are at most 15 bytes on Linux: "tidewick-gesture" is kept as its first 15.
    pthread_setname_np(thread.native_handle(), "tidewick-gestur");
    thread.detach();
  } catch (const std::system_error& error) {
    shell::logger("platform::linux")->warn("gesture: {}", error.what());
    hook_running = false;
  }
}

}  // namespace

bool mark_with_drag_on() {
  return drag_on.load(std::memory_order_relaxed);
}

bool gesture_hook_running() {
  return hook_running.load();
}

void gesture_hook_ended() {
  hook_running = false;
}

void set_gesture_hook_body(GestureHookBody body) {
  std::lock_guard lock(body_mutex);
  hook_body = std::move(body);
}

void set_mark_with_drag(shell::App& app, bool on) {
  drag_on.store(on, std::memory_order_relaxed);
  update_settings(app, [on](Settings& settings) { settings.mark_with_drag = on; });
  if (!on) {
    shell::logger("gesture")->info("gesture: off");
    return;
  }
  if (hook_running.exchange(true)) return;  // the running hook serves again
  start_hook_thread(app);
}

platform::MouseInput synthetic_mouse_input(const MouseAction& action, std::uintptr_t extra_info,
                                           const platform::VirtualScreen& screen) {
  platform::MouseInput input;
  input.extra_info = extra_info;
  if (std::holds_alternative<LeftDown>(action)) {
    input.flags = platform::kMouseLeftDown;
  } else if (std::holds_alternative<LeftUp>(action)) {
    input.flags = platform::kMouseLeftUp;
  } else {
    const auto& move = std::get<MoveTo>(action);
    const double width = screen.width < 3 ? 2 : screen.width;
    const double height = screen.height < 3 ? 2 : screen.height;
    input.dx = to_int32((move.x - screen.left) * 65535.0 / (width - 1));
    input.dy = to_int32((move.y - screen.top) * 65535.0 / (height - 1));
    input.flags = platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute;
  }
  return input;
}

platform::MouseInput synthetic_mouse_input(const MouseAction& action, std::uintptr_t extra_info) {
  // Without a display the metrics are unknown; the smallest screen keeps the arithmetic defined.
  const auto screen = platform::virtual_screen().value_or(platform::VirtualScreen{});
  return synthetic_mouse_input(action, extra_info, screen);
}

void register_gesture_commands() {
  register_command("set_mark_with_drag", [](CommandCall& call) -> CommandResult {
    set_mark_with_drag(call.app, call.args.flag("on"));
    // The tray's Ctrl-drag entry follows with the tray's rebuild, which comes with the tray menu.
    return nullptr;
  });
}

}  // namespace tw
