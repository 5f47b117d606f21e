// The app's own log line format and the size-capped log file.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shell {

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC.
std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message);

class LogLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

// One log file of at most `max_bytes`: a line that would take a non-empty file past the cap
// deletes the file and begins a new one with that line. No rotated copies are kept, and a
// single line longer than the cap is still written whole.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the file's folder when it is missing; appends to an existing file.
  static std::expected<std::shared_ptr<CappedFileSink>, std::string> open(
      std::filesystem::path path, std::size_t max_bytes);

  CappedFileSink(std::filesystem::path path, std::size_t max_bytes);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::expected<void, std::string> reopen();
  void start_over();

  std::filesystem::path path_;
  std::size_t max_bytes_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::size_t size_ = 0;
};

}  // namespace shell
