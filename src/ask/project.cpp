/*
 * Works out which project on disk a marked file belongs to and fills a MarkContext with what helps
 * to explain the mark. detect_project runs the steps in order: locate the file from the context or
 * the window title, climb to the project root, cut an excerpt around the selection, pick code
 * names from it, search the project for their definitions and sum up its README and manifests. A
 * failed step leaves the fields filled so far. Excerpt and definitions share one text budget, and
 * walks and reads are bounded by counts, sizes or time. scan_project_folders runs this for the
 * real home folder and announces the result.
 */
#include "src/ask/project.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "shell/log.h"
#include "src/util/clock.h"
#include "src/util/json_strict.h"
#include "src/util/paths.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Relative to the home folder. Matches under later entries are searched first, because
// find_project_folders puts each new match at the front.
constexpr std::array<std::string_view, 12> kCandidateFolders = {
    "Desktop", "Documents", "Developer", "Projects", "projects", "code",
    "Code",    "src",       "work",      "repos",    "GitHub",   "source/repos"};

// ".git" has to stay first: find_root tests it on its own and begins the loop over the other
// markers at the second entry.
constexpr std::array<std::string_view, 15> kRootMarkers = {
    ".git",          "package.json",   "Cargo.toml",       "Package.swift",
    "go.mod",        "pyproject.toml", "setup.py",         "requirements.txt",
    "pom.xml",       "build.gradle",   "build.gradle.kts", "Gemfile",
    "composer.json", "pubspec.yaml",   "mix.exs"};

// Compared exactly, upper and lower case included, with the names of folders below the start of a
// walk; the start folder itself is not tested.
constexpr std::array<std::string_view, 20> kSkippedFolders = {
    "node_modules", ".git",        "build", "dist",        "target", ".build",  "venv",
    ".venv",        "__pycache__", "Pods",  "DerivedData", ".next",  ".gradle", "vendor",
    "out",          "coverage",    ".idea", ".vscode",     "bin",    "obj"};

// Lower case and without the dot, the form lower_extension returns.
constexpr std::array<std::string_view, 32> kSourceExtensions = {
    "swift", "ts",   "tsx", "js",     "jsx", "mjs", "py",  "rs",  "go",  "java", "kt",
    "kts",   "rb",   "php", "c",      "h",   "cc",  "cpp", "hpp", "m",   "mm",   "cs",
    "scala", "dart", "vue", "svelte", "sql", "sh",  "lua", "ex",  "exs", "zig"};

// Entries must be lower case, because code_names lowers a name before looking here: `String` drops
// out like `string`.
constexpr std::array<std::string_view, 52> kNameStopWords = {
    "self",  "this",   "true",    "false",  "null",     "none",   "return", "import",   "from",
    "const", "let",    "var",     "func",   "function", "class",  "struct", "enum",     "async",
    "await", "public", "private", "static", "void",     "string", "number", "else",     "while",
    "for",   "print",  "range",   "super",  "case",     "switch", "break",  "continue", "where",
    "guard", "data",   "value",   "type",   "list",     "dict",   "int",    "float",    "bool",
    "with",  "yield",  "lambda",  "pass",   "raise",    "except", "string"};

constexpr std::array<std::string_view, 23> kDefinitionKeywords = {
    "class", "struct", "enum",   "protocol", "extension", "interface", "type", "trait",
    "impl",  "func",   "fn",     "def",      "function",  "const",     "let",  "var",
    "val",   "actor",  "object", "record",   "typealias", "module",    "mod"};

// Words that may stand before a definition keyword, in any number. Rust's `pub` and `pub(...)` are
// handled in defines_name, since the second form varies.
constexpr std::array<std::string_view, 11> kDefinitionModifiers = {
    "export", "public", "private",  "internal", "open",   "final",
    "async",  "static", "abstract", "data",     "default"};

// In order of preference: project_summary uses the first one it can read.
constexpr std::array<std::string_view, 4> kReadmeNames = {"README.md", "readme.md", "README",
                                                          "README.rst"};

// A build file quoted in the summary, with the most lines and characters taken from its start.
struct Manifest {
  std::string_view file;
  std::size_t lines;
  std::size_t characters;
};
constexpr std::array<Manifest, 4> kManifests = {
    Manifest{"Cargo.toml", 24, 800}, Manifest{"Package.swift", 40, 600},
    Manifest{"go.mod", 20, 500}, Manifest{"pyproject.toml", 30, 700}};

