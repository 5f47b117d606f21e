// What the core asks of this system directly. One interface; the X11 implementations are in
// platform_x11.cpp (input), screen_x11.cpp (capture, windows, PRIMARY), monitors_gdk.cpp and
// atspi_linux.cpp (the accessibility bus).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw::platform {

// The rectangle that holds every monitor, in screen pixels. On X11 the root window is that
// rectangle, so its origin is 0, 0.
struct VirtualScreen {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

std::expected<VirtualScreen, std::string> virtual_screen();

// Mouse event flags, with the meaning and values of the synthetic-input record they describe.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;

// One synthetic mouse event. With kMouseAbsolute, dx and dy run from 0 to 65535 across the
// virtual screen (kMouseVirtualDesk); without a move flag the event happens where the cursor is.
struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uintptr_t extra_info = 0;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

// Sends the events in order through XTest. X carries no per-event extra information, so
// `extra_info` is not sent.
std::expected<void, std::string> send_mouse_input(std::span<const MouseInput> events);

// One synthetic key event, named by the virtual-key code of the synthetic-input record; only the
// Ctrl key (17) is known here.
inline constexpr std::uint16_t kKeyControl = 17;
struct KeyInput {
  std::uint16_t virtual_key = 0;
  bool up = false;
};
std::expected<void, std::string> send_key_input(std::span<const KeyInput> events);

// ---- Monitors (monitors_gdk.cpp) ----------------------------------------------------------------

// Physical (device) pixels: on X11 the root window's own pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct Monitor {
  std::string name;  // the output's name; empty when the source has none
  PixelRect frame;
  // What panels and docks leave free; the frame itself when the desktop cannot say.
  PixelRect work_area;
  // Physical pixels per logical (page) pixel.
  double scale = 1;
  bool primary = false;
};

// Lets a thread that follows the pointer sleep until the pointer moves anywhere on the screen.
class PointerMotion {
 public:
  virtual ~PointerMotion() = default;
  // Returns once the pointer has moved since the last wait, `limit` has passed or `wake` was
  // called (since the last wait).
  virtual void wait(std::chrono::milliseconds limit) = 0;
  virtual void wake() = 0;  // any thread
};

// Where the monitors and the pointer are. The desktop's source asks GDK on the main loop's thread
// (any thread may call it); tests install a fake.
class Monitors {
 public:
  virtual ~Monitors() = default;
  virtual std::expected<std::vector<Monitor>, std::string> list() = 0;
  virtual std::expected<PixelPoint, std::string> cursor() = 0;
  // Physical pixels per unit of the shell's window coordinates (GDK's one scale on X11).
  virtual double window_scale() = 0;
  // The pointer's moves, for one watcher; none where they cannot be followed (the watcher polls).
  virtual std::shared_ptr<PointerMotion> watch_pointer_motion() { return nullptr; }
};

// The source in use: the desktop's unless a test installed another.
std::shared_ptr<Monitors> monitors();
// Installs a source; none puts the desktop's back.
void use_monitors(std::shared_ptr<Monitors> source);

}  // namespace tw::platform

namespace tw::platform {

// Physical screen pixels on the root window.
using Rect = PixelRect;
using ScreenPoint = PixelPoint;

// The monitor whose frame holds the point (left and top edges inside, right and bottom edges
// outside); none for a point between monitors.
const Monitor* monitor_containing(std::span<const Monitor> monitors, int x, int y);

// RGBA, 8 bits a channel, rows top to bottom without padding.
struct RgbaPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The window that has the focus, as the window manager reports it.
struct FrontWindow {
  std::uint32_t id = 0;
  std::string title;  // UTF-8, invalid sequences replaced
  std::optional<int> pid;
  std::string image_path;  // the process's executable; empty when it cannot be read
};

// What the marking reads of the screen. One implementation per display system; tests install
// their own with `use_screen`. Monitors and the pointer come from `monitors()` alone, so a mark
// and the card beside it agree on which monitor they are on.
class Screen {
 public:
  virtual ~Screen() = default;
  // A failure names the reason and what the user can do about it.
  virtual std::expected<RgbaPicture, std::string> capture(const Rect& area) = 0;
  // None when no window has the focus.
  virtual std::optional<FrontWindow> front_window() = 0;
  // The text selected in the front window: the focused element's selection through the
  // accessibility bus, else the PRIMARY selection when the front window's client holds it.
  // None when neither says anything. May block; callers bound the wait.
  virtual std::optional<std::string> selected_text(const FrontWindow& front) = 0;
};

std::shared_ptr<Screen> make_x11_screen();

// Whether a top-level window still exists, and asking the window manager to give it the focus.
bool window_exists(std::uint32_t id);
std::expected<void, std::string> activate_window(std::uint32_t id);
// The screen in use: the X11 one unless `use_screen` installed another.
std::shared_ptr<Screen> screen();
void use_screen(std::shared_ptr<Screen> screen);

// The selected ranges as one text: a range follows the text before it after a "\n"; an empty
// range adds nothing.
std::string join_selection_ranges(std::span<const std::string> ranges);
// Line breaks trimmed from both ends; "\r\n" and then "\r" become "\n".
std::string tidy_selection(std::string_view text);

// The selection of the focused element of the process `pid` through AT-SPI: none when the
// accessibility bus, the element or its text interface cannot be had.
std::optional<std::string> atspi_selected_text(int pid);

}  // namespace tw::platform
