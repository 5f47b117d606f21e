/*
 * Converts the settings record to and from JSON text through one table of keys and member
 * pointers, and keeps a cached copy in front of the file. The first load fills the cache, and
 * later loads return it without touching the disk. A change replaces the cache before the file is
 * written, so a failed write only logs a warning and the new values stay in effect for the
 * process. When the file did not read in full, the load marks it damaged and the next write first
 * moves it aside. Writers take the write lock before the cache lock.
 */
#include "src/core/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

#include "shell/log.h"
#include "src/core/selftest_flag.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/paths.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Member = std::variant<bool Settings::*, std::optional<std::string> Settings::*,
                            std::string Settings::*, std::uint32_t Settings::*, double Settings::*>;

// One row of the table. The type of the member pointer decides which JSON type is written and
// accepted for the key.
struct Field {
  std::string_view key;
  Member member;
};

// The row order is part of the file format: the array form is read by position, so a row inserted
// in the middle would shift the meaning of each later element. The count must match the rows; with
// too few, the rest would be filled with empty keys and null member pointers.
constexpr std::array<Field, 35> kFields{{
    {"markWithDrag", &Settings::mark_with_drag},
    {"askedAccessibility", &Settings::asked_accessibility},
    {"askShortcut", &Settings::ask_shortcut},
    {"newNoteShortcut", &Settings::new_note_shortcut},
    {"notchShortcut", &Settings::notch_shortcut},
    {"reminderShortcut", &Settings::reminder_shortcut},
    {"shortcutsOn", &Settings::shortcuts_on},
    {"loginItemSet", &Settings::login_item_set},
    {"reminderMinutes", &Settings::reminder_minutes},
    {"snoozeMinutes", &Settings::snooze_minutes},
    {"syncPerson", &Settings::sync_person},
    {"pillOn", &Settings::pill_on},
    {"notchSize", &Settings::notch_size},
    {"notchOpen", &Settings::notch_open},
    {"notchClose", &Settings::notch_close},
    {"notchRemember", &Settings::notch_remember},
    {"notchRoute", &Settings::notch_route},
    {"notchDot", &Settings::notch_dot},
    {"noteSort", &Settings::note_sort},
    {"tourShown", &Settings::tour_shown},
    {"autoUpdate", &Settings::auto_update},
    {"agentTasksOn", &Settings::agent_tasks_on},
    {"notionPageId", &Settings::notion_page_id},
    {"notionPageName", &Settings::notion_page_name},
    {"autoBackup", &Settings::auto_backup},
    {"backupsToKeep", &Settings::backups_to_keep},
    {"showMenuBarIcon", &Settings::show_menu_bar_icon},
    {"dockIcon", &Settings::dock_icon},
    {"reminderBadge", &Settings::reminder_badge},
    {"editorFont", &Settings::editor_font},
    {"editorFontSize", &Settings::editor_font_size},
    {"permResume", &Settings::perm_resume},
    {"permsCheckedVersion", &Settings::perms_checked_version},
    {"explainLevel", &Settings::explain_level},
    {"askMode", &Settings::ask_mode},
}};

constexpr std::string_view kFileName = "settings.json";

std::string json_string(const std::string& text) {
  // Invalid UTF-8 would make the whole file unreadable at the next start; replace it instead.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_double(double value, double fallback) {
  // JSON has no NaN or infinity; writing one would turn the whole file into the defaults.
  if (!std::isfinite(value)) value = fallback;
  auto text = fmt::format("{}", value);
  // `fmt` prints 14.0 as "14", which becomes "14.0" here, so the value stays a float in the file.
  // "1e+20" already has an exponent and is left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string encode_value(const Settings& settings, const Member& member) {
  // Needed only for the fallback of a number that is not finite: a NaN `editor_font_size` is
  // written as 14.0.
  static const Settings defaults;
  return std::visit(
      [&](auto pointer) -> std::string {
        const auto& value = settings.*pointer;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          return value ? json_string(*value) : "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return json_string(value);
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          return std::to_string(value);
        } else {
          return json_double(value, defaults.*pointer);
        }
      },
      member);
}

