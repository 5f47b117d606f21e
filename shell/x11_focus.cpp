/*
 * Hands the X server's input focus straight to one GDK window.
 */
#include "shell/x11_focus.h"

#include <gdk/gdkx.h>

namespace shell {

void take_keyboard_focus(GdkWindow* window) {
  if (!window || !gdk_window_is_viewable(window) || !GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  // The window can vanish after the check, and the resulting X error would end the program.
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), RevertToParent,
                 CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace shell
