/*
 * Points an arrow with an optional label at a spot of a picture shown on the screen, using a
 * click-through window of its own. `show_pointer_at` turns picture pixels into physical screen
 * pixels, picks the label side that best avoids the card, and either pops the window in or glides
 * it over from the last spot. During a glide the page draws the arrow at one fixed place while
 * `glide_step` moves the window on a timer. The counter `glide` in `PointerState` ties this
 * together: each accepted spot and each hide raises it, and a running glide with an older number
 * stops. Hiding tells the page first and hides the window after a delay.
 */
#include "src/card/pointer.h"

#include <algorithm>
#include <cmath>

#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/util/clock.h"

namespace tw {
namespace {

// A spot this far outside the picture still counts: the AI rounds at the picture's edges.
constexpr double kEdgeSlack = 4;

// JSON has no form for NaN or infinity, so such a value is sent as null.
shell::Json finite_or_null(double v) {
  return std::isfinite(v) ? shell::Json(v) : shell::Json(nullptr);
}

void warn(std::string_view message) {
  shell::logger("pointer")->warn("pointer: {}", message);
}

// A CSS cubic-bezier timing curve from (0, 0) to (1, 1): the curve's y where its x is `x`.
double cubic_bezier(double x1, double y1, double x2, double y2, double x) {
  // One coordinate of the curve at `t`. With the end points fixed at 0 and 1, the first point's
  // term vanishes and the last one's is plain t³.
  auto along = [](double a, double b, double t) {
    return 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
  };
  x = std::clamp(x, 0.0, 1.0);
  // x grows with t on a timing curve: halve the range until it is close enough.
  double low = 0, high = 1, t = x;
  // Forty halvings narrow the range to 2^-40, about 1e-12, far finer than a pixel of any glide.
  for (int i = 0; i < 40; ++i) {
    t = (low + high) / 2;
    if (along(x1, x2, t) < x)
      low = t;
    else
      high = t;
  }
  return along(y1, y2, t);
}

// Once the arrow stopped, the ring pulses for 0.8 s; the fades take 0.25 s.
constexpr std::chrono::milliseconds kRingPulse{900};
constexpr std::chrono::milliseconds kPopIn{1100};
// About 60 steps a second.
constexpr std::chrono::milliseconds kGlideFrame{16};

// One flight of the window, shared by the timer callbacks that carry it on. It is filled in before
// the first `glide_step` and only read afterwards, so it needs no lock. `app` is a bare pointer
// and must outlive those callbacks.
struct Glide {
  shell::App* app = nullptr;
  GlidePoint tip_in_window{kPointerTip, kPointerTip};
  // The value of the state's `glide` counter when this flight began; the flight is current only
  // while the two are equal.
  std::uint64_t id = 0;
  GlidePoint from, to;  // the tip, logical pixels from the monitor's corner
  double mx = 0, my = 0, scale = 1;
  MonotonicTime start;
  double seconds = 0;
};

// The window's corner, in physical pixels, that puts the tip at `tip`.
std::pair<double, double> window_corner(const Glide& glide, GlidePoint tip) {
  // The tip is converted from logical to physical pixels and the monitor's corner added last. With
  // the monitor at x = 1920, scale 2, a tip at 300 and the tip 40 inside the window, the corner is
  // 1920 + (300 - 40) × 2 = 2440.
  return {glide.mx + (tip.x - glide.tip_in_window.x) * glide.scale,
          glide.my + (tip.y - glide.tip_in_window.y) * glide.scale};
}

// The place comes from the time passed, not from a count of steps, so late timers make the motion
// coarser but not longer.
void glide_step(const std::shared_ptr<Glide>& glide) {
  {
    auto& state = glide->app->state<PointerState>();
    std::lock_guard lock(state.mutex);
    // A newer spot or a hide has taken over; returning without setting another timer ends this
    // flight.
    if (state.glide != glide->id) return;
  }
  auto window = glide->app->get_window("pointer");
  if (!window) return;
  const double elapsed = std::chrono::duration<double>(monotonic_now() - glide->start).count();
  // Capped at 1 so that the last step lands exactly on the target. A glide of no length goes there
  // in its first step, without a division by zero.
  const double fraction = glide->seconds > 0 ? std::min(1.0, elapsed / glide->seconds) : 1.0;
  const auto [x, y] = window_corner(*glide, pointer_glide_at(glide->from, glide->to, fraction));
  // A failed move also ends the flight, since the next step is set only after a successful one.
  if (auto moved = set_window_position(*window, x, y); !moved) return warn(moved.error());
  if (fraction < 1) glide->app->runtime().after(kGlideFrame, [glide] { glide_step(glide); });
}

// The label stands 18 px beside and 24 px below (or above) the tip, 28 px high.
constexpr double kLabelAside = 18, kLabelDown = 24, kLabelHeight = 28;

double overlap(const FloatRect& a, const FloatRect& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides must be above 0: for rectangles apart in both directions two negative lengths would
  // multiply to a positive area. Rectangles that merely touch do not overlap.
  return w > 0 && h > 0 ? w * h : 0;
}

// The card window's visible card, logical pixels from the monitor's corner: the page keeps a
// transparent margin round it.
std::optional<FloatRect> card_on_monitor(shell::App& app, double mx, double my, double scale) {
  auto card = app.get_window("card");
  if (!card || !card->is_visible()) return std::nullopt;
  auto rect = window_screen_rect(*card);
  if (!rect) return std::nullopt;
  constexpr double kCardMargin = 26;
  // The margin is in logical pixels, so it comes off after dividing by the scale: a window 800
  // physical pixels wide at scale 2 holds a card of 400 - 52 = 348. A window smaller than its
  // margins gives a size of 0, never a negative one.
  return FloatRect{(rect->x - mx) / scale + kCardMargin, (rect->y - my) / scale + kCardMargin,
                   std::max(0.0, rect->width / scale - 2 * kCardMargin),
                   std::max(0.0, rect->height / scale - 2 * kCardMargin)};
}

}  // namespace

// For a tip at (100, 100) and a width of 50, the label's corner is (118, 124) to the right and
// below, and (32, 48) to the left and above.
FloatRect pointer_label_rect(GlidePoint tip, double width, PointerLabelSide side) {
  return {side.left ? tip.x - kLabelAside - width : tip.x + kLabelAside,
          side.above ? tip.y - kLabelDown - kLabelHeight : tip.y + kLabelDown, width, kLabelHeight};
}

// An estimate made without the page's font: fixed side space of 24.4 plus 10 for each letter, so
// "Save" counts as 64.4.
double pointer_label_width(std::string_view label) {
  std::size_t letters = 0;
  // Skips UTF-8 continuation bytes, so a letter of several bytes, such as "é", counts once.
  for (unsigned char c : label) letters += (c & 0xC0) != 0x80;
  return 2 * 11 + 2 * 1.2 + 10.0 * double(letters);
}

PointerLabelSide pointer_label_side(GlidePoint tip, double width,
                                    const std::optional<FloatRect>& card) {
  // The order is the order of preference: the first side that leaves the card uncovered wins, even
  // if a later one would too.
  constexpr PointerLabelSide kSides[] = {
      {false, false}, {true, false}, {false, true}, {true, true}};
  if (!card) return kSides[0];
  PointerLabelSide best = kSides[0];
  // Below any real area, it marks that nothing has been measured yet.
  double least = -1;
  for (const PointerLabelSide side : kSides) {
    const double covered = overlap(pointer_label_rect(tip, width, side), *card);
    if (covered == 0) return side;
    // The strict comparison keeps the earlier side when two cover the card equally.
    if (least < 0 || covered < least) least = covered, best = side;
  }
  return best;
}

double pointer_glide_seconds(GlidePoint from, GlidePoint to) {
  const double d = std::hypot(to.x - from.x, to.y - from.y);
  // 900 logical pixels a second, held between 0.42 and 1 second: 540 pixels take 0.6 s, while
  // anything up to 378 takes 0.42 s.
  return std::min(1.0, std::max(0.42, d / 900));
}

GlidePoint pointer_glide_at(GlidePoint from, GlidePoint to, double fraction) {
  const double d = std::hypot(to.x - from.x, to.y - from.y);
  // Screen y grows downwards, so subtracting bends the path upwards. From (0, 0) to (400, 0) the
  // control point is (200, -72) and the curve's middle is at y = -36; from about 444 pixels on the
  // lift stays at 80.
  const GlidePoint control{(from.x + to.x) / 2, (from.y + to.y) / 2 - std::min(80.0, 0.18 * d)};
  auto on_curve = [&](double t) {
    const double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, e = t * t;
    return GlidePoint{a * from.x + b * control.x + e * to.x, a * from.y + b * control.y + e * to.y};
  };
  // The eased time runs through 12 straight pieces between the curve's 13 points.
  const double eased = std::clamp(cubic_bezier(0.45, 0.05, 0.25, 1, fraction), 0.0, 1.0) * 12;
  // At the end of the glide `eased` is 12, which would name a piece past the last. Held at 11,
  // `along` becomes 1 and the result is the curve's end point.
  const int piece = std::min(11, int(eased));
  const GlidePoint p = on_curve(piece / 12.0), q = on_curve((piece + 1) / 12.0);
  const double along = eased - piece;
  return {p.x + (q.x - p.x) * along, p.y + (q.y - p.y) * along};
}

std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app) {
  if (auto existing = app.get_window("pointer")) return existing;
  auto config = floating_window(
      {"pointer", "pointer.html", "tidewick pointer", kPointerWindowWidth, kPointerWindowHeight});
  // The pointer appears while another window is in use, so it must not take the keyboard from it.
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
  // Besides rejecting far-off spots, this keeps a width or height of 0 away from the divisions
  // below. In a picture 1000 wide, x = 1003 passes and is pulled back to 1000, while x = 1005
  // hides the pointer.
  const bool inside = std::isfinite(spot->x) && std::isfinite(spot->y) && width != 0 &&
                      height != 0 && spot->x >= -kEdgeSlack && spot->x <= w + kEdgeSlack &&
                      spot->y >= -kEdgeSlack && spot->y <= h + kEdgeSlack;
  if (!inside) return hide_pointer(app);
  // Scales from the picture's own pixels to the rectangle it fills on the screen: in a picture
  // 1000 wide shown at x = 200 over 500 pixels, a spot at 600 lands at 200 + 600 × 500 / 1000 =
  // 500.
  const double sx = picture.x + std::min(w, std::max(0.0, spot->x)) * picture.width / w;
  const double sy = picture.y + std::min(h, std::max(0.0, spot->y)) * picture.height / h;

  auto window = open_pointer_window(app);
  // This return and the one for a missing screen come before the state is touched, so an earlier
  // spot and its glide carry on.
  if (!window) return warn(window.error());
  // Chosen by the spot, not by the picture, because the scale and the corner used below must
  // belong to the screen the arrow stands on.
  auto monitor = monitor_containing_point(sx, sy);
  if (!monitor) monitor = primary_monitor();
  if (!monitor) return warn("no screen");
  const int mx = monitor->frame.x, my = monitor->frame.y;
  const double scale = monitor->scale > 0 ? monitor->scale : 1;

  const GlidePoint tip{(sx - mx) / scale, (sy - my) / scale};
  bool placed = false;
  auto glide = std::make_shared<Glide>();
  glide->app = &app;
  glide->mx = mx;
  glide->my = my;
  glide->scale = scale;
  glide->to = tip;
  const PointerLabelSide side = spot->label.empty()
                                    ? PointerLabelSide{}
                                    : pointer_label_side(tip, pointer_label_width(spot->label),
                                                         card_on_monitor(app, mx, my, scale));
  // A label to the left or above needs the room of the window's other end.
  glide->tip_in_window = {double(side.left ? kPointerWindowWidth - kPointerTip : kPointerTip),
                          double(side.above ? kPointerWindowHeight - kPointerTip : kPointerTip)};
  {
    auto& state = app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    // A glide needs an earlier spot on the same monitor, since its path is measured from one
    // corner at one scale. It starts from the last spot asked for, even if the window was still on
    // its way there.
    placed = state.monitor == std::pair{mx, my} && state.spot;
    if (placed) glide->from = {(state.spot->x - mx) / scale, (state.spot->y - my) / scale};
    // Kept in physical screen pixels, unlike the incoming spot, which is in picture pixels.
    state.spot = PointerSpot{sx, sy, spot->label};
    state.monitor = std::pair{mx, my};
    // Raised under the lock, so an older flight stops at its next check instead of pulling the
    // window back.
    glide->id = ++state.glide;
  }
  // The page draws the arrow at one place in the window; the window itself glides.
  shell::Json at{{"x", glide->tip_in_window.x},
                 {"y", glide->tip_in_window.y},
                 {"label", spot->label},
                 {"left", side.left},
                 {"above", side.above}};
  // The window can still be visible while fading after a hide; with the spot already forgotten,
  // that case pops in too.
  if (!placed || !(*window)->is_visible()) {
    // The page forgets its last position, so the arrow pops in rather than gliding across.
    app.emit_to("pointer", "pointer", nullptr);
    (void)(*window)->repaint_afresh(kPopIn);
    const auto [x, y] = window_corner(*glide, tip);
    const ScreenRect frame{x, y, kPointerWindowWidth * scale, kPointerWindowHeight * scale};
    if (auto moved = set_window_rect(**window, frame); !moved) return warn(moved.error());
    if (auto shown = (*window)->show(); !shown) return warn(shown.error());
    (void)(*window)->set_click_through(true);
    // Sent only after the window is in place and shown, so the pop-in plays where it can be seen.
    app.emit_to("pointer", "pointer", at);
    return;
  }
  glide->seconds = pointer_glide_seconds(glide->from, glide->to);
  glide->start = monotonic_now();
  // Only a gliding spot carries this key; the pop-in above sends the same message without it.
  at["glide"] = finite_or_null(glide->seconds);
  app.emit_to("pointer", "pointer", at);
  (void)(*window)->repaint_afresh(std::chrono::milliseconds(std::lround(glide->seconds * 1000)) +
                                  kRingPulse);
  glide_step(glide);
}

