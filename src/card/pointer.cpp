#include "src/card/pointer.h"

#include <algorithm>
#include <cmath>

#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"

namespace tw {
namespace {

// A spot this far outside the picture still counts: the AI rounds at the picture's edges.
constexpr double kEdgeSlack = 4;

shell::Json finite_or_null(double v) {
  return std::isfinite(v) ? shell::Json(v) : shell::Json(nullptr);
}

void warn(std::string_view message) {
  shell::logger("pointer")->warn("pointer: {}", message);
}

}  // namespace

std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app) {
  if (auto existing = app.get_window("pointer")) return existing;
  auto config = floating_window({"pointer", "pointer.html", "tidewick pointer", 800, 600});
  config.focus = false;
  config.focusable = false;
  config.click_through = true;
  config.load_on_show = false;  // the red pointer follows the answer's first step at once
  auto made = app.create_window(config);
  if (made) (void)(*made)->set_click_through(true);
  return made;
}

void show_pointer_at(shell::App& app, const ScreenRect& picture, std::uint32_t width,
                     std::uint32_t height, const std::optional<PointerSpot>& spot) {
  if (!spot) return hide_pointer(app);
  const double w = width, h = height;
  const bool inside = std::isfinite(spot->x) && std::isfinite(spot->y) && width != 0 &&
                      height != 0 && spot->x >= -kEdgeSlack && spot->x <= w + kEdgeSlack &&
                      spot->y >= -kEdgeSlack && spot->y <= h + kEdgeSlack;
  if (!inside) return hide_pointer(app);
  const double sx = picture.x + std::min(w, std::max(0.0, spot->x)) * picture.width / w;
  const double sy = picture.y + std::min(h, std::max(0.0, spot->y)) * picture.height / h;

  auto window = open_pointer_window(app);
  if (!window) return warn(window.error());
  auto monitor = monitor_containing_point(sx, sy);
  if (!monitor) monitor = primary_monitor();
  if (!monitor) return warn("no screen");
  const int mx = monitor->frame.x, my = monitor->frame.y;
  const double scale = monitor->scale > 0 ? monitor->scale : 1;

  bool placed = false;
  {
    auto& state = app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    state.spot = PointerSpot{sx, sy, spot->label};
    placed = state.monitor == std::pair{mx, my};
    state.monitor = std::pair{mx, my};
  }
  if (!placed || !(*window)->is_visible()) {
    // The page forgets its last position, so the arrow pops in rather than gliding across.
    app.emit_to("pointer", "pointer", nullptr);
    const ScreenRect frame{double(mx), double(my), double(monitor->frame.width),
                           double(monitor->frame.height)};
    if (auto moved = set_window_rect(**window, frame); !moved) return warn(moved.error());
    if (auto shown = (*window)->show(); !shown) return warn(shown.error());
    (void)(*window)->set_click_through(true);
  }
  app.emit_to("pointer", "pointer",
              {{"x", finite_or_null((sx - mx) / scale)},
               {"y", finite_or_null((sy - my) / scale)},
               {"label", spot->label}});
}

void hide_pointer(shell::App& app) {
  {
    auto& state = app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    state.monitor.reset();
    if (!state.spot) return;
    state.spot.reset();
  }
  app.emit_to("pointer", "pointer", nullptr);
  // The page fades the arrow out meanwhile; a spot shown before the delay keeps the window up.
  app.runtime().after(kPointerHideDelay, [&app] { finish_pointer_hide(app); });
}

void finish_pointer_hide(shell::App& app) {
  {
    auto& state = app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    if (state.spot) return;
  }
  if (auto window = app.get_window("pointer")) (void)window->hide();
}

std::optional<PointerSpot> pointer_target(shell::App& app) {
  auto& state = app.state<PointerState>();
  std::lock_guard lock(state.mutex);
  return state.spot;
}

std::optional<PointerSpot> parse_point_spot(const shell::Json& msg) {
  if (!msg.is_object()) return std::nullopt;
  auto point = msg.find("point");
  if (point == msg.end() || !point->is_object()) return std::nullopt;
  auto x = point->find("x");
  auto y = point->find("y");
  if (x == point->end() || y == point->end() || !x->is_number() || !y->is_number())
    return std::nullopt;
  auto label = point->find("label");
  return PointerSpot{
      x->get<double>(), y->get<double>(),
      label != point->end() && label->is_string() ? label->get<std::string>() : std::string()};
}

bool is_pointer_page_ready(shell::App& app) {
  auto& state = app.state<PointerState>();
  std::lock_guard lock(state.mutex);
  return state.page_ready;
}

void register_pointer_commands() {
  register_command("pointer_page_ready", [](CommandCall& call) -> CommandResult {
    auto& state = call.app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    return nullptr;
  });
}

}  // namespace tw
