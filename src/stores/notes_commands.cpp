// The note and folder commands, notes made by other modules, and the notes events.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include "shell/clipboard.h"
#include "shell/log.h"
#include "shell/opener.h"
#include "src/core/commands.h"
#include "src/core/sync_requests.h"
#include "src/core/tray_refresh.h"
#include "src/stores/notes.h"
#include "src/stores/sync_deleted.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Lock = std::unique_lock<std::mutex>;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("notes");
}

// ---- the desktop's clipboard and opener ----

std::expected<void, std::string> desktop_copy_text(std::string_view text) {
  // The text is passed on as it is; note_copy_text adds the wording shown to the user when this
  // fails.
  return shell::clipboard::write_text(text);
}

// A file path (an attachment) or a web or mail link.
std::expected<void, std::string> desktop_open(std::string_view target) {
  // Only an absolute path begins with a slash, so that one character tells an attachment path from
  // a web or mail address. Relative paths would be handed to open_url.
  if (target.starts_with('/')) return shell::open_path(fs::path(target));
  return shell::open_url(target);
}

std::expected<void, std::string> desktop_reveal(std::string_view path) {
  return shell::reveal_path(std::filesystem::path(path));
}

// Guards the object that desktop() returns, for both reading and replacing it.
std::mutex desktop_mutex;
// Guards explanation_player, which set_explanation_link_player may replace while a link is being
// opened.
std::mutex player_mutex;
ExplanationLinkPlayer explanation_player;
// Hands out a reference without locking, so the caller must hold desktop_mutex. The function-local
// static is built with the real desktop services on first use.
NotesDesktop& desktop() {
  static NotesDesktop current{desktop_copy_text, desktop_open, desktop_reveal};
  return current;
}
// Returns a copy made under the lock, so the caller can run a clipboard or opener call without
// holding desktop_mutex, and a replacement made meanwhile does not pull the functions away under
// it.
NotesDesktop current_desktop() {
  std::lock_guard lock(desktop_mutex);
  return desktop();
}

// ---- note changes ----

std::expected<NoteChange, std::string> read_change(const Json& json) {
  // Checked first because the lookups below need an object. Keys not looked up here are ignored
  // without an error.
  if (!json.is_object()) return std::unexpected(std::string("a change must be a JSON object"));
  NoteChange change;
  // A missing key and a null both leave `out` unset, which means "do not change this". A value of
  // another type fails and names the key, so the number 1 is not taken for true.
  auto flag = [&](const char* key, std::optional<bool>& out) -> std::expected<void, std::string> {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_boolean()) return std::unexpected(fmt::format("`{}`: expected a boolean", key));
    out = it->get<bool>();
    return {};
  };
  // Pairs each JSON key with the field it fills. The first key of the wrong type ends the whole
  // read, so a change is never half accepted.
  for (auto [key, out] :
       {std::pair{"archived", &change.archived}, std::pair{"trashed", &change.trashed},
        std::pair{"pinned", &change.pinned}})
    if (auto read = flag(key, *out); !read) return std::unexpected(read.error());
  // Unlike the other keys, null has a meaning here: take the note out of its folder. A missing key
  // leaves the folder alone.
  if (auto it = json.find("folder"); it != json.end()) {
    // Assigning an empty inner optional sets the outer one, so {"folder": null} gives "set, with
    // none". Assigning std::nullopt would clear the outer one and read as "no change".
    if (it->is_null())
      change.folder = std::optional<std::string>();
    else if (it->is_string())
      change.folder = it->get<std::string>();
    else
      return std::unexpected(std::string("`folder`: expected a string or null"));
  }
  // Only the type is checked here. A string that is not a known colour passes, and change_note
  // later ignores it.
  if (auto it = json.find("color"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("`color`: expected a string"));
    change.color = it->get<std::string>();
  }
  return change;
}

