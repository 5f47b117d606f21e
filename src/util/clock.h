// The core's one clock: wall time for what the user and the files see, monotonic time for waits
// and durations. Everything reads the time through these calls, so a test can set it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tw {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

WallTime wall_now();
MonotonicTime monotonic_now();

// Whole seconds and milliseconds since 1970-01-01T00:00:00Z; never below 0.
std::int64_t unix_seconds(WallTime time);
std::int64_t unix_millis(WallTime time);

// Where the clock reads from; an empty member keeps the system's own.
struct ClockSource {
  std::function<WallTime()> wall;
  std::function<MonotonicTime()> monotonic;
};

// Replaces the clock for as long as it lives (tests), then puts the previous one back.
class ScopedClock {
 public:
  explicit ScopedClock(ClockSource source);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  ClockSource previous_;
};

}  // namespace tw
