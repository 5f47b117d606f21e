// The background updater: its state, the time of the latest check and the status the pages see.
#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "shell/app.h"

namespace tw {

// App-wide state; the feed check and the download come with the updater's own work.
struct UpdateState {
  std::mutex mutex;
};

using UpdateClock = std::chrono::steady_clock;

// True when no check has begun in this process, or at least `seconds` whole seconds have passed
// since the latest began.
bool update_check_due(std::chrono::seconds seconds);
bool update_check_due_at(std::optional<UpdateClock::time_point> last, UpdateClock::time_point now,
                         std::chrono::seconds seconds);
std::optional<UpdateClock::time_point> last_update_check_began();

// One update check. Records when it began; asking the feed comes with the updater.
void run_update(shell::App& app);

// {state, version, progress, error, checkedAt, autoInstall, current}: "off" in self-test mode,
// "idle" before any check.
nlohmann::ordered_json update_status(shell::App& app);

}  // namespace tw
