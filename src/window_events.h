// What the app does when a window is closed or focused.
#pragma once

#include "shell/app.h"

namespace tw {

void on_window_event(shell::App& app, const shell::WindowEvent& event);

}  // namespace tw
