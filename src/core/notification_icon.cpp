/*
 * Fixes the notification identity once per process and keeps the icon file on disk equal to the
 * embedded bytes.
 */
#include "src/core/notification_icon.h"

#include <mutex>
#include <system_error>

#include "embedded/notification_icon.h"
#include "src/platform/package.h"
#include "src/util/files.h"
#include "src/util/paths.h"

namespace tw {
namespace {

std::once_flag toast_once;
std::string toast_id;

}  // namespace

std::string toast_app_id() {
  // A system package's build shows its notifications under the package's identity.
  std::call_once(toast_once, [] {
    toast_id = platform::packaged_app_id().value_or(std::string(kAppIdentifier));
  });
  // Every caller passes through call_once, which orders the write before this read, so no lock is
  // needed here.
  return toast_id;
}

std::string_view embedded_notification_icon_bytes() {
  return embedded_notification_icon();
}

void ensure_notification_icon(const std::filesystem::path& folder) {
  const auto file = folder / "notification-icon.png";
  const std::string_view icon = embedded_notification_icon();
  // A missing or unreadable file counts as different and is written again.
  if (auto current = read_file(file); current && *current == icon) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  (void)write_file_atomically(file, icon);
}

}  // namespace tw
