// What the sync knows of one account's data on the server: one compact JSON file per account in
// the Sync folder, named after the user id, read whole and written whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tw::sync {

// The version of a row that was last in step with the server.
struct Seen {
  std::int64_t ms = 0;  // its updated_at
  std::string print;    // its fingerprint
  friend bool operator==(const Seen&, const Seen&) = default;
};

struct DiagramSync {
  std::optional<std::string> cursor;
  std::unordered_map<std::string, std::int64_t> server;
  std::unordered_set<std::string> pictures;
  friend bool operator==(const DiagramSync&, const DiagramSync&) = default;
};

struct NoteLink {
  std::string explanation;
  std::optional<std::string> thumb;
  friend bool operator==(const NoteLink&, const NoteLink&) = default;
};

using SeenMap = std::unordered_map<std::string, Seen>;  // row id -> Seen

struct State {
  std::optional<std::string> user_id;
  std::unordered_map<std::string, std::string> cursors;       // kind -> pull cursor
  std::unordered_map<std::string, SeenMap> seen;              // kind -> rows
  std::unordered_map<std::string, std::int64_t> html;         // note id -> updated_at held
  std::unordered_map<std::string, std::int64_t> html_wanted;  // note id -> updated_at wanted
  std::optional<std::int64_t> synced_at;
  DiagramSync diagrams;
  std::unordered_map<std::string, NoteLink> note_links;
  bool links_scanned = false;
  friend bool operator==(const State&, const State&) = default;
};

struct SyncContext {
  State state;
  std::string account;  // the user id as given, not the file name
  std::filesystem::path path;
};

// "<user id with every character but A-Z, a-z, 0-9 and '-' as one '_'>.json".
std::string state_file_name(std::string_view user_id);

// The file's text: compact JSON, fields in order.
std::string state_to_text(const State& state);
// None when the text breaks a reading rule (the caller then starts afresh).
std::optional<State> state_from_text(std::string_view text);

// The state file is read whole: at about 90 bytes a row this bound holds accounts of well over
// two million records, where the other stores' record cap would not hold 100,000.
inline constexpr std::uint64_t kSyncStateFileCap = 256ull << 20;

// A missing, unreadable or damaged file gives a fresh state; never fails. A file that is there
// but does not read (too big, a link, not the state) is first kept aside as "<name>.bad".
SyncContext load_sync_state(const std::filesystem::path& sync_folder, std::string_view user_id);
// Writes through "<name>.json.tmp" and a rename; a failure is logged and nothing else happens.
void save_sync_state(const SyncContext& context);

}  // namespace tw::sync
