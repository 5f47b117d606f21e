#include "src/system/wrenfold_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "src/core/settings.h"
#include "src/system/preferences.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kRtfdNotRead = "RTFD is read on a Mac only";

fs::file_type kind_of(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

bool is_folder(const fs::path& path) {
  return kind_of(path) == fs::file_type::directory;
}
bool is_file(const fs::path& path) {
  return kind_of(path) == fs::file_type::regular;
}
bool exists_here(const fs::path& path) {
  const auto kind = kind_of(path);
  return kind != fs::file_type::not_found && kind != fs::file_type::none;
}

// The names of a folder's entries in byte order; entries that fail to list are passed over.
std::expected<std::vector<std::string>, std::string> list_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::ranges::sort(names);
  return names;
}

std::set<std::string> ids_of(const Json& list) {
  std::set<std::string> ids;
  for (const auto& element : list)
    if (element.is_object())
      if (auto id = element.find("id"); id != element.end() && id->is_string())
        ids.insert(id->get<std::string>());
  return ids;
}

Json array_or_empty(std::optional<Json> value) {
  return value && value->is_array() ? std::move(*value) : Json::array();
}

void import_notes(const fs::path& source, const fs::path& target, ImportReport& report) {
  std::error_code ignored;
  fs::create_directories(target / "Notes", ignored);
  auto names = list_names(source / "Notes");
  if (!names) return;
  for (const auto& name : *names) {
    const fs::path from = source / "Notes" / name, to = target / "Notes" / name;
    if (!is_uuid_text(name) || !is_folder(from) || !is_file(from / "note.json")) continue;
    if (exists_here(to / "note.json")) continue;
    const std::string prefix = name.substr(0, 8);
    auto note = read_json_file(from / "note.json");
    if (!note) {
      report.problems.push_back(fmt::format("note {}: note.json unreadable", prefix));
      continue;
    }
    if (auto copied = copy_missing_tree(from, to); !copied) {
      report.problems.push_back(fmt::format("note {}: {}", prefix, copied.error()));
      continue;
    }
    ++report.notes;
    if (note->is_object() && note->value("hasRichText", Json()) == Json(true) &&
        is_folder(to / "content.rtfd") && !exists_here(to / "content.html"))
      report.problems.push_back(
          fmt::format("note {}: formatted text not read ({})", prefix, kRtfdNotRead));
  }
}

void import_folder_list(const fs::path& source, const fs::path& target, ImportReport& report) {
  const fs::path file = target / "Notes" / "folders.json";
  Json merged = array_or_empty(read_json_file(file));
  auto ids = ids_of(merged);
  std::uint64_t appended = 0;
  for (const auto& element : array_or_empty(read_json_file(source / "Notes" / "folders.json"))) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string() || !ids.insert(id->get<std::string>()).second)
      continue;
    merged.push_back(element);
    ++appended;
  }
  if (appended == 0) return;
  if (auto written = write_json_file(file, merged); !written)
    report.problems.push_back(fmt::format("folders: {}", written.error()));
  else
    report.folders = appended;
}

void import_kinds(const fs::path& source, const fs::path& target, ImportReport& report) {
  struct Kind {
    std::string_view folder, extension;
    std::uint64_t ImportReport::*count;
  };
  for (const auto& kind : {Kind{"reminders", ".json", &ImportReport::reminders},
                           Kind{"snippets", ".json", &ImportReport::snippets},
                           Kind{"explanations", ".json", &ImportReport::explanations},
                           Kind{"diagrams3d", ".js", &ImportReport::diagrams}}) {
    auto count = import_folder_of_kind(source / "Notes" / kind.folder,
                                       target / "Notes" / kind.folder, kind.extension);
    if (!count)
      report.problems.push_back(fmt::format("{}: {}", kind.folder, count.error()));
    else
      report.*kind.count = *count;
  }
}

void copy_history_files(const fs::path& from, const fs::path& to, ImportReport& report) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) {
    report.problems.push_back(fmt::format("history: {}", ec.message()));
    return;
  }
  auto names = list_names(from);
  if (!names) {
    report.problems.push_back(fmt::format("history: {}", names.error()));
    return;
  }
  for (const auto& name : *names) {
    // Only plain files: a pipe or a device among them is passed over, never read.
    if (name == "index.json" || is_skipped_import_name(name) || !is_file(from / name)) continue;
    if (exists_here(to / name)) continue;
    if (!fs::copy_file(from / name, to / name, ec)) {
      report.problems.push_back(fmt::format("history: {}", ec.message()));
      return;
    }
  }
}

