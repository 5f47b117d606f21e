// The hover thread that opens the panel when the pointer rests on the notch and closes it when the
// pointer leaves, and the open and close operations everyone else uses.
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <stop_token>
#include <thread>

#include "shell/log.h"
#include "src/core/selftest_flag.h"
#include "src/core/tour_flags.h"
#include "src/notch/pill.h"
#include "src/notch/pill_state.h"
#include "src/platform/platform.h"

namespace tw {
namespace {

using std::chrono::milliseconds;

// Waits between two looks at the pointer: panel open, pointer in the watch area, pointer far away,
// hover switched off. kIdleTick also serves when the geometry or the cursor cannot be had.
constexpr milliseconds kOpenTick{33}, kWatchTick{66}, kIdleTick{333}, kOffTick{500};
// The page's open spring (0.75 s, overshooting) and its close (0.15 s), with frames to spare:
// the window stays up, and a transparent page's repaints are laid over what it showed before.
constexpr milliseconds kOpenAfresh{900}, kCloseAfresh{400};

// Guards pill_state and is not recursive: whoever holds it must let go before calling a function
// that takes it, such as open_pill or close_pill.
std::mutex pill_mutex;
PillState pill_state;

std::atomic<bool> hover_started{false};
std::mutex wake_mutex;
std::condition_variable_any wake_signal;
// Set and cleared under wake_mutex. A wake that comes while the loop is busy stays noted here, so
// the next sleep ends at once.
bool wake_pending = false;

std::optional<PillPoint> cursor_position() {
  auto at = platform::monitors()->cursor();
  if (!at) return std::nullopt;
  return PillPoint{double(at->x), double(at->y)};
}

double notch_bottom(const PillGeometry& g) {
  return g.notch_y + g.notch_height;
}

bool within(double v, double low, double high) {
  return v >= low && v <= high;
}

// Horizontally inside the notch zone widened by `extra` on each side.
bool zone_columns(const PillGeometry& g, PillPoint p, double extra) {
  const double margin = 4 * g.scale + extra;
  return within(p.x, g.notch_x - margin, g.notch_x + g.notch_width + margin);
}

void emit_all(shell::App& app, const std::vector<std::pair<std::string, nlohmann::json>>& events) {
  for (const auto& [name, payload] : events) app.emit_to("pill", name, payload);
}

// Sleeps the interval, or less when woken; false once the app is going.
bool sleep_or_wake(std::stop_token stop, milliseconds interval) {
  std::unique_lock lock(wake_mutex);
  // Passing the stop token lets request_stop end the wait early, so shutdown need not sit out the
  // interval.
  wake_signal.wait_for(lock, stop, interval, [] { return wake_pending; });
  wake_pending = false;
  return !stop.stop_requested();
}

// Runs for the life of the app.
void pill_hover_loop(shell::App& app, std::stop_token stop) {
  while (!stop.stop_requested()) {
    const Settings settings = load_settings(app);
    if (!settings.pill_on) {
      sleep_or_wake(stop, kOffTick);
      continue;
    }
    const auto geometry = pill_geometry();
    const auto cursor = cursor_position();
    if (!geometry || !cursor) {
      sleep_or_wake(stop, kIdleTick);
      continue;
    }
    const auto [w, h] = pill_panel_size(settings);
    const HoverDecision decision = decide_hover({.geometry = *geometry,
                                                 .cursor = *cursor,
                                                 .panel_width = w,
                                                 .panel_height = h,
                                                 .open_mode = settings.notch_open,
                                                 .close_mode = settings.notch_close,
                                                 .selftest = selftest_mode(),
                                                 .now = monotonic_now()});
    // decide_hover has released the lock by now, so open_pill and close_pill can take it
    // themselves.
    emit_all(app, decision.events);
    if (decision.action == HoverAction::Open) open_pill(app);
    if (decision.action == HoverAction::Close && !selftest_mode()) close_pill(app, FocusBack::Yes);
    sleep_or_wake(stop, decision.next_tick);
  }
}

}  // namespace

// The returned object holds the lock for as long as it lives. Used as a temporary it covers one
// expression; fields that must change together need it kept in a named variable.
LockedPillState lock_pill_state() {
  return {pill_mutex, pill_state};
}

void reset_pill_state() {
  *lock_pill_state() = PillState{};
}

// No value means hovering does not open the panel at all, unlike zero, where it opens on the first
// look. An unknown mode falls to one second.
std::optional<milliseconds> pill_dwell(std::string_view open_mode) {
  if (open_mode == "clickOnly") return std::nullopt;
  if (open_mode == "instant") return milliseconds(0);
  if (open_mode == "dwellHalf") return milliseconds(500);
  if (open_mode == "dwell2s") return milliseconds(2000);
  return milliseconds(1000);
}

// No value means leaving the panel does not close it. Modes not named here get 60 ms, which at the
// 33 ms open tick closes on the second look after the exit was seen.
std::optional<milliseconds> pill_close_delay(std::string_view close_mode) {
  if (close_mode == "clickOnly") return std::nullopt;
  if (close_mode == "short") return milliseconds(300);
  return milliseconds(60);
}

bool in_notch_zone(const PillGeometry& g, PillPoint p) {
  // A point above the monitor's top edge (a monitor stacked above) counts as on the notch.
  return zone_columns(g, p, 0) && p.y <= notch_bottom(g);
}

bool in_near_area(const PillGeometry& g, PillPoint p) {
  return zone_columns(g, p, 110 * g.scale) &&
         within(p.y, g.monitor_y - 40 * g.scale, notch_bottom(g) + 40 * g.scale);
}

bool in_watch_area(const PillGeometry& g, PillPoint p) {
  return zone_columns(g, p, 240 * g.scale) &&
         within(p.y, g.monitor_y - 180 * g.scale, notch_bottom(g) + 180 * g.scale);
}

// The panel is centred on the notch and its size is given unscaled. At scale 2, width 600 and
// notch centre 1000, the columns run from 392 to 1608.
bool in_panel_area(const PillGeometry& g, PillPoint p, int panel_width, int panel_height) {
  const double s = g.scale, cx = g.notch_x + g.notch_width * 0.5;
  return within(p.x, cx - panel_width * s / 2 - 4 * s, cx + panel_width * s / 2 + 4 * s) &&
         within(p.y, g.monitor_y - 4 * s, g.monitor_y + panel_height * s + 8 * s);
}

// Sends and opens nothing itself, but returns events, an action and the next wait. An open panel
// returns early, so near and dwell tracking rest until it is closed.
HoverDecision decide_hover(const HoverInput& in) {
  HoverDecision out;
  auto state = lock_pill_state();
  if (state->open) {
    out.next_tick = kOpenTick;
    const auto delay = pill_close_delay(in.close_mode);
    if (in_panel_area(in.geometry, in.cursor, in.panel_width, in.panel_height)) {
      state->inside = true;
      state->close_at.reset();
    } else if (delay && state->inside && !state->keep_open) {
      // The deadline is set once, on the first look outside, and coming back in clears it. Until
      // the pointer has been inside, being outside does not count, so a panel opened with the
      // pointer elsewhere stays up.
      if (!state->close_at) state->close_at = in.now + *delay;
      if (in.now >= *state->close_at) out.action = HoverAction::Close;
    } else {
      state->close_at.reset();
    }
    return out;
  }
  const bool near = in_near_area(in.geometry, in.cursor);
  if (near != state->near) {
    state->near = near;
    out.events.emplace_back("pill-near", near);
  }
  const bool on_notch = in_notch_zone(in.geometry, in.cursor);
  const auto mode_dwell = pill_dwell(in.open_mode);
  const bool hover_opens = !in.selftest && mode_dwell.has_value();
  const milliseconds dwell = mode_dwell.value_or(milliseconds(0));
  bool dwelling = false;
  if (state->suppressed) {
    // After a close on the notch the pointer must leave once before a new dwell can start; the
    // look that sees it gone only lifts the mark.
    if (!on_notch) state->suppressed = false;
  } else if (on_notch && hover_opens) {
    dwelling = true;
    if (!state->dwell_started) {
      state->dwell_started = in.now;
      if (dwell == milliseconds(0))
        out.action = HoverAction::Open;
      else
        out.events.emplace_back("pill-dwell", std::chrono::duration<double>(dwell).count());
    } else if (in.now - *state->dwell_started >= dwell) {
      out.action = HoverAction::Open;
    }
  }
  if (!dwelling && state->dwell_started) {
    state->dwell_started.reset();
    out.events.emplace_back("pill-dwell", nullptr);
  }
  out.next_tick = in_watch_area(in.geometry, in.cursor) ? kWatchTick : kIdleTick;
  // A running dwell is looked at again when it ends, not up to a tick later.
  if (dwelling && out.action == HoverAction::None) {
    // The extra millisecond puts the look just past the end. With 9.2 ms left this gives 10 + 1 =
    // 11 ms; with 500 ms left the clamp keeps the usual tick, so leaving the notch is still
    // noticed in between.
    const auto left =
        std::chrono::ceil<milliseconds>(*state->dwell_started + dwell - in.now) + milliseconds(1);
    out.next_tick = std::clamp(left, milliseconds(1), out.next_tick);
  }
  return out;
}

bool pill_is_open() {
  return lock_pill_state()->open;
}

void set_pill_keep_open(bool on) {
  lock_pill_state()->keep_open = on;
}

void open_pill(shell::App& app) {
  auto pill = app.get_window("pill");
  if (!pill) return;
  {
    auto state = lock_pill_state();
    state->dwell_started.reset();
    state->close_at.reset();
    // Testing and setting open under one lock lets only one of several callers go on to show the
    // panel.
    if (state->open) return;
    state->open = true;
    state->inside = false;
  }
  place_pill_windows(app);
  const auto geometry = pill_geometry();
  const auto cursor = cursor_position();
  if (geometry && cursor) {
    const auto [w, h] = pill_panel_size(load_settings(app));
    // After a hover the pointer is often over the panel already. Counting it as inside lets its
    // leaving close the panel without entering first.
    const bool inside = in_panel_area(*geometry, *cursor, w, h);
    lock_pill_state()->inside = inside;
  }
  (void)pill->set_click_through(false);
  (void)pill->repaint_afresh(kOpenAfresh);
  (void)pill->show();
  // The zone stays above the open panel: a drag that opened it must still end on the zone.
  if (auto zone = app.get_window("pill-zone")) (void)zone->raise();
  nlohmann::json payload;
  payload["remember"] = load_settings(app).notch_remember;
  app.emit_to("pill", "pill-open", payload);
  tell_tour_notch(app, true);
}

void close_pill(shell::App& app, FocusBack focus_back) {
  const auto cursor = cursor_position();
  const auto geometry = pill_geometry();
  bool took_focus = false;
  std::optional<std::uint32_t> previous;
  {
    auto state = lock_pill_state();
    state->dwell_started.reset();
    state->close_at.reset();
    if (!state->open) return;
    state->open = state->inside = state->keep_open = false;
    // What this opening remembered is taken out under the same lock, so a second close returns
    // early and does not hand the focus back twice.
    took_focus = std::exchange(state->took_focus, false);
    state->suppressed = cursor && geometry && in_notch_zone(*geometry, *cursor);
    previous = std::exchange(state->previous_foreground, std::nullopt);
  }
  if (auto pill = app.get_window("pill")) {
    (void)pill->set_click_through(true);
    (void)pill->repaint_afresh(kCloseAfresh);
  }
  app.emit_to("pill", "pill-close", nullptr);
  if (focus_back == FocusBack::Yes && took_focus && previous && platform::window_exists(*previous))
    (void)platform::activate_window(*previous);
  tell_tour_notch(app, false);
}

void focus_pill(shell::App& app) {
  auto pill = app.get_window("pill");
  if (!pill) return;
  bool had_focus = false;
  {
    auto state = lock_pill_state();
    // Tells the first call of this opening from later ones, which could find the panel itself in
    // front and must not overwrite the remembered window.
    had_focus = std::exchange(state->took_focus, true);
    state->close_at.reset();
  }
  if (!had_focus) {
    std::optional<std::uint32_t> previous;
    // Must come before set_focus, while the other window is still in front. A window of this
    // process is not remembered; one without a known process is.
    if (auto front = platform::screen()->front_window();
        front && (!front->pid || *front->pid != ::getpid()))
      previous = front->id;
    lock_pill_state()->previous_foreground = previous;
  }
  (void)pill->set_focus();
}

void start_pill_hover_thread(shell::App& app) {
  if (hover_started.exchange(true)) return;
  try {
    // The shutdown handler's copy of the pointer keeps the thread running after this function
    // returns; a plain local jthread would be stopped and joined at the end of its scope.
    auto thread = std::make_shared<std::jthread>(
        [&app](std::stop_token stop) { pill_hover_loop(app, stop); });
    pthread_setname_np(thread->native_handle(), "tidewick-notch");
    app.on_shutdown([thread] {
      thread->request_stop();
      thread->join();
      hover_started = false;
    });
  } catch (const std::system_error& error) {
    shell::logger("pill")->warn("notch: {}", error.what());
    hover_started = false;
  }
}

void wake_pill_hover() {
  {
    // Setting the flag under the mutex keeps the hover thread from missing it between its test and
    // its sleep.
    std::lock_guard lock(wake_mutex);
    wake_pending = true;
  }
  wake_signal.notify_one();
}

}  // namespace tw
