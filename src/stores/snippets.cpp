// The snippet store: the record, its file and the operations on the locked state.
#include "src/stores/snippets.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>
#include <system_error>

#include "shell/log.h"
#include "src/core/record_files.h"
#include "src/stores/notes.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/parallel.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Keeps snippets in memory and in one JSON file each, and turns records and page edits into
// checked values. Loading reads the folder, passes over what does not read and registers the
// filled state. After that the commands lock the state's mutex and call the operations here, which
// leave locking to them; `snippet_code` locks for itself. Adding and editing work on a separate
// record, write its file and only then touch the list, so a failed write leaves the list as it
// was. Removing goes the other way round, list first and file second.
constexpr std::string_view kNotHere = "That snippet is not here any more.";

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("snippets");
}

// Writes the key names that `snippet_from_json` reads back, so a key renamed here must be renamed
// there too. The pin is `isPinned` in a record but `pinned` in an edit.
template <class J>
J snippet_json(const Snippet& snippet) {
  J json = J::object();
  json["id"] = snippet.id;
  json["title"] = snippet.title;
  json["language"] = snippet.language;
  json["languageIsManual"] = snippet.language_is_manual;
  json["code"] = snippet.code;
  json["source"] = snippet.source;
  json["isPinned"] = snippet.is_pinned;
  json["createdAt"] = format_rfc3339(snippet.created_at);
  json["updatedAt"] = format_rfc3339(snippet.updated_at);
  if (snippet.last_copied_at) json["lastCopiedAt"] = format_rfc3339(*snippet.last_copied_at);
  json["copyCount"] = snippet.copy_count;
  return json;
}

// ASCII letters and digits only, 1 to 30 bytes: "plain" and "sql" pass, "c++" and an empty text do
// not. The spelled-out ranges keep the answer independent of the locale.
bool is_language_id(std::string_view language) {
  return !language.empty() && language.size() <= kMaxSnippetLanguageBytes &&
         std::all_of(language.begin(), language.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// A record read for the store. It keeps the id written inside it, whatever the file's name, and
// later saves go to the file named by that id: so the id must be a UUID, or no path is made of it.
std::optional<Snippet> load_one(const fs::path& path, UtcTime now) {
  auto text = read_store_file(path);
  // A failed read is turned into the same type as a failed parse, so the one test below covers a
  // file that cannot be read, JSON that does not parse and an id that is no UUID.
  auto snippet = text ? deserialize_snippet(*text, now)
                      : std::expected<Snippet, std::string>(std::unexpected(text.error()));
  if (!snippet || !is_uuid_text(snippet->id)) {
    log()->warn("snippets: skipping unreadable {}", path.string());
    return std::nullopt;
  }
  return std::move(*snippet);
}

}  // namespace

// ---- records ----

nlohmann::ordered_json snippet_to_json(const Snippet& snippet) {
  return snippet_json<OrderedJson>(snippet);
}

nlohmann::ordered_json snippet_page_json(const Snippet& snippet) {
  return snippet_json<nlohmann::ordered_json>(snippet);
}

std::string snippet_file_text(const Snippet& snippet) {
  return pretty_record_text(snippet_to_json(snippet));
}

// Does not test whether the id is a UUID or the code is within its size limit. Callers do that
// where they need it: `load_one` for the id, `snippet_restore` for both.
std::expected<Snippet, std::string> snippet_from_json(const nlohmann::ordered_json& json,
                                                      UtcTime now) {
  namespace read = record_json;
  if (!json.is_object()) return std::unexpected(std::string("a snippet must be a JSON object"));
  if (!json.contains("id")) return std::unexpected(std::string("missing field `id`"));
  Snippet snippet;
  FieldReader take;
  take([&] { return read::text(json, "id", ""); }, snippet.id);
  take([&] { return read::text(json, "title", ""); }, snippet.title);
  take([&] { return read::text(json, "language", kPlainLanguage); }, snippet.language);
  take([&] { return read::flag(json, "languageIsManual"); }, snippet.language_is_manual);
  take([&] { return read::text(json, "code", ""); }, snippet.code);
  take([&] { return read::text(json, "source", ""); }, snippet.source);
  take([&] { return read::flag(json, "isPinned"); }, snippet.is_pinned);
  take([&] { return read::time(json, "createdAt", now); }, snippet.created_at);
  take([&] { return read::time(json, "updatedAt", now); }, snippet.updated_at);
  take([&] { return read::lenient_time(json, "lastCopiedAt"); }, snippet.last_copied_at);
  take([&] { return read::uint64(json, "copyCount", 0); }, snippet.copy_count);
  // Errors of all the reads above gather in `take`, so this one test must stay after the last of
  // them.
  if (!take.error().empty()) return std::unexpected(take.error());
  return snippet;
}

std::expected<Snippet, std::string> deserialize_snippet(std::string_view text, UtcTime now) {
  auto json = parse_json_strict(text);
  if (!json) return std::unexpected(json.error());
  return snippet_from_json(*json, now);
}

// A page's edit is partial: {"title": null, "code": "x"} sets only `code`, and an unknown key is
// ignored. No limit is applied here; `apply_snippet_edit` does that.
std::expected<snippets::Edit, std::string> read_snippet_edit(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(std::string("an edit must be a JSON object"));
  snippets::Edit edit;
  auto text = [&](const char* key, std::optional<std::string>& out) -> SnippetsResult {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_string()) return std::unexpected(fmt::format("`{}`: expected a string", key));
    out = it->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, std::optional<bool>& out) -> SnippetsResult {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    if (!it->is_boolean()) return std::unexpected(fmt::format("`{}`: expected true or false", key));
    out = it->get<bool>();
    return {};
  };
  // The list in braces runs all six reads, in this order, before the loop looks at the first
  // result. If both `title` and `pinned` have the wrong type, the error returned is the one of
  // `title`.
  for (auto read :
       {text("title", edit.title), text("code", edit.code), text("language", edit.language),
        flag("languageIsManual", edit.language_is_manual), text("source", edit.source),
        flag("pinned", edit.pinned)})
    if (!read) return std::unexpected(read.error());
  return edit;
}