// Joins title and body without saying the title twice. Title "Milk" with body "Milk, 2 litres"
// copies the body alone; with body "2 litres" it copies "Milk", an empty line, then "2 litres".
// With one of the two blank, the other is copied alone.
std::string copy_text_of(const Note& note) {
  const auto title = trim_white_space(note.title);
  const auto body = trim_white_space(note.body);
  if (title.empty()) return std::string(body);
  if (body.size() >= title.size() && body.starts_with(title)) return std::string(body);
  if (body.empty()) return std::string(title);
  return fmt::format("{}\n\n{}", title, body);
}

// Decides whether note_discard_if_empty may delete the note for good. Colour, pin and folder do
// not count as content, but one attachment name is enough to keep the note, and a note in the
// Trash is not treated as empty.
bool is_empty_note(const Note& note) {
  std::string body = note.body;
  for (auto at = body.find("\xEF\xBF\xBC"); at != std::string::npos; at = body.find("\xEF\xBF\xBC"))
    body.erase(at, 3);
  return trim_white_space(note.title).empty() && trim_white_space(body).empty() &&
         note.attachment_names.empty() && !note.deleted_at;
}

// A std::set keeps the ids sorted, which std::set_difference in notes_empty_trash requires. The
// caller must hold the state's mutex.
std::set<std::string> note_ids(const NotesState& state) {
  std::set<std::string> ids;
  for (const auto& note : state.notes) ids.insert(note.id);
  return ids;
}

