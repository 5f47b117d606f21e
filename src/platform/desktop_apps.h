// The desktop's own facts a request can name: its user folders and the applications its menus
// show (XDG user directories and desktop entries, read through GIO).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

enum class UserDirectory { Desktop, Downloads, Documents, Pictures, Videos, Music };

// The folder the desktop's settings name for `which`; nullopt when they name none.
std::optional<std::string> user_directory(UserDirectory which);

// One desktop entry the menus show.
struct DesktopApp {
  std::string path;  // the desktop entry file
  std::string name;
};

// The shown desktop entries, in the order the desktop lists them.
std::vector<DesktopApp> shown_desktop_apps();

// Starts the application of the desktop entry at `path`.
std::expected<void, std::string> launch_desktop_app(const std::string& path);

}  // namespace tw::platform