// An exclusive limit: a file of exactly 512,000 bytes is refused.
constexpr std::size_t kSmallFileBytes = 512'000;
constexpr std::size_t kProjectFoldersSearched = 4;
// Counted anew for each project folder, so a search over 4 folders visits at most 80,000 files.
constexpr std::size_t kFilesVisitedWhileLooking = 20'000;
constexpr int kLevelsWalkedUp = 14;
constexpr std::size_t kLinesAround = 30;
constexpr std::size_t kExcerptLineChars = 220;
constexpr std::size_t kExcerptChars = 4'500;
constexpr std::size_t kNamesLookedUp = 12;
constexpr std::size_t kSourceFilesListed = 3'000;
constexpr auto kListingTime = std::chrono::milliseconds(500);
constexpr auto kSearchTime = std::chrono::seconds(1);
constexpr std::size_t kDefinitionsWanted = 4;
// Characters for the excerpt and the definitions together. An excerpt of 4,500 leaves 2,500 for
// definitions.
constexpr std::size_t kTextBudget = 7'000;
// With less than this left, no further file is opened for definitions. It is tested between files,
// not between two definitions in one file.
constexpr std::size_t kBudgetToGoOn = 800;
constexpr std::size_t kDefinitionLines = 22;
constexpr std::size_t kDefinitionLineChars = 200;
constexpr std::size_t kDefinitionChars = 1'600;
constexpr std::size_t kReadmeLines = 28;
constexpr std::size_t kReadmeChars = 1'200;
constexpr std::size_t kDependenciesNamed = 12;
constexpr std::size_t kSummaryChars = 2'000;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// ASCII only, so a byte of an accented letter ends a name.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// Lines as a text editor shows them: split at line feeds, a carriage return before one dropped,
// no empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The views point into `text`, which has to outlive them. "a\r\n\nb\n" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Unlike lines_of, keeps carriage returns and the empty part after a final separator: "a\n" gives
// "a" and "". The result is never empty, as empty text gives one empty part.
std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string join(std::span<const std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Skips empty parts, so "/home/me/shop/" gives "shop", where after_last_separator would give
// nothing. The loop runs one step past the end, so that the end closes the last part like a
// separator.
std::string last_path_part(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) last = path.substr(start, i - start);
      start = i + 1;
    }
  }
  return std::string(last);
}

