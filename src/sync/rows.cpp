/*
 * Turns records into server rows and back by walking one field table per kind, and writes pulled
 * rows into the local stores. A pulled row passes through server_to_local_fields into the record
 * reader of its kind, is saved under the store's lock, and comes back as a row built from the kept
 * record. Both directions treat a missing key as null, so the value converters alone decide what
 * missing or unusable data becomes. Applying a row takes the lock itself, so it must not be called
 * with that store's mutex already held; the removals take none.
 */
#include "src/sync/rows.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "src/sync/note_text.h"
#include "src/util/text.h"
#include "src/util/time.h"
#include "src/util/uuid.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using K = FieldKind;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
// The last millisecond of the year 9999.
constexpr std::int64_t kLastTimeMs = 253'402'300'799'999;

// The text limits in these tables work only on the way to the server; to_local_value keeps a
// pulled text at its full length.
constexpr std::array<FieldSpec, 5> kFolderFields{{
    {"id", "id", K::Id},
    {"name", "name", K::Text, 200},
    {"created_at", "createdAt", K::Time},
    {"updated_at", "updatedAt", K::Time},
    {"deleted_at", "deletedAt", K::OptTime},
}};

// deleted_at is absent, so a pulled one is not carried into the local record, and snippet_to_row
// has to add the key itself.
constexpr std::array<FieldSpec, 11> kSnippetFields{{
    {"id", "id", K::Id},
    {"title", "title", K::Text, 500},
    {"language", "language", K::Text, 60},
    {"language_is_manual", "languageIsManual", K::Flag},
    {"code", "code", K::Text, 524288},
    {"source", "source", K::Text, 2000},
    {"is_pinned", "isPinned", K::Flag},
    {"last_copied_at", "lastCopiedAt", K::OptTime},
    {"copy_count", "copyCount", K::Int},
    {"created_at", "createdAt", K::Time},
    {"updated_at", "updatedAt", K::Time},
}};

// The table lets priority through as any 64-bit number; apply_row_locally narrows a pulled one to
// 0 to 3.
constexpr std::array<FieldSpec, 15> kReminderFields{{
    {"id", "id", K::Id},
    {"note_id", "noteID", K::RefId},
    {"title", "title", K::Text, 1000},
    {"notes", "notes", K::Text, 100000},
    {"due_at", "dueAt", K::OptTime},
    {"repeat_rule", "repeatRule", K::Rule},
    {"priority", "priority", K::Int},
    {"color", "color", K::OptText, 40},
    {"list", "list", K::OptText, 200},
    {"snoozed_until", "snoozedUntil", K::OptTime},
    {"completed_at", "completedAt", K::OptTime},
    {"last_completed_at", "lastCompletedAt", K::OptTime},
    {"created_at", "createdAt", K::Time},
    {"updated_at", "updatedAt", K::Time},
    {"deleted_at", "deletedAt", K::OptTime},
}};

// The formatted text is no field of this table: note_to_row adds the two keys about it, and
// apply_row_locally gets the text as an argument of its own.
constexpr std::array<FieldSpec, 12> kNoteFields{{
    {"id", "id", K::Id},
    {"title", "title", K::Text, 1000},
    {"body", "body", K::Text, 1000000},
    {"color", "color", K::Text, 40},
    {"is_pinned", "isPinned", K::Flag},
    {"attachment_names", "attachmentNames", K::TextList},
    {"reminder_at", "reminderAt", K::OptTime},
    {"archived_at", "archivedAt", K::OptTime},
    {"folder_id", "folderID", K::RefId},
    {"created_at", "createdAt", K::Time},
    {"updated_at", "updatedAt", K::Time},
    {"deleted_at", "deletedAt", K::OptTime},
}};

