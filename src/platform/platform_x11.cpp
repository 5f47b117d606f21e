/*
 * Reports the X screen's size and sends synthetic mouse and Ctrl key events through XTest. Each
 * call opens its own display connection and closes it on return, so calls share no state. The
 * senders queue their events in order and finish with a sync, which waits until the server has
 * processed them.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <memory>

#include "src/platform/platform.h"

namespace tw::platform {
namespace {

// unique_ptr skips its deleter for null, so a failed open never reaches XCloseDisplay.
struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

std::expected<DisplayPtr, std::string> open_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected(std::string("the X display cannot be opened"));
  return display;
}

// Maps 0 to 65535 onto the first to the last pixel, hence extent - 1: with 1920 pixels, 65535
// gives 1919 and 32768 gives 959.51, rounded to 960. Values outside that range are not clamped.
int to_pixel(std::int32_t normalised, int origin, int extent) {
  const double span = extent > 2 ? extent - 1 : 1;
  return origin + static_cast<int>(std::lround(normalised * span / 65535.0));
}

}  // namespace

std::expected<VirtualScreen, std::string> virtual_screen() {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  const int screen = DefaultScreen(display->get());
  return VirtualScreen{0, 0, DisplayWidth(display->get(), screen),
                       DisplayHeight(display->get(), screen)};
}

std::expected<void, std::string> send_mouse_input(std::span<const MouseInput> events) {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("the X server has no XTest extension"));
  const int screen = DefaultScreen(display->get());
  const int width = DisplayWidth(display->get(), screen);
  const int height = DisplayHeight(display->get(), screen);
  for (const auto& event : events) {
    // The move goes out before the buttons, so an event with both presses at the new position.
    // Screen -1 stands for the one the pointer is on.
    if (event.flags & kMouseMove) {
      if (event.flags & kMouseAbsolute)
        XTestFakeMotionEvent(display->get(), -1, to_pixel(event.dx, 0, width),
                             to_pixel(event.dy, 0, height), CurrentTime);
      else
        XTestFakeRelativeMotionEvent(display->get(), event.dx, event.dy, CurrentTime);
    }
    if (event.flags & kMouseLeftDown) XTestFakeButtonEvent(display->get(), 1, True, CurrentTime);
    if (event.flags & kMouseLeftUp) XTestFakeButtonEvent(display->get(), 1, False, CurrentTime);
  }
  XSync(display->get(), False);
  return {};
}

std::expected<void, std::string> send_key_input(std::span<const KeyInput> events) {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("the X server has no XTest extension"));
  for (const auto& event : events) {
    if (event.virtual_key != kKeyControl)
      return std::unexpected(std::string("only the Ctrl key can be sent"));
    // XTest takes keycodes, which depend on the keyboard mapping, so the keysym is looked up on
    // this display; 0 means no key carries it.
    const KeyCode code = XKeysymToKeycode(display->get(), XK_Control_L);
    if (code == 0) return std::unexpected(std::string("the keyboard has no Ctrl key"));
    XTestFakeKeyEvent(display->get(), code, event.up ? False : True, CurrentTime);
  }
  XSync(display->get(), False);
  return {};
}

}  // namespace tw::platform
