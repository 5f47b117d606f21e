#include "src/notch/pill.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/core/placement.h"
#include "src/core/selftest_flag.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill_state.h"
#include "src/platform/platform.h"

namespace tw {
namespace {

constexpr double kNotchWidth = 190, kNotchHeight = 8, kZoneMargin = 4;
constexpr int kPad = 36;  // around the panel inside the `pill` window: left, right and below

std::optional<PillGeometry> read_geometry() {
  auto primary = primary_monitor();
  if (!primary) return std::nullopt;
  const auto& frame = primary->frame;
  return pill_geometry_for(frame.x, frame.y, frame.width, frame.height, primary->scale);
}

nlohmann::json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

PillGeometry pill_geometry_for(double x, double y, double width, double height, double scale) {
  PillGeometry g;
  g.monitor_x = x;
  g.monitor_y = y;
  g.monitor_width = width;
  g.monitor_height = height;
  g.scale = scale;
  g.notch_width = kNotchWidth * scale;
  g.notch_height = kNotchHeight * scale;
  g.notch_x = x + width * 0.5 - g.notch_width * 0.5;
  g.notch_y = y;
  g.has_notch = false;
  return g;
}

std::optional<PillGeometry> pill_geometry() {
  {
    auto state = lock_pill_state();
    // Whole seconds, truncated: a cache computed 1.9 s ago still serves.
    if (state->geometry_cache && std::chrono::duration_cast<std::chrono::seconds>(
                                     monotonic_now() - state->geometry_cache->first)
                                         .count() < 2)
      return state->geometry_cache->second;
  }
  // The monitors are asked outside the lock: the hover thread must not wait on the main loop
  // while holding what the main thread needs.
  auto fresh = read_geometry();
  if (!fresh) return std::nullopt;
  lock_pill_state()->geometry_cache = std::pair{monotonic_now(), *fresh};
  return fresh;
}

std::pair<int, int> pill_panel_size(const Settings& settings) {
  return settings.notch_size == "large" ? std::pair{660, 580} : std::pair{520, 440};
}

PillRect pill_window_rect(const PillGeometry& g, int panel_width, int panel_height) {
  const double width = (2 * kPad + panel_width) * g.scale;
  const double height = (kPad + panel_height) * g.scale;
  return {g.notch_x + g.notch_width * 0.5 - width * 0.5, g.monitor_y, width, height};
}

PillRect pill_zone_rect(const PillGeometry& g) {
  return {g.notch_x - kZoneMargin * g.scale, g.monitor_y, g.notch_width + 2 * kZoneMargin * g.scale,
          g.notch_y + g.notch_height - g.monitor_y};
}

nlohmann::ordered_json pill_geometry_payload(const PillGeometry& g, int panel_width,
                                             int panel_height) {
  const double s = std::max(g.scale, 0.1);
  const double window_left =
      g.notch_x + g.notch_width * 0.5 - (2 * kPad + panel_width) * g.scale * 0.5;
  nlohmann::ordered_json notch;
  notch["x"] = finite_or_null((g.notch_x - window_left) / s);
  notch["y"] = finite_or_null((g.notch_y - g.monitor_y) / s);
  notch["w"] = finite_or_null(g.notch_width / s);
  notch["h"] = finite_or_null(g.notch_height / s);
  nlohmann::ordered_json size;
  size["w"] = panel_width;
  size["h"] = panel_height;
  nlohmann::ordered_json payload;
  payload["notch"] = notch;
  payload["hasNotch"] = g.has_notch;
  payload["virtual"] = true;
  payload["size"] = size;
  payload["pad"] = kPad;
  return payload;
}

void apply_pill_rect(shell::Window& window, const PillRect& rect) {
  (void)set_window_rect(window, {rect.x, rect.y, rect.width, rect.height});
}

void place_pill_windows(shell::App& app) {
  const auto geometry = pill_geometry();
  if (!geometry) return;
  const auto [w, h] = pill_panel_size(load_settings(app));
  if (auto pill = app.get_window("pill")) apply_pill_rect(*pill, pill_window_rect(*geometry, w, h));
  if (auto zone = app.get_window("pill-zone")) apply_pill_rect(*zone, pill_zone_rect(*geometry));
  app.emit_to("pill", "pill-geometry", pill_geometry_payload(*geometry, w, h));
}

void setup_pill_windows(shell::App& app) {
  const Settings settings = load_settings(app);
  bool zone_made = true;
  if (!app.get_window("pill")) {
    const bool large = settings.notch_size == "large";
    // The panel ignores the cursor until it opens; the zone over the notch always takes it.
    auto pill =
        floating_window({"pill", "pill.html", "tidewick", large ? 732 : 592, large ? 616 : 476});
    pill.focus = false;
    pill.click_through = true;
    pill.drag_drop = false;
    // A window manager's frame would take the clicks the closed panel lets through.
    pill.unmanaged = true;
    // An address no app window may navigate to: the panel's page never loads.
    if (selftest_fault("page-never-loads")) pill.url = "https://tidewick.invalid/pill.html";
    if (!app.create_window(pill)) return;
    auto zone = floating_window({"pill-zone", "pill.html#zone", "tidewick notch", 190, 8});
    zone.focus = false;
    zone.focusable = false;
    zone.file_drop_events = true;
    zone.pointer_enter_events = true;
    // GTK holds a window the user cannot resize at 200 × 200 pixels at least, and the zone is 8
    // high; without a frame nothing offers to resize it anyway.
    zone.resizable = true;
    // Above the panel window, which is not managed either: drags must find the zone.
    zone.unmanaged = true;
    zone_made = app.create_window(zone).has_value();
  }
  if (!settings.pill_on) {
    close_pill(app, FocusBack::No);
    for (auto label : {"pill", "pill-zone"})
      if (auto window = app.get_window(label)) (void)window->hide();
    return;
  }
  // A zone that could not be made this time leaves the notch hidden until a later call.
  if (!zone_made) return;
  place_pill_windows(app);
  if (auto pill = app.get_window("pill")) {
    (void)pill->show();
    if (!pill_is_open()) (void)pill->set_click_through(true);
  }
  if (auto zone = app.get_window("pill-zone")) {
    (void)zone->show();
    (void)zone->raise();
  }
  start_pill_hover_thread(app);
}

nlohmann::ordered_json pill_setup(shell::App& app) {
  const Settings settings = load_settings(app);
  const auto geometry = pill_geometry();
  const auto [w, h] = pill_panel_size(settings);
  nlohmann::ordered_json record;
  record["geometry"] = geometry ? nlohmann::ordered_json(pill_geometry_payload(*geometry, w, h))
                                : nlohmann::ordered_json(nullptr);
  record["route"] = settings.notch_remember ? settings.notch_route : std::string("ask");
  record["remember"] = settings.notch_remember;
  record["dot"] = settings.notch_dot;
  record["sort"] = settings.note_sort;
  record["keys"] = shortcut_keys_payload();
  record["open"] = pill_is_open();
  record["size"] = settings.notch_size;
  record["openMode"] = settings.notch_open;
  record["closeMode"] = settings.notch_close;
  record["hasNotch"] = geometry && geometry->has_notch;
  return record;
}

}  // namespace tw
