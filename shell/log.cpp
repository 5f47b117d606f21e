/*
 * Hands out spdlog loggers by name and brings GLib's own log records into the same output. Loggers
 * are created on first request, kept in a registry under a mutex, and share one distributing sink
 * whose outputs `init_logging` sets. Records logged before that call find no outputs and are lost.
 * Once `route_glib_logs` has run, GLib records are sorted by domain into a layer logger, which
 * drops those below warning.
 */
#include "shell/log.h"

#include <glib.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/log_sink.h"

namespace shell {
namespace {

std::mutex registry_mutex;
std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

// Every logger writes to this one sink; swapping its outputs is thread-safe, so loggers made
// before `init_logging` need no update.
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& outputs() {
  static const auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

// The lock covers both lookup and insertion, so two threads asking for one name get the same
// logger. `level` applies only on creation; an existing logger keeps its own.
std::shared_ptr<spdlog::logger> named_logger(std::string target, spdlog::level::level_enum level) {
  std::lock_guard lock(registry_mutex);
  auto it = loggers.find(target);
  if (it != loggers.end()) return it->second;
  auto log = std::make_shared<spdlog::logger>(target, outputs());
  log->set_level(level);
  loggers.emplace(std::move(target), log);
  return log;
}

// `flags` is a bit mask that may carry extra bits, so each level is tested with & and not by
// equality: a warning also marked fatal still gives warn.
spdlog::level::level_enum glib_level(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (flags & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  // GLib uses a negative length for text that ends in a null byte; otherwise the length is exact
  // and the text may lack one.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, field.length);
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                   gpointer) {
  std::string_view domain, message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  const auto log = layer_logger(glib_layer_for_domain(domain));
  const auto level = glib_level(flags);
  // A record without a domain goes to the GTK layer and is prefixed "glib".
  if (log->should_log(level)) log->log(level, "{}: {}", domain.empty() ? "glib" : domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// A log file that fails to open does not stop the setup: stderr is still installed if asked for,
// and the error is returned at the end. Calling again replaces the previous outputs.
std::expected<void, std::string> init_logging(const LogOptions& options) {
  std::vector<spdlog::sink_ptr> sinks;
  std::expected<void, std::string> result;
  if (options.file) {
    auto file = CappedFileSink::open(*options.file, options.max_file_bytes);
    if (file) {
      sinks.push_back(*file);
    } else {
      result = std::unexpected("log file not opened: " + file.error());
    }
  }
  if (options.to_stderr) {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_formatter(std::make_unique<LogLineFormatter>());
    sinks.push_back(std::move(err));
  }
  outputs()->set_sinks(std::move(sinks));
  return result;
}

// An empty module gives the root name alone; "net" gives the root name followed by "::net".
std::shared_ptr<spdlog::logger> logger(std::string_view module) {
  std::string target = "tidewick_desktop_lib";
  if (!module.empty()) target.append("::").append(module);
  return named_logger(std::move(target), spdlog::level::info);
}

std::shared_ptr<spdlog::logger> layer_logger(std::string_view layer) {
  return named_logger(std::string(layer), spdlog::level::warn);
}

// Matches by prefix, so "WebKitGTK" counts as WebKit, while an empty or unknown domain falls to
// the GTK layer.
std::string_view glib_layer_for_domain(std::string_view domain) {
  for (std::string_view web : {"WebKit", "JavaScriptCore", "WebCore"}) {
    if (domain.starts_with(web)) return kWebkitLayer;
  }
  return kGtkLayer;
}

void route_glib_logs() {
  static std::once_flag once;
  // GLib allows the writer function to be set only once per process, hence the once flag.
  std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace shell
