// The user's notes and notes folders: the records, their files under the Notes folder, the
// app-wide `NotesState`, the note and folder commands, notes made by other modules, and the
// events that tell the pages about notes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/util/time.h"

namespace tw {

inline constexpr std::array<std::string_view, 7> kNoteColors = {"yellow", "green",  "blue", "pink",
                                                                "purple", "orange", "gray"};
inline constexpr std::string_view kDefaultNoteColor = "yellow";
inline constexpr std::size_t kMaxNoteHtmlBytes = 41'943'040;
inline constexpr std::size_t kMaxNoteTitleChars = 1000;
inline constexpr std::size_t kMaxFolderNameChars = 200;
inline constexpr std::int64_t kTrashKeepSeconds = 2'592'000;  // 30 days

struct Note {
  std::string id;
  std::string title;
  std::string body;  // U+FFFC stands where the formatted form embeds an object
  std::string color = std::string(kDefaultNoteColor);
  bool is_pinned = false;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<UtcTime> deleted_at;  // in the Trash
  std::int64_t revision = 1;
  std::optional<std::string> folder_id;
  std::optional<UtcTime> archived_at;
  std::optional<UtcTime> reminder_at;
  bool has_rich_text = false;  // `content.html` holds the formatted form
  std::vector<std::string> attachment_names;

  friend bool operator==(const Note&, const Note&) = default;
};

struct Folder {
  std::string id;
  std::string name;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<UtcTime> deleted_at;  // deleted folders stay listed and count as absent

