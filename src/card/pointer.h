// The red pointer: an arrow with a label over the real screen at the spot the card's current step
// names, in a click-through window over the spot's monitor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app.h"
#include "src/core/placement.h"

namespace tw {

// A spot of the pointer: in marked-picture pixels where the card names it, in physical screen
// pixels once shown.
struct PointerSpot {
  double x = 0;
  double y = 0;
  std::string label;
  friend bool operator==(const PointerSpot&, const PointerSpot&) = default;
};

struct PointerState {
  std::mutex mutex;
  std::optional<PointerSpot> spot;             // shown now; none while hidden
  std::optional<std::pair<int, int>> monitor;  // top-left of the monitor last placed over
  bool page_ready = false;                     // set by `pointer_page_ready`
  std::uint64_t glide = 0;                     // the running glide; a new one stops the last
};

// The hidden window goes this long after the arrow faded, unless a new spot came meanwhile.
inline constexpr std::chrono::milliseconds kPointerHideDelay{300};

// The window is small and moved whole from spot to spot, so its page never repaints a moving
// arrow (a transparent page would keep the old one). Logical pixels: the window's size, and
// where in it the arrow's tip stands, far enough in for the ring around the tip and for the
// arrow and label while they pop in at one and a half times their size.
inline constexpr int kPointerWindowWidth = 480;
inline constexpr int kPointerWindowHeight = 120;
inline constexpr int kPointerTip = 28;

struct GlidePoint {
  double x = 0;
  double y = 0;
};

// Seconds the glide between two spots (logical pixels) takes: the distance at 900 px a second,
// at least 0.42 and at most 1.
double pointer_glide_seconds(GlidePoint from, GlidePoint to);
// Where the tip is a `fraction` (0 to 1) of the glide's time in: the glide follows 13 points
// evenly spaced along a quadratic curve from `from` to `to` raised by the smaller of 80 px and
// 0.18 × the distance, eased by cubic-bezier(0.45, 0.05, 0.25, 1).
GlidePoint pointer_glide_at(GlidePoint from, GlidePoint to, double fraction);

// Which way from the tip the label stands: below and to the right unless that covers the card.
struct PointerLabelSide {
  bool left = false;
  bool above = false;
  friend bool operator==(const PointerLabelSide&, const PointerLabelSide&) = default;
};

// The label's rectangle for a tip at `tip`, `width` wide (logical pixels, as the page lays it out).
FloatRect pointer_label_rect(GlidePoint tip, double width, PointerLabelSide side);
// The label's width the page gives `label` (15 px bold, padded), a little over rather than under.
double pointer_label_width(std::string_view label);
// The side whose label keeps off `card` (same pixels as `tip`); with none clear, the one covering
// the least of it.
PointerLabelSide pointer_label_side(GlidePoint tip, double width,
                                    const std::optional<FloatRect>& card);

// The click-through window `pointer`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app);

// Shows the arrow at `spot` (marked-picture pixels) of a picture of `width` x `height` pixels that
// shows the screen rectangle `picture`. No spot, or one more than 4 pixels outside the picture,
// hides the pointer instead. Failures are logged.
void show_pointer_at(shell::App& app, const ScreenRect& picture, std::uint32_t width,
                     std::uint32_t height, const std::optional<PointerSpot>& spot);

// Fades the arrow at once and hides the window `kPointerHideDelay` later unless a spot came.
void hide_pointer(shell::App& app);
// The delayed part of `hide_pointer`: hides the window when no spot is shown.
void finish_pointer_hide(shell::App& app);

// The spot shown now, in physical screen pixels.
std::optional<PointerSpot> pointer_target(shell::App& app);

// The spot of a card message's "point": an object with numeric "x" and "y" (and a string
// "label", else empty); anything else gives none.
std::optional<PointerSpot> parse_point_spot(const shell::Json& msg);

bool is_pointer_page_ready(shell::App& app);

// `pointer_page_ready`.
void register_pointer_commands();

}  // namespace tw
