#include "src/window_events.h"

namespace tw {

// Closing any window only hides it (the shell's default), so the app lives on in the tray.
void on_window_event(shell::App& /*app*/, const shell::WindowEvent& /*event*/) {}

}  // namespace tw
