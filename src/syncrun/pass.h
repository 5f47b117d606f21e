// One sync pass: every synced kind pulled, applied and pushed in a fixed order, the deletes of
// notes and snippets with the mass-delete guard, then the saved explanations and 3D diagrams.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "src/sync/exchange.h"

namespace tw::sync {

inline constexpr const char* kPassKinds[] = {"folders", "notes", "reminders", "snippets"};
inline constexpr std::size_t kMassDeleteCandidates = 11;

// Upper-case ids of every local note (Trash included) or, for any other kind, every snippet
// (empty ones included).
std::set<std::string> local_record_ids(shell::App& app, std::string_view kind);
// The kind's rows as the push would build them: empty snippets are left out.
RowMap local_sync_rows(shell::App& app, std::string_view kind, std::string_view user_id);
SeenMap& seen_for_kind(State& state, std::string_view kind);

// Which candidates go out: all when something of the kind is here and there are fewer than 11
// of them or at most half of the known rows; otherwise only those deleted here.
std::vector<std::string> deletes_to_send(const std::vector<std::string>& candidates,
                                         const std::set<std::string>& tombstones, std::size_t here,
                                         std::size_t known);

// Sends a delete for each row the account holds from here that is gone here ("notes",
// "snippets"); saves nothing itself.
SyncResult<void> sync_deletes(PassContext& pass, std::string_view kind);

// The whole pass; its caller holds the sync context lock throughout and saves afterwards.
SyncResult<void> sync_pass(PassContext& pass);

}  // namespace tw::sync
