// The settings page's backup commands.
#include <algorithm>
#include <exception>
#include <thread>

#include "shell/opener.h"
#include "src/backups/backups.h"
#include "src/core/blocking_task.h"
#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/util/files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

constexpr std::uint32_t kMostKept = 100;

// An std::string constant rather than a literal, so std::unexpected carries the same error type as
// the command result.
const std::string kNoDataFolder = "no data folder";

OrderedJson entry_json(const BackupEntry& entry) {
  OrderedJson out;
  out["name"] = entry.name;
  out["bytes"] = entry.bytes;
  out["made"] = entry.made;
  out["automatic"] = entry.automatic;
  return out;
}

// Without a data folder this still succeeds: the page gets an empty folder text and an empty list
// beside the two settings.
CommandResult backups_info(CommandCall&) {
  const auto data = backup_data_dir();
  const Settings settings = load_settings();
  OrderedJson out;
  out["on"] = settings.auto_backup;
  // A stored 0 is shown as 1, the number pruning really keeps.
  out["keep"] = std::max<std::uint32_t>(settings.backups_to_keep, 1);
  out["folder"] = data ? (*data / "Backups").string() : std::string();
  out["backups"] = OrderedJson::array();
  if (data)
    for (const auto& entry : list_backups(*data)) out["backups"].push_back(entry_json(entry));
  return out;
}

CommandResult set_backups(CommandCall& call) {
  const bool on = call.args.flag("on");
  // Clamped as 64 bits before narrowing: 4294967297 becomes 100, where narrowing first would wrap
  // it to 1. A 0 becomes 1.
  const auto keep =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(call.args.number("keep"), 1, kMostKept));
  update_settings(call.app, [&](Settings& settings) {
    settings.auto_backup = on;
    settings.backups_to_keep = keep;
  });
  // The cycle loads the settings itself, so it starts after the update above. Its own thread lets
  // the command answer without waiting for a zip.
  if (on) std::thread([] { run_backup_cycle(); }).detach();
  return Json();
}

CommandResult backup_now(CommandCall& call) {
  const auto data = backup_data_dir();
  if (!data) return std::unexpected(kNoDataFolder);
  (void)call;
  // An asynchronous command runs on the blocking pool already: the zip is made here, with no
  // second pool thread to wait for.
  try {
    // The manual prefix keeps this backup out of the count and the deletions of automatic pruning.
    auto made = backup_notes_zip(*data, kManualPrefix);
    if (!made) return std::unexpected(made.error());
    return Json(made->filename().string());
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace

void register_backup_commands(FolderOpener opener) {
  if (!opener) opener = [](const fs::path& folder) { return shell::open_path(folder); };
  register_command("backups_info", backups_info);
  register_command("set_backups", set_backups);
  register_command("backup_now", backup_now);
  // The lambda holds its own copy of the opener, since the parameter is gone once registration
  // returns.
  register_command("open_backups", [opener](CommandCall&) -> CommandResult {
    const auto data = backup_data_dir();
    if (!data) return std::unexpected(kNoDataFolder);
    const fs::path folder = *data / "Backups";
    std::error_code ec;
    // Created first, so the folder can be opened before any backup was made.
    create_private_folders(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (auto opened = opener(folder); !opened) return std::unexpected(opened.error());
    return Json();
  });
}

}  // namespace tw