SnippetsResult check_snippet_id(std::string_view id) {
  if (!is_uuid_text(id)) return std::unexpected(std::string("That is not a snippet."));
  return {};
}

bool snippet_is_empty(const Snippet& snippet) {
  return trim_white_space(snippet.title).empty() && trim_white_space(snippet.code).empty();
}

// ---- store operations ----

SnippetsResult save_snippet_file(const fs::path& folder, const Snippet& snippet) {
  if (auto valid = check_snippet_id(snippet.id); !valid) return valid;
  std::error_code error;
  create_private_folders(folder, error);
  if (error) return std::unexpected(error.message());
  if (auto written =
          write_file_atomically(record_file_path(folder, snippet.id), snippet_file_text(snippet));
      !written)
    return std::unexpected(fmt::format("The snippet could not be saved ({}).", written.error()));
  return {};
}

// Searches from the front, so if two loaded files carry the same id, the earlier one answers. The
// index holds only while the caller keeps the lock and the list is not changed.
std::expected<std::size_t, std::string> find_snippet_index(const std::vector<Snippet>& snippets,
                                                           std::string_view id) {
  for (std::size_t i = 0; i < snippets.size(); ++i)
    if (equal_ignoring_ascii_case(snippets[i].id, id)) return i;
  return std::unexpected(std::string(kNotHere));
}

// Each kind of excess is treated in its own way: a title or source is cut to its limit, code is
// refused, and a bad language such as "c++" is passed over without an error, keeping the old one.
SnippetsResult apply_snippet_edit(Snippet& snippet, const snippets::Edit& edit) {
  if (edit.title) snippet.title = std::string(first_scalars(*edit.title, kMaxSnippetTitleChars));
  if (edit.code) {
    // Counted in bytes, not characters: 524,288 bytes (512 × 1024) still pass, one more does not.
    if (edit.code->size() > kMaxSnippetCodeBytes)
      return std::unexpected(std::string("That is too long for a snippet (512 KB at most)."));
    snippet.code = *edit.code;
  }
  if (edit.language && is_language_id(*edit.language)) snippet.language = *edit.language;
  if (edit.language_is_manual) snippet.language_is_manual = *edit.language_is_manual;
  if (edit.source)
    snippet.source = std::string(first_scalars(*edit.source, kMaxSnippetSourceChars));
  if (edit.pinned) snippet.is_pinned = *edit.pinned;
  return {};
}

std::expected<Snippet, std::string> add_snippet(SnippetsState& state, const snippets::Edit& edit) {
  const UtcTime now = whole_seconds(utc_now());
  Snippet snippet;
  snippet.id = new_uuid_v4();
  snippet.created_at = now;
  snippet.updated_at = now;
  if (auto applied = apply_snippet_edit(snippet, edit); !applied)
    return std::unexpected(applied.error());
  if (auto saved = save_snippet_file(state.folder, snippet); !saved)
    return std::unexpected(saved.error());
  state.snippets.push_back(snippet);
  return snippet;
}