// ---- link opening ----

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Tries the kinds of link in turn: a saved explanation, an attachment of a note, then a web or
// mail address. What matches none of them is refused at the end, so no other scheme reaches the
// desktop opener.
CommandResult open_note_link(shell::App& app, std::string_view url) {
  constexpr std::string_view kFileGone = "That file is not in the note any more.";
  const auto trimmed = trim_white_space(url);
  constexpr std::string_view kExplanation = "tidewick://explanation/";
  // An explanation link whose id is not a UUID falls through the later tests and gets the general
  // refusal, not an error about explanations.
  if (starts_with_ignoring_case(trimmed, kExplanation)) {
    auto id = trimmed.substr(kExplanation.size());
    while (id.ends_with('/')) id.remove_suffix(1);
    // The length test admits only the 36-character form with hyphens. The id goes to the player as
    // written, without changing its case.
    if (id.size() == 36 && is_uuid_text(id)) {
      ExplanationLinkPlayer player;
      {
        // The player is copied out and called after the lock is released, so it may take its time,
        // or set another player, without a deadlock on player_mutex.
        std::lock_guard lock(player_mutex);
        player = explanation_player;
      }
      if (!player) return std::unexpected(std::string(kNotAvailableYet));
      if (auto played = player(app, std::string(id)); !played)
        return std::unexpected(played.error());
      return nullptr;
    }
  }
  constexpr std::string_view kFile = "tw-file:";
  // The form is "tw-file:", the note id, a slash, then the percent-encoded name. The prefix is
  // compared with its case, unlike the web schemes below.
  if (trimmed.starts_with(kFile)) {
    const auto rest = trimmed.substr(kFile.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected(std::string(kFileGone));
    const auto note_id = rest.substr(0, slash);
    if (!check_note_id(note_id)) return std::unexpected(std::string(kFileGone));
    // The name is decoded after the split at the first slash and before attachment_path judges it.
    // So "my%20plan.pdf" becomes "my plan.pdf", and an encoded slash, "%2F", shows up as a real
    // separator that attachment_path turns down.
    const std::string name = utf8_lossy(percent_decode(rest.substr(slash + 1)));
    std::optional<fs::path> path;
    {
      auto& state = app.state<NotesState>();
      std::lock_guard lock(state.mutex);
      // The path uses the stored spelling of the id: the folder on disk is named by it.
      if (const Note* note = find_note(state.notes, note_id))
        path = attachment_path(state.folder, note->id, name);
      // The error_code overload does not throw, so a file that cannot be examined is answered like
      // one that is gone. Folders and other non-files are dropped too.
      std::error_code error;
      if (path && !fs::is_regular_file(*path, error)) path.reset();
    }
    if (!path) return std::unexpected(std::string(kFileGone));
    // A program that came with a note is shown in its folder, never started.
    const auto desktop = current_desktop();
    // The state's lock is already released here, so a slow file manager or viewer does not hold up
    // other note commands.
    auto opened =
        is_runnable_file(*path) ? desktop.reveal(path->string()) : desktop.open(path->string());
    if (!opened) return std::unexpected(opened.error());
    return nullptr;
  }
  if (starts_with_ignoring_case(trimmed, "https://") ||
      starts_with_ignoring_case(trimmed, "http://") ||
      starts_with_ignoring_case(trimmed, "mailto:")) {
    // The address passed on is the trimmed one. It starts with a scheme and not a slash, so
    // desktop_open sends it to open_url.
    if (auto opened = current_desktop().open(trimmed); !opened)
      return std::unexpected(opened.error());
    return nullptr;
  }
  return std::unexpected(std::string("Only web and mail links open from a note."));
}

// ---- command bodies ----

NotesState& notes_of(CommandCall& call) {
  return call.app.state<NotesState>();
}

CommandResult notes_all(CommandCall& call) {
  auto& state = notes_of(call);
  std::vector<Folder> folders;
  Payload notes = Payload::array();
  {
    // Notes are turned into JSON and live folders copied under the lock; the sorting below works
    // on the copies.
    std::lock_guard lock(state.mutex);
    for (const auto& note : state.notes) notes.push_back(note_page_json(note));
    for (const auto& folder : state.folders)
      if (!folder.deleted_at) folders.push_back(folder);
  }
  // Each lower-cased name is computed once and used as the sort key. The pointers lead into
  // `folders`, which must not grow or be reordered while `keyed` is in use.
  std::vector<std::pair<std::string, const Folder*>> keyed;
  for (const auto& folder : folders) keyed.emplace_back(to_lower_full(folder.name), &folder);
  // Stable, so folders whose names differ only in case keep their file order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Payload folder_list = Payload::array();
  for (const auto& [key, folder] : keyed) folder_list.push_back(folder_page_json(*folder));
  Payload all = Payload::object();
  all["notes"] = std::move(notes);
  all["folders"] = std::move(folder_list);
  return all;
}

CommandResult note_content(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  auto& state = notes_of(call);
  // Held during the file read as well, because the mutex also covers file writes and the read must
  // not meet a half-finished one.
  std::lock_guard lock(state.mutex);
  auto html = read_note_html(state, id);
  // Null tells the page that no formatted form was read, as distinct from an empty string.
  return html ? Json(std::move(*html)) : Json(nullptr);
}

CommandResult note_create(CommandCall& call) {
  const auto folder = call.args.opt_text("folder");
  const auto title = call.args.opt_text("title");
  // add_note locks the state and asks for the sync, so neither is done here.
  auto note = add_note(call.app, folder, title);
  if (!note) return std::unexpected(note.error());
  return note_page_json(*note);
}

CommandResult note_save(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  const auto title = call.args.opt_text("title");
  const auto html = call.args.opt_text("html");
  const auto text = call.args.opt_text("text");
  // Stays unset when the argument is not an array, while an empty array gives a set but empty
  // list. update_note_content can therefore tell "not given" from "no attachments". Entries that
  // are not strings are skipped.
  std::optional<std::vector<std::string>> attachments;
  if (const auto& names = call.args.value("attachments"); names.is_array()) {
    attachments.emplace();
    for (const auto& name : names)
      if (name.is_string()) attachments->push_back(name.get<std::string>());
  }
  auto& state = notes_of(call);
  std::expected<Note, std::string> note;
  {
    std::lock_guard lock(state.mutex);
    note = update_note_content(state, id, title, html, text, std::move(attachments));
  }
  if (!note) return std::unexpected(note.error());
  sync_soon();
  return note_page_json(*note);
}

CommandResult note_change(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  // Read before the lock is taken, so a malformed change fails without touching the store.
  auto change = read_change(call.args.value("change"));
  if (!change) return std::unexpected(change.error());
  auto& state = notes_of(call);
  std::expected<Note, std::string> note;
  {
    std::lock_guard lock(state.mutex);
    note = change_note(state, id, *change);
  }
  if (!note) return std::unexpected(note.error());
  sync_soon();
  return note_page_json(*note);
}

CommandResult note_copy_text(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  auto& state = notes_of(call);
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    const Note* note = find_note(state.notes, id);
    // Returning here releases the lock through the guard's destructor.
    if (!note) return std::unexpected(std::string("That note is gone."));
    text = copy_text_of(*note);
  }
  if (auto copied = current_desktop().copy_text(text); !copied)
    return std::unexpected(fmt::format("Could not copy: {}", copied.error()));
  return nullptr;
}

