#include "src/card/overlay.h"

#include "src/core/floating_window.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> open_overlay_window(shell::App& app) {
  if (auto existing = app.get_window("overlay")) return existing;
  // The shell's default size until it is placed over the drawing area.
  auto config = floating_window({"overlay", "overlay.html", "tidewick drawing"});
  config.focus = false;
  config.focusable = false;
  config.click_through = true;
  return app.create_window(config);
}

}  // namespace tw
