/*
 * Finds folders from environment variables, read anew on each call. An XDG variable that holds an
 * absolute path wins; otherwise the folder is built below HOME, and without a usable HOME there is
 * no answer. The download folder takes one more step, through a line of user-dirs.dirs, and the
 * temporary folder alone has a fixed last resort. No folder is created or checked for existence
 * here.
 */
#include "src/util/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tw {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all count as no value, so callers fall through to their
  // default.
  if (!value || !*value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  if (auto set = env_path(variable)) return set;
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs ("$HOME/Downloads" form).
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& home) {
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(key) || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME/Downloads" leaves "/Downloads" after five characters; relative_path() takes off the
    // slash, since joining an absolute path would discard `home`.
    if (value.starts_with("$HOME"))
      return home / std::filesystem::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  return env_path("HOME");
}

std::optional<std::filesystem::path> app_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> app_cache_dir() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> log_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier / "logs";
}

std::optional<std::filesystem::path> downloads_dir() {
  auto home = home_dir();
  // Home is needed even when the configured folder is absolute.
  if (!home) return std::nullopt;
  if (auto configured = user_dirs_download(*home)) return configured;
  return *home / "Downloads";
}

std::optional<std::filesystem::path> config_home() {
  return xdg_base("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_home() {
  return xdg_base("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path temp_dir() {
  if (auto tmp = env_path("TMPDIR")) return *tmp;
  return "/tmp";
}

}  // namespace tw