CommandResult note_delete(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  auto& state = notes_of(call);
  NotesResult deleted;
  {
    std::lock_guard lock(state.mutex);
    deleted = delete_note_for_good(state, id);
  }
  if (!deleted) return std::unexpected(deleted.error());
  sync_soon();
  // Recorded only once the delete has succeeded; a failed delete has returned above.
  record_deleted_here("notes", id);
  return nullptr;
}

CommandResult note_discard_if_empty(CommandCall& call) {
  const auto id = call.args.text("id");
  // An invalid id is answered false and not with an error: there was nothing to discard.
  if (!check_note_id(id)) return false;
  auto& state = notes_of(call);
  bool discarded = false;
  {
    std::lock_guard lock(state.mutex);
    // The emptiness test and the delete share one lock, so text saved by another command cannot
    // slip in between and be lost. A delete that fails is answered false, like a note that was not
    // empty.
    const Note* note = find_note(state.notes, id);
    if (note && is_empty_note(*note)) discarded = delete_note_for_good(state, id).has_value();
  }
  sync_soon();
  if (discarded) record_deleted_here("notes", id);
  return discarded;
}

CommandResult note_duplicate(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  auto& state = notes_of(call);
  Note copy;
  {
    std::lock_guard lock(state.mutex);
    const Note* source = find_note(state.notes, id);
    if (!source) return std::unexpected(std::string("That note is not here any more."));
    const auto html = read_note_html(state, id);
    // The copy starts from a fresh record and takes over only folder, title, body, colour and
    // attachment names. Pin, archive, Trash and reminder are not carried over from the source.
    copy = new_note(source->folder_id);
    // An untitled note stays untitled in its copy; "Plan" becomes "Plan copy".
    copy.title = source->title.empty() ? std::string() : fmt::format("{} copy", source->title);
    copy.body = source->body;
    copy.color = source->color;
    copy.attachment_names = source->attachment_names;
    const auto dir = state.folder / copy.id;
    copy.has_rich_text = html.has_value();
    if (auto written = write_note_files(state.folder, copy, html, /*content_error_alone=*/true);
        !written) {
      // Removes whatever was written under the copy's own new id. The error code is ignored so
      // that the caller hears of the write failure and not of the clean-up.
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      return std::unexpected(written.error());
    }
    // The copy joins the list only after its files are written, so the list does not show a note
    // that failed to reach the disk.
    state.notes.push_back(copy);
  }
  sync_soon();
  return note_page_json(copy);
}

CommandResult notes_empty_trash(CommandCall& call) {
  auto& state = notes_of(call);
  std::size_t count = 0;
  std::vector<std::string> gone;
  {
    std::lock_guard lock(state.mutex);
    // The ids are taken before and after under one lock, so the difference holds exactly the notes
    // this command removed. With A, B and C before and B left after, `gone` is A and C; a note
    // whose delete failed stays out of it.
    const auto before = note_ids(state);
    count = empty_notes_trash(state);
    const auto after = note_ids(state);
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
  }
  sync_soon();
  record_deleted_here("notes", gone);
  return count;
}

CommandResult folder_create(CommandCall& call) {
  const auto name = call.args.text("name");
  auto& state = notes_of(call);
  std::expected<Folder, std::string> folder;
  {
    std::lock_guard lock(state.mutex);
    folder = create_folder(state, name);
  }
  if (!folder) return std::unexpected(folder.error());
  sync_soon();
  return folder_page_json(*folder);
}

