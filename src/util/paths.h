// The app's folders on this system (XDG base and user directories).
#pragma once

#include <filesystem>
#include <optional>

namespace tw {

inline constexpr const char* kAppIdentifier = "app.tidewick.desktop";

// $XDG_DATA_HOME/app.tidewick.desktop (default ~/.local/share/...); none without a home.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME/app.tidewick.desktop (default ~/.cache/...): files the app can make again.
std::optional<std::filesystem::path> app_cache_dir();
// $XDG_STATE_HOME/app.tidewick.desktop/logs
std::optional<std::filesystem::path> log_dir();
// The XDG Downloads folder, else ~/Downloads.
std::optional<std::filesystem::path> downloads_dir();
std::filesystem::path temp_dir();
// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share), read anew on
// each call (GLib's own getters keep their first answer for the life of the process).
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();
std::optional<std::filesystem::path> home_dir();

}  // namespace tw
