/*
 * Creates the answer panel's window on first use and hides it, together with the drawing overlay,
 * when the panel is closed.
 */
#include "src/panel.h"

namespace tw {

// The window starts hidden; showing it is left to the caller.
std::expected<std::shared_ptr<shell::Window>, std::string> open_panel_window(shell::App& app) {
  if (auto existing = app.get_window("panel")) return existing;
  return app.create_window({.label = "panel",
                            .url = "panel.html",
                            .title = "tidewick",
                            .width = 376,
                            .height = 160,
                            .visible = false,
                            .resizable = false,
                            .decorations = false,
                            .transparent = true,
                            .always_on_top = true,
                            .skip_taskbar = true,
                            .all_workspaces = true,
                            .shadow = false});
}

// Hiding keeps both windows alive, so the next open_panel_window returns the same one. A window
// that was not created yet is passed over.
void close_panel(shell::App& app) {
  // Stopping the panel's answer, the stage's drawing and the page's idle view come with them.
  for (auto label : {"panel", "overlay"})
    if (auto window = app.get_window(label)) (void)window->hide();
}

}  // namespace tw
