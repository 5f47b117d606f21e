// Importing the data folder of the older wrenfold app: its notes, note folders, kind folders,
// answer history and backups are copied into a target folder without replacing any file there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct ImportReport {
  std::vector<std::string> problems;
  std::uint64_t notes = 0;
  std::uint64_t formatted = 0;
  std::uint64_t folders = 0;
  std::uint64_t reminders = 0;
  std::uint64_t snippets = 0;
  std::uint64_t explanations = 0;
  std::uint64_t diagrams = 0;
  std::uint64_t answers = 0;
  std::uint64_t backups = 0;
  std::uint64_t settings = 0;
  bool signed_in = false;
  bool notion = false;
  bool login_item = false;
  bool device = false;
};

// At most this many answers stay in a merged history index.
inline constexpr std::size_t kImportedAnswersCap = 200;
// A file larger than this is not copied (a note's formatted text is at most 40 MiB; backups are
// the largest files).
inline constexpr std::uint64_t kImportedFileCap = 1ull << 30;

// Imports $HOME/Library/Application Support/tidewick into `target` and prints the report;
// returns the process exit code.
int wrenfold_import_check(const std::filesystem::path& target);

void import_wrenfold_data(const std::filesystem::path& source, const std::filesystem::path& target,
                          ImportReport& report);

// The report, the older app's preference keys and the settings arrived at, keys in byte order.
nlohmann::json import_report_json(const ImportReport& report);

// Names never copied: dot files and "sync-state.data".
bool is_skipped_import_name(std::string_view name);

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);
// Pretty JSON (two-space indent, keys in byte order), written atomically.
std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const nlohmann::json& value);

// Copies the files of `from` that `to` lacks, links never followed on either side (a link in the
// target is never written through); new folders 0700, new files 0600. The count of files copied.
std::expected<std::uint64_t, std::string> copy_missing_tree(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);
// The copy of one kind folder; the count of new top-level names ending with `extension`.
std::expected<std::uint64_t, std::string> import_folder_of_kind(const std::filesystem::path& from,
                                                                const std::filesystem::path& to,
                                                                std::string_view extension);
std::set<std::string> folder_entry_names(const std::filesystem::path& folder);

}  // namespace tw
