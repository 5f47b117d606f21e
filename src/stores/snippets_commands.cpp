// The snippet commands and the command bodies the tray and the mark call.
#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "shell/clipboard.h"
#include "src/core/commands.h"
#include "src/core/download_names.h"
#include "src/core/sync_requests.h"
#include "src/core/tray_refresh.h"
#include "src/stores/snippets.h"
#include "src/stores/sync_deleted.h"
#include "src/util/paths.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Checks the arguments of the snippet commands, runs the store operations under the state's mutex
// and turns the records into page JSON. A command that changes the store asks for a sync once the
// lock is released, and `announced` wraps it at registration to tell the main page and the tray.
// Creating, copying and deleting have bodies that can be called without a command; those callers
// do not pass through `announced` and must send the news themselves. Clipboard writes go through a
// replaceable function with a lock of its own.
constexpr std::string_view kNotHere = "That snippet is not here any more.";
constexpr std::size_t kMaxExtensionChars = 12;

std::mutex clipboard_mutex;
// Empty means the desktop clipboard. Read or set it with `clipboard_mutex` held.
SnippetClipboard& clipboard_slot() {
  static SnippetClipboard current;
  return current;
}

std::expected<void, std::string> write_clipboard(std::string_view text) {
  // The function is copied under the lock and called outside it, so a slow clipboard does not
  // block `set_snippet_clipboard`, and one that calls it does not lock the mutex twice.
  SnippetClipboard clipboard;
  {
    std::lock_guard lock(clipboard_mutex);
    clipboard = clipboard_slot();
  }
  if (clipboard) return clipboard(text);
  return shell::clipboard::write_text(text);
}

SnippetsState& snippets_of(CommandCall& call) {
  return call.app.state<SnippetsState>();
}

Payload page_list(const std::vector<Snippet>& snippets) {
  Payload list = Payload::array();
  for (const auto& snippet : snippets) list.push_back(snippet_page_json(snippet));
  return list;
}

template <class T>
CommandResult answer(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return snippet_page_json(*result);
}

// Missing times become the present second. The conversion to ordered JSON is there because
// `snippet_from_json` takes that type.
std::expected<Snippet, std::string> read_restored(const Json& json) {
  return snippet_from_json(OrderedJson(json), whole_seconds(utc_now()));
}

// ---- command bodies ----

CommandResult snippets_all(CommandCall& call) {
  auto& state = snippets_of(call);
  std::lock_guard lock(state.mutex);
  return page_list(state.snippets);
}

CommandResult snippet_create(CommandCall& call) {
  std::optional<snippets::Edit> edit;
  // Without an `edit`, a snippet with the default fields is made; an `edit` that does not read is
  // an error, not a default.
  if (call.args.has("edit")) {
    auto read = read_snippet_edit(call.args.value("edit"));
    if (!read) return std::unexpected(read.error());
    edit = std::move(*read);
  }
  return answer(create_snippet(call.app, edit));
}

CommandResult snippet_edit(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_snippet_id(id); !valid) return std::unexpected(valid.error());
  auto edit = read_snippet_edit(call.args.value("edit"));
  if (!edit) return std::unexpected(edit.error());
  auto& state = snippets_of(call);
  std::expected<Snippet, std::string> edited;
  {
    std::lock_guard lock(state.mutex);
    edited = edit_snippet(state, id, *edit);
  }
  if (edited) sync_soon();
  return answer(edited);
}

CommandResult snippet_copy(CommandCall& call) {
  return answer(copy_snippet(call.app, call.args.text("id")));
}

CommandResult snippet_duplicate(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_snippet_id(id); !valid) return std::unexpected(valid.error());
  auto& state = snippets_of(call);
  std::expected<Snippet, std::string> duplicate;
  {
    std::lock_guard lock(state.mutex);
    auto index = find_snippet_index(state.snippets, id);
    if (!index) return std::unexpected(index.error());
    const Snippet& original = state.snippets[*index];
    // `add_snippet` may grow the vector and leave `original` dangling, so the edit takes copies of
    // its fields first. The pin, copy count and times are not taken over.
    snippets::Edit edit;
    // "Report" becomes "Report copy", and an untitled snippet stays untitled. A 498-character
    // title grows to 503 and is cut to 500 by the edit's limit, ending in " c".
    edit.title = original.title.empty() ? std::string() : fmt::format("{} copy", original.title);
    edit.code = original.code;
    edit.language = original.language;
    edit.language_is_manual = original.language_is_manual;
    edit.source = original.source;
    duplicate = add_snippet(state, edit);
  }
  if (duplicate) sync_soon();
  return answer(duplicate);
}