CommandResult folder_rename(CommandCall& call) {
  const auto id = call.args.text("id");
  const auto name = call.args.text("name");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  auto& state = notes_of(call);
  Folder renamed;
  {
    std::lock_guard lock(state.mutex);
    if (trim_white_space(name).empty())
      return std::unexpected(std::string("A folder needs a name."));
    // Passing the folder's own id leaves it out of the comparison, so a folder can keep its
    // present name or change only its case without clashing with itself.
    const auto new_name = unique_folder_name(state.folders, name, id);
    auto it = std::find_if(state.folders.begin(), state.folders.end(), [&](const Folder& f) {
      return !f.deleted_at && equal_ignoring_ascii_case(f.id, id);
    });
    if (it == state.folders.end())
      return std::unexpected(std::string("That folder is not here any more."));
    // save_folders writes what is in memory, so the edit has to come first. This copy puts the old
    // record back if the write fails, keeping memory and file in step.
    const Folder before = *it;
    it->name = new_name;
    it->updated_at = utc_now();
    if (auto saved = save_folders(state); !saved) {
      *it = before;
      return std::unexpected(saved.error());
    }
    renamed = *it;
  }
  sync_soon();
  return folder_page_json(renamed);
}

// Works in two steps under one lock: the folder is marked deleted and saved, then its notes leave
// it one by one. If the first step fails nothing has changed; if the second fails, the folder
// stays deleted and the notes already moved stay moved.
CommandResult folder_delete(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_note_id(id); !valid) return std::unexpected(valid.error());
  auto& state = notes_of(call);
  std::optional<std::string> failure;
  {
    std::lock_guard lock(state.mutex);
    const UtcTime now = utc_now();
    auto it = std::find_if(state.folders.begin(), state.folders.end(), [&](const Folder& f) {
      return !f.deleted_at && equal_ignoring_ascii_case(f.id, id);
    });
    if (it == state.folders.end())
      return std::unexpected(std::string("That folder is not here any more."));
    const Folder before = *it;
    // The record is marked and not erased, so it stays in the folders file and counts as absent.
    // Both times use the same `now`.
    it->deleted_at = now;
    it->updated_at = now;
    if (auto saved = save_folders(state); !saved) {
      *it = before;
      return std::unexpected(saved.error());
    }
    // The ids are collected before any note changes, so the loop does not depend on folder
    // membership while it is altering it. The folder's stored id is used, not the spelling the
    // caller sent.
    const auto members = notes_in_folder(state.notes, before.id);
    std::vector<std::string> moved;
    // Only the folder key is set, with none inside, so change_note touches nothing else in the
    // note.
    const NoteChange leave{.folder = std::optional<std::string>()};
    for (const auto& note_id : members) {
      if (auto changed = change_note(state, note_id, leave); !changed) {
        // The failure is kept and reported after the lock is released. The command then returns an
        // error, which announced() passes on without events, so this path has to notify the pages
        // itself.
        failure = changed.error();
        log()->warn("notes: folder delete stopped after {} of {} notes left the folder: {}",
                    moved.size(), members.size(), fmt::join(moved, ", "));
        break;
      }
      moved.push_back(note_id);
    }
  }
  if (failure) {
    // The folder is gone and some notes moved: the page reloads to show which. A failed command
    // asks for no sync.
    notify_notes_changed(call.app, std::nullopt);
    return std::unexpected(*failure);
  }
  sync_soon();
  return nullptr;
}

CommandResult notes_folder(CommandCall& call) {
  return notes_folder_path(call.app);
}

CommandResult note_open_link(CommandCall& call) {
  return open_note_link(call.app, call.args.text("url"));
}

}  // namespace

