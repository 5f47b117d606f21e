// The one-time set-up, run when the event loop is ready.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tw {

// Loads the stores, creates every window and the tray and starts the background work, in a fixed
// order; a window or the tray that cannot be made ends it with that error.
std::expected<void, std::string> setup_app(shell::App& app, const std::vector<std::string>& args);

// The app handle, once the set-up stored it; none before (tray refreshes then do nothing).
shell::App* app_handle_cell();

// The identity under which notifications are shown: the app identifier.
std::string toast_app_id();

// Makes `notification-icon.png` in `folder` hold exactly the embedded icon, writing it only when
// it differs. Failures are ignored: notifications then show without the picture.
void ensure_notification_icon(const std::filesystem::path& folder);
std::string_view embedded_notification_icon_bytes();

// Reads the settings and switches the Ctrl-drag gesture on when `markWithDrag` is true.
void apply_mark_with_drag_at_start(shell::App& app);

}  // namespace tw
