// The sync's process-wide cell and what the stores and the window events ask of it before the
// sync runs themselves exist: whether it is set up, the environment switch, requests for a run
// (soon after a local change, or now) and when the latest run began.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tw {

using SyncClock = std::chrono::steady_clock;

// Filled once by the set-up: the Sync folder and the timer's schedule.
struct SyncSetup {
  std::filesystem::path folder;
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<SyncClock::time_point> pending;  // when the timer is to sync next
  bool woken = false;                            // a wake-up kept for the timer when nobody waited
};

// Fills the cell; false when it was filled before (the first value stays).
bool fill_sync_setup(std::filesystem::path folder);
// Replaces the cell (none empties it): for tests that need sync set up per case.
void set_up_sync(std::optional<std::filesystem::path> sync_folder);
// None while sync is not set up.
SyncSetup* sync_setup();
bool sync_is_set_up();
std::optional<std::filesystem::path> sync_folder();

// TIDEWICK_SYNC equals "off" in any ASCII letter case; read anew on every call.
bool sync_switched_off();

// Asks for a sync run 5 s from now (replacing an earlier request) and wakes the timer; nothing
// while sync is not set up or switched off. Call after the store's lock is released.
void sync_soon();
// The same, for a run at once.
void sync_now();
// The run last asked for, if any; the sync timer clears it when it runs.
std::optional<SyncClock::time_point> pending_sync_deadline();

std::optional<SyncClock::time_point> last_sync_started();
// Each sync run calls it when it begins.
void set_last_sync_started(SyncClock::time_point when);

}  // namespace tw