CommandResult snippet_delete(CommandCall& call) {
  return answer(delete_snippet(call.app, call.args.text("id")));
}

CommandResult snippet_restore(CommandCall& call) {
  auto record = read_restored(call.args.value("snippet"));
  if (!record) return std::unexpected(record.error());
  // The record arrives whole and does not go through `apply_snippet_edit`, so the id that will
  // name a file and the code size are tested here.
  if (!is_uuid_text(record->id) || record->code.size() > kMaxSnippetCodeBytes)
    return std::unexpected(std::string("That snippet cannot come back."));
  auto& state = snippets_of(call);
  std::expected<Snippet, std::string> restored;
  {
    std::lock_guard lock(state.mutex);
    // A snippet that is still in the store is not overwritten: the command succeeds, writes
    // nothing and answers with the record as it was sent.
    if (find_snippet_index(state.snippets, record->id)) {
      restored = *record;
    } else {
      Snippet snippet = std::move(*record);
      // The file name comes from the id, so a restored file is named in lower case whatever the
      // page sent. Lookups ignore case and still find it.
      snippet.id = ascii_lower(snippet.id);
      snippet.updated_at = whole_seconds(utc_now());
      if (auto saved = save_snippet_file(state.folder, snippet); !saved)
        return std::unexpected(saved.error());
      state.snippets.push_back(snippet);
      restored = std::move(snippet);
    }
  }
  sync_soon();
  return answer(restored);
}

// "report.sql" → ("report", "sql"); the extension keeps only ASCII letters and digits.
std::pair<std::string, std::string> split_file_name(std::string_view name) {
  // The last dot decides: "a.tar.gz" gives ("a.tar", "gz"), and ".sql" gives an empty stem with
  // "sql". No dot, or nothing usable after it as in "a.", gives "txt".
  const auto dot = name.rfind('.');
  if (dot == name.npos) return {std::string(name), "txt"};
  std::string extension;
  for (char c : name.substr(dot + 1)) {
    // The limit counts kept characters, not those passed over: "c++" gives "c".
    if (extension.size() == kMaxExtensionChars) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      extension.push_back(c);
  }
  if (extension.empty()) extension = "txt";
  return {std::string(name.substr(0, dot)), extension};
}

std::optional<fs::path> save_folder() {
  std::error_code error;
  if (auto downloads = downloads_dir(); downloads && fs::is_directory(*downloads, error))
    return downloads;
  if (auto home = home_dir(); home && fs::is_directory(*home, error)) return home;
  return std::nullopt;
}

CommandResult snippet_save_file(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_snippet_id(id); !valid) return std::unexpected(valid.error());
  auto code = snippet_code(call.app, id);
  if (!code) return std::unexpected(std::string(kNotHere));
  const auto [stem, extension] = split_file_name(call.args.text("name"));
  auto folder = save_folder();
  if (!folder) return std::unexpected(std::string("The Downloads folder could not be found."));
  auto written = create_download_file(*folder, stem, "", extension, *code);
  if (!written)
    return std::unexpected(
        fmt::format("It could not be saved in {} ({}).", folder->string(), written.error()));
  return written->string();
}

CommandResult snippet_discard_if_empty(CommandCall& call) {
  const auto id = call.args.text("id");
  // For this command a bad id is simply nothing to discard, not an error.
  if (!is_uuid_text(id)) return false;
  auto& state = snippets_of(call);
  bool removed = false;
  {
    std::lock_guard lock(state.mutex);
    auto index = find_snippet_index(state.snippets, id);
    // Test and removal share one lock, so no edit can put text into the snippet between them.
    if (index && snippet_is_empty(state.snippets[*index]))
      removed = remove_snippet_record(state, id).has_value();
  }
  sync_soon();
  if (removed) record_deleted_here("snippets", id);
  return removed;
}

}  // namespace