// Always gives a value, because a row must hold every key of its table. A key missing from the
// record arrives here as null and takes the same fallback as a value of the wrong type.
Json to_server_value(const Ordered& value, const FieldSpec& spec) {
  switch (spec.kind) {
    case K::Id:
      return value.is_string() ? Json(ascii_upper(value.get_ref<const std::string&>())) : Json("");
    // Unlike Id, which is only upper-cased, a reference must have the form of a UUID; otherwise
    // the row says that there is no link.
    case K::RefId: {
      auto id = parse_record_id(Json(value));
      return id ? Json(*id) : Json(nullptr);
    }
    case K::Text:
      return value.is_string()
                 ? Json(truncate_chars(value.get_ref<const std::string&>(), spec.limit))
                 : Json("");
    case K::OptText:
      return value.is_string()
                 ? Json(truncate_chars(value.get_ref<const std::string&>(), spec.limit))
                 : Json(nullptr);
    case K::Flag:
      return value.is_boolean() ? Json(value.get<bool>()) : Json(false);
    case K::Int:
      // The unsigned test comes first because nlohmann also counts unsigned numbers as integers,
      // and one above the signed maximum would turn negative when read as int64. Such a number
      // becomes 0 here, while json_time_ms saturates it.
      if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(kMaxI64)
                   ? Json(value.get<std::int64_t>())
                   : Json(0);
      if (value.is_number_integer()) return Json(value.get<std::int64_t>());
      return Json(0);
    case K::Time: {
      auto ms = parse_time_ms(Json(value));
      // An unreadable required time is sent as 0, which to_local_value takes for no time when the
      // row comes back.
      return Json(ms.value_or(0));
    }
    case K::OptTime: {
      auto ms = parse_time_ms(Json(value));
      return ms ? Json(*ms) : Json(nullptr);
    }
    case K::Rule:
      return Json(value);
    case K::TextList:
      return value.is_array() ? Json(value) : Json::array();
  }
  return nullptr;
}

// The local value, or none when the key is to be left out.
std::optional<Ordered> to_local_value(const Json& value, const FieldSpec& spec) {
  switch (spec.kind) {
    case K::Id:
    case K::RefId: {
      auto id = parse_record_id(value);
      // An id that is no UUID leaves the key out, so the record reader meets a missing id and not
      // a malformed one.
      if (!id) return std::nullopt;
      return Ordered(*id);
    }
    case K::Text:
      return value.is_string() ? Ordered(value.get<std::string>()) : Ordered("");
    case K::OptText:
      if (!value.is_string()) return std::nullopt;
      return Ordered(value.get<std::string>());
    case K::Flag:
      if (value.is_boolean()) return Ordered(value.get<bool>());
      // Flags may also arrive as numbers or number texts: 1 and "1" are true, 0 is false, and 0.4
      // is false because it is rounded to 0 first. Anything unreadable is false.
      return Ordered(json_time_ms(value).value_or(0) != 0);
    case K::Int:
      return Ordered(json_time_ms(value).value_or(0));
    case K::Time:
    case K::OptTime: {
      auto ms = json_time_ms(value);
      // Zero and negative times count as unset, so a moment at or before the start of 1970 does
      // not reach the local record.
      if (!ms || *ms <= 0) return std::nullopt;
      auto text = format_time_ms(*ms);
      if (!text) return std::nullopt;
      return Ordered(*text);
    }
    case K::Rule:
      if (value.is_null()) return std::nullopt;
      return Ordered(value);
    case K::TextList:
      return value.is_array() ? Ordered(value) : Ordered::array();
  }
  return std::nullopt;
}

// Rounds to int64 without leaving its range. The bounds are 2^63 and its negative, tested before
// the cast because casting a double outside the range is undefined. The largest int64 has no exact
// double, hence the >= against 2^63. For example, 2.5 gives 3, -2.5 gives -3, and 1e300 gives
// kMaxI64.
std::optional<std::int64_t> saturate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded >= 9.2233720368547758e18) return kMaxI64;
  if (rounded <= -9.2233720368547758e18) return kMinI64;
  return static_cast<std::int64_t>(rounded);
}

