/*
 * Opens URLs and paths through GIO's default handlers and asks the file manager over D-Bus to
 * select a file. Paths are checked for existence first and then turned into URIs, so both kinds
 * end in launch_default. A reveal goes through reveal_path, start_reveal and on_show_items, with
 * one heap-allocated Reveal handed from step to step; whichever step ends the chain frees it.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <memory>

#include "shell/glib_ptr.h"
#include "shell/log.h"
#include "shell/spawn.h"

namespace shell {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

std::shared_ptr<spdlog::logger> log() {
  return logger("opener");
}

std::expected<void, std::string> launch_default(const char* uri) {
  GErrorSlot error;
  GObjectPtr<GAppLaunchContext> context(new_launch_context());
  if (!g_app_info_launch_default_for_uri(uri, context.get(), error.out())) {
    return std::unexpected(error.message());
  }
  return {};
}

std::string uri_of(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return uri.get();
}

std::expected<void, std::string> require_existing(const std::filesystem::path& path) {
  std::error_code ec;
  // A link whose target is gone counts as not found, and so does a path that cannot be examined,
  // since exists returns false on an error.
  if (!std::filesystem::exists(path, ec)) return std::unexpected("not found: " + path.string());
  return {};
}

struct Reveal {
  std::filesystem::path path;
};

void open_folder_of(const Reveal& reveal) {
  if (auto opened = open_path(reveal.path.parent_path()); !opened) {
    log()->warn("opener: could not show {}: {}", reveal.path.string(), opened.error());
  }
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  // No reply means the file manager's service is absent or refused the call, so the folder is
  // opened instead.
  if (!reply) open_folder_of(*reveal);
}

gboolean start_reveal(gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    open_folder_of(*reveal);
    // The source must not run again: the Reveal behind its data pointer has been freed or passed
    // on by now.
    return G_SOURCE_REMOVE;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&uris, "s", uri_of(reveal->path).c_str());
  g_dbus_connection_call(bus.get(), kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, on_show_items, reveal.release());
  return G_SOURCE_REMOVE;
}

}  // namespace

std::expected<void, std::string> open_url(std::string_view url) {
  // Copied because a string_view need not end in a null byte, which the C calls rely on.
  const std::string text(url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
    return std::unexpected("not a URL: " + text);
  }
  return launch_default(text.c_str());
}

std::expected<void, std::string> open_path(const std::filesystem::path& path) {
  if (auto found = require_existing(path); !found) return found;
  return launch_default(uri_of(path).c_str());
}

std::expected<void, std::string> reveal_path(const std::filesystem::path& path) {
  if (auto found = require_existing(path); !found) return found;
  std::error_code ec;
  // Made absolute here, since a bare "a.txt" has an empty parent path and would leave the fallback
  // no folder to open.
  auto reveal = std::make_unique<Reveal>(Reveal{std::filesystem::absolute(path, ec)});
  // The bus call and its answer belong to the main loop, whichever thread asks.
  g_main_context_invoke(nullptr, start_reveal, reveal.release());
  return {};
}

}  // namespace shell
