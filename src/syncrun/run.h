// One sync run for the loaded account (one at a time, lined up on the sync context lock), the
// timer that starts runs, the account switch and sign-out, and the sign-out check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.h"
#include "shell/runtime.h"
#include "src/sync/exchange.h"

namespace tw::sync {

inline constexpr std::chrono::seconds kTimerPeriod{300};
inline constexpr std::chrono::seconds kSignOutSyncLimit{25};

// The pass's counts, or the text for the user.
using RunResult = std::variant<PassCounts, std::string>;

// One whole run. A run whose token is cancelled stops at its next wait and writes nothing more:
// no state, no status, no log line.
RunResult sync_task(shell::App& app, const shell::CancelToken* cancel = nullptr);

// When the timer wakes next: the timer's own time, or an earlier run asked for.
std::chrono::steady_clock::time_point next_sync_target(
    std::chrono::steady_clock::time_point next,
    std::optional<std::chrono::steady_clock::time_point> pending);
// The timer on its own thread ("sync"), stopped when the app shuts down; once per process.
void start_sync_timer(shell::App& app);

// Account changes: the hook the account code calls, and its two operations.
void sync_account_changed_task(shell::App& app, std::optional<std::string> user_id);
void switch_sync_account(shell::App& app, const std::string& user_id);
void forget_synced_items(shell::App& app, bool wipe);

// The local row needs no push against the account's Seen of it.
bool row_in_step(const SeenMap& seen, const std::string& id, const nlohmann::json& row);
// The note has no formatted text, or the account holds the text of this version.
bool note_text_in_step(const RowMap& rows,
                       const std::unordered_map<std::string, std::int64_t>& html,
                       const std::string& id);

struct SignOutCheck {
  bool synced = false;
  std::uint64_t unsent = 0;
  std::string what;
  std::optional<std::string> error;
  friend bool operator==(const SignOutCheck&, const SignOutCheck&) = default;
};
nlohmann::ordered_json sign_out_check_json(const SignOutCheck& check);
// "2 notes, 1 folder and 3 saved explanations".
std::string join_unsent_parts(const std::vector<std::string>& parts);
std::pair<std::uint64_t, std::string> count_unsent_items(shell::App& app);
SignOutCheck prepare_sign_out(shell::App& app, std::chrono::milliseconds limit = kSignOutSyncLimit);

// `sync_now` and `sync_sign_out_check`, and the account code's hooks.
void register_sync_run_commands();

}  // namespace tw::sync
