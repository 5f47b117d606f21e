/*
 * Works out where floating windows go and moves them there. Monitor areas and mark rectangles are
 * in physical pixels, while the shell takes window units, so values are divided by the window
 * scale on the way out and multiplied by it on the way in. Placing a card picks a monitor,
 * computes a rectangle inside its work area, applies it and stores it for gesture code. The stored
 * card and mark rectangles are the only shared state, each behind its own mutex.
 */
#include "src/core/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace tw {
namespace {

constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();

// The card page draws the card 26 logical px inside its window; the visible card stands 14 px
// from the mark.
constexpr double kMargin = 26;
constexpr double kGap = 14;
constexpr double kAboveTop = 10;

// The upper bound is applied last and wins if the bounds cross: clamp(5, 10, 8) gives 8, where
// std::clamp would be undefined. NaN passes through, so the callers that may meet it test first.
double clamp(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

// The rounding is the caller's choice: nearest for placing windows, toward zero for finding a
// monitor. Infinities end at the integer limits.
double whole_position(double v, double (*whole)(double)) {
  if (std::isnan(v)) return 0;
  return clamp(whole(v), kInt32Min, kInt32Max);
}

double whole_extent(double v) {
  if (std::isnan(v)) return 1;
  return clamp(std::round(v), 1, 4'294'967'295.0);
}

// The shell moves windows in its own coordinates: physical pixels over the window scale.
int to_window_position(double physical, double scale) {
  // With scale 1.5, physical 300 becomes 200. Clamping comes before the cast because converting an
  // out-of-range double to int is undefined.
  return static_cast<int>(clamp(std::round(physical / scale), kInt32Min, kInt32Max));
}

// An extent never falls below 1, so a tiny size at a large scale does not become zero.
int to_window_extent(double physical, double scale) {
  return static_cast<int>(clamp(std::round(physical / scale), 1, kInt32Max));
}

// Falls back to 1 so that the divisions by this scale never meet zero, a negative number or NaN.
double window_scale() {
  const double scale = platform::monitors()->window_scale();
  return std::isfinite(scale) && scale > 0 ? scale : 1;
}

shell::Point window_point(double x, double y, double scale) {
  return {to_window_position(whole_position(x, std::round), scale),
          to_window_position(whole_position(y, std::round), scale)};
}

}  // namespace

// Uses the window's centre, so a window across two monitors belongs to the one holding its middle.
// At scale 2, x 100 and width 400 give (100 + 200) * 2 = 600.
std::optional<platform::Monitor> window_monitor(shell::Window& window) {
  auto position = window.position();
  auto size = window.size();
  if (!position || !size) return std::nullopt;
  const double scale = window_scale();
  return monitor_containing_point((position->x + size->width / 2.0) * scale,
                                  (position->y + size->height / 2.0) * scale);
}

namespace {

std::mutex card_rect_mutex;
std::optional<ScreenRect> card_rect;
std::mutex mark_rect_mutex;
std::optional<FloatRect> mark_rect;

}  // namespace

// Shrinks the card to fit the area, tries four places around the mark, and finally pushes the
// result inside the area. The width and height are logical and s turns them into physical pixels;
// the area and mark are physical already.
ScreenRect card_position_beside_mark(const ScreenRect& area, double s, double width, double height,
                                     const std::optional<MarkRect>& mark) {
  const double ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  const double ar = ax + aw, ab = ay + ah;
  double cw = width * s, ch = height * s;
  const double by_width = aw / cw, by_height = ah / ch;
  double k = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  // The card is never enlarged, and both sides shrink by one factor to keep its shape. A 400 by
  // 600 card at s = 2 is 800 by 1200; in an area of 1600 by 900, k is 0.75 and the card becomes
  // 600 by 900.
  k = std::min(k, 1.0);
  // A size that gives no ratio at all (0 / 0) is kept as it is.
  if (std::isnan(k)) k = 1;
  cw *= k;
  ch *= k;

  // Centred in the area, which stays the answer when there is no mark.
  ScreenRect chosen{ax + aw / 2 - cw / 2, ay + ah / 2 - ch / 2, cw, ch};
  if (mark) {
    const double mx = mark->x, my = mark->y, mw = mark->width, mh = mark->height;
    // The window starts 36 logical pixels above the mark's top, so the card drawn inside it starts
    // 10 above.
    const double beside_y = clamp(my - kMargin * s - kAboveTop * s, ay, ab - ch);
    const double stacked_x = clamp(mx + mw / 2 - cw / 2, ax, ar - cw);
    // The window's empty margin overlaps the mark so that the visible gap is right. At s = 1, a
    // mark from 100 to 140 puts the window at 128 and the drawn card at 154, 14 past the mark.
    const ScreenRect right{mx + mw + kGap * s - kMargin * s, beside_y, cw, ch};
    const ScreenRect left{mx - kGap * s + kMargin * s - cw, beside_y, cw, ch};
    const ScreenRect below{stacked_x, my + mh + kGap * s - kMargin * s, cw, ch};
    const ScreenRect above{stacked_x, my - kGap * s + kMargin * s - ch, cw, ch};
    auto fits = [&](const ScreenRect& c) {
      // Half a pixel of slack keeps fractional scaling from rejecting a card that fits exactly.
      return c.x >= ax - 0.5 && c.y >= ay - 0.5 && c.x + cw <= ar + 0.5 && c.y + ch <= ab + 0.5;
    };
    auto shown = [&](const ScreenRect& c) {
      const double w = std::max(0.0, std::min(c.x + cw, ar) - std::max(c.x, ax));
      const double h = std::max(0.0, std::min(c.y + ch, ab) - std::max(c.y, ay));
      return w * h;
    };
    const ScreenRect* pick = nullptr;
    // The order is the preference: the first place that fits wins, even if a later one has more
    // room.
    for (const ScreenRect* candidate : {&right, &left, &below, &above})
      if (fits(*candidate)) {
        pick = candidate;
        break;
      }
    // When nothing fits, the side with the larger visible area is taken, and a tie goes right.
    if (!pick) pick = shown(left) > shown(right) ? &left : &right;
    chosen = *pick;
  }
  // The lower bound is applied last, so if the card is still larger than the area, its left and
  // top edges stay visible.
  chosen.x = std::max(std::min(chosen.x, ar - cw), ax);
  chosen.y = std::max(std::min(chosen.y, ab - ch), ay);
  return chosen;
}

// Truncation keeps a fractional point on its own pixel: 1919.6 stays 1919, where rounding would
// move it to 1920, possibly on the next monitor.
std::optional<platform::Monitor> monitor_containing_point(double x, double y) {
  const auto px = static_cast<std::int64_t>(whole_position(x, std::trunc));
  const auto py = static_cast<std::int64_t>(whole_position(y, std::trunc));
  auto found = platform::monitors()->list();
  if (!found) return std::nullopt;
  if (const auto* monitor = platform::monitor_containing(*found, int(px), int(py))) return *monitor;
  return std::nullopt;
}

std::optional<platform::Monitor> monitor_under_cursor() {
  auto cursor = platform::monitors()->cursor();
  if (!cursor) return std::nullopt;
  return monitor_containing_point(cursor->x, cursor->y);
}

std::optional<platform::Monitor> primary_monitor() {
  auto found = platform::monitors()->list();
  if (!found) return std::nullopt;
  for (auto& monitor : *found)
    if (monitor.primary) return std::move(monitor);
  return std::nullopt;
}

// Moves first, then resizes, then reads the position back and moves again if it differs or cannot
// be read. The first failing step ends the call with its error.
shell::Result set_window_rect(shell::Window& window, const ScreenRect& rect) {
  const double scale = window_scale();
  const shell::Point target = window_point(rect.x, rect.y, scale);
  if (auto moved = window.set_position(target); !moved) return moved;
  const shell::Size size{to_window_extent(whole_extent(rect.width), scale),
                         to_window_extent(whole_extent(rect.height), scale)};
  if (auto sized = window.set_size(size); !sized) return sized;
  // A window manager may move a window while it resizes it.
  if (auto now = window.position(); now && now->x == target.x && now->y == target.y) return {};
  return window.set_position(target);
}

shell::Result set_window_position(shell::Window& window, double x, double y) {
  return window.set_position(window_point(x, y, window_scale()));
}

// Looks for a monitor in order of relevance: under the mark's centre, under the cursor, under the
// card itself, then the primary one.
void place_card(shell::Window& card, double width, double height,
                const std::optional<MarkRect>& mark) {
  std::optional<platform::Monitor> monitor;
  if (mark)
    monitor = monitor_containing_point(mark->x + mark->width / 2, mark->y + mark->height / 2);
  if (!monitor) monitor = monitor_under_cursor();
  if (!monitor) monitor = window_monitor(card);
  if (!monitor) monitor = primary_monitor();
  // Without a monitor there is no area to place the card in, so only its size is set; its position
  // and the stored gesture rectangle stay as they were.
  if (!monitor) {
    // The size is in logical pixels, the shell's own window units.
    (void)card.set_size(
        {to_window_extent(whole_extent(width), 1), to_window_extent(whole_extent(height), 1)});
    return;
  }
  const auto& area = monitor->work_area;
  const ScreenRect rect = card_position_beside_mark(
      {double(area.x), double(area.y), double(area.width), double(area.height)}, monitor->scale,
      width, height, mark);
  (void)set_window_rect(card, rect);
  // Stores the computed rectangle in physical pixels, not one read back from the window.
  set_card_rect_for_gesture(rect);
}

std::optional<ScreenRect> window_screen_rect(const shell::Window& window) {
  auto position = window.position();
  auto size = window.size();
  if (!position || !size) return std::nullopt;
  const double s = window_scale();
  return ScreenRect{position->x * s, position->y * s, size->width * s, size->height * s};
}

// The other window's rectangle takes the mark's role. If it cannot be read, the card is left
// alone.
void place_card_beside_window(shell::Window& card, shell::Window& other, double width,
                              double height) {
  if (auto rect = window_screen_rect(other)) place_card(card, width, height, *rect);
}

// An empty value clears the stored rectangle. The getter returns a copy, so no caller holds the
// lock while using it.
void set_card_rect_for_gesture(std::optional<ScreenRect> rect) {
  std::lock_guard lock(card_rect_mutex);
  card_rect = rect;
}

std::optional<ScreenRect> card_rect_for_gesture() {
  std::lock_guard lock(card_rect_mutex);
  return card_rect;
}

void set_mark_rect_for_gesture(std::optional<FloatRect> rect) {
  std::lock_guard lock(mark_rect_mutex);
  mark_rect = rect;
}

std::optional<FloatRect> mark_rect_for_gesture() {
  std::lock_guard lock(mark_rect_mutex);
  return mark_rect;
}

}  // namespace tw
