// Self-test mode: a process-wide flag set once at process start and never cleared.
#pragma once

namespace tw {

bool selftest_mode();
void set_selftest_mode();

}  // namespace tw
