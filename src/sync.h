// The sync's process-wide cell and the times the window events read. The sync timer itself and
// the sync runs come with the sync.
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
};

// Fills the cell; false when it was filled before (the first value stays).
bool fill_sync_setup(std::filesystem::path folder);
// None while sync is not set up.
SyncSetup* sync_setup();

// TIDEWICK_SYNC equals "off" in any letter case.
bool sync_switched_off();

std::optional<SyncClock::time_point> last_sync_started();
// Each sync run calls it when it begins.
void set_last_sync_started(SyncClock::time_point when);

// Asks the timer for a sync at once; nothing while sync is not set up or switched off.
void sync_now();

}  // namespace tw