// What follows the last "/" or "\" (all of it when there is none).
std::string after_last_separator(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// "Main.KT" gives "kt". A name such as ".profile" has no extension and gives the empty text.
std::string lower_extension(const fs::path& path) {
  auto extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return ascii_lower(extension);
}

// The status of the entry itself is read, so a link to a folder does not count as one. A failed
// status is not a folder either.
bool is_plain_folder(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.symlink_status(error).type() == fs::file_type::directory;
}

// The entries of a folder sorted by name (the file system lists them in no stable order); an
// unreadable folder has none.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  // A folder that cannot be opened yields the end iterator at once; an error midway stops the loop
  // and keeps the entries read so far.
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// Any kind of entry counts, even a link whose target is gone. This matters for ".git", which is a
// file and not a folder in a Git worktree.
bool holds(const fs::path& folder, std::string_view name) {
  std::error_code error;
  return fs::exists(fs::symlink_status(folder / name, error));
}

bool holds_xcode_project(const fs::path& folder) {
  for (const auto& entry : sorted_entries(folder))
    if (entry.path().filename().native().ends_with(".xcodeproj")) return true;
  return false;
}

// Compares whole components, so "/a/shop2" is not inside "/a/shop", and a folder is not inside
// itself. Links are not resolved here: where they matter, the caller passes real paths.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// Needs an existing path: a missing file or a broken link gives none.
std::optional<fs::path> real_path(const fs::path& path) {
  std::error_code error;
  auto real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

// A file of the project, read only when it does not lead out of the project through a link.
std::optional<std::string> read_project_file(const fs::path& root, std::string_view name) {
  const auto real_root = real_path(root);
  const auto real_file = real_path(root / name);
  if (!real_root || !real_file || !is_inside(*real_file, *real_root)) return std::nullopt;
  return read_small_text(*real_file);
}

// ---- phase 1: the file ----

std::vector<fs::path> find_project_folders(std::span<const fs::path> candidates,
                                           std::string_view project) {
  // Both sides are lowered in full, so a title that says "Shop" finds a folder named "shop".
  const auto wanted = to_lower_full(project);
  std::vector<fs::path> found;
  for (const auto& candidate : candidates) {
    for (const auto& entry : sorted_entries(candidate)) {
      if (!is_plain_folder(entry)) continue;
      if (to_lower_full(entry.path().filename().string()) == wanted) {
        // Front insertion turns the order round, which counts because find_named_file looks into
        // the first few only. A folder that matches is not searched for inner matches.
        found.insert(found.begin(), entry.path());
        continue;
      }
      // The second and last level: "Documents/work/shop" is found, "Documents/work/old/shop" is
      // not. One match per outer folder is taken, the first in name order.
      for (const auto& inner : sorted_entries(entry.path())) {
        if (is_plain_folder(inner) && to_lower_full(inner.path().filename().string()) == wanted) {
          found.insert(found.begin(), inner.path());
          break;
        }
      }
    }
  }
  return found;
}

// The first project folder that holds the file wins. The name is compared exactly with bare file
// names, so one that includes a folder matches nothing.
std::optional<fs::path> find_named_file(std::span<const fs::path> project_folders,
                                        std::string_view name) {
  const auto searched = std::min(project_folders.size(), kProjectFoldersSearched);
  for (std::size_t i = 0; i < searched; ++i) {
    std::optional<fs::path> found;
    std::size_t visited = 0;
    walk_project(project_folders[i], [&](const fs::path& file) {
      if (file.filename().native() == name) {
        found = file;
        return Walk::Stop;
      }
      return ++visited >= kFilesVisitedWhileLooking ? Walk::Stop : Walk::Continue;
    });
    if (found) return found;
  }
  return std::nullopt;
}

// The file the window shows and the home folder to stop at, both in the form the walk up
// compares: links resolved for a file the title names by its full path.
struct Located {
  fs::path file;
  std::optional<fs::path> stop_at;
};

// Two routes. An absolute name is accepted when its real path lies inside the real home folder.
// Any other name needs a title with a project in its second part: "main.rs — shop — Editor" looks
// for "main.rs" in folders named "shop". A file already in the context takes precedence over the
// one in the title.
std::optional<Located> locate_file(const MarkContext& context, std::span<const fs::path> candidates,
                                   const std::optional<fs::path>& home) {
  std::string name = context.file;
  if (name.empty()) name = file_name_from_title(context.window);
  if (name.empty()) return std::nullopt;

  if (fs::path(name).is_absolute()) {
    // The title is another program's text: a full path in it may point anywhere.
    if (!home) return std::nullopt;
    const auto real_home = real_path(*home);
    const auto real_file = real_path(name);
    if (!real_home || !real_file || !is_inside(*real_file, *real_home)) return std::nullopt;
    // Both paths are real ones, so the climb in find_root meets the home folder in the same
    // spelling even when links lead there.
    return Located{*real_file, *real_home};
  }

  const auto parts = split_title(context.window);
  if (parts.size() < 2) return std::nullopt;
  const auto project = trim_white_space(parts[1]);
  if (project.empty()) return std::nullopt;
  const auto folders = find_project_folders(candidates, project);
  auto file = find_named_file(folders, name);
  if (!file) return std::nullopt;
  return Located{*file, home ? std::optional(home->lexically_normal()) : std::nullopt};
}

// ---- phase 2: the root ----

fs::path without_trailing_separator(fs::path path) {
  // A trailing separator counts as an empty last component, so "/home/me/" would not equal
  // "/home/me" and the climb would miss its stop. A lone "/" is kept.
  auto text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

std::optional<fs::path> find_root(const Located& located) {
  fs::path folder = without_trailing_separator(located.file.parent_path().lexically_normal());
  const auto home =
      located.stop_at ? std::optional(without_trailing_separator(*located.stop_at)) : std::nullopt;
  std::optional<fs::path> root;
  int gaps = 0;
  for (int level = 0; level < kLevelsWalkedUp; ++level) {
    // The home folder is never taken as the root, even if it holds a marker. The top of the file
    // system is its own parent and ends the climb too.
    if ((home && folder == *home) || folder.parent_path() == folder || folder.empty()) break;
    if (holds(folder, ".git")) return folder;
    const bool marked =
        std::any_of(kRootMarkers.begin() + 1, kRootMarkers.end(),
                    [&](std::string_view marker) { return holds(folder, marker); }) ||
        holds_xcode_project(folder);
    if (marked) {
      root = folder;
      gaps = 0;
    } else if (root && ++gaps == 2) {
      // Gaps count once a marker has been seen, so unmarked folders just above the file do not end
      // the climb.
      break;
    }
    folder = folder.parent_path();
  }
  return root;
}

// ---- phase 3: the excerpt ----

std::string make_excerpt(std::string_view file_text, std::string_view selection) {
  const auto lines = lines_of(file_text);
  if (lines.empty()) return {};
  // Stays 0 when the selection is empty or not found, which makes the excerpt start at the top of
  // the file.
  std::size_t around = 0;
  // Only the first non-blank line of the selection is looked up, and its first occurrence is
  // taken. With fewer than 4 characters, such as "}", it would match almost anywhere and is not
  // searched for.
  for (auto line : lines_of(selection)) {
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    if (scalar_count(trimmed) >= 4) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(trimmed) != std::string_view::npos) {
          around = i;
          break;
        }
      }
    }
    break;
  }
  const auto breaks =
      static_cast<std::size_t>(std::count(selection.begin(), selection.end(), '\n'));
  const std::size_t first = around > kLinesAround ? around - kLinesAround : 0;
  const std::size_t last = std::min(around + breaks + kLinesAround, lines.size() - 1);
  std::string excerpt;
  std::size_t characters = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const auto piece = fmt::format("{}  {}\n", i + 1, first_scalars(lines[i], kExcerptLineChars));
    const auto piece_characters = scalar_count(piece);
    // A line goes in whole or not at all, and its number and line feed count towards the limit.
    if (characters + piece_characters > kExcerptChars) break;
    excerpt += piece;
    characters += piece_characters;
  }
  const auto start = excerpt.find_first_not_of("\r\n");
  if (start == std::string::npos) return {};
  const auto end = excerpt.find_last_not_of("\r\n");
  return excerpt.substr(start, end - start + 1);
}

