// Self-test mode: a process-wide flag set once at process start and never cleared.
#pragma once

#include <string_view>

namespace tw {

bool selftest_mode();
void set_selftest_mode();

// The tests of the self-test break one feature on purpose to see its check fail: they name the
// faults in this variable, separated by commas. It is read only in self-test mode.
inline constexpr const char* kFaultVariable = "TIDEWICK_SELFTEST_FAULT";
// True in self-test mode when `kFaultVariable` names `fault`.
bool selftest_fault(std::string_view fault);

}  // namespace tw
