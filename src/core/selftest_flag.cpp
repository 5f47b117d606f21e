#include "src/core/selftest_flag.h"

#include <atomic>

namespace tw {
namespace {

std::atomic<bool> selftest_flag{false};

}  // namespace

bool selftest_mode() {
  return selftest_flag.load(std::memory_order_acquire);
}

void set_selftest_mode() {
  selftest_flag.store(true, std::memory_order_release);
}

}  // namespace tw
