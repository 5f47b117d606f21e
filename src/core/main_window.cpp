/*
 * Restores, shows, then focuses the window labelled "main"; without one, nothing happens.
 */
#include "src/core/main_window.h"

namespace tw {

void show_main_window(shell::App& app) {
  auto window = app.get_window("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace tw
