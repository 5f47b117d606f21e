// The translation between the local records (notes, folders, reminders, snippets) and the
// server's rows: one field table per kind, both directions, the writing of a pulled row into
// its store, and the removals a pull asks for. Local ids keep the store's case; rows carry them
// upper case, and every comparison ignores ASCII case.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"

namespace tw::sync {

enum class FieldKind { Id, RefId, Text, OptText, Flag, Int, Time, OptTime, Rule, TextList };

struct FieldSpec {
  std::string_view server_key;
  std::string_view local_key;
  FieldKind kind;
  std::size_t limit = 0;  // Unicode scalar values; 0 for none
};

// The table of "folders", "notes", "reminders"; any other kind text gives the snippets table.
std::span<const FieldSpec> field_table(std::string_view kind);

// Exactly the table's server keys, each converted (unusable values become null, "", false, 0
// or an empty array).
nlohmann::json local_to_server_fields(const nlohmann::ordered_json& local,
                                      std::span<const FieldSpec> table);
// The local form; keys whose value is unusable are left out.
nlohmann::ordered_json server_to_local_fields(const nlohmann::json& row,
                                              std::span<const FieldSpec> table);

nlohmann::json folder_to_row(const Folder& folder);
// "has_rich_text" false; "content_r2_key" "u/<user>/notes/<text id>" for a formatted note.
nlohmann::json note_to_row(const Note& note, std::string_view user_id);
nlohmann::json reminder_to_row(const Reminder& reminder);
// "deleted_at" null.
nlohmann::json snippet_to_row(const Snippet& snippet);

// The text upper-cased when it is a hyphenated UUID of either case.
std::optional<std::string> parse_record_id(const nlohmann::json& value);
// Integers as they are (saturating), numbers rounded half away from zero, decimal texts read as
// numbers; none for everything else.
std::optional<std::int64_t> json_time_ms(const nlohmann::json& value);
// A row's "updated_at" so read; 0 for a row that is no object or has no such time.
std::int64_t row_updated_ms(const nlohmann::json& row);
// The row that tells the server a note ("notes") or a snippet (any other kind) was deleted here
// at `now`.
nlohmann::json delete_row(std::string_view kind, const std::string& id, std::int64_t now);
// An RFC 3339 text as milliseconds since 1970 (below the millisecond dropped).
std::optional<std::int64_t> parse_time_ms(const nlohmann::json& value);
// "2024-05-01T10:20:30.123Z"; none outside the years 0000-9999.
std::optional<std::string> format_time_ms(std::int64_t ms);
std::string truncate_chars(std::string_view text, std::size_t limit);

// What writing a pulled row here gave: the stored record's row, none (a note that is not listed
// after it was saved) or the user's text of a failure.
using ApplyResult = std::expected<std::optional<nlohmann::json>, std::string>;
ApplyResult apply_row_locally(shell::App& app, std::string_view kind, std::string_view user_id,
                              const nlohmann::json& row,
                              std::optional<std::string_view> html = std::nullopt);

// Removals that a pull asks for; the caller holds the store's lock. Failures are skipped.
void remove_notes_and_folders(NotesState& state, std::span<const std::string> note_ids,
                              std::span<const std::string> folder_ids);
// Drops the listed reminders and clears the link of those that pointed at a listed note.
void remove_reminders_and_unlink(RemindersState& state, std::span<const std::string> reminder_ids,
                                 std::span<const std::string> note_ids);
void remove_snippets(SnippetsState& state, std::span<const std::string> snippet_ids);

}  // namespace tw::sync