// ---- phase 5: the definitions ----

std::string definition_code(std::span<const std::string_view> lines, std::size_t from) {
  // The end of the definition is not looked for: a fixed number of lines is taken from the
  // defining line on, whatever they hold, and then cut to the character limit.
  std::vector<std::string_view> taken;
  for (std::size_t i = from; i < lines.size() && i < from + kDefinitionLines; ++i)
    taken.push_back(first_scalars(lines[i], kDefinitionLineChars));
  return shorten_text(join(taken, "\n"), kDefinitionChars);
}

// A file outside the root keeps its full path.
std::string relative_to_root(const fs::path& file, const fs::path& root) {
  std::string path = is_inside(file, root) ? file.lexically_relative(root).string() : file.string();
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Lists source files except the marked one, then puts the likeliest first. The limits apply while
// walking, so the ranking orders only what was listed in time.
std::vector<fs::path> source_files(const fs::path& root, const fs::path& marked) {
  const auto started = monotonic_now();
  std::vector<fs::path> files;
  walk_project(root, [&](const fs::path& file) {
    if (one_of(kSourceExtensions, lower_extension(file)) && file != marked) files.push_back(file);
    return files.size() >= kSourceFilesListed || monotonic_now() - started >= kListingTime
               ? Walk::Stop
               : Walk::Continue;
  });
  const auto folder = marked.parent_path();
  const auto extension = lower_extension(marked);
  auto rank = [&](const fs::path& file) {
    const bool same_folder = file.parent_path() == folder;
    const bool same_extension = lower_extension(file) == extension;
    // The folder weighs more than the extension: 0 for both the same, 1 for the same folder, 2 for
    // the same extension, 3 for neither. The stable sort keeps the walk's order within a rank.
    return (same_folder ? 0 : 2) + (same_extension ? 0 : 1);
  };
  std::stable_sort(files.begin(), files.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return files;
}

// Gives each name at most one definition, from the best-ranked file that has one. `names` is taken
// by value because found names are removed, and `budget` is lowered for the caller.
std::vector<Definition> find_definitions(const fs::path& root, const fs::path& marked,
                                         std::vector<std::string> names, std::size_t& budget) {
  // Started before the files are listed, so the second allowed for the search includes the listing
  // time.
  const auto started = monotonic_now();
  std::vector<Definition> found;
  for (const auto& file : source_files(root, marked)) {
    if (found.size() >= kDefinitionsWanted || budget < kBudgetToGoOn || names.empty() ||
        monotonic_now() - started > kSearchTime)
      break;
    const auto text = read_small_text(file);
    if (!text) continue;
    const auto lines = lines_of(*text);
    for (auto name = names.begin(); name != names.end() && found.size() < kDefinitionsWanted;) {
      // A plain text search first spares most names the slower check that splits each line into
      // words.
      if (text->find(*name) == std::string::npos) {
        ++name;
        continue;
      }
      const auto at = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) {
        return defines_name(line, *name);
      });
      if (at == lines.end()) {
        ++name;
        continue;
      }
      const auto index = static_cast<std::size_t>(at - lines.begin());
      Definition definition{relative_to_root(file, root), definition_code(lines, index), index + 1};
      // The minimum keeps the unsigned budget from wrapping round when a definition is longer than
      // what is left.
      budget -= std::min(budget, scalar_count(definition.code));
      found.push_back(std::move(definition));
      // erase returns the next name, so this branch must not advance the iterator itself.
      name = names.erase(name);
    }
  }
  return found;
}

