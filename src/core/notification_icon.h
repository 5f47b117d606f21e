// The identity and picture notifications are shown with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// The identity under which notifications are shown: the package's of a system package's build,
// else the app identifier. Decided by the first call, kept for the life of the process.
std::string toast_app_id();

// Makes `notification-icon.png` in `folder` hold exactly the embedded icon, writing it only when
// it differs. Failures are ignored: notifications then show without the picture.
void ensure_notification_icon(const std::filesystem::path& folder);
std::string_view embedded_notification_icon_bytes();

}  // namespace tw