void import_history(const fs::path& source, const fs::path& target, ImportReport& report) {
  const fs::path from = source / "history", to = target / "history";
  if (!is_folder(from)) return;
  Json merged = array_or_empty(read_json_file(to / "index.json"));
  copy_history_files(from, to, report);
  auto ids = ids_of(merged);
  std::uint64_t appended = 0;
  for (const auto& element : array_or_empty(read_json_file(from / "index.json"))) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    const std::string text = id->get<std::string>();
    if (ids.contains(text) || !is_file(to / (text + ".answer"))) continue;
    ids.insert(text);
    merged.push_back(element);
    ++appended;
  }
  if (appended == 0) return;
  if (merged.size() > kImportedAnswersCap)
    merged.erase(merged.begin() + kImportedAnswersCap, merged.end());
  if (auto written = write_json_file(to / "index.json", merged); !written)
    report.problems.push_back(fmt::format("history: {}", written.error()));
  else
    report.answers = appended;
}

Json settings_json() {
  Settings settings = default_settings();
  const EditorFont font = normalize_editor_font(settings.editor_font, settings.editor_font_size);
  settings.editor_font = font.style;
  settings.editor_font_size = font.size;
  return Json::parse(encode_settings(settings));
}

}  // namespace

bool is_skipped_import_name(std::string_view name) {
  return name.starts_with(".") || name == "sync-state.data";
}

std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json_strict(*bytes);
  if (!value) return std::nullopt;
  return Json(*value);
}

std::expected<void, std::string> write_json_file(const fs::path& path, const Json& value) {
  return write_file_atomically(path, value.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::set<std::string> folder_entry_names(const fs::path& folder) {
  auto names = list_names(folder);
  if (!names) return {};
  return {names->begin(), names->end()};
}

std::expected<std::uint64_t, std::string> copy_missing_tree(const fs::path& from,
                                                            const fs::path& to) {
  if (!is_folder(from)) return 0;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ec.message());
  auto names = list_names(from);
  if (!names) return std::unexpected(names.error());
  std::uint64_t count = 0;
  for (const auto& name : *names) {
    if (is_skipped_import_name(name)) continue;
    const auto kind = kind_of(from / name);
    if (kind == fs::file_type::directory) {
      auto copied = copy_missing_tree(from / name, to / name);
      if (!copied) return copied;
      count += *copied;
    } else if (kind == fs::file_type::regular && !exists_here(to / name)) {
      if (!fs::copy_file(from / name, to / name, ec)) return std::unexpected(ec.message());
      ++count;
    }
  }
  return count;
}

std::expected<std::uint64_t, std::string> import_folder_of_kind(const fs::path& from,
                                                                const fs::path& to,
                                                                std::string_view extension) {
  const auto before = folder_entry_names(to);
  if (auto copied = copy_missing_tree(from, to); !copied) return std::unexpected(copied.error());
  std::uint64_t count = 0;
  for (const auto& name : folder_entry_names(to))
    if (name.ends_with(extension) && !before.contains(name)) ++count;
  return count;
}

void import_wrenfold_data(const fs::path& source, const fs::path& target, ImportReport& report) {
  import_notes(source, target, report);
  import_folder_list(source, target, report);
  import_kinds(source, target, report);
  import_history(source, target, report);
  auto backups = import_folder_of_kind(source / "Backups", target / "Backups", ".zip");
  if (!backups)
    report.problems.push_back(fmt::format("backups: {}", backups.error()));
  else
    report.backups = *backups;
}

Json import_report_json(const ImportReport& report) {
  Json out;
  out["keysFound"] = Json::array();
  out["report"] = {{"problems", report.problems},
                   {"notes", report.notes},
                   {"formatted", report.formatted},
                   {"folders", report.folders},
                   {"reminders", report.reminders},
                   {"snippets", report.snippets},
                   {"explanations", report.explanations},
                   {"diagrams", report.diagrams},
                   {"answers", report.answers},
                   {"backups", report.backups},
                   {"settings", report.settings},
                   {"signedIn", report.signed_in},
                   {"notion", report.notion},
                   {"loginItem", report.login_item},
                   {"device", report.device}};
  out["settings"] = settings_json();
  return out;
}

int wrenfold_import_check(const fs::path& target) {
  const char* home = std::getenv("HOME");
  const fs::path source =
      home ? fs::path(home) / "Library/Application Support/tidewick" : fs::path();
  std::error_code ec;
  if (!home || !fs::is_directory(source, ec)) {
    std::cerr << "no Wrenfold app data on this computer\n";
    return 1;
  }
  fs::create_directories(target, ec);  // a failure shows in the problems of the later writes
  ImportReport report;
  import_wrenfold_data(source, target, report);
  std::cout << import_report_json(report).dump(2, ' ', false, Json::error_handler_t::replace)
            << "\n"
            << std::flush;
  return report.problems.empty() ? 0 : 1;
}

}  // namespace tw