// ---- phase 6: the summary ----

std::optional<std::string> package_json_part(const fs::path& root) {
  const auto text = read_project_file(root, "package.json");
  if (!text) return std::nullopt;
  const auto json = parse_json_or_discarded(*text);
  // Malformed JSON drops the part; fields that are missing or of another type are left out one by
  // one. A full part reads "package.json: shop — A web shop; uses a, b".
  if (json.is_discarded()) return std::nullopt;
  std::string part = "package.json: ";
  if (json.is_object()) {
    if (auto it = json.find("name"); it != json.end() && it->is_string())
      part += it->get<std::string>();
    if (auto it = json.find("description"); it != json.end() && it->is_string())
      part += " — " + it->get<std::string>();
    if (auto it = json.find("dependencies"); it != json.end() && it->is_object()) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : it->items()) keys.push_back(key);
      // Sorted before the cut, so the 12 that stay are the first by name, whatever their order in
      // the file.
      std::sort(keys.begin(), keys.end());
      if (keys.size() > kDependenciesNamed) keys.resize(kDependenciesNamed);
      part += "; uses ";
      for (std::size_t i = 0; i < keys.size(); ++i) part += (i ? ", " : "") + keys[i];
    }
  }
  return part;
}

std::string first_lines(std::string_view text, std::size_t count, std::size_t characters) {
  // A text of more than `count` lines is cut without a mark; the "…" comes from shorten_text
  // alone, when the characters run out.
  auto lines = split_on(text, '\n');
  if (lines.size() > count) lines.resize(count);
  return shorten_text(join(lines, "\n"), characters);
}

// The order is a priority, because the final cut removes the end: a README at its full 1,200
// characters leaves about 800 for package.json and the manifests.
std::string project_summary(const fs::path& root) {
  std::vector<std::string> parts;
  for (auto name : kReadmeNames) {
    if (auto text = read_project_file(root, name)) {
      parts.push_back(first_lines(*text, kReadmeLines, kReadmeChars));
      break;
    }
  }
  if (auto part = package_json_part(root)) parts.push_back(std::move(*part));
  for (const auto& manifest : kManifests)
    if (auto text = read_project_file(root, manifest.file))
      parts.push_back(fmt::format("{}:\n{}", manifest.file,
                                  first_lines(*text, manifest.lines, manifest.characters)));
  std::string summary;
  for (std::size_t i = 0; i < parts.size(); ++i) summary += (i ? "\n\n" : "") + parts[i];
  return shorten_text(summary, kSummaryChars);
}

}  // namespace