std::expected<Note, std::string> change_note(NotesState& state, std::string_view id,
                                             const NoteChange& change) {
  auto index = find_note_index(state.notes, id);
  if (!index) return std::unexpected(index.error());
  // The edit is made on a copy and compared with this one; the list is untouched until the file is
  // written.
  const Note before = state.notes[*index];
  Note edited = before;
  const UtcTime now = utc_now();
  // Applied before archiving and trashing, which both unpin. A change that asks for pinned and
  // archived together therefore ends up unpinned.
  if (change.pinned) edited.is_pinned = *change.pinned;
  if (change.folder) {
    const Folder* folder =
        *change.folder ? find_live_folder(state.folders, **change.folder) : nullptr;
    // A folder that is unknown or deleted is not an error: the note ends up in no folder, just as
    // with an explicit none.
    edited.folder_id = folder ? *change.folder : std::nullopt;
  }
  if (change.color && is_note_color(*change.color)) edited.color = *change.color;
  if (change.archived) {
    if (*change.archived) {
      // An earlier time is kept, so archiving a note twice does not move its date and can count as
      // no change at all.
      if (!edited.archived_at) edited.archived_at = now;
      edited.is_pinned = false;
    } else {
      edited.archived_at.reset();
    }
  }
  if (change.trashed) {
    if (*change.trashed) {
      // As with archiving, the first time is kept. Trashing again must not restart the 30 days
      // after which the note is purged.
      if (!edited.deleted_at) edited.deleted_at = now;
      edited.is_pinned = false;
    } else {
      edited.deleted_at.reset();
    }
  }
  // Compared before the time and revision are touched, since those would make every edit look like
  // a change. A note at revision 4 stays at 4 here and goes to 5 below.
  if (notes_equal(edited, before)) return edited;
  edited.updated_at = now;
  edited.revision += 1;
  // The file comes first: if the write fails, the list still holds the old record and nothing
  // needs undoing.
  if (auto written = write_note_file(state.folder, edited); !written)
    return std::unexpected(written.error());
  state.notes[*index] = edited;
  return edited;
}

// ---- notes made elsewhere ----

std::expected<Note, std::string> add_note(shell::App& app, std::optional<std::string_view> folder,
                                          std::optional<std::string_view> title) {
  auto& state = app.state<NotesState>();
  std::expected<Note, std::string> note;
  {
    std::lock_guard lock(state.mutex);
    // A missing title becomes an empty one.
    note = create_note(state, folder, title.value_or(""));
  }
  // Only a note that was made asks for a sync. No event is sent from here; for note_create the
  // announced() wrapper does that.
  if (note) sync_soon();
  return note;
}

// Turns one line of plain text into one paragraph. A blank line gets a line break inside, because
// browsers collapse an empty paragraph to no height. Quotes stay as they are, since the text lands
// between tags and not in an attribute.
std::string escape_note_html(std::string_view line) {
  if (trim_white_space(line).empty()) return "<p><br></p>";
  std::string escaped;
  for (char c : line) {
    // Going character by character means an ampersand added by an escape is not escaped again.
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return fmt::format("<p>{}</p>", escaped);
}

std::expected<Note, std::string> save_text_as_note(shell::App& app, std::string_view title,
                                                   std::string_view text) {
  std::string html;
  // Each line becomes a paragraph. "a", an empty line and "b" give three; a line feed at the very
  // end adds none, because `start` then equals the size and the loop stops. Empty text gives empty
  // HTML.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    auto line = text.substr(start, last ? std::string_view::npos : end - start);
    // Drops the carriage return of a Windows line ending. A last line without a line feed keeps
    // its characters as they are.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    html += escape_note_html(line);
    if (last) break;
    start = end + 1;
  }
  auto& state = app.state<NotesState>();
  std::expected<Note, std::string> note;
  {
    std::lock_guard lock(state.mutex);
    // The plain text is stored as received; only the HTML form is split and escaped.
    note = create_note_with_content(state, title, html, text, {});
  }
  if (!note) return note;
  sync_soon();
  // Called after the lock is released, with no id, so the pages learn that the notes changed but
  // not which one.
  notify_notes_changed(app, std::nullopt);
  return note;
}

// ---- events ----

namespace {
Json id_or_null(std::optional<std::string_view> id) {
  return id ? Json(std::string(*id)) : Json(nullptr);
}
}  // namespace

void emit_notes_changed(shell::App& app, std::optional<std::string_view> note_id) {
  app.emit_to("main", "notes-changed", id_or_null(note_id));
}

void notify_notes_changed(shell::App& app, std::optional<std::string_view> note_id) {
  emit_notes_changed(app, note_id);
  app.emit_to("pill", "notes-changed", nullptr);
  schedule_tray_refresh();
}

