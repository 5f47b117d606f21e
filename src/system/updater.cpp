/*
 * Finds, downloads, checks and installs new versions of the program. A pass in run_update asks the
 * feed, checks the signature's origin, downloads into a nameless file and leaves it waiting in
 * UpdateState; update_install takes it from there, checks it again while copying, renames the copy
 * over the program and restarts. The background loop drives both and holds an install back while
 * the app is in use. UpdateState is shared between threads under its mutex, which must not be held
 * when update_status or end_pass is called, since both lock it.
 */
#include "src/system/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <tuple>

#include "shell/log.h"
#include "shell/spawn.h"
#include "src/ai/server.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/core/tray_refresh.h"
#include "src/core/version.h"
#include "src/notch/pill.h"
#include "src/platform/package.h"
#include "src/system/minisign.h"
#include "src/util/base64.h"
#include "src/util/blocking_check.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"

namespace tw {
namespace {

// Guards `began`, the start of the latest check. It is unset until the first check, and it is read
// from the monotonic clock, so setting the computer's time does not shift the hourly rhythm.
std::mutex began_mutex;
std::optional<UpdateClock::time_point> began;

constexpr std::chrono::seconds kFeedTimeout{30};
// A whole program file over a slow line.
constexpr std::chrono::minutes kDownloadTimeout{15};
// The feed is a few lines; the program file is tens of megabytes. Anything past these is not an
// update.
constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxProgramBytes = std::size_t{512} << 20;
// The first pass waits this long after the loop starts; later ticks follow at the next interval. A
// tick does not mean a check: that also needs an hour since the last one began.
constexpr std::chrono::seconds kFirstPass{30};
constexpr std::chrono::seconds kTick{60};
// Past the app's own limit for a page's saves.
constexpr std::chrono::seconds kRestartFlushLimit{3};
constexpr std::chrono::seconds kHourly{3600};
constexpr std::string_view kNoUpdate = "No update is ready.";
// Tested in this order; the notch counts while it is open; the pointer, task card, tour, export
// and stage windows do not.
constexpr std::array<std::string_view, 5> kWindowsInUse{"main", "card", "overlay", "panel", "mark"};

std::shared_ptr<spdlog::logger> update_log() {
  return shell::logger("update");
}

UpdaterSettings app_updater_settings(shell::App& app) {
  return effective_updater_settings(app.state<AppContext>().config.updater);
}

void mark_check_began() {
  std::lock_guard lock(began_mutex);
  began = monotonic_now();
}

// Accepts digits alone, so "-1", "12, 12" and an empty value count as no length. The caller can
// then convert the text without a further test, and a download without a length still runs, just
// without progress.
std::optional<std::string> content_length(const HttpHead& head) {
  auto value = head.header("Content-Length");
  if (!value || value->empty() ||
      !std::ranges::all_of(*value, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return value;
}

// An empty text for a status not listed lets the caller leave the phrase out.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Reads errno, so it has to be called right after the failed call, before anything else can change
// it.
std::string os_error_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

UpdateTarget default_target() {
  UpdateTarget target;
  // Stays empty when the program cannot be found; download and install both refuse an empty path
  // with their own error.
  if (auto program = platform::running_program()) target.program = *program;
  target.restart = [](const std::filesystem::path& program) -> std::expected<void, std::string> {
    auto args = shell::own_arguments();
    if (!args) return std::unexpected(args.error());
    // A successful replacement never returns, as this process is then the new program. Coming back
    // at all means failure, and the returned text says why.
    return std::unexpected("the app cannot restart: " +
                           shell::replace_process(program.string(), *args));
  };
  return target;
}

// A target set in the state counts only if it can restart; otherwise the running program is used.
// The result is a copy, so it can be used without the lock.
UpdateTarget update_target(UpdateState& update) {
  {
    std::lock_guard lock(update.mutex);
    if (update.target && update.target->restart) return *update.target;
  }
  return default_target();
}

// How a pass ended.
struct PassEnd {
  // `error` is filled for Error and `version` for Ready; Latest uses neither.
  enum Kind { Error, Latest, Ready } kind;
  std::string error;
  std::string version;
};

// Each way out of run_update after it has set `busy` leads through here. A return that skipped
// this would leave `busy` set, and no later pass could start.
nlohmann::ordered_json end_pass(shell::App& app, UpdateState& update, const PassEnd& end) {
  if (end.kind == PassEnd::Error) update_log()->warn("update: {}", end.error);
  if (end.kind == PassEnd::Ready) update_log()->info("update: {} downloaded", end.version);
  {
    std::lock_guard lock(update.mutex);
    update.busy = false;
    switch (end.kind) {
      case PassEnd::Error:
        update.state = "error";
        update.error = end.error;
        break;
      case PassEnd::Latest:
        update.state = "latest";
        update.version.reset();
        break;
      case PassEnd::Ready:
        update.state = "ready";
        update.version = end.version;
        update.progress = 1.0;
        break;
    }
    // Set after a failed pass too: it tells when the last pass ended, not when one last succeeded.
    update.checked_at = static_cast<std::uint64_t>(unix_millis(wall_now()));
  }
  // Outside the block above, because update_status locks the same mutex and a second lock by this
  // thread would hang.
  auto status = update_status(app);
  emit_update_status(app, status);
  return status;
}

}  // namespace

// Numbers are compared as numbers, so 1.10.0 is newer than 1.9.9. With equal numbers a release is
// newer than its pre-release: 2.0.0 replaces 2.0.0-beta, but not the other way round. A version is
// not newer than itself.
bool version_is_newer(const Version& offered, const Version& current) {
  const auto numbers = [](const Version& v) { return std::tie(v.major, v.minor, v.patch); };
  if (numbers(offered) != numbers(current)) return numbers(offered) > numbers(current);
  if (offered.pre.empty() || current.pre.empty())
    return offered.pre.empty() && !current.pre.empty();
  return offered.pre > current.pre;
}

UpdaterSettings effective_updater_settings(const UpdaterSettings& configured) {
  UpdaterSettings settings = configured;
  // The variable replaces the whole list of endpoints but not the public key, so updates from the
  // other address still need a signature by the configured key. A value that starts with neither
  // scheme is ignored silently.
  if (const char* env = std::getenv("TIDEWICK_UPDATE_URL")) {
    std::string_view value(env);
    if (value.starts_with("http://") || value.starts_with("https://")) {
      if (is_allowed_server_base(value)) {
        settings.endpoints = {std::string(value)};
      } else {
        // What runs next on this computer must not come over the network unencrypted.
        static std::atomic<bool> warned{false};
        // The exchange lets one caller through, so the warning appears once per process although
        // the settings are read on each pass.
        if (!warned.exchange(true))
          update_log()->warn(
              "update: TIDEWICK_UPDATE_URL is ignored: plain http is only used for this computer");
      }
    }
  }
  return settings;
}

// The order decides when several apply: a packaged app shows "store" even in a self-test, and both
// hide whatever state is stored.
std::string update_state_name(std::string_view stored, bool packaged, bool selftest) {
  if (packaged) return "store";
  if (selftest) return "off";
  if (stored.empty()) return "idle";
  return std::string(stored);
}

std::expected<UpdateOffer, std::string> read_update_feed(std::string_view body) {
  auto feed = parse_json_strict(body);
  if (!feed) return std::unexpected("the update feed cannot be read: " + feed.error());
  // A missing key, a value that is not text, an empty text and a feed that is not an object all
  // count as absent, so each is reported as the missing field.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!feed->is_object()) return std::nullopt;
    auto it = feed->find(key);
    if (it == feed->end() || !it->is_string() || it->get<std::string>().empty())
      return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version");
  if (!version) return std::unexpected(std::string("the update feed gives no version"));
  auto url = text("url");
  if (!url) return std::unexpected(std::string("the update feed gives no download address"));
  if (!is_allowed_server_base(*url))
    return std::unexpected(
        fmt::format("the update feed's download address is not a secure one: {}", *url));
  auto signature_base64 = text("signature");
  std::optional<std::string> signature;
  // The feed holds the signature file's whole text in base64. Text that does not decode is
  // reported like a missing signature.
  if (signature_base64) signature = base64_decode(*signature_base64, Base64Alphabet::Standard);
  if (!signature) return std::unexpected(std::string("the update feed gives no signature"));
  // Feeds often write the tag form.
  std::string_view bare = *version;
  // "v1.4.0" becomes "1.4.0". The bare form is used from here on, for the comparison and for the
  // version the signature has to name.
  if (bare.starts_with('v')) bare.remove_prefix(1);
  return UpdateOffer{std::string(bare), std::move(*url), std::move(*signature)};
}

// Tells three outcomes apart: an error, an answer without an offer when nothing newer exists, and
// an answer with one. Only the first endpoint is asked.
std::expected<FeedAnswer, std::string> ask_update_feed(const UpdaterSettings& settings,
                                                       std::string_view current) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint"));
  HttpRequest request;
  request.url = settings.endpoints.front();
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kFeedTimeout;
  request.max_body_bytes = kMaxFeedBytes;
  auto answer = shared_http_client().send(request);
  if (!answer) return std::unexpected(answer.error().description);
  if (answer->head.status < 200 || answer->head.status > 299)
    return std::unexpected(fmt::format("the update feed answered {}", answer->head.status));
  auto offer = read_update_feed(answer->body);
  if (!offer) return std::unexpected(offer.error());
  auto offered_version = parse_version(offer->version);
  auto current_version = parse_version(current);
  if (!offered_version || !current_version)
    return std::unexpected(
        fmt::format("the update feed's version {} cannot be read", offer->version));
  if (!version_is_newer(*offered_version, *current_version)) return FeedAnswer{};
  // The feed's version is mere text until the signature names the same one; otherwise an older
  // signed file could be offered under a higher number. The comment holding that version is itself
  // verified later, when run_update begins the file check.
  if (auto bound = check_minisign_version(offer->signature, offer->version); !bound)
    return std::unexpected(bound.error());
  FeedAnswer found;
  // Copied before the next line moves the offer away.
  found.newer = offer->version;
  found.offer = std::move(*offer);
  return found;
}

// 404 gives "Download request failed with status: 404 Not Found"; a status without a known phrase,
// such as 418, ends after the number.
std::string download_failure_text(std::uint16_t status) {
  const auto reason = reason_phrase(status);
  return reason.empty() ? fmt::format("Download request failed with status: {}", status)
                        : fmt::format("Download request failed with status: {} {}", status, reason);
}

namespace {

std::expected<Fd, std::string> unnamed_file_beside(const std::filesystem::path& program) {
  if (program.empty()) return std::unexpected(std::string("the running program cannot be found"));
  const auto folder = program.parent_path();
  // The file has no name, so the system frees it once the descriptor is closed, even if the
  // process is killed. It is opened before the request is sent, so a folder that cannot be written
  // to fails the pass before anything is downloaded.
  if (int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) return Fd(fd);
  // These three mean that unnamed files are not supported here. Others, such as a denied
  // permission, are real failures that a named file would not get round.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return std::unexpected(os_error_text("cannot write beside", program));
  // A file system without unnamed files: a named one, unlinked at once.
  std::string temp = (folder / ("." + program.filename().string() + ".download-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text("cannot write beside", program));
  ::unlink(temp.c_str());
  // The open descriptor keeps the contents alive although the name is gone.
  return Fd(fd);
}

// Reads all of `file` from its start, each piece through `check` and then to `sink`.
std::expected<void, std::string> read_through(
    const DownloadedUpdate& file, MinisignFileCheck& check,
    const std::function<std::expected<void, std::string>(std::string_view)>& sink) {
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t offset = 0;
  while (offset < file.size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - offset));
    // Reads at a given offset, so it does not matter that the download left the file position at
    // the end. A short read is fine: the offset moves on by what came.
    const ssize_t got = ::pread(file.file.get(), buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes before the recorded size means the file has shrunk, which is an error and not a
    // normal end.
    if (got <= 0)
      return std::unexpected(fmt::format("the downloaded update cannot be read: {}",
                                         got < 0 ? std::strerror(errno) : "it is shorter"));
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    check.update(piece);
    if (sink)
      if (auto sunk = sink(piece); !sunk) return sunk;
    offset += static_cast<std::uint64_t>(got);
  }
  // The verdict comes after all pieces have gone to the sink, so what the sink wrote must not be
  // used until this has succeeded.
  return check.finish();
}

}  // namespace

// Needs a check that has just begun, and uses it up. Pieces are hashed as they are written, so the
// program is never held whole in memory. On failure the descriptor closes, and the partial file
// goes with it.
std::expected<DownloadedUpdate, std::string> download_update(
    const UpdateOffer& offer, const std::filesystem::path& program, MinisignFileCheck& check,
    const std::function<void(double)>& progress) {
  auto file = unnamed_file_beside(program);
  if (!file) return std::unexpected(file.error());
  HttpRequest request;
  request.url = offer.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = kDownloadTimeout;
  request.max_body_bytes = kMaxProgramBytes;
  DownloadedUpdate downloaded{std::move(*file), 0};
  std::optional<std::string> failure;
  bool failed_status = false;
  auto head =
      shared_http_client().send(request, [&](const HttpHead& answer, std::string_view piece) {
        // The body of an error answer is not saved; returning false ends the transfer.
        if (answer.status < 200 || answer.status > 299) {
          failed_status = true;
          return false;
        }
        std::optional<double> size;
        if (auto total = content_length(answer)) size = std::strtod(total->c_str(), nullptr);
        // Refused at its stated length, before a byte of it is kept.
        if (size && *size > static_cast<double>(kMaxProgramBytes)) {
          failure = too_large_text(kMaxProgramBytes);
          return false;
        }
        if (auto written = write_all(downloaded.file.get(), piece); !written) {
          failure = "the update cannot be saved: " + written.error();
          return false;
        }
        check.update(piece);
        // Counts the bytes really written. This number, not the stated length, later tells the
        // install how much to read.
        downloaded.size += piece.size();
        if (size && *size > 0)
          progress(std::min(1.0, static_cast<double>(downloaded.size) / *size));
        return true;
      });
  // Looked at first, so the reason noted in the callback wins over a general error about the
  // stopped transfer.
  if (failure) return std::unexpected(*failure);
  if (!head) return std::unexpected(head.error().description);
  // The status is tested again because an answer without a body may never reach the callback.
  if (failed_status || head->status < 200 || head->status > 299)
    return std::unexpected(download_failure_text(head->status));
  if (auto checked = check.finish(); !checked) return std::unexpected(checked.error());
  return downloaded;
}

// The program's path keeps the old file until the rename, so a failure before that leaves the
// installed program as it was. The signature is checked from the start again, since the downloaded
// file may have waited on the disk for hours.
std::expected<void, std::string> install_update_file(const std::filesystem::path& program,
                                                     const DownloadedUpdate& file,
                                                     const UpdateOffer& offer,
                                                     std::string_view public_key) {
  auto key = decode_configured_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  auto check = MinisignFileCheck::begin(*key, offer.signature);
  if (!check) return std::unexpected(check.error());
  if (program.empty()) return std::unexpected(std::string("the running program cannot be found"));
  struct stat current {};
  if (::stat(program.c_str(), &current) != 0)
    return std::unexpected(os_error_text("cannot read", program));
  // Beside the program, so the rename stays on one file system.
  const auto folder = program.parent_path();
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // Created readable and writable by the owner alone; the old program's permissions, execute bits
  // included, are copied further down.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text("cannot write beside", program));
  const auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  // What is checked is what is written: the copy, not the file it came from.
  auto written =
      read_through(file, *check, [fd](std::string_view piece) { return write_all(fd, piece); });
  note_file_sync();
  // The steps stop at the first failure. The sync has to come before the rename, or a power cut
  // could leave the program's name on a file whose contents never reached the disk.
  const bool synced = written && ::fchmod(fd, current.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  // Kept because closing the file may change errno before the error text is made.
  const int saved = errno;
  ::close(fd);
  if (!written) return fail(written.error());
  if (!synced) {
    errno = saved;
    return fail(os_error_text("cannot write", temp));
  }
  // Replaces the name in one step: whoever opens the path gets the whole old file or the whole new
  // one. The running process keeps using the old one.
  if (::rename(temp.c_str(), program.c_str()) != 0)
    return fail(os_error_text("cannot replace", program));
  // The rename is an entry in the folder, so the folder is synced as well to make it last.
  sync_folder(folder);
  return {};
}

// Whole seconds are compared, fractions dropped: 3599.9 seconds count as 3599 and are not yet an
// hour.
bool update_check_due_at(std::optional<UpdateClock::time_point> last, UpdateClock::time_point now,
                         std::chrono::seconds seconds) {
  if (!last) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= seconds;
}

// Only looks, so two callers can both be told yes. Use claim_update_check where just one of them
// may go on.
bool update_check_due(std::chrono::seconds seconds) {
  return update_check_due_at(last_update_check_began(), monotonic_now(), seconds);
}

bool claim_update_check(std::chrono::seconds seconds) {
  // Test and mark happen under one lock, so of two simultaneous callers one gets the check.
  // `began` is read directly because last_update_check_began would lock the same mutex again.
  std::lock_guard lock(began_mutex);
  const auto now = monotonic_now();
  if (!update_check_due_at(began, now, seconds)) return false;
  began = now;
  return true;
}

std::optional<UpdateClock::time_point> last_update_check_began() {
  std::lock_guard lock(began_mutex);
  return began;
}

// Copies the fields under the lock, so they belong to one moment, and does the slower reading of
// settings after releasing it.
nlohmann::ordered_json update_status(shell::App& app) {
  auto& update = app.state<UpdateState>();
  std::string state;
  std::optional<std::string> version, error;
  double progress = 0;
  std::optional<std::uint64_t> checked_at;
  {
    std::lock_guard lock(update.mutex);
    state = update.state;
    version = update.version;
    progress = update.progress;
    error = update.error;
    checked_at = update.checked_at;
  }
  nlohmann::ordered_json status;
  status["state"] = update_state_name(state, platform::is_packaged(), selftest_mode());
  status["version"] = version ? nlohmann::ordered_json(*version) : nullptr;
  status["progress"] = progress;
  status["error"] = error ? nlohmann::ordered_json(*error) : nullptr;
  status["checkedAt"] = checked_at ? nlohmann::ordered_json(*checked_at) : nullptr;
  status["autoInstall"] = load_settings(app).auto_update;
  status["current"] = std::string(kAppVersion);
  return status;
}

void emit_update_status(shell::App& app, const nlohmann::ordered_json& status) {
  app.emit_to("main", "update-status", status);
}

// Blocks until the pass has ended, download included, and returns the status at that point. When
// no pass may start it returns the current status at once.
nlohmann::ordered_json run_update(shell::App& app) {
  if (selftest_mode() || platform::is_packaged()) return update_status(app);
  auto& update = app.state<UpdateState>();
  bool start = false;
  {
    std::lock_guard lock(update.mutex);
    // Tested and claimed under the same lock, so two callers cannot both start a pass.
    start = !update.busy && !update.file;
    if (start) update.busy = true;
  }
  // A pass runs or an update waits: no second pass, and no check while an update waits.
  if (!start) return update_status(app);
  // Marked for passes started by hand too, so the hourly check counts from them as well.
  mark_check_began();
  {
    std::lock_guard lock(update.mutex);
    update.state = "checking";
    update.error.reset();
  }
  emit_update_status(app, update_status(app));

  const auto settings = app_updater_settings(app);
  auto answer = ask_update_feed(settings, kAppVersion);
  if (!answer) return end_pass(app, update, {PassEnd::Error, answer.error(), {}});
  if (!answer->offer) return end_pass(app, update, {PassEnd::Latest, {}, {}});
  const UpdateOffer offer = *answer->offer;
  // Who signed it is known before a byte of the file comes.
  auto key = decode_configured_public_key(settings.pubkey);
  if (!key) return end_pass(app, update, {PassEnd::Error, key.error(), {}});
  auto check = MinisignFileCheck::begin(*key, offer.signature);
  if (!check) return end_pass(app, update, {PassEnd::Error, check.error(), {}});
  const auto program = update_target(update).program;
  {
    std::lock_guard lock(update.mutex);
    update.state = "downloading";
    update.version = offer.version;
    update.progress = 0;
  }
  emit_update_status(app, update_status(app));
  auto downloaded = download_update(offer, program, *check, [&](double share) {
    // Only stored: no event is sent for each piece, and a page sees the share when it asks for the
    // status.
    std::lock_guard lock(update.mutex);
    update.progress = share;
  });
  if (!downloaded) return end_pass(app, update, {PassEnd::Error, downloaded.error(), {}});
  {
    std::lock_guard lock(update.mutex);
    // Offer and file are set together, and before end_pass clears `busy`. Another caller therefore
    // finds a running pass or a waiting file, never a gap in which it could download a second
    // time.
    update.pending = offer;
    update.file = std::move(*downloaded);
  }
  return end_pass(app, update, {PassEnd::Ready, {}, offer.version});
}

namespace {

void flush_pages_before_restart(shell::App& app) {
  // Shared with the callback, which may still run after this function has stopped waiting and
  // returned.
  auto flushed = std::make_shared<std::promise<void>>();
  auto done = flushed->get_future();
  app.flush_pages([flushed] { flushed->set_value(); });
  // The flush needs the main loop: waiting for it there would hold it up.
  if (app.on_main_thread() && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    update_log()->warn("update: restarting without waiting for the pages' saves");
    return;
  }
  // Bounded: the app gives up on a page after its own limit, and work posted once the loop has
  // ended never runs.
  if (done.wait_for(kRestartFlushLimit) != std::future_status::ready)
    update_log()->warn("update: the pages did not finish their saves before the restart");
}

}  // namespace

std::expected<void, std::string> update_install(shell::App& app) {
  auto& update = app.state<UpdateState>();
  std::optional<UpdateOffer> offer;
  std::optional<DownloadedUpdate> file;
  {
    std::lock_guard lock(update.mutex);
    // Both are taken out under the lock, so a second call at the same time finds nothing and gets
    // the "no update" error instead of installing twice.
    offer = std::exchange(update.pending, std::nullopt);
    file = std::exchange(update.file, std::nullopt);
  }
  if (!offer || !file) return std::unexpected(std::string(kNoUpdate));
  const UpdateTarget target = update_target(update);
  update_log()->info("update: installing {}", offer->version);
  auto installed =
      install_update_file(target.program, *file, *offer, app_updater_settings(app).pubkey);
  if (installed) {
    // A restart replaces the process: what the pages have not saved yet (a note typed in the
    // notch) is saved first, as a quit does.
    flush_pages_before_restart(app);
    // With the default target this does not return on success. If it fails, the new file is
    // already in place of the old one, yet the status shows the error.
    installed = target.restart(target.program);
  }
  if (!installed) {
    // Nothing waits any more: the status must not go on offering an install, and the next pass
    // may download the update again.
    {
      std::lock_guard lock(update.mutex);
      update.state = "error";
      update.error = installed.error();
      update.progress = 0;
    }
    emit_update_status(app, update_status(app));
  }
  return installed;
}

// Says whether an install may happen unasked: an update waits, automatic updates are on and
// nothing is in use. An install the user asks for does not pass through here.
bool update_install_allowed(shell::App& app) {
  {
    auto& update = app.state<UpdateState>();
    std::lock_guard lock(update.mutex);
    if (!update.file) return false;
  }
  if (!load_settings(app).auto_update) return false;
  for (auto label : kWindowsInUse) {
    auto window = app.get_window(label);
    // A window that does not exist or is hidden does not hold the install back, and neither does a
    // minimized one.
    if (!window || !window->is_visible()) continue;
    if (!window->is_minimized()) return false;
  }
  // The open notch has editors of its own (a note being typed).
  return !tour_open() && !pill_is_open();
}

void update_loop_tick(shell::App& app) {
  // The result is not needed, since the pass leaves its outcome in the state. Whether to install
  // is asked on each tick, so an update held back by an open window goes in at a later tick,
  // without a new check.
  if (claim_update_check(kHourly)) run_update(app);
  if (!update_install_allowed(app)) return;
  if (auto installed = update_install(app); !installed)
    update_log()->warn("update: {}", installed.error());
}

// Returns at once; the work runs in tasks that refer to `app`, which has to outlive them.
void update_loop(shell::App& app) {
  struct Loop {
    static void next(shell::App& app) {
      // The timer only hands on: the feed, the download and the install wait on the network
      // and the disk.
      app.runtime().after(kTick, [&app] {
        app.runtime().spawn_blocking([&app] {
          update_loop_tick(app);
          // The next timer is set after the work is done, so ticks cannot overlap: one that spends
          // five minutes downloading is followed by another a minute after it ends.
          next(app);
        });
      });
    }
  };
  app.runtime().after(kFirstPass, [&app] {
    app.runtime().spawn_blocking([&app] {
      run_update(app);
      Loop::next(app);
    });
  });
}

void spawn_update_check(shell::App& app) {
  app.runtime().spawn_blocking([&app] {
    run_update(app);
    // After the pass, so the tray is refreshed with its outcome.
    schedule_tray_refresh();
  });
}

void spawn_update_install(shell::App& app) {
  app.runtime().spawn_blocking([&app] {
    // Nobody waits for this result, so a failure goes to the log here.
    if (auto installed = update_install(app); !installed)
      update_log()->warn("update: {}", installed.error());
  });
}

void register_update_commands() {
  register_command("update_status",
                   [](CommandCall& call) -> CommandResult { return update_status(call.app); });
  register_command("update_check",
                   [](CommandCall& call) -> CommandResult { return run_update(call.app); });
  register_command("update_install", [](CommandCall& call) -> CommandResult {
    // Failure reaches the page as the command's error, in addition to the status event sent by the
    // install.
    auto installed = update_install(call.app);
    if (!installed) return std::unexpected(installed.error());
    return nullptr;
  });
}

}  // namespace tw
