// Another X client on the test display: its own connection, grabbing keys on the root window the
// way another program holding a global shortcut would.
#pragma once

#include <X11/Xlib.h>
// Xlib's macros would break headers included after this one.
#undef Bool
#undef None
#undef Status

namespace tw_test {

class OtherXClient {
 public:
  OtherXClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherXClient() {
    if (display_) XCloseDisplay(display_);
  }
  OtherXClient(const OtherXClient&) = delete;
  OtherXClient& operator=(const OtherXClient&) = delete;

  // Whether the server let this client have the combination (BadAccess: somebody holds it).
  bool grab(const char* keysym, unsigned modifiers) {
    if (!display_) return false;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
      if (error->error_code == BadAccess) refused = true;
      return 0;
    });
    XGrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym)), modifiers,
             DefaultRootWindow(display_), True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !refused;
  }

 private:
  static inline bool refused = false;
  Display* display_;
};

}  // namespace tw_test