Json with_table(const Ordered& local, std::string_view kind) {
  return local_to_server_fields(local, field_table(kind));
}

bool id_listed(std::string_view id, std::span<const std::string> ids) {
  for (const auto& listed : ids)
    if (equal_ignoring_ascii_case(id, listed)) return true;
  return false;
}

// Passes a readable record on unchanged and puts the kind before the reader's error, so a failed
// pull tells which table the row came from.
template <class Record>
std::expected<Record, std::string> unreadable(std::string_view kind,
                                              std::expected<Record, std::string> read) {
  if (read) return read;
  return std::unexpected(fmt::format("unreadable {} row: {}", kind, read.error()));
}

}  // namespace

// The spans point at constants that live as long as the program, so callers may keep them.
std::span<const FieldSpec> field_table(std::string_view kind) {
  if (kind == "folders") return kFolderFields;
  if (kind == "notes") return kNoteFields;
  if (kind == "reminders") return kReminderFields;
  return kSnippetFields;
}

Json local_to_server_fields(const Ordered& local, std::span<const FieldSpec> table) {
  Json row = Json::object();
  // Shared null that a missing key points to, which lets the loop take found values by pointer
  // without copying them.
  static const Ordered kNull;
  for (const auto& spec : table) {
    const Ordered* value = &kNull;
    if (local.is_object())
      if (auto it = local.find(spec.local_key); it != local.end()) value = &*it;
    row[std::string(spec.server_key)] = to_server_value(*value, spec);
  }
  return row;
}

Ordered server_to_local_fields(const Json& row, std::span<const FieldSpec> table) {
  Ordered local = Ordered::object();
  static const Json kNull;
  for (const auto& spec : table) {
    const Json* value = &kNull;
    if (row.is_object())
      if (auto it = row.find(spec.server_key); it != row.end()) value = &*it;
    // Leaving the key out, instead of storing null, makes unusable server data look to the record
    // reader just like a field that was never sent.
    if (auto converted = to_local_value(*value, spec))
      local[std::string(spec.local_key)] = std::move(*converted);
  }
  return local;
}

Json folder_to_row(const Folder& folder) {
  return with_table(folder_to_json(folder), "folders");
}

// The key is built from the user and note ids alone, so it stays the same through every edit of a
// note. It therefore cannot tell which version the stored text belongs to; updated_at has to do
// that.
Json note_to_row(const Note& note, std::string_view user_id) {
  Json row = with_table(note_to_json(note), "notes");
  row["has_rich_text"] = false;
  row["content_r2_key"] = note.has_rich_text
                              ? Json(fmt::format("u/{}/notes/{}", user_id, note_html_uuid(note.id)))
                              : Json(nullptr);
  return row;
}

Json reminder_to_row(const Reminder& reminder) {
  return with_table(reminder_to_json(reminder), "reminders");
}

Json snippet_to_row(const Snippet& snippet) {
  Json row = with_table(snippet_to_json(snippet), "snippets");
  row["deleted_at"] = nullptr;
  return row;
}

std::optional<std::string> parse_record_id(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (!is_uuid_text(text)) return std::nullopt;
  return ascii_upper(text);
}

// Unsigned numbers are tested before integers for the same reason as in to_server_value, but too
// large ones stop at kMaxI64.
std::optional<std::int64_t> json_time_ms(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > std::uint64_t(kMaxI64) ? kMaxI64 : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return saturate(value.get<double>());
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    // from_chars refuses a leading plus sign, so it is taken off first. The number must then fill
    // the whole text: "1e3" gives 1000, while "12ms", an empty text and "1e999", which is out of
    // range for a double, give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
      return std::nullopt;
    return saturate(number);
  }
  return std::nullopt;
}

std::int64_t row_updated_ms(const Json& row) {
  if (!row.is_object()) return 0;
  auto it = row.find("updated_at");
  return it == row.end() ? 0 : json_time_ms(*it).value_or(0);
}