// The folders are not checked: a missing one lists as empty later. Without a home folder there are
// no candidates, and locate_file refuses absolute names as well, so nothing is found.
std::vector<fs::path> candidate_folders(const std::optional<fs::path>& home) {
  std::vector<fs::path> folders;
  if (!home) return folders;
  for (auto name : kCandidateFolders) folders.push_back(*home / name);
  return folders;
}

// The context is taken by value and returned filled. The "mark" window is sent a new label only
// when a root was found, although context.file may have changed without one.
MarkContext scan_project_folders(shell::App& app, MarkContext context) {
  const auto home = home_dir();
  detect_project(context, candidate_folders(home), home);
  if (!context.project_root.empty()) {
    shell::logger("mark")->info("mark: project found, {} definitions", context.definitions.size());
    app.emit_to("mark", "mark-context", mark_context_label(context));
  }
  return context;
}

// Stops early when no file or no root is found. In the second case context.file already holds the
// full path, while the excerpt, definitions and summary stay as they came.
void detect_project(MarkContext& context, std::span<const fs::path> candidates,
                    const std::optional<fs::path>& home) {
  const auto located = locate_file(context, candidates, home);
  if (!located) return;
  context.file = located->file.string();
  const auto root = find_root(*located);
  if (!root) return;
  context.project_root = root->string();

  std::size_t budget = kTextBudget;
  if (const auto text = read_small_text(located->file)) {
    // An excerpt the caller already has is kept, and it still counts against the budget once the
    // file has been read.
    if (context.file_excerpt.empty()) context.file_excerpt = make_excerpt(*text, context.selection);
    budget -= std::min(budget, scalar_count(context.file_excerpt));
  }

  // The selection says best what the mark is about; without one, names come from the excerpt. Its
  // line numbers add none, as a name cannot start with a digit.
  const auto names =
      code_names(context.selection.empty() ? context.file_excerpt : context.selection);
  if (!names.empty()) context.definitions = find_definitions(*root, located->file, names, budget);
  // Has its own limit and is not charged to the budget.
  context.project_summary = project_summary(*root);
}

// Splits by each of the three dashes in turn. The spaces belong to the separators, so "my-app.ts -
// shop — Editor" gives "my-app.ts", "shop" and "Editor". There is always at least one part, which
// file_name_from_title relies on.
std::vector<std::string> split_title(std::string_view title) {
  std::vector<std::string> parts{std::string(title)};
  for (std::string_view separator : {" — ", " – ", " - "}) {
    std::vector<std::string> split;
    for (const auto& part : parts) {
      std::size_t start = 0;
      while (true) {
        const auto end = part.find(separator, start);
        split.push_back(part.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + separator.size();
      }
    }
    parts = std::move(split);
  }
  return parts;
}

std::string file_name_from_title(std::string_view title) {
  const auto parts = split_title(title);
  std::string_view name = parts.front();
  // Repeats until a pass removes nothing, because spaces and dots can alternate: "● main.rs" first
  // loses the dot, then the space it uncovers. The sizes are in bytes, which suits the multi-byte
  // dots.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view edge : {" ", "●", "•"}) {
      if (name.starts_with(edge)) {
        name.remove_prefix(edge.size());
        trimmed = true;
      }
      if (name.ends_with(edge)) {
        name.remove_suffix(edge.size());
        trimmed = true;
      }
    }
  }
  // Sorts out titles that are no file name: "Untitled" has no dot, "notes 1.txt" has a space,
  // ".env" starts with a dot. All give the empty text.
  if (name.find('.') == std::string_view::npos || name.find(' ') != std::string_view::npos ||
      scalar_count(name) >= 80 || name.starts_with('.'))
    return {};
  return std::string(name);
}

// Joins the known parts, for example "Editor · main.rs · 3 lines selected · project shop". The
// window title stands in when there is no file name, unless it just repeats the app's name.
std::string mark_context_label(const MarkContext& context) {
  std::vector<std::string> parts;
  if (!context.app.empty()) parts.push_back(context.app);
  if (auto file = after_last_separator(context.file); !file.empty()) {
    parts.push_back(std::move(file));
  } else if (!context.window.empty() && context.window != context.app) {
    parts.emplace_back(first_scalars(context.window, 40));
  }
  if (!context.selection.empty()) {
    const auto breaks = std::count(context.selection.begin(), context.selection.end(), '\n');
    parts.push_back(breaks > 0 ? fmt::format("{} lines selected", breaks + 1) : "selection");
  }
  if (auto project = last_path_part(context.project_root); !project.empty())
    parts.push_back("project " + project);
  std::string label;
  for (std::size_t i = 0; i < parts.size(); ++i) label += (i ? " · " : "") + parts[i];
  return label;
}

