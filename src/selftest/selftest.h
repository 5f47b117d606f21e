// The built-in self-test: started by `--selftest [folder]`, it points the app at its own mock
// server, drives the app's windows and states through the real code paths on a thread of its
// own, writes `report.json` and `report.md`, and ends the process with 0, 1 or 3.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_mock.h"
#include "src/selftest/selftest_report.h"

namespace tw {

// The session token the app holds for the whole run (checks that need a signed-out app clear it
// and put it back).
inline constexpr std::string_view kSelftestToken = "qvarnplu-zobem";
// Written into `TIMEOUT` by the watchdog: 38 bytes.
inline constexpr std::string_view kTimeoutText = "the self-test did not finish in 900 s\n";
inline constexpr std::chrono::seconds kWatchdogLimit{900};
// Tests of the watchdog shorten its limit with this variable (whole seconds); it is read only in
// self-test mode and only by `selftest_watchdog_limit`.
inline constexpr const char* kWatchdogVariable = "TIDEWICK_SELFTEST_WATCHDOG_S";
inline constexpr const char* kQuickVariable = "TIDEWICK_SELFTEST_QUICK";

// What the self-test thread holds of the mock server.
struct MockHandle {
  std::string base;
  std::shared_ptr<RequestLog> requests;
  std::shared_ptr<SignInMock> sign_in;
  std::shared_ptr<MockStore> store;
};

// The mock server with the app's server, sign-in and token pointed at it: no credential store,
// an empty sign-in session, the fixed token. The server runs until the process ends.
std::expected<MockHandle, std::string> start_selftest_server();

// The set-up's last step in self-test mode: mock server, redirected addresses, no credential
// store, an empty sign-in session, the fixed token, then the watchdog and the self-test thread.
// Returns at once; fails only when the mock server or a thread cannot start.
std::expected<void, std::string> run_selftest(shell::App& app, const std::filesystem::path& folder);

// The self-test thread: environment facts, the report, the checks, the result line, the exit.
void selftest_main(shell::App& app, std::filesystem::path folder, MockHandle mock);

// Sleeps `limit`, then writes `TIMEOUT`, prints "selftest: timed out" and ends the process with
// code 3. Never returns.
[[noreturn]] void selftest_watchdog(std::filesystem::path folder, std::chrono::milliseconds limit);
// 900 s, unless a test set `kWatchdogVariable` to a positive whole number of seconds.
std::chrono::milliseconds selftest_watchdog_limit();

// A quick run: the variable is exactly "1".
bool is_quick_value(const char* value);
bool selftest_quick_run();

// The facts at the head of the report: arch, monitors, os, version, webview (in that order).
nlohmann::json environment_facts(
    std::string_view version, std::string_view webview,
    const std::expected<std::vector<platform::Monitor>, std::string>& monitors);

// The check driver: the groups in their fixed order, recording into the report.
void run_selftest_checks(shell::App& app, Report& report, const MockHandle& mock);

}  // namespace tw