// Writes the target only after the type check has passed, so a refused value leaves the field as
// it was, which during a decode is its default.
std::expected<void, std::string> decode_value(const Json& value, const Field& field,
                                              Settings& settings) {
  auto wrong = [&](std::string_view expected) {
    return std::unexpected(fmt::format("`{}`: expected {}", field.key, expected));
  };
  return std::visit(
      [&](auto pointer) -> std::expected<void, std::string> {
        auto& target = settings.*pointer;
        using T = std::remove_cvref_t<decltype(target)>;
        if constexpr (std::is_same_v<T, bool>) {
          if (!value.is_boolean()) return wrong("true or false");
          target = value.get<bool>();
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          if (value.is_null()) {
            target.reset();
          } else {
            if (!value.is_string()) return wrong("a string or null");
            target = value.get_ref<const std::string&>();
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!value.is_string()) return wrong("a string");
          target = value.get_ref<const std::string&>();
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          // Integers written with a fraction or an exponent are parsed as floats: refused.
          constexpr auto max = std::numeric_limits<std::uint32_t>::max();
          // The value is compared as 64 bits before it is narrowed. 4294967296 is refused here;
          // after the cast it would have become 0.
          if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
            target = static_cast<std::uint32_t>(value.get<std::uint64_t>());
          } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
            target = 0;  // "-0"
          } else {
            return wrong("a whole number from 0 to 4294967295");
          }
        } else {
          // Whole numbers pass as well, so both 14 and 14.0 give 14.0.
          if (!value.is_number()) return wrong("a number");
          target = value.get<double>();
        }
        return {};
      },
      field.member);
}

const Field* find_field(std::string_view key) {
  for (const auto& field : kFields)
    if (field.key == key) return &field;
  return nullptr;
}

}  // namespace

Settings default_settings() {
  return Settings{};
}

std::string encode_settings(const Settings& settings) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    out += fmt::format("  \"{}\": {}", kFields[i].key, encode_value(settings, kFields[i].member));
    out += i + 1 < kFields.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

std::expected<Settings, std::string> decode_settings(std::string_view bytes,
                                                     std::vector<std::string>* unread) {
  // Other stores accept the mark a text editor may put in front; so does this one.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Each value is read on its own, so one that does not read costs only its own field.
  auto split = split_json_members(bytes);
  if (!split) return std::unexpected(split.error());
  Settings settings;
  auto not_read = [&](std::string name) {
    if (unread) unread->push_back(std::move(name));
  };
  // True only when the text parses and its type fits the field. Either failure leaves the default
  // in `settings`, and the caller reports the name.
  auto read_field = [&](const Field& field, std::string_view text) {
    auto value = parse_json_strict(text);
    return value && decode_value(*value, field, settings).has_value();
  };
  if (split->is_object) {
    // Both sets hold views of the keys in `split->members`, which must not change while they are
    // in use.
    std::set<std::string_view> seen, twice;
    for (const auto& member : split->members)
      if (!seen.insert(member.key).second) twice.insert(member.key);
    for (const auto& member : split->members) {
      const Field* field = find_field(member.key);
      // An unknown key is skipped and not reported. Encoding writes only the table's rows, so the
      // next save drops it from the file.
      if (!field) continue;
      // With a key given three times, the first copy enters this branch, reports the name once and
      // removes it from both sets. The second and third copies then fail the `seen` test below, so
      // no copy is read and the field keeps its default.
      if (twice.contains(member.key)) {
        // Neither value can be trusted over the other.
        if (twice.erase(member.key) == 1) not_read(member.key);
        seen.erase(member.key);
        continue;
      }
      if (!seen.contains(member.key)) continue;  // the later copies of a key given twice
      if (!read_field(*field, member.value)) not_read(member.key);
    }
  } else {
    // Element 9 goes to the ninth row, `reminderMinutes`. A short array leaves the remaining
    // fields at their defaults, and elements past the last row are reported as unread.
    for (std::size_t i = 0; i < split->members.size(); ++i)
      if (i >= kFields.size() || !read_field(kFields[i], split->members[i].value))
        not_read(fmt::format("element {}", i + 1));
  }
  return settings;
}

SettingsStore::SettingsStore(FolderSource folder) : folder_(std::move(folder)) {}

std::optional<fs::path> SettingsStore::path() const {
  auto folder = folder_();
  if (!folder) return std::nullopt;
  return *folder / kFileName;
}