std::string shorten_text(std::string_view text, std::size_t count) {
  const auto head = first_scalars(text, count);
  // Equal byte sizes mean nothing was cut. A cut text gets a line feed and "…" on top, so it can
  // be 2 characters longer than `count`.
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\n…";
}

// Goes depth first in name order. The result is false once a visit has asked to stop, and each
// caller up the recursion passes it on, so the whole walk ends. Links are neither folders nor
// regular files here, so they are not followed and cannot make a loop.
bool walk_project(const fs::path& folder, const std::function<Walk(const fs::path&)>& visit) {
  for (const auto& entry : sorted_entries(folder)) {
    std::error_code error;
    const auto type = entry.symlink_status(error).type();
    const auto name = entry.path().filename().string();
    if (type == fs::file_type::directory) {
      // Hidden folders are passed over, but hidden files are still visited.
      if (name.starts_with('.') || one_of(kSkippedFolders, name)) continue;
      if (!walk_project(entry.path(), visit)) return false;
    } else if (type == fs::file_type::regular) {
      if (visit(entry.path()) == Walk::Stop) return false;
    }
  }
  return true;
}

// Gives none for what cannot be opened or read, is no regular file, reaches the size limit or is
// not UTF-8, which also keeps most binary files out.
std::optional<std::string> read_small_text(const fs::path& path) {
  // Non-blocking, so that a named pipe cannot hold the scan; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor and not the path, so the check and the read concern the same file
  // even if the path is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) >= kSmallFileBytes)
    return std::nullopt;
  // The file may grow between the check and the read: never take more than the limit.
  std::string text(kSmallFileBytes, '\0');
  std::size_t size = 0;
  // One read may return less than asked, so it goes on until the end of the file or a full buffer.
  // An interrupted read is tried again.
  while (size < text.size()) {
    const auto got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  // A full buffer means the file has reached the limit since the size check, so it is refused and
  // not cut.
  if (size >= kSmallFileBytes) return std::nullopt;
  text.resize(size);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Keeps names that look like code, in order of appearance and without repeats: a capital anywhere
// or an underscore. "const userName = load_all(User)" gives userName, load_all and User; `const`
// is a stop word.
std::vector<std::string> code_names(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < text.size() && names.size() < kNamesLookedUp;) {
    // A name must not begin inside a longer run, so the letters of "0xFFAA" are passed over.
    if (!is_name_start(text[i]) || (i > 0 && is_name_char(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_name_char(text[end])) ++end;
    const auto name = text.substr(i, end - i);
    i = end;
    if (name.size() < 4 || one_of(kNameStopWords, ascii_lower(name))) continue;
    const bool code_like = is_upper(name.front()) || name.find('_') != std::string_view::npos ||
                           std::any_of(name.begin() + 1, name.end(), is_upper);
    if (!code_like || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.emplace_back(name);
  }
  return names;
}

// Reads a line as modifiers, one keyword, then the name. "export async function loadUser(id) {"
// defines loadUser. "int main()" defines nothing here, because `int` is not among the keywords.
bool defines_name(std::string_view line, std::string_view name) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t end = i;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    if (end > i) words.push_back(line.substr(i, end - i));
    i = end;
  }
  std::size_t at = 0;
  while (at < words.size() && (one_of(kDefinitionModifiers, words[at]) || words[at] == "pub" ||
                               words[at].starts_with("pub(")))
    ++at;
  // Tests the length first, since both the keyword and the word after it are read below.
  if (at + 1 >= words.size() || !one_of(kDefinitionKeywords, words[at])) return false;
  const auto word = words[at + 1];
  // The name must end where the match ends: for `load`, "load(id)" counts and "loadUser(id)" does
  // not.
  return word.starts_with(name) && (word.size() == name.size() || !is_name_char(word[name.size()]));
}

}  // namespace tw
