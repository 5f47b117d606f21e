// Waiting in a test for what work on other threads makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tw::testing {

// Polls `done` until it holds or `limit` has passed; gives whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace tw::testing
