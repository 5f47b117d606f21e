// The updater: the signed update feed, one update pass (ask, download with progress, check the
// signature), installing by replacing the program file and restarting into it, the hourly loop
// and the status the pages see.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/core/config.h"
#include "src/system/minisign.h"
#include "src/util/files.h"

namespace tw {

// An update the feed offers: its version, where its program file is and the file's minisign
// signature (the signature file's text).
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
};

// Where an update goes and how the app starts again into it. None: the running program, replaced
// in place, and the process replaced by the new one.
struct UpdateTarget {
  std::filesystem::path program;
  std::function<std::expected<void, std::string>(const std::filesystem::path& program)> restart;
};

// A downloaded program file, unnamed beside the program it is to replace: only its descriptor
// reaches it, and it goes with the process.
struct DownloadedUpdate {
  Fd file;
  std::uint64_t size = 0;
};

// App-wide; one lock around all of it, held only for short reads and writes.
struct UpdateState {
  std::mutex mutex;
  std::string state;  // empty until the first pass
  std::optional<std::string> version;
  double progress = 0;
  std::optional<std::string> error;
  std::optional<std::uint64_t> checked_at;  // ms since 1970-01-01 UTC
  std::optional<UpdateOffer> pending;
  std::optional<DownloadedUpdate> file;  // the pending update's program file
  bool busy = false;
  std::optional<UpdateTarget> target;
};

using UpdateClock = std::chrono::steady_clock;

// True when no check has begun in this process, or at least `seconds` whole seconds have passed
// since the latest began.
bool update_check_due(std::chrono::seconds seconds);
// As `update_check_due`, and when due the check counts as begun now: two callers asking at
// once start one check between them.
bool claim_update_check(std::chrono::seconds seconds);
bool update_check_due_at(std::optional<UpdateClock::time_point> last, UpdateClock::time_point now,
                         std::chrono::seconds seconds);
std::optional<UpdateClock::time_point> last_update_check_began();

// The feed and key the updater uses: the configured ones, or the feed named by
// TIDEWICK_UPDATE_URL ("https://" anywhere, "http://" only to this computer).
UpdaterSettings effective_updater_settings(const UpdaterSettings& configured);

// The state the pages see for the stored one: "store" for a packaged build, "off" in self-test
// mode, "idle" before the first pass.
std::string update_state_name(std::string_view stored, bool packaged, bool selftest);

// What the feed answers: an offer newer than the running version, or none.
struct FeedAnswer {
  std::optional<std::string> newer;
  std::optional<UpdateOffer> offer;  // set exactly when `newer` is
};
// Asks the first endpoint once; nothing is downloaded. The error is the transfer's or the
// reading's text.
std::expected<FeedAnswer, std::string> ask_update_feed(const UpdaterSettings& settings,
                                                       std::string_view current);
// Reads a feed document: {"version", "url", "signature" (the signature file in base64)}.
std::expected<UpdateOffer, std::string> read_update_feed(std::string_view body);
// Semantic-version order: numbers first, a pre-release before its release.
bool version_is_newer(const Version& offered, const Version& current);

// Downloads the offer's file into an unnamed file beside `program`, through `check` as it comes:
// `progress` gets the share received so far when the size is known. A file larger than the cap
// (by its stated length or as it comes) or one cut short is refused.
std::expected<DownloadedUpdate, std::string> download_update(
    const UpdateOffer& offer, const std::filesystem::path& program, MinisignFileCheck& check,
    const std::function<void(double)>& progress);
// "Download request failed with status: 404 Not Found".
std::string download_failure_text(std::uint16_t status);

// Copies `file` beside `program`, checking the copy against the offer's signature as it is
// written, and puts it in place of `program` with one rename: a failure leaves the program as it
// was.
std::expected<void, std::string> install_update_file(const std::filesystem::path& program,
                                                     const DownloadedUpdate& file,
                                                     const UpdateOffer& offer,
                                                     std::string_view public_key);

// {state, version, progress, error, checkedAt, autoInstall, current}.
nlohmann::ordered_json update_status(shell::App& app);
void emit_update_status(shell::App& app, const nlohmann::ordered_json& status);
// One pass; answers the status at its end (or at once when a pass runs or an update waits).
nlohmann::ordered_json run_update(shell::App& app);
// Installs the pending update and restarts into it; the error says why not.
std::expected<void, std::string> update_install(shell::App& app);
// Whether the loop may install now: an update waits, installing by itself is on, none of the
// windows in use is on the screen and the tour is closed.
bool update_install_allowed(shell::App& app);
// One tick of the loop: a pass when an hour has gone by since the last began, then the install
// test.
void update_loop_tick(shell::App& app);
// Runs the loop on the app's runtime: a pass 30 s after the start, then a tick every 60 s.
void update_loop(shell::App& app);
// A pass as a task, then a tray rebuild so the update item follows.
void spawn_update_check(shell::App& app);
// The install as a task: the restart waits for the pages' saves, which need the main loop.
void spawn_update_install(shell::App& app);

void register_update_commands();

}  // namespace tw
