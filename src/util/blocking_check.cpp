/*
 * Keeps a role for each thread and one switch for the process; a noted call on a thread with a
 * role, while the switch is on, prints a backtrace and aborts.
 */
#include "src/util/blocking_check.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tw {
namespace {

thread_local ThreadRole role = ThreadRole::Other;

bool on_at_start() {
#ifndef NDEBUG
  return true;
#else
  const char* value = std::getenv("TIDEWICK_BLOCKING_CHECK");
  return value && std::strcmp(value, "1") == 0;
#endif
}

// A function-local static, so the switch is set up on first use, even during another file's static
// initialisation.
std::atomic<bool>& check() {
  static std::atomic<bool> on{on_at_start()};
  return on;
}

}  // namespace

void set_thread_role(ThreadRole next) {
  role = next;
}

ThreadRole thread_role() {
  return role;
}

void set_blocking_check(bool on) {
  check().store(on, std::memory_order_relaxed);
}

bool blocking_check_on() {
  return check().load(std::memory_order_relaxed);
}

void note_blocking_call(const char* facility) {
  if (role == ThreadRole::Other || !blocking_check_on()) return;
  std::fprintf(stderr, "blocking call on %s: %s\n",
               role == ThreadRole::Main ? "the main thread" : "an async worker", facility);
  // backtrace_symbols_fd writes straight to the descriptor, so a buffered stderr has to be emptied
  // first to keep the order.
  std::fflush(stderr);
  // Where it came from, for the developer who reads the line.
  void* frames[32];
  backtrace_symbols_fd(frames, backtrace(frames, 32), STDERR_FILENO);
  std::abort();
}

void note_file_sync() {
  if (role == ThreadRole::AsyncWorker) note_blocking_call("fsync");
}

}  // namespace tw