  friend bool operator==(const Folder&, const Folder&) = default;
};

struct NotesState {
  std::mutex mutex;  // guards everything below, file writes included
  std::filesystem::path folder;
  std::vector<Note> notes;      // store order: load order, new notes appended
  std::vector<Folder> folders;  // file order, deleted ones included
  // folders.json was there but did not read: it is kept aside before the first rewrite.
  mutable bool folders_file_unread = false;
};

using NotesResult = std::expected<void, std::string>;

// Records and their JSON (keys in field order, optional keys left out when none).
bool is_note_color(std::string_view color);
nlohmann::ordered_json note_to_json(const Note& note);
nlohmann::ordered_json folder_to_json(const Folder& folder);
// Missing keys take their defaults (missing times: `now`); a missing id or a wrong type fails.
std::expected<Note, std::string> note_from_json(const nlohmann::ordered_json& json, UtcTime now);
std::expected<Folder, std::string> folder_from_json(const nlohmann::ordered_json& json,
                                                    UtcTime now);
// The compact forms sent to the pages.
nlohmann::ordered_json note_page_json(const Note& note);
nlohmann::ordered_json folder_page_json(const Folder& folder);
// Pretty JSON, two-space indent, no final line feed: the text of `note.json`.
std::string note_file_text(const Note& note);
std::string folders_file_text(std::span<const Folder> folders);

// "That is not a note." unless the id is a 36-character UUID.
NotesResult check_note_id(std::string_view id);
// The file of an attachment inside the note's `files` folder; none for a name that could
// reach outside it (empty, a separator, "." or "..", a leading dot).
std::optional<std::filesystem::path> attachment_path(const std::filesystem::path& notes_folder,
                                                     std::string_view note_id,
                                                     std::string_view name);

// Store operations: the caller holds `state.mutex`.
NotesResult write_note_file(const std::filesystem::path& notes_folder, const Note& note);
// The record and, given `html`, content.html with it, as one change. A failure of content.html
// is answered with the system's text alone when `content_error_alone` is set.
NotesResult write_note_files(const std::filesystem::path& notes_folder, const Note& note,
                             std::optional<std::string_view> html,
                             bool content_error_alone = false);
NotesResult save_folders(const NotesState& state);
Note new_note(std::optional<std::string> folder_id);
std::expected<Note, std::string> create_note(NotesState& state,
                                             std::optional<std::string_view> folder_id,
                                             std::string_view title);
std::expected<std::size_t, std::string> find_note_index(const std::vector<Note>& notes,
                                                        std::string_view id);
const Note* find_note(const std::vector<Note>& notes, std::string_view id);
const Folder* find_live_folder(const std::vector<Folder>& folders, std::string_view id);
std::vector<std::string> notes_in_folder(const std::vector<Note>& notes,
                                         std::string_view folder_id);
inline bool notes_equal(const Note& a, const Note& b) {
  return a == b;
}
std::optional<std::string> read_note_html(const NotesState& state, std::string_view id);
NotesResult delete_note_for_good(NotesState& state, std::string_view id);
// Stores a whole note received from elsewhere (the sync), its id lower-cased.
NotesResult save_note_record(NotesState& state, Note note, std::optional<std::string_view> html);
std::expected<Note, std::string> update_note_content(
    NotesState& state, std::string_view id, std::optional<std::string_view> title,
    std::optional<std::string_view> html, std::optional<std::string_view> text,
    std::optional<std::vector<std::string>> attachment_names);
std::expected<Note, std::string> create_note_with_content(
    NotesState& state, std::string_view title, std::string_view html, std::string_view text,
    std::vector<std::string> attachment_names);
std::string unique_folder_name(const std::vector<Folder>& folders, std::string_view wanted,
                               std::optional<std::string_view> leave_out_id);
std::expected<Folder, std::string> create_folder(NotesState& state, std::string_view wanted);
// What `note_change` changes: every key optional.
struct NoteChange {
  std::optional<bool> archived;
  std::optional<bool> trashed;
  std::optional<std::optional<std::string>> folder;  // set with none: leave the folder
  std::optional<std::string> color;
  std::optional<bool> pinned;
};
// Applies the change; a note it leaves as it was keeps its time and revision.
std::expected<Note, std::string> change_note(NotesState& state, std::string_view id,
                                             const NoteChange& change);
// Deletes every note in the Trash; the count of successes.
std::size_t empty_notes_trash(NotesState& state);

// Loads notes and folders, purges notes that have been in the Trash for more than 30 days and
// registers `NotesState` with the app.
NotesState& load_notes(shell::App& app, const std::filesystem::path& notes_folder);
NotesState& load_notes_at(shell::App& app, const std::filesystem::path& notes_folder, UtcTime now);

// The Notes folder as display text (locks the state itself).
std::string notes_folder_path(shell::App& app);

// Notes made elsewhere. These lock the state themselves and ask for a sync after a change.
std::expected<Note, std::string> add_note(shell::App& app, std::optional<std::string_view> folder,
                                          std::optional<std::string_view> title);
std::expected<Note, std::string> save_text_as_note(shell::App& app, std::string_view title,
                                                   std::string_view text);
std::string escape_note_html(std::string_view line);

// Events to the pages.
// "notes-changed" to `main` (the id or null) and to `pill` (null), then a tray rebuild.
void notify_notes_changed(shell::App& app, std::optional<std::string_view> note_id);
// Only the first of those: "notes-changed" to `main`.
void emit_notes_changed(shell::App& app, std::optional<std::string_view> note_id);
void emit_new_note_to_main(shell::App& app, std::string_view note_id);
// "note-html" to `main` with the id upper-cased: a note's formatted text arrived.
void emit_note_html(shell::App& app, std::string_view note_id);
// "note-links-changed" to `main`: the links of notes to saved explanations changed.
void emit_note_links_changed(shell::App& app);
// "notes-error" to `main`: a failure of background notes work for the notes page to show.
void emit_notes_error(shell::App& app, std::string_view text);

// The system services the note commands use; the default ones are the desktop's clipboard and
// opener (main thread), tests put their own in.
struct NotesDesktop {
  std::function<std::expected<void, std::string>(std::string_view text)> copy_text;
  // A web or mail address, or the path of a file.
  std::function<std::expected<void, std::string>(std::string_view target)> open;
  // Shows a file selected in the file manager.
  std::function<std::expected<void, std::string>(std::string_view path)> reveal;
};
void set_notes_desktop(NotesDesktop desktop);

// Plays the saved explanation a note's Play link names (the id as written). Without one the
// link is answered "not available yet".
using ExplanationLinkPlayer =
    std::function<std::expected<void, std::string>(shell::App& app, const std::string& id)>;
void set_explanation_link_player(ExplanationLinkPlayer player);

// An attachment the default program would run rather than show: an ELF binary, a file with a
// run bit, a ".desktop" launcher.
bool is_runnable_file(const std::filesystem::path& path);

// Registers every note and folder command body and the `Change` record reader.
void register_notes_commands();

}  // namespace tw
