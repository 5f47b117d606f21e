// What the core asks of this system directly. One interface; the X11 implementation is in
// platform_x11.cpp.
#pragma once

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
  std::optional<std::string> name;
  PixelRect frame;
  // What panels and docks leave free; the frame itself when the desktop cannot say.
  PixelRect work_area;
  // Physical pixels per logical (page) pixel.
  double scale = 1;
  bool primary = false;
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
};

// The source in use: the desktop's unless a test installed another.
std::shared_ptr<Monitors> monitors();
// Installs a source; none puts the desktop's back.
void use_monitors(std::shared_ptr<Monitors> source);

}  // namespace tw::platform