std::expected<Snippet, std::string> edit_snippet(SnippetsState& state, std::string_view id,
                                                 const snippets::Edit& edit) {
  auto index = find_snippet_index(state.snippets, id);
  if (!index) return std::unexpected(index.error());
  const Snippet& stored = state.snippets[*index];
  // The edit goes to a copy, because a refused code can leave earlier fields, such as the title,
  // already changed.
  Snippet edited = stored;
  if (auto applied = apply_snippet_edit(edited, edit); !applied)
    return std::unexpected(applied.error());
  // The comparison comes after the limits: if a 600-character title is cut to the 500 characters
  // already stored, nothing is written and no time moves.
  if (edited == stored) return edited;
  // Pinning and the manual-language flag are not edits of the snippet itself.
  if (edited.title != stored.title || edited.code != stored.code ||
      edited.language != stored.language || edited.source != stored.source)
    edited.updated_at = whole_seconds(utc_now());
  if (auto saved = save_snippet_file(state.folder, edited); !saved)
    return std::unexpected(saved.error());
  state.snippets[*index] = edited;
  return edited;
}

std::expected<Snippet, std::string> remove_snippet_record(SnippetsState& state,
                                                          std::string_view id) {
  auto index = find_snippet_index(state.snippets, id);
  if (!index) return std::unexpected(index.error());
  Snippet removed = std::move(state.snippets[*index]);
  state.snippets.erase(state.snippets.begin() + static_cast<std::ptrdiff_t>(*index));
  if (!is_uuid_text(removed.id)) return removed;  // such an id never named a file
  std::error_code error;
  // The stored id names the file, not the one asked with, as the two may differ in case. A file
  // that is already gone is no error for `fs::remove`.
  fs::remove(record_file_path(state.folder, removed.id), error);
  if (error)
    return std::unexpected(fmt::format("The snippet could not be deleted ({}).", error.message()));
  return removed;
}

// Gives a copy, so that the caller can do slow work with the code, such as writing a file, after
// the lock is released.
std::optional<std::string> snippet_code(shell::App& app, std::string_view id) {
  auto& state = app.state<SnippetsState>();
  std::lock_guard lock(state.mutex);
  auto index = find_snippet_index(state.snippets, id);
  if (!index) return std::nullopt;
  return state.snippets[*index].code;
}

// ---- loading ----

SnippetsState& load_snippets(shell::App& app) {
  fs::path notes_folder;
  {
    auto& notes = app.state<NotesState>();
    std::lock_guard lock(notes.mutex);
    notes_folder = notes.folder;
  }
  return load_snippets(app, notes_folder / "snippets");
}

SnippetsState& load_snippets(shell::App& app, const fs::path& snippets_folder) {
  return load_snippets_at(app, snippets_folder, utc_now());
}

SnippetsState& load_snippets_at(shell::App& app, const fs::path& snippets_folder, UtcTime now) {
  auto state = std::make_shared<SnippetsState>();
  state->folder = snippets_folder;
  remove_interrupted_temp_files(snippets_folder);
  auto names = sorted_entry_names(snippets_folder);
  // Keeps the JSON files named by a UUID; a file such as "list.json" is passed over without a
  // warning and is not counted as unread.
  std::erase_if(names, [](const std::string& name) {
    const auto stem = json_file_stem(name);
    return !stem || !is_uuid_text(*stem);
  });
  // Results come back in the order of `names`, which the loop below relies on when it pairs
  // `loaded[i]` with `names[i]`; `names` must not change in between.
  auto loaded =
      read_all_in_order(std::span<const std::string>(names), [&](const std::string& name) {
        return load_one(snippets_folder / name, whole_seconds(now));
      });
  // A file's name and the id inside it can differ. If A.json holds the id B and B.json does not
  // read, saves of B would go to B.json, so the names that failed are collected for the check
  // below.
  std::set<std::string> unread;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (loaded[i])
      state->snippets.push_back(std::move(*loaded[i]));
    else
      unread.insert(names[i]);
  }
  // An unreadable file where a loaded record's saves will go is kept aside before they do.
  for (const auto& snippet : state->snippets)
    keep_unread_record_file(snippets_folder, snippet.id, unread, "snippets");
  log()->info("snippets: {}", state->snippets.size());
  // No lock on this state was needed up to here: nothing else can reach it before it is
  // registered.
  return app.manage<SnippetsState>(std::move(state));
}

}  // namespace tw
