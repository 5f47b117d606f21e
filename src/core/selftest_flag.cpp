/*
 * Holds the process-wide self-test switch and, while it is on, looks fault names up in an
 * environment variable read afresh on each call.
 */
#include "src/core/selftest_flag.h"

#include <atomic>
#include <cstdlib>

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

bool selftest_fault(std::string_view fault) {
  if (!selftest_mode() || fault.empty()) return false;
  const char* value = std::getenv(kFaultVariable);
  std::string_view rest = value ? value : "";
  // For "a,b" the first pass compares "a", the second "b"; names must match whole, spaces
  // included.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == fault) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace tw
