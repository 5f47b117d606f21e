/*
 * Plays the account's other computer by writing rows into the mock store, and measures what the
 * store and this app hold afterwards. write_mac_seed_rows takes the store's lock itself, so it
 * must be called without it, while the functions that read a const MockStore rely on the caller's
 * hold. The find functions and snippet_id_present lock the app's own state instead and return a
 * copy or a flag, which stays usable after the lock is released.
 */
#include "src/selftest/selftest_sync_seed.h"

#include <fmt/format.h>

#include "src/stores/snippets.h"
#include "src/util/json_strict.h"

namespace tw {
namespace {

using Json = nlohmann::json;

// 24 hours of 3,600,000 ms each; the seeded reminder falls due this long after t.
constexpr std::int64_t kDayMs = 86'400'000;

}  // namespace

const std::string_view kWeekendPlanHtml =
    "<h2>Weekend plan</h2><p>Saturday: <b>Hawa Mahal</b> at 9.</p><ul class=\"checklist\"><li "
    "data-done=\"true\">Tickets</li></ul><p><img "
    "src=\"data:image/"
    "png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII="
    "\" "
    "alt=\"\" width=\"240\"></p>";
// The plain-text counterpart of the HTML: heading, paragraph and checklist item take one line
// each, and the picture leaves no text. The tick mark is spelled as UTF-8 bytes, so it does not
// depend on the source file's encoding.
const std::string_view kWeekendPlanText =
    "Weekend plan\nSaturday: Hawa Mahal at 9.\n\xE2\x98\x91 Tickets";

std::expected<void, std::string> write_mac_seed_rows(MockStore& store, const MacSeed& seed,
                                                     std::int64_t t) {
  // Both ids are checked before the first write, so these two failures leave the store untouched.
  if (!seed.groceries_id) return std::unexpected(std::string("no \"Groceries\" note"));
  if (!seed.read_a_file_id) return std::unexpected(std::string("no \"Read a file\" snippet"));
  // Held until the return, so another holder of the lock sees the four rows of a successful call
  // appear together.
  std::lock_guard lock(store.mutex);
  mock_put_row(store, "notes",
               Json{{"id", seed.note_id},
                    {"title", "From the Mac"},
                    {"body", "Written in the Wrenfold app"},
                    {"color", "green"},
                    {"is_pinned", false},
                    {"has_rich_text", true},
                    {"content_r2_key", fmt::format("u/{}/notes/{}", kMockApiUser, seed.note_id)},
                    {"attachment_names", Json::array()},
                    {"reminder_at", nullptr},
                    {"archived_at", nullptr},
                    {"folder_id", nullptr},
                    {"created_at", t},
                    {"updated_at", t + 123},
                    {"deleted_at", nullptr}});
  // Editing a copy of the stored row, rather than building a new one, keeps the fields that are
  // not set below. With content_r2_key null, note_row_html_file finds no HTML file for this note.
  auto groceries = mock_get_row(store, "notes", *seed.groceries_id);
  if (!groceries) return std::unexpected(std::string("Groceries is not in the account"));
  (*groceries)["title"] = "Groceries for Sunday";
  (*groceries)["body"] = "milk\nbread\nmangoes";
  (*groceries)["content_r2_key"] = nullptr;
  (*groceries)["updated_at"] = t + 5000;
  mock_put_row(store, "notes", std::move(*groceries));
  mock_put_row(store, "reminders",
               Json{{"id", seed.reminder_id},
                    {"note_id", nullptr},
                    {"title", "Renew the car insurance"},
                    {"notes", ""},
                    {"due_at", t + kDayMs},
                    {"repeat_rule", {{"kind", "yearly"}}},
                    {"priority", 2},
                    {"color", nullptr},
                    {"list", "Home"},
                    {"snoozed_until", nullptr},
                    {"completed_at", nullptr},
                    {"last_completed_at", nullptr},
                    {"created_at", t},
                    {"updated_at", t},
                    {"deleted_at", nullptr}});
  // A deletion written as a row: the content is blank and deleted_at is set, so count_live_rows
  // leaves it out.
  mock_put_row(store, "snippets",
               Json{{"id", *seed.read_a_file_id},
                    {"title", ""},
                    {"language", "plain"},
                    {"language_is_manual", false},
                    {"code", ""},
                    {"source", ""},
                    {"is_pinned", false},
                    {"last_copied_at", nullptr},
                    {"copy_count", 0},
                    {"created_at", t},
                    {"updated_at", t + 5000},
                    {"deleted_at", t + 5000}});
  return {};
}

std::size_t count_live_rows(const MockStore& store, std::string_view kind) {
  auto rows = store.rows.find(std::string(kind));
  if (rows == store.rows.end()) return 0;
  std::size_t live = 0;
  for (const auto& [id, row] : rows->second) {
    const Json& item = row.item;
    // The order of the tests matters: reading a missing key of a const JSON object with [] is
    // undefined behaviour, so contains has to come first.
    if (!item.is_object() || !item.contains("deleted_at") || item["deleted_at"].is_null()) ++live;
  }
  return live;
}

std::optional<Json> stored_file_json(const MockStore& store, std::string_view key) {
  auto bytes = mock_get_file(store, key);
  if (!bytes) return std::nullopt;
  Json parsed = parse_json_or_discarded(*bytes);
  // A file that holds the JSON text null parses well and is returned as a null value, not as none.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<Json> note_row_html_file(const MockStore& store, const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto key = row.find("content_r2_key");
  if (key == row.end() || !key->is_string()) return std::nullopt;
  std::string_view text = key->get_ref<const std::string&>();
  // For the key "u/x/notes/AB" this leaves "AB", which is looked up as "notes/AB". A key without a
  // slash is used whole.
  if (auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return stored_file_json(store, "notes/" + std::string(text));
}

std::size_t count_answer_files(const MockStore& store) {
  std::size_t count = 0;
  for (const auto& [key, bytes] : store.files)
    if (key.starts_with("answers/")) ++count;
  return count;
}

RowPinned row_is_pinned(const std::optional<Json>& row) {
  if (!row) return RowPinned::NoRow;
  // Only the JSON boolean true counts as pinned; the number 1, a missing field or a row that is
  // not an object gives NotPinned.
  if (row->is_object())
    if (auto it = row->find("is_pinned"); it != row->end() && *it == true) return RowPinned::Pinned;
  return RowPinned::NotPinned;
}

std::optional<Note> find_note_titled(shell::App& app, std::string_view title) {
  auto& notes = app.state<NotesState>();
  std::lock_guard lock(notes.mutex);
  for (const auto& note : notes.notes)
    if (note.title == title) return note;
  return std::nullopt;
}

std::optional<Reminder> find_reminder_with_id(shell::App& app, std::string_view id) {
  auto& reminders = app.state<RemindersState>();
  std::lock_guard lock(reminders.mutex);
  for (const auto& reminder : reminders.reminders)
    if (is_live(reminder) && reminder.id == id) return reminder;
  return std::nullopt;
}

// Compares ids only and, unlike find_reminder_with_id, does not ask whether the entry is live.
bool snippet_id_present(shell::App& app, std::string_view id) {
  auto& snippets = app.state<SnippetsState>();
  std::lock_guard lock(snippets.mutex);
  for (const auto& snippet : snippets.snippets)
    if (snippet.id == id) return true;
  return false;
}

}  // namespace tw
