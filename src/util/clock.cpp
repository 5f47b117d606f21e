/*
 * Hands out wall and monotonic time from a source that ScopedClock can replace for its lifetime,
 * and turns wall time into Unix counts.
 */
#include "src/util/clock.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tw {
namespace {

std::mutex clock_mutex;
ClockSource& source() {
  static ClockSource current;
  return current;
}

}  // namespace

WallTime wall_now() {
  {
    std::lock_guard lock(clock_mutex);
    // Runs with the lock held, so a replacement must not ask this clock for the time itself.
    if (source().wall) return source().wall();
  }
  return std::chrono::system_clock::now();
}

MonotonicTime monotonic_now() {
  {
    std::lock_guard lock(clock_mutex);
    if (source().monotonic) return source().monotonic();
  }
  return std::chrono::steady_clock::now();
}

std::int64_t unix_seconds(WallTime time) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // Times before 1970 become 0.
  return std::max<std::int64_t>(seconds, 0);
}

std::int64_t unix_millis(WallTime time) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return std::max<std::int64_t>(millis, 0);
}

ScopedClock::ScopedClock(ClockSource replacement) {
  std::lock_guard lock(clock_mutex);
  // Each instance restores what it found, so nested ones must end in reverse order.
  previous_ = std::exchange(source(), std::move(replacement));
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex);
  source() = std::move(previous_);
}

}  // namespace tw
