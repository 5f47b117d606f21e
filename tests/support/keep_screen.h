// The whole screen as the test saw it, kept as a PNG in the build folder for a person to look at.
#pragma once

#include <string>

#include "tests/support/screen_pixels.h"

namespace tw_test {

inline void keep_screen(const std::string& name) {
  if (auto picture = screen_picture()) keep_picture(*picture, name);
}

}  // namespace tw_test
