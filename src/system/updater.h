// The background updater: its state, the time of the latest check and the status the pages see.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/core/config.h"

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

// What the feed offers: a version newer than the running one, or none.
struct FeedAnswer {
  std::optional<std::string> newer;
};
// Asks the first configured endpoint once and reads the offered "version"; nothing is downloaded.
// The error is the transfer's or the reading's text.
std::expected<FeedAnswer, std::string> ask_update_feed(const UpdaterSettings& settings,
                                                       std::string_view current);
// Semantic-version order: numbers first, a pre-release before its release.
bool version_is_newer(const Version& offered, const Version& current);

}  // namespace tw