Settings SettingsStore::load() {
  std::lock_guard lock(cache_mutex_);
  return load_locked();
}

// The caller holds `cache_mutex_`. The mutex is not recursive, so calling `load` from here would
// lock it twice.
Settings SettingsStore::load_locked() {
  if (cache_) return *cache_;
  Settings settings;
  if (auto file = path()) {
    remove_interrupted_temp_files(file->parent_path(), file->filename().string());
    // Starts as a failure, so a file that cannot be read and text that cannot be decoded reach the
    // same branch below.
    std::expected<Settings, std::string> decoded = std::unexpected(std::string());
    std::vector<std::string> unread;
    if (auto bytes = read_store_file(*file)) decoded = decode_settings(*bytes, &unread);
    std::error_code ec;
    if (decoded) {
      settings = std::move(*decoded);
      if (!unread.empty()) {
        shell::logger("settings")
            ->warn(
                "settings: {} did not read and took the default; the file is kept aside "
                "before the next write",
                fmt::join(unread, ", "));
        damaged_ = true;
        unread_at_load_ = true;
      }
    } else if (fs::exists(fs::symlink_status(*file, ec))) {
      damaged_ = true;
      unread_at_load_ = true;
    }
  }
  // The result is cached even when it is just the defaults, so a file that did not read is not
  // tried again by later loads.
  cache_ = settings;
  return settings;
}

void SettingsStore::save(const Settings& settings) {
  std::lock_guard lock(write_mutex_);
  store_and_write(settings);
}

// `change` runs with `write_mutex_` held but not `cache_mutex_`: it may call `load`, while a
// `save` or `update` from inside it would lock the same mutex twice.
void SettingsStore::update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(write_mutex_);
  Settings settings = load();
  change(settings);
  store_and_write(settings);
}

// The caller holds `write_mutex_`. The cache lock is confined to the inner block, so loads on
// other threads do not wait for the disk work after it.
void SettingsStore::store_and_write(const Settings& settings) {
  {
    std::lock_guard lock(cache_mutex_);
    // A save before any load still has to find out whether the file on disk is damaged.
    if (!cache_) load_locked();
    cache_ = settings;
  }
  auto file = path();
  if (!file) return;
  auto log = shell::logger("settings");
  std::error_code ec;
  create_private_folders(file->parent_path(), ec);
  if (ec) {
    log->warn("settings: not saved: {}", ec.message());
    return;
  }
  // The flag is cleared only once the old file is out of the way. If the move fails, nothing is
  // written over that file, and the next save tries the move again.
  if (damaged_) {
    if (auto kept = keep_damaged_file(*file); !kept) {
      log->warn("settings: not saved: the unreadable file could not be moved aside: {}",
                kept.error());
      return;
    }
    damaged_ = false;
  }
  if (auto written = write_file_atomically(*file, encode_settings(settings)); !written)
    log->warn("settings: not saved: {}", written.error());
}

std::expected<void, std::string> SettingsStore::keep_damaged_file(const fs::path& file) {
  auto kept = keep_unreadable_file(file);
  if (kept) {
    shell::logger("settings")
        ->warn("settings: the unreadable {} was kept as {}", file.filename().string(),
               kept->filename().string());
    return {};
  }
  // The move may have failed because the file no longer exists. The disk is checked again, and
  // only a file still there stops the save.
  std::error_code probe;
  if (!fs::exists(fs::symlink_status(file, probe))) return {};  // gone meanwhile: nothing to keep
  return std::unexpected(kept.error());
}

std::optional<fs::path> default_settings_folder() {
  // Without a folder the store neither reads nor writes a file, so a self-test runs on the
  // defaults and leaves the user's settings alone.
  if (selftest_mode()) return std::nullopt;
  return app_data_dir();
}

SettingsStore& settings_store() {
  // Built on first use and shared by the whole process, so the free functions below work on one
  // cache and one pair of locks.
  static SettingsStore store(default_settings_folder);
  return store;
}

Settings load_settings() {
  return settings_store().load();
}
void save_settings(const Settings& settings) {
  settings_store().save(settings);
}
void update_settings(const std::function<void(Settings&)>& change) {
  settings_store().update(change);
}
std::optional<fs::path> settings_path() {
  return settings_store().path();
}

}  // namespace tw
