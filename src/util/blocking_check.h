// A check that no thread which must stay free waits on a slow facility: the main thread (every
// window freezes) and the async workers (every timer and async command waits). The facilities
// that can wait long (the keyring, an HTTP transfer, fsync) call `note_blocking_call` (fsync
// `note_file_sync`); with the check on, such a call on one of those threads ends the process with
// a line naming it and where it came from.
// On in debug builds and when TIDEWICK_BLOCKING_CHECK=1 is in the environment.
#pragma once

namespace tw {

enum class ThreadRole { Other, Main, AsyncWorker };

// Names what the calling thread is for (threads start as `Other`).
void set_thread_role(ThreadRole role);
ThreadRole thread_role();

void set_blocking_check(bool on);
bool blocking_check_on();

void note_blocking_call(const char* facility);
// fsync: on the async workers only. The main thread still writes the stores of synchronous
// commands (and of the start) itself, a short wait on a healthy disk.
void note_file_sync();

}  // namespace tw
