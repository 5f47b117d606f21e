#include "src/card/panel.h"

#include "src/core/floating_window.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> open_panel_window(shell::App& app) {
  if (auto existing = app.get_window("panel")) return existing;
  return app.create_window(floating_window({"panel", "panel.html", "tidewick", 376, 160}));
}

void close_panel(shell::App& app) {
  // Stopping the panel's answer, the stage's drawing and the page's idle view come with them.
  for (auto label : {"panel", "overlay"})
    if (auto window = app.get_window(label)) (void)window->hide();
}

}  // namespace tw
