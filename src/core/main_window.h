// Bringing the main window forward, for every component that sends the user there.
#pragma once

#include "shell/app.h"

namespace tw {

// Brings `main` forward: un-minimised, shown, focused; failures are ignored.
void show_main_window(shell::App& app);

}  // namespace tw
