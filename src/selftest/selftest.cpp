/*
 * Runs the app's self-test against a mock server inside the same process. run_selftest switches
 * the mode on, starts the server and points the app at it, then leaves two detached threads
 * behind: one runs the checks, the other is a watchdog. Whichever finishes first ends the process,
 * with 0 or 1 from the checks and 3 from the watchdog. The overrides must be in place before the
 * checks begin, as these use the app's normal paths.
 */
#include "src/selftest/selftest.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "shell/gtk_app.h"
#include "shell/log.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/core/selftest_flag.h"
#include "src/system/platform_info.h"
#include "src/util/files.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

void clear_sign_in_session() {
  auto session = lock_session_store();
  *session = SignInSession{};
  session->loaded = true;
}

// JSON has no infinity or NaN, so such a scale is written as null; a negative size becomes 0
// before the unsigned cast could turn it into a huge number.
nlohmann::json monitor_fact(const platform::Monitor& monitor) {
  nlohmann::json scale = nullptr;
  if (std::isfinite(monitor.scale)) scale = monitor.scale;
  return {{"position", {monitor.frame.x, monitor.frame.y}},
          {"scale", scale},
          {"size",
           {static_cast<unsigned>(std::max(monitor.frame.width, 0)),
            static_cast<unsigned>(std::max(monitor.frame.height, 0))}}};
}

}  // namespace

bool is_quick_value(const char* value) {
  return value && std::string_view(value) == "1";
}

bool selftest_quick_run() {
  return is_quick_value(std::getenv(kQuickVariable));
}

// The environment is consulted only in self-test mode. Text with anything after the digits, such
// as "90s", and zero or negative numbers fall back to the default.
std::chrono::milliseconds selftest_watchdog_limit() {
  if (!selftest_mode()) return kWatchdogLimit;
  const char* text = std::getenv(kWatchdogVariable);
  if (!text || !*text) return kWatchdogLimit;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (*end != '\0' || seconds <= 0 || seconds > kWatchdogLimit.count()) return kWatchdogLimit;
  return std::chrono::seconds(seconds);
}

nlohmann::json environment_facts(
    std::string_view version, std::string_view webview,
    const std::expected<std::vector<platform::Monitor>, std::string>& monitors) {
  nlohmann::json listed = nlohmann::json::array();
  // If listing the monitors failed, the report carries an empty array.
  if (monitors)
    for (const auto& monitor : *monitors) listed.push_back(monitor_fact(monitor));
  // This system is Linux: the report says so rather than the name its format was made with.
  return {{"arch", machine_architecture()},
          {"monitors", std::move(listed)},
          {"os", "Linux"},
          {"version", std::string(version)},
          {"webview", std::string(webview)}};
}

// Nothing cancels this sleep; a run that finishes in time ends the process first.
void selftest_watchdog(std::filesystem::path folder, std::chrono::milliseconds limit) {
  std::this_thread::sleep_for(limit);
  (void)write_file_atomically(folder / "TIMEOUT", kTimeoutText);
  std::fputs("selftest: timed out\n", stderr);
  // _Exit skips destructors and exit handlers, which a hung thread could block, and so does not
  // flush the streams either.
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(3);
}

void selftest_main(shell::App& app, std::filesystem::path folder, MockHandle mock) {
  Report report;
  report.folder = std::move(folder);
  report.info = environment_facts(app_version_string(), shell::web_engine_version(),
                                  platform::monitors()->list());
  report.started = monotonic_now();
  // Written before the checks as well, so a run that hangs or crashes still leaves its facts
  // behind.
  write_selftest_report(report);

  run_selftest_checks(app, report, mock);

  const bool failed = any_check_failed(report.checks);
  write_selftest_report(report);
  std::fputs(
      fmt::format("selftest: {} ({} checks)\n", failed ? "FAILED" : "PASSED", report.checks.size())
          .c_str(),
      stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(300ms);
  app.exit(failed ? 1 : 0);
}

std::expected<MockHandle, std::string> start_selftest_server() {
  auto sign_in = std::make_shared<SignInMock>();
  auto store = std::make_shared<MockStore>();
  auto started = MockServer::start({mock_clerk_route(sign_in), mock_app_api_route(store)});
  if (!started)
    return std::unexpected("the self-test's server could not start: " + started.error());
  // The mock serves until the process ends, whatever the checks do.
  MockServer* server = started->release();
  MockHandle mock{server->base_url(), server->request_log(), std::move(sign_in), std::move(store)};

  set_server_base_override(mock.base);
  std::string sign_in_base = mock.base + "/clerk";
  while (sign_in_base.ends_with('/')) sign_in_base.pop_back();
  set_sign_in_base_override(sign_in_base);
  set_credential_store_off();
  clear_sign_in_session();
  set_token_override(std::string(kSelftestToken));
  shell::logger("selftest")->info("selftest: mock server at {}", mock.base);
  return mock;
}

std::expected<void, std::string> run_selftest(shell::App& app,
                                              const std::filesystem::path& folder) {
  // Has to come first: selftest_watchdog_limit() ignores its variable outside this mode.
  set_selftest_mode();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  auto started = start_selftest_server();
  if (!started) return std::unexpected(started.error());
  MockHandle mock = std::move(*started);

  try {
    // The watchdog starts before the checks, so they are covered from their first step. Both
    // threads outlive this call and so hold copies; `app` alone is a reference and must live as
    // long as they run.
    std::thread watchdog(
        [folder, limit = selftest_watchdog_limit()] { selftest_watchdog(folder, limit); });
    // Named before detach(), after which the handle is gone. Linux allows 15 characters; this name
    // has 14.
    pthread_setname_np(watchdog.native_handle(), "selftest-watch");
    watchdog.detach();
    std::thread checks(
        [&app, folder, mock = std::move(mock)] { selftest_main(app, folder, mock); });
    pthread_setname_np(checks.native_handle(), "selftest");
    checks.detach();
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("the self-test could not start: {}", error.what()));
  }
  return {};
}

}  // namespace tw
