#include "shell/log.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include <spdlog/sinks/stdout_sinks.h>

namespace shell {
namespace {

std::mutex registry_mutex;
std::vector<spdlog::sink_ptr> active_sinks;
std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

std::string target_of(std::string_view module) {
  std::string target = "tidewick_desktop_lib";
  if (!module.empty()) target.append("::").append(module);
  return target;
}

}  // namespace

void init_logging(const LogOptions& options) {
  std::lock_guard lock(registry_mutex);
  active_sinks.clear();
  if (options.to_stderr) active_sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  for (auto& [name, log] : loggers) log->sinks() = active_sinks;
}

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
  std::lock_guard lock(registry_mutex);
  auto target = target_of(module);
  auto it = loggers.find(target);
  if (it != loggers.end()) return it->second;
  auto log = std::make_shared<spdlog::logger>(target, active_sinks.begin(), active_sinks.end());
  log->set_level(spdlog::level::info);
  loggers.emplace(target, log);
  return log;
}

}  // namespace shell
