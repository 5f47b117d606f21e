// The built-in configuration: the read-only record the process start builds once from data
// compiled into the program, before the shell exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/core/assets.h"
#include "src/core/permissions.h"

namespace tw {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  friend bool operator==(const Version&, const Version&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with decimal numbers without leading zeros.
std::optional<Version> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct BuildSettings {
  std::string dev_url;
  std::filesystem::path pages_folder;
};

struct Packaging {
  std::vector<std::string> icons;
  std::string category;
  std::string short_description;
  std::string publisher;
};

struct DeepLinkSettings {
  std::vector<std::string> schemes;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // A minisign public-key file, base64-encoded.
  std::string pubkey;
  std::string install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;
  SecurityPolicy policy;
  BuildSettings build;
  Packaging packaging;
  DeepLinkSettings deep_link;
  UpdaterSettings updater;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top
};

struct AppContext {
  AppConfig config;
  AssetIndex assets;
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package;
  // Which window may call which command; read-only like the rest.
  Permissions permissions;
};

// Reads the configuration file's text (tidewick.conf.json).
std::expected<std::pair<AppConfig, PackageInfo>, std::string> read_app_config(
    std::string_view json);

// Builds the record from the compiled-in configuration and the given asset index. The
// configuration is fixed at build time, so a failure to read it ends the process.
AppContext build_context(const AssetIndex& assets);

// The configured window with this label, if any.
const shell::WindowConfig* configured_window(const AppConfig& config, std::string_view label);

std::expected<WindowIcon, std::string> decode_png_icon(std::string_view png);
// The decoded icon, or nothing after logging the warning that it could not be loaded.
std::optional<WindowIcon> load_default_window_icon(std::string_view png);

}  // namespace tw