// The contents are blanked, but the row still has the same keys as note_to_row or snippet_to_row
// gives; a field added to those tables has to be added here too. The id goes in exactly as passed,
// so the caller chooses its case.
Json delete_row(std::string_view kind, const std::string& id, std::int64_t now) {
  Json row{{"id", id},          {"title", ""},       {"is_pinned", false},
           {"created_at", now}, {"updated_at", now}, {"deleted_at", now}};
  if (kind == "notes")
    row.update({{"body", ""},
                {"color", "yellow"},
                {"has_rich_text", false},
                {"content_r2_key", nullptr},
                {"attachment_names", Json::array()},
                {"reminder_at", nullptr},
                {"archived_at", nullptr},
                {"folder_id", nullptr}});
  else
    row.update({{"language", "plain"},
                {"language_is_manual", false},
                {"code", ""},
                {"source", ""},
                {"last_copied_at", nullptr},
                {"copy_count", 0}});
  return row;
}

std::optional<std::int64_t> parse_time_ms(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto time = parse_rfc3339(value.get_ref<const std::string&>());
  if (!time) return std::nullopt;
  // Integer division drops the rest: 1 second and 999,999,999 nanoseconds give 1999, not 2000.
  return time->seconds * 1000 + time->nanos / 1'000'000;
}

std::optional<std::string> format_time_ms(std::int64_t ms) {
  // Year 0000 begins 62,167,219,200 s before 1970.
  if (ms < -62'167'219'200'000 || ms > kLastTimeMs) return std::nullopt;
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  // C++ division rounds toward zero, so times before 1970 leave a negative rest that must be
  // borrowed from the seconds. For -1 ms, 0 s and -1 ms become -1 s and 999 ms, which reads
  // 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::string text = format_rfc3339(UtcTime{seconds, 0});
  // The seconds text ends in "Z", so the fraction goes in just before that last character.
  text.insert(text.size() - 1, fmt::format(".{:03}", millis));
  return text;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  return std::string(first_scalars(text, limit));
}

