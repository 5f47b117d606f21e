/*
 * Turns log records into UTC text lines and writes them to one file that is begun again when it
 * grows too big. Both format_log_line and the spdlog formatter go through append_line, so the text
 * is the same either way. The sink's stream and byte count belong together and are touched under
 * base_sink's mutex: open takes it itself, and spdlog takes it around sink_it_ and flush_.
 */
#include "shell/log_sink.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "src/util/files.h"

namespace shell {
namespace {

// The default case takes in err and critical, so both read ERROR.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

void append_line(spdlog::memory_buf_t& dest, std::chrono::system_clock::time_point time,
                 std::string_view target, spdlog::level::level_enum level,
                 std::string_view message) {
  // Fractions of a second are dropped. tm counts years from 1900 and months from 0, so a tm_year
  // of 124 and a tm_mon of 0 print as 2024-01.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec, target, level_name(level), message);
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message) {
  spdlog::memory_buf_t buffer;
  append_line(buffer, time, target, level, message);
  return fmt::to_string(buffer);
}

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  append_line(dest, msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
              msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  return std::make_unique<LogLineFormatter>();
}

CappedFileSink::CappedFileSink(std::filesystem::path path, std::size_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  set_formatter_(std::make_unique<LogLineFormatter>());
}

std::expected<std::shared_ptr<CappedFileSink>, std::string> CappedFileSink::open(
    std::filesystem::path path, std::size_t max_bytes) {
  auto sink = std::make_shared<CappedFileSink>(std::move(path), max_bytes);
  std::lock_guard lock(sink->mutex_);
  if (auto opened = sink->reopen(); !opened) return std::unexpected(opened.error());
  return sink;
}

std::expected<void, std::string> CappedFileSink::reopen() {
  // Clearing the stream and its count first means that a failure below leaves a null file_, which
  // sink_it_ takes as the sign to try again.
  file_.reset();
  size_ = 0;
  std::error_code ec;
  if (path_.has_parent_path()) tw::create_private_folders(path_.parent_path(), ec);
  // Never through a link put where the log goes; never into programs the app launches; the
  // owner's only, also when an earlier run left it readable to others.
  const int fd =
      ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path_.string(), std::strerror(errno)));
  (void)::fchmod(fd, 0600);
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "a"));
  if (!file) {
    // Saved at once, since close may change errno. The descriptor is closed by hand because fdopen
    // takes it over only when it succeeds.
    const int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("{}: {}", path_.string(), std::strerror(error)));
  }
  struct stat info {};
  // What earlier runs wrote counts towards the cap as well; if fstat fails the count stays 0.
  if (::fstat(::fileno(file.get()), &info) == 0) size_ = static_cast<std::size_t>(info.st_size);
  file_ = std::move(file);
  return {};
}

void CappedFileSink::start_over() {
  // Closed before the removal, so that reopen begins a new file instead of writing on into the
  // deleted one.
  file_.reset();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  (void)reopen();
}

void CappedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // A missing file (the folder was removed, or the first open failed) is tried again per line.
  if (!file_ && !reopen()) return;
  // With a cap of 100 and 80 bytes in the file, a 20-byte line is appended (100 is not past the
  // cap), while a 30-byte line would make 110 and starts the file over.
  if (size_ > 0 && size_ + line.size() > max_bytes_) start_over();
  // start_over may have failed to open the new file; the line is then dropped.
  if (!file_) return;
  size_ += std::fwrite(line.data(), 1, line.size(), file_.get());
  // Flushed per line so the last words before a crash are on disk.
  std::fflush(file_.get());
}

void CappedFileSink::flush_() {
  if (file_) std::fflush(file_.get());
}

}  // namespace shell
