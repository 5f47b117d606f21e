// Logging: one logger per module, all sharing the app's sinks (the log file and the error
// stream). Targets read "tidewick_desktop_lib::<module>".
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace shell {

struct LogOptions {
  std::optional<std::filesystem::path> file;  // none: the error stream only
  std::size_t max_file_bytes = 2'000'000;
  bool to_stderr = true;
};

// Installs the sinks; loggers made before keep working and pick the sinks up.
void init_logging(const LogOptions& options);

// The logger of one module ("settings" → target "tidewick_desktop_lib::settings"); an empty
// module gives the library's own target.
std::shared_ptr<spdlog::logger> logger(std::string_view module);

}  // namespace shell
