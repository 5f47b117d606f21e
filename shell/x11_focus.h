// Keyboard focus for windows the window manager does not manage. Kept apart from the rest of the
// shell: Xlib's headers define macros (None, Status, Bool) that other code must not see.
#pragma once

#include <gdk/gdk.h>

namespace shell {

// Gives the window the keyboard through the X server; nothing when it is not on the screen.
void take_keyboard_focus(GdkWindow* window);

}  // namespace shell
