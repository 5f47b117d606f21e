// The parts of the sync that the stores call before the sync itself exists: whether it is set
// up, the environment switch, and the request for a run soon after a local change.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace tw {

// Fills the sync's process-wide record with its folder (the set-up does this once; tests set it
// per case and clear it with none). While it is empty, sync is not set up.
void set_up_sync(std::optional<std::filesystem::path> sync_folder);
bool sync_is_set_up();
std::optional<std::filesystem::path> sync_folder();

// TIDEWICK_SYNC is "off" in any ASCII letter case; read anew on every call.
bool sync_switched_off();

// Asks for a sync run 5 s from now (replacing an earlier deadline) and wakes the sync timer;
// does nothing when sync is not set up or is switched off. Call after the store's lock is
// released.
void sync_soon();

// The deadline of the run last asked for, if any; the sync timer clears it when it runs.
std::optional<std::chrono::steady_clock::time_point> pending_sync_deadline();

}  // namespace tw
