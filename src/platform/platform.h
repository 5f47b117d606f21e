// What the core asks of this system directly. One interface; the X11 implementation is in
// platform_x11.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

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

}  // namespace tw::platform
