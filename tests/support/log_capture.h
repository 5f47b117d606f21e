// Records what a module logs, for tests that check log lines (or that something is never logged).
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.h"

namespace tw::testing {

// Adds a ring buffer sink to the module's logger for the object's lifetime, and the checks search
// a copy of what it holds. The logger's level stays as it is, so messages below it are not
// recorded. Only the last 256 messages are kept.
class LogCapture {
 public:
  explicit LogCapture(std::string_view module) : logger_(shell::logger(module)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    // The empty line ending lets has() compare whole lines, such as "info ready".
    sink_->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    logger_->sinks().push_back(sink_);
  }
  // Removes just this sink, so captures of the same module can overlap.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level message", oldest first.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool has(std::string_view line) const {
    // Kept in a variable because both iterators must come from the same copy.
    const auto all = lines();
    return std::ranges::find(all, line) != all.end();
  }
  bool has_line_starting(std::string_view start) const {
    return std::ranges::any_of(lines(), [&](const std::string& l) { return l.starts_with(start); });
  }
  bool any_contains(std::string_view text) const {
    return std::ranges::any_of(
        lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace tw::testing
