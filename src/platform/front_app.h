// What the front app's context reads of the desktop: the top-level windows through EWMH
// (screen_x11.cpp) and a window's text through AT-SPI (atspi_linux.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/platform.h"

namespace tw::platform {

struct TopWindow {
  std::uint32_t id = 0;
  std::optional<int> pid;
  bool minimised = false;
  // The window with the frame the window manager drew around it, in root pixels; none when it
  // cannot be read.
  std::optional<PixelRect> frame;
  // The program file's name, else the class of WM_CLASS; empty when neither can be read.
  std::string app_name;
  std::optional<std::string> title;
};

// The top-level windows, front first: the active one, then the others from the top of the
// stack down. Panels and the desktop window are left out.
std::expected<std::vector<TopWindow>, std::string> top_windows();

// A window's text as the accessibility bus shows it: the first document's text (at most
// `max_characters`) and the values of the first `max_fields` edit fields, in tree order.
struct AccessibleWindowText {
  std::string document;
  std::vector<std::string> fields;
};

// The window of process `pid` whose accessible name is `title` (else its first window). None when
// the bus or the program's accessible tree cannot be had. Blocks; bounded by call time-outs.
std::optional<AccessibleWindowText> atspi_window_text(int pid, std::string_view title,
                                                      std::size_t max_characters,
                                                      std::size_t max_fields);

}  // namespace tw::platform
