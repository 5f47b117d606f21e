/*
 * Creates the pointer's overlay window on demand and clears the arrow by event, with the window
 * label "pointer" linking the two.
 */
#include "src/pointer.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app) {
  // Returning the window already there lets callers ask repeatedly without making a second one
  // under the same label.
  if (auto existing = app.get_window("pointer")) return existing;
  auto made = app.create_window({.label = "pointer",
                                 .url = "pointer.html",
                                 .title = "tidewick pointer",
                                 .width = 800,
                                 .height = 600,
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
  return made;
}

void hide_pointer(shell::App& app) {
  // Only the page is told, through a null payload; the window itself is neither closed nor hidden
  // here.
  app.emit_to("pointer", "pointer", nullptr);
}

}  // namespace tw
