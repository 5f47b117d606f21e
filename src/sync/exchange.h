// The three exchanges of a sync pass for one kind of record: pull every row changed since the
// kind's cursor, apply each against the local record and what was last in step (the newer
// updated_at wins), and push what changed here in batches; with the content fingerprint that
// tells whether a row changed, and the transfer of notes' formatted texts that rides on them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shell/app.h"
#include "src/sync/note_text.h"
#include "src/sync/sync_server.h"
#include "src/sync/sync_shared.h"
#include "src/sync/sync_state.h"

namespace tw::sync {

inline constexpr std::size_t kPullPageRows = 500;
inline constexpr std::size_t kMaxPullPages = 1000;
inline constexpr std::size_t kPushBatchRows = 200;

using RowMap = std::unordered_map<std::string, nlohmann::json>;  // upper-case id -> row

// What one pass did, for the run's log line.
struct PassCounts {
  std::uint64_t in = 0;           // pulled rows that changed something here
  std::uint64_t out = 0;          // pushed rows the server saved
  std::uint64_t deleted = 0;      // deletes the server saved
  std::uint64_t newer_there = 0;  // pushed rows the server answered "stale"
  std::uint64_t explanations_sent = 0;
  std::uint64_t diagrams_sent = 0;
  std::uint64_t total() const {
    return in + out + deleted + newer_there + explanations_sent + diagrams_sent;
  }
};

// What one pass shares with these exchanges.
struct PassContext {
  shell::App& app;
  const SyncCaller& caller;
  SyncContext& sync;
  std::string user_id;
  std::unordered_map<std::string, RowMap> local_rows;  // kind -> the local records as rows
  FetchedFiles fetched;          // note texts fetched ahead of the apply, by path
  bool defer_new_texts = false;  // texts of notes new here wait for the wanted step
  PassChanges changes;
  PassCounts counts;
  // The deletion record as the pass read it (kind -> upper-case ids). A pulled row that only
  // echoes the version last in step of a record deleted here does not bring it back.
  std::unordered_map<std::string, std::unordered_set<std::string>> deleted_here;
  // A dropped run stops and writes nothing more: checked before every store or state write.
  const shell::CancelToken* cancel = nullptr;
  // Runs after a wanted note text was downloaded and read, before it is stored: where tests let
  // the user's own edit of that note land.
  std::function<void(const std::string& id)> before_wanted_text_saved;

  bool dropped() const { return cancel && cancel->cancelled(); }
};

struct PulledRows {
  std::vector<nlohmann::json> items;
  std::optional<std::string> cursor;
};

struct PushResult {
  std::string id;      // upper case; empty when the answer's id is not a text
  std::string status;  // "saved", "stale" or a refusal; empty when missing
  std::optional<nlohmann::json> item;
};

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string encode_cursor(std::string_view cursor);
// "v1/sync/<kind>?limit=500", with "&cursor=<encoded>" for a non-empty cursor.
std::string pull_path(std::string_view kind, const std::optional<std::string>& cursor);

SyncResult<PulledRows> pull_kind_pages(const SyncCaller& caller, std::string_view kind,
                                       std::optional<std::string> cursor,
                                       const shell::CancelToken* cancel = nullptr);
bool is_purge_row(std::string_view kind, const nlohmann::json& row);
// True when something changed here.
SyncResult<bool> apply_pulled_row(PassContext& pass, std::string_view kind,
                                  const nlohmann::json& row);
SyncResult<std::vector<PushResult>> push_rows(const SyncCaller& caller, std::string_view kind,
                                              const std::vector<nlohmann::json>& rows,
                                              const shell::CancelToken* cancel = nullptr);

// FNV-1a 64 of the canonical row (without user_id, revision, synced_at, created_at,
// updated_at; content_r2_key as whether it is set; other times in whole seconds), lower hex.
std::string row_fingerprint(const nlohmann::json& row);
std::uint64_t fnv1a64(std::string_view bytes);
bool row_needs_push(const nlohmann::json& row, const std::optional<Seen>& seen);

std::optional<std::string> note_html_path_for_row(std::string_view id, const nlohmann::json& row);
std::optional<std::string> note_html_path_if_needed(const std::unordered_set<std::string>& ids,
                                                    const SeenMap& seen, const nlohmann::json& row);

// {"missing_ref": 2, "invalid": 1}.
std::string format_status_tally(const std::map<std::string, std::uint32_t>& tally);

// The kind's local records as rows, by upper-case id (every note, Trash included; every
// snippet, empty ones included).
RowMap local_rows(shell::App& app, std::string_view kind, std::string_view user_id);

// Before notes are pushed: uploads the formatted text of each row whose version the server does
// not hold yet (8 at a time) and sets the rows' keys; a 413 sends that note as plain text. Any
// other failure is returned after all results are applied, and nothing may then be pushed.
SyncResult<void> upload_note_texts(PassContext& pass, std::vector<nlohmann::json>& rows);
// Fetches the texts still wanted and stores those that fit their note's version; the count of
// notes that got their text.
std::size_t fetch_wanted_note_texts(PassContext& pass);

}  // namespace tw::sync
