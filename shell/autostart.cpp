/*
 * Keeps the login start as one desktop entry on disk, with no cached state, so each question is
 * answered from the file as it stands. `enable` builds the whole entry and hands it to
 * `write_if_changed`, `disable` deletes it, and `is_enabled` parses it with GLib; all three find
 * it through `entry_path`.
 */
#include "shell/autostart.h"

#include <glib.h>

#include <memory>
#include <system_error>

#include "shell/desktop_entry.h"
#include "shell/glib_ptr.h"
#include "src/util/paths.h"

namespace shell {
namespace {

constexpr const char* kGroup = "Desktop Entry";

using KeyFilePtr = GKeyFilePtr;

// An unset or unreadable boolean keeps its default.
bool boolean_or(GKeyFile* keys, const char* key, bool fallback) {
  // GLib returns FALSE both for a stored false and for a failed read; only the error slot tells
  // them apart.
  GErrorSlot error;
  const bool value = g_key_file_get_boolean(keys, kGroup, key, error.out());
  return error ? fallback : value;
}

}  // namespace

Autostart::Autostart(std::string identifier, std::string name, std::filesystem::path program,
                     std::vector<std::string> args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

std::expected<std::filesystem::path, std::string> Autostart::entry_path() const {
  const auto config = tw::config_home();
  if (!config) return std::unexpected("no home folder");
  return *config / "autostart" / (identifier_ + ".desktop");
}

std::expected<void, std::string> Autostart::enable() const {
  if (!program_.is_absolute()) {
    return std::unexpected("the program path is not absolute: " + program_.string());
  }
  const auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      desktop_string(name_) +
      "\n"
      "Exec=" +
      desktop_exec(program_, args_) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return write_if_changed(*path, entry);
}

std::expected<void, std::string> Autostart::disable() const {
  const auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // With an error code, removal does not throw, and a missing file leaves the code clear, so
  // disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(path->string() + ": " + ec.message());
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  const auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  KeyFilePtr keys(g_key_file_new());
  GErrorSlot error;
  if (!g_key_file_load_from_file(keys.get(), path->c_str(), G_KEY_FILE_NONE, error.out())) {
    // A missing or malformed file means off; other failures, such as a denied read, are passed on
    // so that an unreadable entry is not taken for a disabled one.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    if (error.get()->domain == G_KEY_FILE_ERROR) return false;
    return std::unexpected(path->string() + ": " + error.message());
  }
  // Without this check a key file lacking the group would fall back to both defaults below and
  // count as enabled.
  if (!g_key_file_has_group(keys.get(), kGroup)) return false;
  return !boolean_or(keys.get(), "Hidden", false) &&
         boolean_or(keys.get(), "X-GNOME-Autostart-enabled", true);
}

}  // namespace shell