// Sends the same event name as emit_notes_changed but always with an id; the pill and the tray are
// not told.
void emit_new_note_to_main(shell::App& app, std::string_view note_id) {
  app.emit_to("main", "notes-changed", std::string(note_id));
}

void emit_note_html(shell::App& app, std::string_view note_id) {
  app.emit_to("main", "note-html", ascii_upper(note_id));
}

void emit_note_links_changed(shell::App& app) {
  app.emit_to("main", "note-links-changed", nullptr);
}

void emit_notes_error(shell::App& app, std::string_view text) {
  app.emit_to("main", "notes-error", std::string(text));
}

bool is_runnable_file(const std::filesystem::path& path) {
  std::error_code error;
  // Follows symbolic links, so the permissions looked at are those of the target.
  const auto status = std::filesystem::status(path, error);
  if (error) return false;
  using std::filesystem::perms;
  if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
      perms::none)
    return true;
  const std::string name = path.filename().string();
  // Eight is the length of ".desktop", and the size test keeps the subtraction from wrapping round
  // on shorter names. Case is ignored, so "Game.DESKTOP" counts too.
  if (name.size() >= 8 &&
      equal_ignoring_ascii_case(std::string_view(name).substr(name.size() - 8), ".desktop"))
    return true;
  // The first four bytes decide, whatever the name says. A file shorter than that makes the read
  // fail and the answer false.
  std::ifstream file(path, std::ios::binary);
  char head[4] = {};
  return file.read(head, 4) && std::string_view(head, 4) ==
                                   "\x7f"
                                   "ELF";
}

void set_explanation_link_player(ExplanationLinkPlayer player) {
  // Links being opened keep the copy they have taken; the new player serves the next one. An empty
  // player brings back the "not available yet" answer.
  std::lock_guard lock(player_mutex);
  explanation_player = std::move(player);
}

void set_notes_desktop(NotesDesktop replacement) {
  std::lock_guard lock(desktop_mutex);
  // Replaces all three functions at once. Each must be set, because calling an empty std::function
  // throws std::bad_function_call.
  desktop() = std::move(replacement);
}

namespace {

// The page that made a change updates itself from the answer; the other pages that list the
// notes hear of it, and the tray, which lists recent notes.
CommandBody announced(CommandBody body) {
  return [body = std::move(body)](CommandCall& call) -> CommandResult {
    // Any answer that is not an error counts as a change, so note_discard_if_empty announces even
    // when it answers false. An error goes straight back with no event and no tray refresh.
    auto result = body(call);
    if (!result) return result;
    // A call from "main" tells only "pill", and the other way round; a call from some other window
    // tells both.
    for (std::string_view label : {"main", "pill"})
      if (label != call.window) call.app.emit_to(label, "notes-changed", nullptr);
    schedule_tray_refresh();
    return result;
  };
}

}  // namespace

void register_notes_commands() {
  // Checks a "Change" record with the same read_change that note_change uses, so the two accept
  // the same input. The parsed value is thrown away here and read again by the command.
  register_record_reader("Change", [](const Json& json) -> std::expected<void, std::string> {
    if (auto change = read_change(json); !change) return std::unexpected(change.error());
    return {};
  });
  // Commands that can alter the store are wrapped in announced(); those that only read, copy or
  // open are registered bare, so they cause no event. A new command that changes notes or folders
  // needs the wrapper, or the other pages keep showing old data.
  register_command("notes_all", notes_all);
  register_command("note_content", note_content);
  register_command("note_create", announced(note_create));
  register_command("note_save", announced(note_save));
  register_command("note_change", announced(note_change));
  register_command("note_copy_text", note_copy_text);
  register_command("note_delete", announced(note_delete));
  register_command("note_discard_if_empty", announced(note_discard_if_empty));
  register_command("note_duplicate", announced(note_duplicate));
  register_command("notes_empty_trash", announced(notes_empty_trash));
  register_command("folder_create", announced(folder_create));
  register_command("folder_rename", announced(folder_rename));
  register_command("folder_delete", announced(folder_delete));
  register_command("notes_folder", notes_folder);
  register_command("note_open_link", note_open_link);
}

}  // namespace tw