// ---- bodies called elsewhere ----

std::expected<Snippet, std::string> create_snippet(shell::App& app,
                                                   const std::optional<snippets::Edit>& edit) {
  auto& state = app.state<SnippetsState>();
  std::expected<Snippet, std::string> created;
  {
    std::lock_guard lock(state.mutex);
    created = add_snippet(state, edit.value_or(snippets::Edit{}));
  }
  if (created) sync_soon();
  return created;
}

std::expected<Snippet, std::string> copy_snippet(shell::App& app, std::string_view id) {
  if (auto valid = check_snippet_id(id); !valid) return std::unexpected(valid.error());
  auto code = snippet_code(app, id);
  if (!code) return std::unexpected(std::string(kNotHere));
  if (auto copied = write_clipboard(*code); !copied)
    return std::unexpected(fmt::format("The clipboard could not be written ({}).", copied.error()));
  auto& state = app.state<SnippetsState>();
  Snippet copy;
  {
    std::lock_guard lock(state.mutex);
    // The lock was free during the clipboard write, so the snippet may have changed or gone by
    // now. It is looked up again, and the count goes onto the fresh record.
    auto index = find_snippet_index(state.snippets, id);
    if (!index) return std::unexpected(index.error());
    copy = state.snippets[*index];
    // Only the count and the copy time change; `updatedAt` stays, because copying is not an edit.
    copy.copy_count += 1;
    copy.last_copied_at = whole_seconds(utc_now());
    if (auto saved = save_snippet_file(state.folder, copy); !saved)
      return std::unexpected(saved.error());
    state.snippets[*index] = copy;
  }
  sync_soon();
  return copy;
}

std::expected<Snippet, std::string> delete_snippet(shell::App& app, std::string_view id) {
  if (auto valid = check_snippet_id(id); !valid) return std::unexpected(valid.error());
  auto& state = app.state<SnippetsState>();
  std::expected<Snippet, std::string> removed;
  {
    std::lock_guard lock(state.mutex);
    removed = remove_snippet_record(state, id);
  }
  // The deletion is noted only after a full success and outside the state's lock, as noting it
  // rewrites another file under a lock of its own.
  if (removed) {
    sync_soon();
    record_deleted_here("snippets", id);
  }
  return removed;
}

void set_snippet_clipboard(SnippetClipboard clipboard) {
  std::lock_guard lock(clipboard_mutex);
  clipboard_slot() = std::move(clipboard);
}

namespace {

// Only the main page lists the snippets: a change made on another page (the notch's) is news to
// it. The tray lists them too.
CommandBody announced(CommandBody body) {
  // A failed command tells nobody. A success is announced even if nothing changed, as when
  // `snippet_discard_if_empty` answers false.
  return [body = std::move(body)](CommandCall& call) -> CommandResult {
    auto result = body(call);
    if (!result) return result;
    // The main page gets no event for its own call, as it has the answer.
    if (call.window != "main") call.app.emit_to("main", "snippets-changed", false);
    schedule_tray_refresh();
    return result;
  };
}

}  // namespace

void register_snippets_commands() {
  register_record_reader(records::kSnippetEdit,
                         [](const Json& json) -> std::expected<void, std::string> {
                           if (auto edit = read_snippet_edit(json); !edit)
                             return std::unexpected(edit.error());
                           return {};
                         });
  register_record_reader(records::kSnippet,
                         [](const Json& json) -> std::expected<void, std::string> {
                           if (auto record = read_restored(json); !record)
                             return std::unexpected(record.error());
                           return {};
                         });
  // `snippets_all` and `snippet_save_file` are registered bare because they change no snippet.
  register_command("snippets_all", snippets_all);
  register_command("snippet_create", announced(snippet_create));
  register_command("snippet_edit", announced(snippet_edit));
  register_command("snippet_copy", announced(snippet_copy));
  register_command("snippet_duplicate", announced(snippet_duplicate));
  register_command("snippet_delete", announced(snippet_delete));
  register_command("snippet_restore", announced(snippet_restore));
  register_command("snippet_save_file", snippet_save_file);
  register_command("snippet_discard_if_empty", announced(snippet_discard_if_empty));
}

}  // namespace tw
