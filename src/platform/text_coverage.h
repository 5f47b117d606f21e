// One line of text rasterised by the system's font stack, for pictures the app makes itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tw::platform {

// The ink coverage (0 to 255, `width` bytes a row, `height` rows) of `text` in DejaVu Sans at
// `pixels` high, centred on (cx, cy). Empty when the surface cannot be made.
std::vector<std::uint8_t> text_line_coverage(int width, int height, double cx, double cy,
                                             double pixels, std::string_view text);

}  // namespace tw::platform
