/*
 * Turns Ctrl-drags on the desktop into strokes drawn in the marking page. The switch starts a hook
 * thread, whose press check and events lead here: a press opens a new stroke and starts a mark on
 * the pool, and moves and the release add points to it. Points gather in the shared stroke until
 * the mark is up, then go to the page in batches. Flags, grab pointer, thread and stroke are
 * shared between threads, the last three each under a mutex of its own. The app must call the stop
 * function before it goes, since the hook thread holds a reference to it.
 */
#include "src/mark/gesture.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/core/tray_refresh.h"
#include "src/mark/mark.h"
#include "src/util/clock.h"

namespace tw {
namespace {

std::atomic<bool> drag_on{false};
// Claimed by the switch-on that starts the thread and cleared when the hook ends or its thread
// could not be created. It can be true while the grab is not held, for instance when the switch is
// off.
std::atomic<bool> hook_running{false};
std::atomic<bool> hook_active{false};

std::mutex body_mutex;
GestureHookBody hook_body;

// The running hook's grab, switched with the setting; `stopping` keeps a hook that is only
// starting from serving once the app has asked it to end.
std::mutex grab_mutex;
// Not owned: it points at a local of `run_mouse_hook`, which clears it under `grab_mutex` before
// that local is destroyed. Use it only with the mutex held.
platform::CtrlDragHook* running_grab = nullptr;
bool stopping = false;

// The one hook thread, joined before another takes its place and when the app ends. One left
// at the process's end is let go with it.
struct HookThread {
  std::thread thread;
  ~HookThread() {
    // Destroying a thread that is still joinable would terminate the process.
    if (thread.joinable()) thread.detach();
  }
};
std::mutex thread_mutex;
HookThread hook_thread;

struct GestureStroke {
  // In screen pixels, as the events bring them; they become page pixels only when sent.
  std::vector<StrokeXY> points;
  std::size_t points_sent = 0;
  std::uint64_t stroke_number = 0;
  bool page_up = false;
  bool finished = false;
};

std::mutex stroke_mutex;
GestureStroke stroke;

std::mutex start_mutex;
GestureMarkStart mark_start;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("gesture");
}

// Gives back a copy, so the start runs without `start_mutex` held.
GestureMarkStart current_mark_start() {
  std::lock_guard lock(start_mutex);
  if (mark_start) return mark_start;
  return begin_mark;
}

bool inside(const FloatRect& r, double x, double y) {
  return x >= r.x && y >= r.y && x <= r.x + r.width && y <= r.y + r.height;
}

// Called with `stroke_mutex` held: the points the page does not have yet, in page pixels.
void forward_gesture_stroke(shell::App& app) {
  if (!stroke.page_up) return;
  // A finished stroke goes through even with no new points, because the page still has to get
  // `done`.
  if (stroke.points_sent >= stroke.points.size() && !stroke.finished) return;
  const MarkScreen screen = current_mark_screen(app);
  // Nothing is counted as sent yet, so these points go out with a later call.
  if (!screen.present) return;
  const double scale = screen.scale > 0 ? screen.scale : 1.0;
  std::vector<StrokeXY> fresh;
  // With the screen's x at 1920 and a scale of 2, a point at x 2120 becomes 100 on the page.
  for (std::size_t i = stroke.points_sent; i < stroke.points.size(); ++i)
    fresh.push_back(
        {(stroke.points[i][0] - screen.x) / scale, (stroke.points[i][1] - screen.y) / scale});
  // Counted before the send: if the send throws, this batch is logged as failed and not sent
  // again.
  stroke.points_sent = stroke.points.size();
  // Closes the stroke after its last batch, so `done` is sent at most once.
  if (stroke.finished) stroke.page_up = false;
  try {
    app.emit_to("mark", "mark-stroke",
                shell::Json{{"points", points_to_json(fresh)}, {"done", stroke.finished}});
  } catch (const std::exception& error) {
    log()->warn("gesture: {}", error.what());
  }
}

// The start runs before `stroke_mutex` is taken, so moves and even the release can be recorded
// while the page comes up. The forward at the end then sends the whole backlog, with `done` set if
// the drag is already over.
void begin_gesture_mark(shell::App& app, std::uint64_t number) {
  const auto began = monotonic_now();
  auto started = current_mark_start()(app);
  std::lock_guard lock(stroke_mutex);
  // If press 5 arrives while the mark for press 4 is starting, 4 stops here and leaves stroke 5
  // untouched.
  if (stroke.stroke_number != number) return;  // a newer press wants its own mark
  if (!started) {
    log()->warn("gesture: {}", started.error());
    return;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now() - began);
  log()->info("gesture: marking window up in {} ms", took.count());
  stroke.page_up = true;
  forward_gesture_stroke(app);
}

GestureHookBody current_hook_body() {
  std::lock_guard lock(body_mutex);
  if (hook_body) return hook_body;
  return run_mouse_hook;
}

// Halves away from zero, clamped to the signed 32-bit range; not a number gives 0.
std::int32_t to_int32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The limits are tested before the cast, since casting a double outside the integer's range is
  // undefined.
  if (rounded <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

void start_hook_thread(shell::App& app) {
  // Held across the join and the start, so two callers can't both replace the thread. Assigning
  // over a joinable thread would terminate the process.
  std::lock_guard lock(thread_mutex);
  // A hook that gave up has said so as its last step: its thread is ending or has ended.
  if (hook_thread.thread.joinable()) hook_thread.thread.join();
  try {
    hook_thread.thread = std::thread([&app, body = current_hook_body()] { body(app); });
    // Thread names are at most 15 bytes on Linux: "tidewick-gesture" is kept as its first 15.
    pthread_setname_np(hook_thread.thread.native_handle(), "tidewick-gestur");
  } catch (const std::system_error& error) {
    shell::logger("platform::linux")->warn("gesture: {}", error.what());
    // Gives the claim back, so the next switch-on tries again.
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

bool mouse_hook_installed() {
  return hook_active.load();
}

void gesture_hook_ended() {
  hook_running = false;
}

void stop_gesture_hook() {
  {
    std::lock_guard lock(grab_mutex);
    stopping = true;
    if (running_grab) running_grab->stop();
  }
  // The thread is moved out and joined with no mutex held: `run_mouse_hook` takes `grab_mutex` on
  // its way out, and joining under that lock would deadlock.
  std::thread ending;
  {
    std::lock_guard lock(thread_mutex);
    ending = std::move(hook_thread.thread);
  }
  if (ending.joinable()) ending.join();
  std::lock_guard lock(grab_mutex);
  // Reset only after the join, so the ending hook can't miss it and a later switch-on can serve
  // again.
  stopping = false;
}

void set_gesture_hook_body(GestureHookBody body) {
  std::lock_guard lock(body_mutex);
  hook_body = std::move(body);
}

void set_mark_with_drag(shell::App& app, bool on) {
  drag_on.store(on, std::memory_order_relaxed);
  update_settings(app, [on](Settings& settings) { settings.mark_with_drag = on; });
  {
    std::lock_guard lock(grab_mutex);
    if (running_grab) running_grab->set_active(on);
  }
  if (!on) {
    log()->info("gesture: off");
    return;
  }
  // The exchange lets just one of several callers see false and start the thread.
  if (hook_running.exchange(true)) return;  // the running hook serves again
  start_hook_thread(app);
}

// The first reason that applies is the one logged; with the switch off the refusal is silent.
bool check_gesture_allowed(double x, double y) {
  if (!mark_with_drag_on()) return false;
  const char* reason = nullptr;
  if (auto mark = mark_rect_for_gesture(); mark && inside(*mark, x, y))
    reason = "the marking window is open here";
  else if (tour_open())
    reason = "the tour is open";
  else if (auto card = card_rect_for_gesture(); card && inside(*card, x, y))
    reason = "on tidewick's card";
  if (!reason) return true;
  log()->info("gesture: a {} press was not taken ({})", "Ctrl-drag", reason);
  return false;
}

void on_gesture_event(shell::App& app, const GestureEvent& event) {
  std::lock_guard lock(stroke_mutex);
  switch (event.kind) {
    case GestureEvent::Kind::Press: {
      stroke.points = {{event.x, event.y}};
      // The new number makes any mark still starting for an earlier press drop out.
      const std::uint64_t number = ++stroke.stroke_number;
      stroke.points_sent = 0;
      stroke.page_up = false;
      stroke.finished = false;
      // On the pool, which the app outlives: it waits for the marking page to come up.
      app.runtime().spawn_blocking([&app, number] { begin_gesture_mark(app, number); });
      return;
    }
    case GestureEvent::Kind::Move:
      stroke.points.push_back({event.x, event.y});
      forward_gesture_stroke(app);
      return;
    case GestureEvent::Kind::Release:
      stroke.points.push_back({event.x, event.y});
      // If the page is not up yet, the forward below does nothing and `begin_gesture_mark`
      // delivers the end later.
      stroke.finished = true;
      forward_gesture_stroke(app);
      return;
  }
}

GestureStrokeView gesture_stroke() {
  std::lock_guard lock(stroke_mutex);
  return {stroke.points, stroke.points_sent, stroke.stroke_number, stroke.page_up, stroke.finished};
}

void set_gesture_mark_start(GestureMarkStart start) {
  std::lock_guard lock(start_mutex);
  mark_start = std::move(start);
}

shell::Json points_to_json(std::span<const StrokeXY> points) {
  shell::Json list = shell::Json::array();
  // JSON has no notation for infinities or NaN.
  auto coordinate = [](double v) { return std::isfinite(v) ? shell::Json(v) : shell::Json(); };
  for (const auto& [x, y] : points)
    list.push_back(shell::Json::array({coordinate(x), coordinate(y)}));
  return list;
}

void run_mouse_hook(shell::App& app) {
  auto hook = platform::make_ctrl_drag_hook(
      {.press_allowed = check_gesture_allowed,
       .on_event = [&app](const GestureEvent& event) { on_gesture_event(app, event); },
       .on_grab_changed =
           [&app](bool held) {
             hook_active = held;
             if (held) shell::logger("platform::linux")->info("gesture: Ctrl-drag is on");
             // Home teaches the drag only while it works.
             app.emit_to("main", "info-changed", nullptr);
           }});
  bool ended_early = false;
  {
    std::lock_guard lock(grab_mutex);
    running_grab = hook.get();
    // Read under the same lock that publishes the pointer: a stop request either finds the grab
    // and stops it, or is seen here and `run` is skipped.
    ended_early = stopping;
  }
  // A switch made before the pointer was published had no grab to tell, so the current flag is
  // applied here.
  hook->set_active(mark_with_drag_on());
  // An early end counts as success, so it logs no refusal.
  auto served = ended_early ? std::expected<void, std::string>{} : hook->run();
  {
    std::lock_guard lock(grab_mutex);
    running_grab = nullptr;
  }
  hook_active = false;
  app.emit_to("main", "info-changed", nullptr);
  if (!served)
    shell::logger("platform::linux")
        ->warn("gesture: X11 refused the Ctrl-drag grab: {}", served.error());
  // Kept last: once the flag is clear, a switch-on may start a new thread, which first joins this
  // one.
  gesture_hook_ended();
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
    // Keeps the divisor below at 1 or more for tiny or unknown screens.
    const double width = screen.width < 3 ? 2 : screen.width;
    const double height = screen.height < 3 ? 2 : screen.height;
    // On a screen with left 0 and width 1920, x 1919 gives 65535 and x 960 gives 32785. Dividing
    // by the width less one puts the last pixel exactly on the far edge.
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
    schedule_tray_refresh();  // the tray's Ctrl-drag entry shows the new state
    return nullptr;
  });
}

}  // namespace tw