void hide_pointer(shell::App& app) {
  {
    auto& state = app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    state.monitor.reset();
    // Raised even when no spot is shown, so that no glide outlives a hide; the return below then
    // spares a second message and timer.
    ++state.glide;
    if (!state.spot) return;
    state.spot.reset();
  }
  app.emit_to("pointer", "pointer", nullptr);
  if (auto window = app.get_window("pointer")) (void)window->repaint_afresh(kPointerHideDelay);
  // The page fades the arrow out meanwhile; a spot shown before the delay keeps the window up.
  app.runtime().after(kPointerHideDelay, [&app] { finish_pointer_hide(app); });
}

void finish_pointer_hide(shell::App& app) {
  {
    auto& state = app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    // A spot set during the delay means the pointer is wanted again, so the window stays.
    if (state.spot) return;
  }
  if (auto window = app.get_window("pointer")) (void)window->hide();
}

// In physical screen pixels, and empty from the moment of hiding, although the arrow may still be
// fading.
std::optional<PointerSpot> pointer_target(shell::App& app) {
  auto& state = app.state<PointerState>();
  std::lock_guard lock(state.mutex);
  return state.spot;
}

// Takes a message such as {"point": {"x": 12, "y": 30, "label": "Save"}}. Without a numeric x and
// y there is no spot; a missing or non-text label merely becomes empty. The range is left to
// `show_pointer_at`, which knows the picture's size.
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
