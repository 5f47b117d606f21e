/*
 * Creates the transparent window for drawing, or hands back the one that already exists.
 */
#include "src/overlay.h"

namespace tw {

// The window starts hidden, so the caller has to place and show it. Being click-through and not
// focusable, it leaves pointer and keyboard to the programs beneath. A failed creation comes back
// as the error text.
std::expected<std::shared_ptr<shell::Window>, std::string> open_overlay_window(shell::App& app) {
  if (auto existing = app.get_window("overlay")) return existing;
  // The shell's default size until it is placed over the drawing area.
  return app.create_window({.label = "overlay",
                            .url = "overlay.html",
                            .title = "tidewick drawing",
                            .visible = false,
                            .focus = false,
                            .focusable = false,
                            .resizable = false,
                            .decorations = false,
                            .transparent = true,
                            .always_on_top = true,
                            .skip_taskbar = true,
                            .all_workspaces = true,
                            .click_through = true,
                            .shadow = false});
}

}  // namespace tw
