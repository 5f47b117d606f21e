// The note and folder store: records, their files and the operations on the locked state.
#include "src/stores/notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <system_error>

#include "shell/log.h"
#include "src/core/record_files.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/parallel.h"
#include "src/util/paths.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Notes live in memory and on disk side by side: each note has a folder named by its UUID, holding
// note.json and, for rich text, content.html, while all folders share one folders.json. Saving a
// note writes its files first and changes the list in memory only after that succeeds; deleting a
// note and creating a folder change the list first. Loading finishes interrupted writes, reads the
// notes, makes folder names agree with ids and purges old trash before the state is registered.
// Operations that receive the state take no lock, so the caller holds it for the whole call.
constexpr std::string_view kNotHere = "That note is not here any more.";

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("notes");
}

// Checks nothing itself: callers pass an id already known to be a UUID, since one such as ".."
// would name a place outside the note's own folder.
fs::path note_dir(const fs::path& notes_folder, std::string_view id) {
  return notes_folder / std::string(id);
}

template <class J>
J time_json(UtcTime time) {
  return J(format_rfc3339(time));
}

// With a JSON type that keeps insertion order, the order of these lines is the key order in the
// file. An unset optional field gets no key at all, which note_from_json reads back as unset.
template <class J>
J note_json(const Note& note) {
  J json = J::object();
  json["id"] = note.id;
  json["title"] = note.title;
  json["body"] = note.body;
  json["color"] = note.color;
  json["isPinned"] = note.is_pinned;
  json["createdAt"] = time_json<J>(note.created_at);
  json["updatedAt"] = time_json<J>(note.updated_at);
  if (note.deleted_at) json["deletedAt"] = time_json<J>(*note.deleted_at);
  json["revision"] = note.revision;
  if (note.folder_id) json["folderID"] = *note.folder_id;
  if (note.archived_at) json["archivedAt"] = time_json<J>(*note.archived_at);
  if (note.reminder_at) json["reminderAt"] = time_json<J>(*note.reminder_at);
  json["hasRichText"] = note.has_rich_text;
  json["attachmentNames"] = note.attachment_names;
  return json;
}

template <class J>
J folder_json(const Folder& folder) {
  J json = J::object();
  json["id"] = folder.id;
  json["name"] = folder.name;
  json["createdAt"] = time_json<J>(folder.created_at);
  json["updatedAt"] = time_json<J>(folder.updated_at);
  if (folder.deleted_at) json["deletedAt"] = time_json<J>(*folder.deleted_at);
  return json;
}

std::string system_text(const std::error_code& error) {
  return error.message();
}

