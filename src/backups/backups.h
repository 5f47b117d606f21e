// Backups of the Notes folder: ZIP files in the Backups folder beside it, made on request and
// once a day by the "backups" thread, the automatic ones pruned to the number the user keeps.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

typedef struct zip zip_t;

namespace tw {

inline constexpr std::string_view kManualPrefix = "Notes-";
inline constexpr std::string_view kAutomaticPrefix = "Notes-Auto-";
// A newer automatic backup than this keeps the cycle from making one.
inline constexpr std::uint64_t kBackupEveryMs = 82'800'000;

struct BackupEntry {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t made = 0;  // last write, ms since 1970 (0 before it)
  bool automatic = false;
  friend bool operator==(const BackupEntry&, const BackupEntry&) = default;
};

// The app data folder; none in self-test mode or without one.
std::optional<std::filesystem::path> backup_data_dir();

// The current local time as "%Y-%m-%d-%H%M%S".
std::string backup_time_text();

using TimeText = std::function<std::string()>;

// Makes one backup of data/Notes into data/Backups and returns the finished file's path. The
// time text is read again for every name tried.
std::expected<std::filesystem::path, std::string> backup_notes_zip(
    const std::filesystem::path& data, std::string_view prefix,
    const TimeText& time_text = backup_time_text);

// Adds `folder` and everything below it to an open archive, entries rooted at `prefix`.
std::expected<void, std::string> zip_folder_into(zip_t* zip, const std::filesystem::path& folder,
                                                 const std::string& prefix);

// Runs in every backup after each folder is listed, before its entries are read: where tests
// change the folder while a backup runs. Empty by default.
using BackupListingHook = std::function<void(const std::filesystem::path& folder)>;
void set_backup_listing_hook(BackupListingHook hook);

// The backups in data/Backups, newest first; empty when the folder cannot be listed.
std::vector<BackupEntry> list_backups(const std::filesystem::path& data);

// One listing entry as a backup: none for hidden names, names not ending ".zip" (any case),
// folders, links and other non-regular files.
std::optional<BackupEntry> read_backup_entry(const std::filesystem::directory_entry& entry);

struct BackupCycleChoice {
  bool auto_backup = true;
  std::uint32_t keep = 7;
};

// One automatic step over `data`: a backup when none is newer than a day (23 h), then pruning.
void run_backup_cycle_in(const std::filesystem::path& data, BackupCycleChoice choice,
                         std::uint64_t now_ms, const TimeText& time_text = backup_time_text);
// The same with the data folder, the settings and the clock of the running app.
void run_backup_cycle();
// The body of the "backups" thread: a cycle a minute after start, then every hour, until stopped.
void backup_loop(std::stop_token stop);
// Starts the "backups" thread, stopped and joined when the app shuts down.
void start_backup_thread(shell::App& app);

// Opens a folder for the user; swapped by tests.
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
void register_backup_commands(FolderOpener opener = {});

}  // namespace tw
