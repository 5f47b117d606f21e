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
};

// The hidden window goes this long after the arrow faded, unless a new spot came meanwhile.
inline constexpr std::chrono::milliseconds kPointerHideDelay{300};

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