// Handles one kind per branch, with snippets as the fallback just as in field_table. Repairs such
// as a default name or a clamped number are made before saving, so the returned row can differ
// from the pulled one. `html` matters only for notes.
ApplyResult apply_row_locally(shell::App& app, std::string_view kind, std::string_view user_id,
                              const Json& row, std::optional<std::string_view> html) {
  Ordered local = server_to_local_fields(row, field_table(kind));
  const UtcTime now = whole_seconds(utc_now());

  if (kind == "folders") {
    auto folder = unreadable(kind, folder_from_json(local, now));
    if (!folder) return std::unexpected(folder.error());
    if (trim_white_space(folder->name).empty()) folder->name = "Folder";
    folder->id = ascii_lower(folder->id);
    auto& state = app.state<NotesState>();
    std::lock_guard lock(state.mutex);
    bool replaced = false;
    for (auto& held : state.folders) {
      // The pulled id was upper-cased by the conversion and then lowered, so only a comparison
      // without case finds a folder held in another case. Replacing it also takes over the
      // lower-case id.
      if (equal_ignoring_ascii_case(held.id, folder->id)) {
        held = *folder;
        replaced = true;
        break;
      }
    }
    if (!replaced) state.folders.push_back(*folder);
    if (auto saved = save_folders(state); !saved) return std::unexpected(saved.error());
    return folder_to_row(*folder);
  }

  if (kind == "notes") {
    auto note = unreadable(kind, note_from_json(local, now));
    if (!note) return std::unexpected(note.error());
    auto& state = app.state<NotesState>();
    std::lock_guard lock(state.mutex);
    // Copied now because the note is moved into the save, and the lookup after it still needs the
    // id.
    const std::string id = note->id;
    if (auto saved = save_note_record(state, std::move(*note), html); !saved)
      return std::unexpected(saved.error());
    const Note* stored = find_note(state.notes, id);
    if (!stored) return std::optional<Json>();
    return note_to_row(*stored, user_id);
  }

  if (kind == "reminders") {
    // Done on the JSON before the record is read, so the reader sees only 0 to 3: 7 becomes 3 and
    // -2 becomes 0.
    if (auto it = local.find("priority"); it != local.end() && it->is_number_integer())
      *it = std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 3);
    auto reminder = unreadable(kind, reminder_from_json(local, now));
    if (!reminder) return std::unexpected(reminder.error());
    reminder->id = ascii_lower(reminder->id);
    if (reminder->note_id) reminder->note_id = ascii_lower(*reminder->note_id);
    auto& state = app.state<RemindersState>();
    std::lock_guard lock(state.mutex);
    // The file is written before the list changes, so a failed save leaves the reminders in memory
    // as they were. Snippets below follow the same order.
    if (auto saved = save_reminder_file(state.folder, *reminder); !saved)
      return std::unexpected(saved.error());
    auto index = find_reminder_index(state.reminders, reminder->id);
    if (index)
      state.reminders[*index] = *reminder;
    else
      state.reminders.push_back(*reminder);
    return reminder_to_row(*reminder);
  }

  auto snippet = unreadable(kind, snippet_from_json(local, now));
  if (!snippet) return std::unexpected(snippet.error());
  if (trim_white_space(snippet->language).empty()) snippet->language = std::string(kPlainLanguage);
  // Counts bytes, whereas the table's limit counts characters: 300,000 two-byte characters are
  // 600,000 here. The test comes before the lock and the save, so a refused snippet changes
  // nothing.
  if (snippet->code.size() > kMaxSnippetCodeBytes)
    return std::unexpected(std::string("That snippet cannot be kept."));
  snippet->id = ascii_lower(snippet->id);
  auto& state = app.state<SnippetsState>();
  std::lock_guard lock(state.mutex);
  if (auto saved = save_snippet_file(state.folder, *snippet); !saved)
    return std::unexpected(saved.error());
  auto index = find_snippet_index(state.snippets, snippet->id);
  if (index)
    state.snippets[*index] = *snippet;
  else
    state.snippets.push_back(*snippet);
  return snippet_to_row(*snippet);
}

void remove_notes_and_folders(NotesState& state, std::span<const std::string> note_ids,
                              std::span<const std::string> folder_ids) {
  for (const auto& id : note_ids) (void)delete_note_for_good(state, id);
  // Without folders to remove, the folder list is not saved again.
  if (folder_ids.empty()) return;
  std::erase_if(state.folders,
                [&](const Folder& folder) { return id_listed(folder.id, folder_ids); });
  (void)save_folders(state);
}

void remove_reminders_and_unlink(RemindersState& state, std::span<const std::string> reminder_ids,
                                 std::span<const std::string> note_ids) {
  // A reminder leaves the list when drop_listed_reminder returns false. That call receives the
  // whole state while erase_if is walking its list, so it must not add or remove reminders itself.
  std::erase_if(state.reminders, [&](const Reminder& reminder) {
    return !drop_listed_reminder(state, reminder_ids, reminder);
  });
  // The ids are gathered first because edit_reminder_record also gets the whole state, and the
  // loop over the list should not be running while records are edited.
  std::vector<std::string> linked;
  for (const auto& reminder : state.reminders)
    if (reminder_note_listed(reminder, note_ids)) linked.push_back(reminder.id);
  reminders::Edit unlink;
  // The empty optional is assigned on purpose: it is the request to clear the link, and no other
  // field of the edit is set here.
  unlink.note_id = std::optional<std::string>();
  for (const auto& id : linked) (void)edit_reminder_record(state, id, unlink);
}

void remove_snippets(SnippetsState& state, std::span<const std::string> snippet_ids) {
  // Each id is handled on its own, so one failed removal does not stop the rest.
  for (const auto& id : snippet_ids) (void)remove_snippet_record(state, id);
}

}  // namespace tw::sync
