// The whole screen as the test saw it, kept as a PNG in the build folder for a person to look at.
#pragma once

#include <filesystem>
#include <string>

#include "src/core/capture.h"
#include "src/platform/platform.h"
#include "src/util/files.h"

namespace tw_test {

inline void keep_screen(const std::string& name) {
  auto screen = tw::platform::virtual_screen();
  if (!screen) return;
  auto picture = tw::platform::screen()->capture({0, 0, screen->width, screen->height});
  if (!picture) return;
  std::string png;
  if (tw::encode_png({picture->pixels, picture->width, picture->height}, png))
    (void)tw::write_file_atomically(std::filesystem::path(TW_BINARY_DIR) / name, png);
}

}  // namespace tw_test
