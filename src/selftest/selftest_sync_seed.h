// The mock account's seed data: the rows a second computer of the same account (a Mac running
// the older app) writes straight into the mock's sync store, the fixed texts the sync checks
// write here, and the measurements that compare this computer with the account.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"

namespace tw {

// The "Weekend plan" edit of the sync checks: its rich HTML (273 bytes) and plain text (51).
extern const std::string_view kWeekendPlanHtml;
extern const std::string_view kWeekendPlanText;
inline constexpr std::string_view kTrainIdeaTitle = "Idea from the train";

// The Mac's ids and the ids here that its rows point at (G: "Groceries", S: "Read a file").
struct MacSeed {
  std::string note_id;      // N, upper case
  std::string reminder_id;  // R, upper case
  std::optional<std::string> groceries_id;
  std::optional<std::string> read_a_file_id;
};

// Writes the four rows under one hold of the store's lock, every time T plus its offset. The
// failure texts are the check's: "no "Groceries" note", "no "Read a file" snippet",
// "Groceries is not in the account" (the Mac note stays written then).
std::expected<void, std::string> write_mac_seed_rows(MockStore& store, const MacSeed& seed,
                                                     std::int64_t t_ms);

// Store measurements; the caller holds the store's lock.
// Rows whose item has no deleted_at or a null one (an item that is not an object counts).
std::size_t count_live_rows(const MockStore& store, std::string_view kind);
// The parsed file of a stored key; none when missing or not JSON.
std::optional<nlohmann::json> stored_file_json(const MockStore& store, std::string_view key);
// The HTML file of a note row: "notes/" and the part of content_r2_key after its last "/".
std::optional<nlohmann::json> note_row_html_file(const MockStore& store, const nlohmann::json& row);
// Files whose key begins with "answers/".
std::size_t count_answer_files(const MockStore& store);
enum class RowPinned { NoRow, Pinned, NotPinned };
RowPinned row_is_pinned(const std::optional<nlohmann::json>& row);

// Measurements here; each takes and releases the store's lock itself.
// The first note whose title is byte for byte the text.
std::optional<Note> find_note_titled(shell::App& app, std::string_view title);
// Among the reminders that are not deleted, the first whose id is byte for byte the text.
std::optional<Reminder> find_reminder_with_id(shell::App& app, std::string_view id);
bool snippet_id_present(shell::App& app, std::string_view id);

}  // namespace tw
