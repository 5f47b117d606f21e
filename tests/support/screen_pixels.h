// The test desktop's screen read back as pixels: a whole picture, one kept as a PNG in the build
// folder for a person to look at, and how much of a rectangle differs between two pictures (what
// a transparent window left behind where it should show the screen beneath it again).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "src/core/capture.h"
#include "src/platform/platform.h"
#include "src/util/files.h"

namespace tw_test {

inline std::optional<tw::platform::RgbaPicture> screen_picture() {
  auto screen = tw::platform::virtual_screen();
  if (!screen) return std::nullopt;
  auto picture = tw::platform::screen()->capture({0, 0, screen->width, screen->height});
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

inline void keep_picture(const tw::platform::RgbaPicture& picture, const std::string& name) {
  std::string png;
  if (tw::encode_png({picture.pixels, picture.width, picture.height}, png))
    (void)tw::write_file_atomically(std::filesystem::path(TW_BINARY_DIR) / name, png);
}

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Pixels of `rect` whose colour differs by more than `tolerance` in a channel; pixels outside
// either picture count as differing.
inline int changed_pixels(const tw::platform::RgbaPicture& before,
                          const tw::platform::RgbaPicture& after, PixelRect rect,
                          int tolerance = 24) {
  int changed = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      if (x < 0 || y < 0 || x >= int(before.width) || y >= int(before.height) ||
          x >= int(after.width) || y >= int(after.height)) {
        ++changed;
        continue;
      }
      const std::uint8_t* a = &before.pixels[(std::size_t(y) * before.width + x) * 4];
      const std::uint8_t* b = &after.pixels[(std::size_t(y) * after.width + x) * 4];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance) {
          ++changed;
          break;
        }
    }
  return changed;
}

// The screen once two readings in a row agree on `area`; none when it keeps changing for 10 s.
inline std::optional<tw::platform::RgbaPicture> still_screen(PixelRect area) {
  std::optional<tw::platform::RgbaPicture> now;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto last = std::move(now);
    now = screen_picture();
    if (last && now && changed_pixels(*last, *now, area, 2) == 0) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return std::nullopt;
}

}  // namespace tw_test
