// Project detection: the file an editor window shows, the software project around it, the code
// near the selection, where the selected names are defined and a short project summary. Only
// reads files inside the user's home folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/ask/mark_context.h"

namespace tw {

// The body of the mark's project scan (blocking pool): fills the project fields of the context
// from the folders under the user's home, tells the `mark` page the new label ("mark-context")
// when a project was found, and returns the context.
MarkContext scan_project_folders(shell::App& app, MarkContext context);

// The user's usual project folders under the home folder, in the order they are searched; none
// without a home.
std::vector<std::filesystem::path> candidate_folders(
    const std::optional<std::filesystem::path>& home);

// Fills `file`, `project_root`, `file_excerpt`, `definitions` and `project_summary` as far as
// each step succeeds. A file named by an absolute path in the title is read only when it lies,
// links resolved, inside `home` and inside the project root found for it.
void detect_project(MarkContext& context, std::span<const std::filesystem::path> candidates,
                    const std::optional<std::filesystem::path>& home);

// The parts of a window title between " — ", " – " and " - ", in order, empty ones included.
std::vector<std::string> split_title(std::string_view title);
// The file name a title begins with ("main.rs — shop — Visual Studio Code" → "main.rs"), or "".
std::string file_name_from_title(std::string_view title);

// The short label the `mark` page shows: app · file · selection · project.
std::string mark_context_label(const MarkContext& context);

// The text itself when it has at most `count` characters, else its first `count` characters
// followed by "\n…".
std::string shorten_text(std::string_view text, std::size_t count);

enum class Walk { Continue, Stop };
// Visits the regular files under `folder`, depth first in byte order of names, never following
// a link and skipping hidden and build folders; true when the walk ran to its end.
bool walk_project(const std::filesystem::path& folder,
                  const std::function<Walk(const std::filesystem::path&)>& visit);

// The text of a regular file below 512,000 bytes that is valid UTF-8; nothing otherwise.
std::optional<std::string> read_small_text(const std::filesystem::path& path);

// The names in a text that look like code names (computeTax, TAXRATE, order_id), in order, at
// most 12.
std::vector<std::string> code_names(std::string_view text);
// Whether a line defines the name ("export default function renderCard(props)").
bool defines_name(std::string_view line, std::string_view name);

}  // namespace tw