// Removes a folder made by a write that then failed, so a failed command leaves no trace.
void remove_new_folder(const fs::path& dir) {
  // With an error code the removal does not throw on a file system error, and the caller still
  // reports the write error that led here.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

// ---- records ----

bool is_note_color(std::string_view color) {
  return std::find(kNoteColors.begin(), kNoteColors.end(), color) != kNoteColors.end();
}

nlohmann::ordered_json note_to_json(const Note& note) {
  return note_json<OrderedJson>(note);
}
nlohmann::ordered_json folder_to_json(const Folder& folder) {
  return folder_json<OrderedJson>(folder);
}

// A missing key takes the default; null counts as missing only for the optional fields.
std::expected<Note, std::string> note_from_json(const nlohmann::ordered_json& json, UtcTime now) {
  namespace rj = record_json;
  if (!json.is_object()) return std::unexpected(std::string("a note must be a JSON object"));
  // Only `id` is required: a record with nothing else loads with the default color, revision 1 and
  // both times set to `now`. Whether the id is a UUID is not checked here; load_one_note does
  // that.
  if (!json.contains("id")) return std::unexpected(std::string("missing field `id`"));
  Note note;
  // The reader carries the outcome across all the calls, so the one check at the end rejects the
  // whole note and a half-filled one is never returned.
  FieldReader read;
  read([&] { return rj::text(json, "id", ""); }, note.id);
  read([&] { return rj::text(json, "title", ""); }, note.title);
  read([&] { return rj::text(json, "body", ""); }, note.body);
  read([&] { return rj::text(json, "color", kDefaultNoteColor); }, note.color);
  read([&] { return rj::flag(json, "isPinned"); }, note.is_pinned);
  read([&] { return rj::time(json, "createdAt", now); }, note.created_at);
  read([&] { return rj::time(json, "updatedAt", now); }, note.updated_at);
  read([&] { return rj::opt_time(json, "deletedAt"); }, note.deleted_at);
  read([&] { return rj::int64(json, "revision", 1); }, note.revision);
  read([&] { return rj::opt_text(json, "folderID"); }, note.folder_id);
  read([&] { return rj::opt_time(json, "archivedAt"); }, note.archived_at);
  read([&] { return rj::opt_time(json, "reminderAt"); }, note.reminder_at);
  read([&] { return rj::flag(json, "hasRichText"); }, note.has_rich_text);
  read([&] { return rj::names(json, "attachmentNames"); }, note.attachment_names);
  if (!read.error().empty()) return std::unexpected(read.error());
  return note;
}

// Follows the rules of note_from_json: only `id` must be there, a missing name becomes empty, and
// missing times become `now`.
std::expected<Folder, std::string> folder_from_json(const nlohmann::ordered_json& json,
                                                    UtcTime now) {
  namespace rj = record_json;
  if (!json.is_object()) return std::unexpected(std::string("a folder must be a JSON object"));
  if (!json.contains("id")) return std::unexpected(std::string("missing field `id`"));
  Folder folder;
  FieldReader read;
  read([&] { return rj::text(json, "id", ""); }, folder.id);
  read([&] { return rj::text(json, "name", ""); }, folder.name);
  read([&] { return rj::time(json, "createdAt", now); }, folder.created_at);
  read([&] { return rj::time(json, "updatedAt", now); }, folder.updated_at);
  read([&] { return rj::opt_time(json, "deletedAt"); }, folder.deleted_at);
  if (!read.error().empty()) return std::unexpected(read.error());
  return folder;
}

std::string note_file_text(const Note& note) {
  return pretty_record_text(note_to_json(note));
}

// Folders marked as deleted are written too, with their `deletedAt`; leaving them out would lose
// the mark at the next load.
std::string folders_file_text(std::span<const Folder> folders) {
  OrderedJson list = OrderedJson::array();
  for (const auto& folder : folders) list.push_back(folder_to_json(folder));
  return pretty_record_text(list);
}

// Shares note_json with the file form, so a key added or renamed there changes both what is stored
// and what this returns.
nlohmann::ordered_json note_page_json(const Note& note) {
  return note_json<nlohmann::ordered_json>(note);
}
nlohmann::ordered_json folder_page_json(const Folder& folder) {
  return folder_json<nlohmann::ordered_json>(folder);
}

NotesResult check_note_id(std::string_view id) {
  if (!is_uuid_text(id)) return std::unexpected(std::string("That is not a note."));
  return {};
}

// The name must be one plain file name. "a.png" gives `files/a.png` inside the note's folder,
// while an empty name, "..", ".hidden" and "a/b" give none, so the result cannot leave that folder
// by its name.
std::optional<fs::path> attachment_path(const fs::path& notes_folder, std::string_view note_id,
                                        std::string_view name) {
  // The set of refused characters is built with its length, 3, because a view made from the
  // literal alone would stop at the NUL and leave it out.
  if (!is_uuid_text(note_id) || name.empty() || name.starts_with('.') ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::nullopt;
  return note_dir(notes_folder, note_id) / "files" / std::string(name);
}

// ---- store operations ----

NotesResult write_note_file(const fs::path& notes_folder, const Note& note) {
  // Without html only note.json is written; a content.html already in the folder is left as it is.
  return write_note_files(notes_folder, note, std::nullopt);
}

// Changes files only, so the caller updates the list in memory after a success. With
// `content_error_alone`, a failure of the content is returned in its own words; otherwise it is
// wrapped in the "could not be saved" sentence like a failure of the record.
NotesResult write_note_files(const fs::path& notes_folder, const Note& note,
                             std::optional<std::string_view> html, bool content_error_alone) {
  // Only a UUID may name a folder inside the Notes folder.
  if (auto valid = check_note_id(note.id); !valid) return valid;
  const auto dir = note_dir(notes_folder, note.id);
  std::error_code error;
  // A new note has no folder yet, and the writes below need one to put their files in.
  create_private_folders(dir, error);
  if (error) return std::unexpected(system_text(error));
  bool content_failed = false;
  auto written = html ? write_record_with_content(dir / "note.json", note_file_text(note),
                                                  dir / "content.html", *html, &content_failed)
                      : write_file_atomically(dir / "note.json", note_file_text(note));
  if (!written && content_failed && content_error_alone) return std::unexpected(written.error());
  if (!written)
    return std::unexpected(fmt::format("The note could not be saved ({}).", written.error()));
  return {};
}

NotesResult save_folders(const NotesState& state) {
  // This has to come before the write, which would otherwise replace the only copy of what could
  // not be read.
  if (state.folders_file_unread) {
    auto kept = keep_unreadable_file(state.folder / "folders.json");
    std::error_code ec;
    // When keeping the file failed but nothing is there any more, there is nothing to lose and the
    // save goes on. The link itself is looked at, so a link whose target is gone still counts as
    // there.
    if (!kept && fs::exists(fs::symlink_status(state.folder / "folders.json", ec)))
      return std::unexpected(fmt::format(
          "The folders could not be saved (the unreadable folders.json could not be kept: {}).",
          kept.error()));
    if (kept)
      log()->warn("notes: the unreadable folders.json was kept as {}", kept->filename().string());
    // Cleared only once the file is kept or gone: a failed attempt is tried again at the next
    // save, and later saves do not set aside a readable file.
    state.folders_file_unread = false;
  }
  if (auto written =
          write_file_atomically(state.folder / "folders.json", folders_file_text(state.folders));
      !written)
    return std::unexpected(fmt::format("The folders could not be saved ({}).", written.error()));
  return {};
}

// Builds the record in memory only and writes nothing. One clock reading serves both times, so a
// new note starts with equal creation and update times.
Note new_note(std::optional<std::string> folder_id) {
  const UtcTime now = utc_now();
  Note note;
  note.id = new_uuid_v4();
  note.created_at = now;
  note.updated_at = now;
  note.folder_id = std::move(folder_id);
  return note;
}

// A folder id that names no live folder is dropped, not refused, and the note is then made outside
// any folder. The note joins the list only once its file is written.
std::expected<Note, std::string> create_note(NotesState& state,
                                             std::optional<std::string_view> folder_id,
                                             std::string_view title) {
  std::optional<std::string> folder;
  if (folder_id && find_live_folder(state.folders, *folder_id)) folder = std::string(*folder_id);
  Note note = new_note(std::move(folder));
  note.title = std::string(trim_white_space(title));
  if (auto written = write_note_file(state.folder, note); !written) {
    // The id was made just above, so the folder removed here holds nothing but what this call
    // wrote.
    remove_new_folder(note_dir(state.folder, note.id));
    return std::unexpected(written.error());
  }
  state.notes.push_back(note);
  return note;
}

// Letter case is ignored because the same UUID may be written in either case. The index holds only
// until the list next gains or loses a note.
std::expected<std::size_t, std::string> find_note_index(const std::vector<Note>& notes,
                                                        std::string_view id) {
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (equal_ignoring_ascii_case(notes[i].id, id)) return i;
  return std::unexpected(std::string(kNotHere));
}

// The pointer leads into the vector itself, so it must not be kept across an operation that adds
// or erases notes.
const Note* find_note(const std::vector<Note>& notes, std::string_view id) {
  auto index = find_note_index(notes, id);
  return index ? &notes[*index] : nullptr;
}

// A folder marked as deleted counts as absent, which keeps create_note from filing a new note into
// it.
const Folder* find_live_folder(const std::vector<Folder>& folders, std::string_view id) {
  for (const auto& folder : folders)
    if (!folder.deleted_at && equal_ignoring_ascii_case(folder.id, id)) return &folder;
  return nullptr;
}

// Notes in the Trash and archived notes are included, since neither mark is looked at. The ids are
// copies, so the caller may change the list while going through them.
std::vector<std::string> notes_in_folder(const std::vector<Note>& notes,
                                         std::string_view folder_id) {
  std::vector<std::string> ids;
  for (const auto& note : notes)
    if (note.folder_id && equal_ignoring_ascii_case(*note.folder_id, folder_id))
      ids.push_back(note.id);
  return ids;
}

std::optional<std::string> read_note_html(const NotesState& state, std::string_view id) {
  const Note* note = find_note(state.notes, id);
  // The record decides, not the disk: a content.html that lies in the folder of a note without
  // rich text is not returned.
  if (!note || !note->has_rich_text || !is_uuid_text(note->id)) return std::nullopt;
  auto html = read_store_file(note_dir(state.folder, note->id) / "content.html", kMaxNoteHtmlBytes);
  if (!html) return std::nullopt;
  return std::move(*html);
}

// An error after the lookup means that files may remain, not that the note is still listed,
// because the record leaves the list before its folder is removed. A folder that is already gone
// counts as deleted.
NotesResult delete_note_for_good(NotesState& state, std::string_view id) {
  auto index = find_note_index(state.notes, id);
  if (!index) return std::unexpected(index.error());
  // Copied before the erase destroys the record. The stored spelling is used, not the caller's,
  // because it is the one that names the folder on a case-sensitive file system.
  const std::string stored_id = state.notes[*index].id;
  state.notes.erase(state.notes.begin() + static_cast<std::ptrdiff_t>(*index));
  // The folder removed is always one named by a UUID directly inside the Notes folder.
  if (!is_uuid_text(stored_id))
    return std::unexpected(
        std::string("The note could not be deleted (its id does not name a note folder)."));
  std::error_code error;
  fs::remove_all(note_dir(state.folder, stored_id), error);
  if (error)
    return std::unexpected(fmt::format("The note could not be deleted ({}).", system_text(error)));
  return {};
}

// Takes a whole note and replaces the one with the same id, or adds it if there is none. Revision
// and times are stored as given, unlike in update_note_content, which moves them on itself.
NotesResult save_note_record(NotesState& state, Note note, std::optional<std::string_view> html) {
  if (auto valid = check_note_id(note.id); !valid) return valid;
  note.id = ascii_lower(note.id);
  if (!is_note_color(note.color)) note.color = std::string(kDefaultNoteColor);
  const auto dir = note_dir(state.folder, note.id);
  auto existing = find_note_index(state.notes, note.id);
  std::error_code error;
  // A note kept under another letter case moves to the lower-case folder, attachments and all,
  // so one id never has two folders on a case-sensitive file system.
  if (existing && state.notes[*existing].id != note.id) {
    const auto old_dir = note_dir(state.folder, state.notes[*existing].id);
    std::error_code probe;
    // On a file system that ignores case both names find the same folder, so the move is skipped
    // and nothing is lost. The move has to precede the write below, which would create the
    // lower-case folder and so block it.
    if (fs::exists(old_dir, probe) && !fs::exists(dir, probe)) {
      fs::rename(old_dir, dir, error);
      if (error) return std::unexpected(system_text(error));
    }
  }
  // Html that is absent or over the size limit leaves a note without rich text, whatever flag it
  // arrived with; the rest of the note is still saved.
  const bool rich = html && html->size() <= kMaxNoteHtmlBytes;
  note.has_rich_text = rich;
  if (auto written = write_note_files(state.folder, note, rich ? html : std::nullopt); !written)
    return written;
  // The record no longer names it: a copy left by a crash here is never read.
  if (!rich) fs::remove(dir / "content.html", error);
  // Nothing since the lookup has added or erased notes, so the index found there still points to
  // the same one.
  if (existing)
    state.notes[*existing] = std::move(note);
  else
    state.notes.push_back(std::move(note));
  return {};
}

// An absent argument leaves its part of the note alone. Text and attachment names count only
// together with html: given without it they are ignored, and html given without text empties the
// body.
std::expected<Note, std::string> update_note_content(
    NotesState& state, std::string_view id, std::optional<std::string_view> title,
    std::optional<std::string_view> html, std::optional<std::string_view> text,
    std::optional<std::vector<std::string>> attachment_names) {
  auto index = find_note_index(state.notes, id);
  if (!index) return std::unexpected(index.error());
  const Note before = state.notes[*index];
  Note edited = before;
  if (title) edited.title = std::string(first_scalars(*title, kMaxNoteTitleChars));

  // content.html and note.json change together or not at all.
  std::optional<std::string_view> html_to_write;
  if (html) {
    // Both sizes are checked before any file is touched, so a note that is too big leaves the
    // stored one as it was.
    if (html->size() > kMaxNoteHtmlBytes || (text && text->size() > kMaxNoteHtmlBytes))
      return std::unexpected(std::string("This note is too big to save (pictures over 40 MB)."));
    if (auto valid = check_note_id(before.id); !valid) return std::unexpected(valid.error());
    auto current =
        read_store_file(note_dir(state.folder, before.id) / "content.html", kMaxNoteHtmlBytes);
    // Html equal to the file on disk needs no new write. The flag has to be set as well: if the
    // record does not name the file, an equal one left there must still be written along with a
    // record that does.
    if (!(current && *current == *html && before.has_rich_text)) {
      html_to_write = html;
      edited.has_rich_text = true;
    }
    edited.body = text ? std::string(*text) : std::string();
    if (attachment_names) edited.attachment_names = std::move(*attachment_names);
  }

  // Making a word bold sends new html with the same text: the files are written, but revision and
  // update time stay. Changing the word itself goes on below and takes, say, revision 3 to 4. When
  // nothing at all changed, nothing is written.
  if (notes_equal(edited, before)) {
    // Only the formatting changed: the record stays as it is.
    if (html_to_write) {
      if (auto written = write_note_files(state.folder, edited, html_to_write); !written)
        return std::unexpected(written.error());
    }
    return edited;
  }
  // Time and revision are set before the write so that disk and memory hold the same values. If
  // the write fails, the list still has the earlier record.
  edited.updated_at = utc_now();
  edited.revision += 1;
  if (auto written = write_note_files(state.folder, edited, html_to_write); !written)
    return std::unexpected(written.error());
  state.notes[*index] = edited;
  return edited;
}

std::expected<Note, std::string> create_note_with_content(
    NotesState& state, std::string_view title, std::string_view html, std::string_view text,
    std::vector<std::string> attachment_names) {
  auto note = create_note(state, std::nullopt, title);
  if (!note) return note;
  // The title was already trimmed and stored by create_note, so none is passed here. `note` is a
  // copy of the listed record, so its id stays valid while the list entry is replaced.
  return update_note_content(state, note->id, std::nullopt, html, text,
                             std::move(attachment_names));
}

// Names are compared without regard to letter case. With "Work" and "work 2" taken, a wanted "
// Work " is trimmed to "Work", finds 2 taken as well and becomes "Work 3". The name of a deleted
// folder is free again, and `leave_out_id` lets a folder keep its own name when it is renamed.
std::string unique_folder_name(const std::vector<Folder>& folders, std::string_view wanted,
                               std::optional<std::string_view> leave_out_id) {
  const auto trimmed = trim_white_space(wanted);
  const std::string base = trimmed.empty()
                               ? std::string("New Folder")
                               : std::string(first_scalars(trimmed, kMaxFolderNameChars));
  std::set<std::string> taken;
  for (const auto& folder : folders) {
    if (folder.deleted_at) continue;
    if (leave_out_id && equal_ignoring_ascii_case(folder.id, *leave_out_id)) continue;
    taken.insert(to_lower_full(folder.name));
  }
  if (!taken.contains(to_lower_full(base))) return base;
  // Counting starts at 2 because the plain name stands for the first. The loop ends because only
  // finitely many names are taken.
  for (std::uint64_t number = 2;; ++number) {
    auto candidate = fmt::format("{} {}", base, number);
    if (!taken.contains(to_lower_full(candidate))) return candidate;
  }
}

std::expected<Folder, std::string> create_folder(NotesState& state, std::string_view wanted) {
  const UtcTime now = utc_now();
  Folder folder{new_uuid_v4(), unique_folder_name(state.folders, wanted, std::nullopt), now, now,
                std::nullopt};
  // The folder has to be in the list before the save, since save_folders writes the whole list
  // from the state.
  state.folders.push_back(folder);
  if (auto saved = save_folders(state); !saved) {
    // A folder that is not on disk must not appear in lists or reach the sync.
    state.folders.pop_back();
    return std::unexpected(saved.error());
  }
  return folder;
}

// Returns how many notes were deleted without an error. One whose files could not be removed is
// not counted, though it has left the list too.
std::size_t empty_notes_trash(NotesState& state) {
  // The ids are gathered first because each deletion erases from the very vector this loop walks.
  std::vector<std::string> trashed;
  for (const auto& note : state.notes)
    if (note.deleted_at) trashed.push_back(note.id);
  std::size_t deleted = 0;
  for (const auto& id : trashed)
    if (delete_note_for_good(state, id)) ++deleted;
  return deleted;
}

// ---- loading ----

namespace {

std::optional<Note> load_one_note(const fs::path& notes_folder, const std::string& entry,
                                  UtcTime now) {
  const auto path = notes_folder / entry / "note.json";
  // The text may be as long as the HTML, and JSON escapes a byte in at most six.
  auto text = read_store_file(path, 6 * std::uint64_t{kMaxNoteHtmlBytes} + (1 << 20));
  // A folder whose note.json cannot be read is passed over without a warning; only text that was
  // read but is no valid note is logged.
  if (!text) return std::nullopt;
  auto skip = [&](std::string_view reason) {
    log()->warn("notes: skipping unreadable {}: {}", path.string(), reason);
    return std::nullopt;
  };
  auto json = parse_json_strict(*text);
  if (!json) return skip(json.error());
  auto note = note_from_json(*json, whole_seconds(now));
  if (!note) return skip(note.error());
  // The record's id names the folder every later write and delete uses: one that is not a UUID
  // (a path such as "..") never names one.
  if (!is_uuid_text(note->id)) return skip(fmt::format("its id \"{}\" is not a UUID", note->id));
  // On a case-sensitive file system the folder's own spelling is what finds the files again.
  if (equal_ignoring_ascii_case(note->id, entry)) note->id = entry;
  if (!is_note_color(note->color)) note->color = std::string(kDefaultNoteColor);
  std::error_code error;
  // A record that names html which is not there loads as a note without rich text. Only the copy
  // in memory is corrected; note.json is not rewritten here. A failed check counts as not there.
  note->has_rich_text =
      note->has_rich_text && fs::exists(notes_folder / entry / "content.html", error);
  return std::move(*note);
}

// The flag can be set while the list is not empty: of three folders with a damaged second one, two
// are loaded and `unread` is true.
struct LoadedFolders {
  std::vector<Folder> folders;
  bool unread = false;  // there, but not a readable list
};

LoadedFolders load_folders(const fs::path& notes_folder, UtcTime now) {
  const fs::path path = notes_folder / "folders.json";
  auto unread = [&](const std::string& reason) {
    log()->warn("notes: folders.json does not read ({}); it is kept aside before the next write",
                reason);
    return LoadedFolders{{}, true};
  };
  auto text = read_store_file(path);
  if (!text) {
    std::error_code ec;
    // No file at all is the normal state before the first folder is saved: the list is empty and
    // nothing has to be kept aside. A link whose target is gone does count as a file that does not
    // read.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    return unread(text.error());
  }
  // Each folder is read on its own: one that does not read costs only itself, and the file is
  // still kept aside before the next write so that it is not lost with the rewrite.
  auto elements = parse_json_elements(*text);
  if (!elements) return unread(elements.error());
  LoadedFolders loaded;
  for (const auto& item : *elements) {
    // An element that is not valid JSON brings its own error, which is passed on here so that both
    // kinds of failure take the same path below.
    auto folder = item ? folder_from_json(*item, whole_seconds(now))
                       : std::expected<Folder, std::string>(std::unexpect, item.error());
    if (!folder) {
      log()->warn(
          "notes: a folder in folders.json is skipped ({}); the file is kept aside "
          "before the next write",
          folder.error());
      loaded.unread = true;
      continue;
    }
    loaded.folders.push_back(std::move(*folder));
  }
  return loaded;
}

}  // namespace

// Reads the clock once, so that the default times and the Trash cutoff of one load rest on the
// same instant.
NotesState& load_notes(shell::App& app, const fs::path& notes_folder) {
  return load_notes_at(app, notes_folder, utc_now());
}

// The order matters: interrupted writes are settled before anything is read, and folders take
// their ids before the purge, which finds files by id. The state is registered last, so no command
// can reach a half-loaded one through the app.
NotesState& load_notes_at(shell::App& app, const fs::path& notes_folder, UtcTime now) {
  auto state = std::make_shared<NotesState>();
  state->folder = notes_folder;
  std::error_code ignored;
  create_private_folders(notes_folder, ignored);

  // No other writer runs yet: what a killed save left half done is finished or undone.
  finish_interrupted_writes(notes_folder, "folders.json");
  auto entries = sorted_entry_names(notes_folder);
  // This drops folders.json and everything else that cannot be a note folder. It has to happen
  // before the read, as the results are matched to these names by position.
  std::erase_if(entries, [](const std::string& entry) { return !is_uuid_text(entry); });
  auto loaded =
      read_all_in_order(std::span<const std::string>(entries), [&](const std::string& entry) {
        // Done for each note just before its own read, so the record and its html are seen in a
        // settled state.
        finish_interrupted_writes(notes_folder / entry, "note.json");
        return load_one_note(notes_folder, entry, now);
      });
  // Folders whose note did not load are included, so a rename below cannot land on one of them.
  std::set<std::string> taken;  // the ids that name a folder, lower-cased
  for (const auto& entry : entries) taken.insert(ascii_lower(entry));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& note = loaded[i];
    if (!note) continue;
    // A difference in letter case alone was already settled by load_one_note, so the two are
    // different UUIDs here. If folder A holds a note with id B, A is renamed to B when no folder B
    // exists, and skipped otherwise.
    if (note->id != entries[i]) {
      // The id inside is the note's: its folder is renamed to it, so that every later write, read
      // and delete finds the note's files where its id says. One whose id another folder already
      // holds is left where it is and not loaded.
      const auto path = notes_folder / entries[i] / "note.json";
      const std::string wanted = ascii_lower(note->id);
      if (taken.contains(wanted)) {
        log()->warn("notes: skipping unreadable {}: another note folder is named by its id {}",
                    path.string(), note->id);
        continue;
      }
      std::error_code error;
      // The new name is spelled exactly like the id in the record, not in lower case, because
      // later paths are built from that spelling.
      fs::rename(notes_folder / entries[i], notes_folder / note->id, error);
      if (error) {
        log()->warn("notes: skipping unreadable {}: its folder could not take its id {} ({})",
                    path.string(), note->id, error.message());
        continue;
      }
      log()->warn("notes: the note {} was in the folder {}; the folder now bears its id", note->id,
                  entries[i]);
      // Recorded so that a second folder holding the same id is skipped; of several, the first in
      // sorted order that can be renamed gets the id.
      taken.insert(wanted);
    }
    state->notes.push_back(std::move(*note));
  }
  auto folders = load_folders(notes_folder, now);
  state->folders = std::move(folders.folders);
  state->folders_file_unread = folders.unread;

  // A note deleted exactly at the cutoff is kept; it has to be older. Only notes are purged:
  // folders marked as deleted stay in the list.
  const UtcTime cutoff = add_seconds(now, -kTrashKeepSeconds);
  std::vector<std::string> expired;
  for (const auto& note : state->notes)
    if (note.deleted_at && *note.deleted_at < cutoff) expired.push_back(note.id);
  std::size_t purged = 0;
  for (const auto& id : expired)
    if (delete_note_for_good(*state, id)) ++purged;

  const auto live_folders = std::count_if(state->folders.begin(), state->folders.end(),
                                          [](const Folder& f) { return !f.deleted_at; });
  // Counted after the purge. The number of notes includes those still in the Trash, while folders
  // marked as deleted are left out.
  log()->info("notes: {} notes, {} folders{}", state->notes.size(), live_folders,
              purged > 0 ? fmt::format(", {} old ones left the Trash", purged) : std::string());
  return app.manage<NotesState>(std::move(state));
}

// Takes the lock itself, unlike the operations above, and returns a copy, so the caller needs no
// lock to use the result.
std::string notes_folder_path(shell::App& app) {
  auto& state = app.state<NotesState>();
  std::lock_guard lock(state.mutex);
  return state.folder.string();
}

}  // namespace tw
