// Placing the card beside the mark, and the window and monitor helpers the mark, the panel, the
// pointer and the task card place their own windows with. Rectangles are physical screen pixels.
#pragma once

#include <optional>

#include "shell/app.h"
#include "src/core/capture.h"
#include "src/platform/platform.h"

namespace tw {

// Physical screen pixels as 64-bit floats; `MarkRect` (a finished mark) is the same record.
using ScreenRect = FloatRect;

// The card's window rectangle for a page of `width` x `height` logical pixels (its transparent
// margin included): beside the mark inside the work area, shrunk to fit, never grown; centred in
// the work area without a mark.
ScreenRect card_position_beside_mark(const ScreenRect& work_area, double scale, double width,
                                     double height, const std::optional<MarkRect>& mark);

// The monitor holding a physical point (fractions cut, clamped to 32 bits, NaN as 0); none when
// no monitor holds it or the monitors cannot be read.
std::optional<platform::Monitor> monitor_containing_point(double x, double y);
std::optional<platform::Monitor> monitor_under_cursor();
std::optional<platform::Monitor> primary_monitor();
// The monitor under the window's centre; a hidden window keeps its last position.
std::optional<platform::Monitor> window_monitor(shell::Window& window);

// Moves and sizes a window to a physical rectangle: rounded, the position clamped to 32 bits, the
// size at least 1; moved again when the resize moved it. The first window error comes back.
shell::Result set_window_rect(shell::Window& window, const ScreenRect& rect);
shell::Result set_window_position(shell::Window& window, double x, double y);
// Where a window stands, physical pixels; none when the shell cannot tell.
std::optional<ScreenRect> window_screen_rect(const shell::Window& window);

// Places the card for a page of that size beside the mark, on the mark's monitor, else the one
// under the cursor, the card's own or the primary one; stores the rectangle for the Ctrl-drag
// check. Window and monitor errors leave the card where it was.
void place_card(shell::Window& card, double width, double height,
                const std::optional<MarkRect>& mark);

// Places the card beside another window (as beside a mark), so that it covers as little of it as
// the screen allows.
void place_card_beside_window(shell::Window& card, shell::Window& other, double width,
                              double height);

// The card's window rectangle: a Ctrl press on the card is the card's own, never a mark. The
// card placement stores it, `reset_card` clears it.
void set_card_rect_for_gesture(std::optional<ScreenRect> rect);
std::optional<ScreenRect> card_rect_for_gesture();

// The marking window's rectangle (physical screen pixels) while a mark is open there: a Ctrl
// press inside it is left to the page. None clears it.
void set_mark_rect_for_gesture(std::optional<FloatRect> rect);
std::optional<FloatRect> mark_rect_for_gesture();

}  // namespace tw
