/*
 * Asks GLib and GIO about the desktop and copies the answers into standard strings, so no GLib
 * pointer leaves these functions. The path that shown_desktop_apps gives for an entry is what
 * launch_desktop_app takes to load that entry again from its file. Nothing is kept between the
 * calls, so an entry can be listed and its file be gone by the launch, which then returns an
 * error.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "shell/spawn.h"
#include "src/platform/desktop_apps.h"

namespace tw::platform {

std::optional<std::string> user_directory(UserDirectory which) {
  GUserDirectory directory = G_USER_DIRECTORY_DESKTOP;
  switch (which) {
    case UserDirectory::Desktop:
      directory = G_USER_DIRECTORY_DESKTOP;
      break;
    case UserDirectory::Downloads:
      directory = G_USER_DIRECTORY_DOWNLOAD;
      break;
    case UserDirectory::Documents:
      directory = G_USER_DIRECTORY_DOCUMENTS;
      break;
    case UserDirectory::Pictures:
      directory = G_USER_DIRECTORY_PICTURES;
      break;
    case UserDirectory::Videos:
      directory = G_USER_DIRECTORY_VIDEOS;
      break;
    case UserDirectory::Music:
      directory = G_USER_DIRECTORY_MUSIC;
      break;
  }
  // GLib owns this string, so the caller gets a copy and frees nothing.
  if (const char* special = g_get_user_special_dir(directory)) return std::string(special);
  return std::nullopt;
}

std::vector<DesktopApp> shown_desktop_apps() {
  std::vector<DesktopApp> apps;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info) || !g_app_info_should_show(info)) continue;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    const char* name = g_app_info_get_name(info);
    // An entry without a file is left out because launching needs its path. The copies are made
    // here, before the list and the strings its items own are freed.
    if (file != nullptr && name != nullptr) apps.push_back({file, name});
  }
  g_list_free_full(all, g_object_unref);
  return apps;
}

std::expected<void, std::string> launch_desktop_app(const std::string& path) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (info == nullptr) return std::unexpected("cannot read " + path);
  GError* error = nullptr;
  GAppLaunchContext* context = shell::new_launch_context();
  // The null list means that the app starts with no files to open.
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, context, &error);
  g_object_unref(context);
  g_object_unref(info);
  if (launched) return {};
  std::string reason = error ? error->message : "the app did not start";
  if (error) g_error_free(error);
  return std::unexpected(reason);
}

}  // namespace tw::platform
