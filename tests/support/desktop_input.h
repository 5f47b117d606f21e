// Input on the test desktop as a person gives it (the pointer moved and pressed through XTest, a
// ring drawn around a point), and a wait on a condition from a test's own thread.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <span>
#include <thread>

#include "src/mark/gesture.h"
#include "src/platform/platform.h"

namespace tw_test {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline void move_pointer(double x, double y) {
  const auto input = tw::synthetic_mouse_input(tw::MoveTo{x, y}, 0);
  (void)tw::platform::send_mouse_input(std::span(&input, 1));
}

inline void press_button(bool down) {
  const auto input = down ? tw::synthetic_mouse_input(tw::LeftDown{}, 0)
                          : tw::synthetic_mouse_input(tw::LeftUp{}, 0);
  (void)tw::platform::send_mouse_input(std::span(&input, 1));
}

// An ellipse of 40 points around (cx, cy), begun and ended at its right end.
inline void draw_ring(double cx, double cy, double rx, double ry) {
  using std::chrono::milliseconds;
  move_pointer(cx + rx, cy);
  std::this_thread::sleep_for(milliseconds(50));
  press_button(true);
  for (int i = 1; i <= 40; ++i) {
    const double angle = i * 2 * M_PI / 40;
    move_pointer(cx + rx * std::cos(angle), cy + ry * std::sin(angle));
    std::this_thread::sleep_for(milliseconds(8));
  }
  press_button(false);
}

}  // namespace tw_test
