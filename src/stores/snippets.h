// The user's code snippets: the record, one JSON file per snippet in the snippets folder inside
// the Notes folder, the app-wide `SnippetsState`, the snippet `Edit`, and the snippet commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/util/time.h"

namespace tw {

inline constexpr std::size_t kMaxSnippetTitleChars = 500;
inline constexpr std::size_t kMaxSnippetCodeBytes = 524'288;
inline constexpr std::size_t kMaxSnippetLanguageBytes = 30;
inline constexpr std::size_t kMaxSnippetSourceChars = 2000;
inline constexpr std::string_view kPlainLanguage = "plain";

struct Snippet {
  std::string id;
  std::string title;
  std::string language = std::string(kPlainLanguage);
  bool language_is_manual = false;  // the page stops guessing the language from the code
  std::string code;
  std::string source;  // where it came from ("note" for a note's "Save as Snippet")
  bool is_pinned = false;
  UtcTime created_at;
  UtcTime updated_at;  // the last change of title, code, language or source
  std::optional<UtcTime> last_copied_at;
  std::uint64_t copy_count = 0;

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

namespace snippets {

// The change a page asks for; a key that is missing or null leaves its field alone.
struct Edit {
  std::optional<std::string> title;
  std::optional<std::string> code;
  std::optional<std::string> language;
  std::optional<bool> language_is_manual;
  std::optional<std::string> source;
  std::optional<bool> pinned;
};

}  // namespace snippets

struct SnippetsState {
  std::mutex mutex;  // guards everything below, file writes included
  std::filesystem::path folder;
  std::vector<Snippet> snippets;  // store order: load order, new ones appended
};

using SnippetsResult = std::expected<void, std::string>;

// Records and their JSON (keys in field order, `lastCopiedAt` left out when none).
nlohmann::ordered_json snippet_to_json(const Snippet& snippet);
nlohmann::ordered_json snippet_page_json(const Snippet& snippet);
// Pretty JSON, two-space indent, no final line feed: the text of the snippet's file.
std::string snippet_file_text(const Snippet& snippet);
// The reading rules of a snippet file (missing times: `now`). Also reads `snippet_restore`'s
// record.
std::expected<Snippet, std::string> snippet_from_json(const nlohmann::ordered_json& json,
                                                      UtcTime now);
std::expected<Snippet, std::string> deserialize_snippet(std::string_view text, UtcTime now);
std::expected<snippets::Edit, std::string> read_snippet_edit(const nlohmann::json& json);

// "That is not a snippet." unless the text is a 36-character UUID.
SnippetsResult check_snippet_id(std::string_view id);
// Title and code both empty once white space is trimmed.
bool snippet_is_empty(const Snippet& snippet);
// The file of a snippet id in the folder; the id must have passed the UUID check.
std::filesystem::path record_file_path(const std::filesystem::path& folder, std::string_view id);

// Store operations: the caller holds `state.mutex`.
SnippetsResult save_snippet_file(const std::filesystem::path& folder, const Snippet& snippet);
std::expected<std::size_t, std::string> find_snippet_index(const std::vector<Snippet>& snippets,
                                                           std::string_view id);
// Applies the edit's fields by their limits; changes no time and no count. A code over the
// limit fails and leaves the snippet as far as it got (callers drop the copy).
SnippetsResult apply_snippet_edit(Snippet& snippet, const snippets::Edit& edit);
std::expected<Snippet, std::string> add_snippet(SnippetsState& state, const snippets::Edit& edit);
std::expected<Snippet, std::string> edit_snippet(SnippetsState& state, std::string_view id,
                                                 const snippets::Edit& edit);
std::expected<Snippet, std::string> remove_snippet_record(SnippetsState& state,
                                                          std::string_view id);

// Locks the state itself: a copy of the snippet's code, none when there is no such snippet.
std::optional<std::string> snippet_code(shell::App& app, std::string_view id);

// Loads the snippets folder and registers `SnippetsState`. The first form takes the folder
// from `NotesState` ("snippets" in the Notes folder).
SnippetsState& load_snippets(shell::App& app);
SnippetsState& load_snippets(shell::App& app, const std::filesystem::path& snippets_folder);
SnippetsState& load_snippets_at(shell::App& app, const std::filesystem::path& snippets_folder,
                                UtcTime now);

// Command bodies that the tray and the mark call as well. They lock the state themselves and
// ask for a sync after a change; they emit nothing: each caller tells `main` "snippets-changed"
// (the commands of pages other than `main` do it themselves).
std::expected<Snippet, std::string> create_snippet(shell::App& app,
                                                   const std::optional<snippets::Edit>& edit);
std::expected<Snippet, std::string> copy_snippet(shell::App& app, std::string_view id);
std::expected<Snippet, std::string> delete_snippet(shell::App& app, std::string_view id);

// How a snippet's code reaches the clipboard; the default is the desktop's (main thread), tests
// put their own in. None puts the default back.
using SnippetClipboard = std::function<std::expected<void, std::string>(std::string_view text)>;
void set_snippet_clipboard(SnippetClipboard clipboard);

// Registers every snippet command body and the readers of the snippet `Edit` and `Snippet`.
void register_snippets_commands();

}  // namespace tw
