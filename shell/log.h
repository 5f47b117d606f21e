// Logging: one logger per module, all sharing the app's outputs (the log file, then the error
// stream). Module targets read "tidewick_desktop_lib::<module>"; the library layers below the
// app log under their own names and pass only warnings and worse.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct LogOptions {
  std::optional<std::filesystem::path> file;  // none: the error stream only
  std::size_t max_file_bytes = 2'000'000;
  bool to_stderr = true;
};

// Installs the outputs; loggers made before keep working and pick them up. Safe to call while
// other threads log. When the file cannot be opened the error stream still gets every record
// and the reason is returned.
std::expected<void, std::string> init_logging(const LogOptions& options);

// The logger of one module ("settings" → target "tidewick_desktop_lib::settings"), level Info;
// an empty module gives the library's own target.
std::shared_ptr<spdlog::logger> logger(std::string_view module);

// Library layers: the window layer, the web view and the two layers of the HTTP client.
inline constexpr std::string_view kGtkLayer = "gtk";
inline constexpr std::string_view kWebkitLayer = "webkit";
inline constexpr std::string_view kHttpLayer = "http";
inline constexpr std::string_view kCurlLayer = "curl";

// The logger of a library layer (target = the layer's name), level Warn.
std::shared_ptr<spdlog::logger> layer_logger(std::string_view layer);

// Which layer a GLib log domain belongs to: WebKit's domains to "webkit", the rest to "gtk".
std::string_view glib_layer_for_domain(std::string_view domain);

// Sends GLib's log records (GTK, GDK, GLib, WebKit, …) to the layer loggers. GLib accepts one
// log writer per process; later calls do nothing.
void route_glib_logs();

}  // namespace shell
