// The user's settings: one record, cached for the whole process and kept as `settings.json` in
// the app data folder. Read it with `load_settings`; change it with `update_settings` (or a copy
// from `load_settings` handed whole to `save_settings`).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace tw {

// Field order is the order of the keys in the file and of the values in the array form.
struct Settings {
  bool mark_with_drag = true;
  bool asked_accessibility = false;
  std::optional<std::string> ask_shortcut;
  std::optional<std::string> new_note_shortcut;
  std::optional<std::string> notch_shortcut;
  std::optional<std::string> reminder_shortcut;
  bool shortcuts_on = true;
  bool login_item_set = false;
  std::uint32_t reminder_minutes = 540;
  std::uint32_t snooze_minutes = 10;
  std::optional<std::string> sync_person;
  bool pill_on = true;
  std::string notch_size = "compact";
  std::string notch_open = "dwell1s";
  std::string notch_close = "instant";
  bool notch_remember = true;
  std::string notch_route = "ask";
  bool notch_dot = true;
  std::string note_sort = "edited";
  bool tour_shown = false;
  bool auto_update = true;
  bool agent_tasks_on = true;
  std::optional<std::string> notion_page_id;
  std::optional<std::string> notion_page_name;
  bool auto_backup = true;
  std::uint32_t backups_to_keep = 7;
  bool show_menu_bar_icon = true;
  std::string dock_icon = "always";
  bool reminder_badge = true;
  std::string editor_font = "system";
  double editor_font_size = 14.0;
  bool perm_resume = false;
  std::string perms_checked_version;
  std::string explain_level = "normal";
  std::string ask_mode = "auto";

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The file's bytes for `settings`: all 35 keys in order, two-space indent, no final line feed.
std::string encode_settings(const Settings& settings);
// Reads a file's bytes by the store's tolerance rules; the reason of a failure is for logs and
// tests only (a failed read means the defaults). A field that does not read (a wrong type, a
// number no type holds, bad UTF-8, a key given twice) takes its default alone and is named in
// `unread` ("reminderMinutes", or "element 3" of the array form); a leading byte-order mark is
// skipped. Only text that is not one object or array fails the whole read.
std::expected<Settings, std::string> decode_settings(std::string_view bytes,
                                                     std::vector<std::string>* unread = nullptr);

// One settings cache over one folder. The process has one (`settings_store`); tests make their
// own over a folder of their choice.
class SettingsStore {
 public:
  // Asked on every use: none means the settings live in memory only.
  using FolderSource = std::function<std::optional<std::filesystem::path>()>;

  explicit SettingsStore(FolderSource folder);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  Settings load();
  void save(const Settings& settings);
  // Takes the copy, changes it and writes it under one lock, so two changes made at the same
  // time on different threads cannot drop each other. `change` must not save by itself.
  void update(const std::function<void(Settings&)>& change);
  std::optional<std::filesystem::path> path() const;
  // The file was there at the first load but did not read (it is not a first start).
  bool file_unread_at_load() const { return unread_at_load_; }

 private:
  Settings load_locked();
  void store_and_write(const Settings& settings);
  std::expected<void, std::string> keep_damaged_file(const std::filesystem::path& file);

  FolderSource folder_;
  std::mutex cache_mutex_;
  std::optional<Settings> cache_;
  // Held from taking a copy to the end of the file write; never taken under `cache_mutex_`.
  std::mutex write_mutex_;
  // The file on disk exists but could not be read, or some of its fields could not: it is moved
  // aside before the first write.
  std::atomic<bool> damaged_{false};
  std::atomic<bool> unread_at_load_{false};
};

// The app data folder, or none in self-test mode or without a home folder.
std::optional<std::filesystem::path> default_settings_folder();

SettingsStore& settings_store();

Settings load_settings();
void save_settings(const Settings& settings);
void update_settings(const std::function<void(Settings&)>& change);
std::optional<std::filesystem::path> settings_path();

// The cache is process-wide; these forms keep call sites that hold the app handle short.
inline Settings load_settings(shell::App&) {
  return load_settings();
}
inline void save_settings(shell::App&, const Settings& settings) {
  save_settings(settings);
}
inline void update_settings(shell::App&, const std::function<void(Settings&)>& change) {
  update_settings(change);
}
inline std::optional<std::filesystem::path> settings_path(shell::App&) {
  return settings_path();
}

}  // namespace tw
