// The self-test's record of checks and its two report files, rewritten whole after every check so
// that a run cut short (watchdog, crash) leaves its last complete report behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/util/clock.h"

namespace tw {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

struct Check {
  std::string name;
  std::string status;  // "pass", "warn" or "fail"
  std::string detail;
  std::uint64_t ms = 0;
};

struct Report {
  std::filesystem::path folder;
  std::vector<Check> checks;
  nlohmann::json info = nlohmann::json::object();  // the environment facts
  SteadyTime started = monotonic_now();
};

// A check's end: success or failure, each with its detail.
using CheckOutcome = std::expected<std::string, std::string>;

// Prints the check's line, appends it and rewrites both report files.
void record_check(Report& report, std::string_view name, std::string_view status,
                  std::string_view detail, SteadyTime start);
void record_outcome(Report& report, std::string_view name, SteadyTime start,
                    const CheckOutcome& outcome);

// Only "fail" fails a run.
bool any_check_failed(std::span<const Check> checks);

// Creates the folder and writes `report.json` and `report.md`; failures are ignored.
void write_selftest_report(const Report& report);

// Whole milliseconds, truncated.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);

// The documents themselves; `seconds` is the run's time at the write.
std::string report_json_text(const Report& report, double seconds);
std::string report_md_text(const Report& report);

// Debug forms for failure details: a text in double quotes with backslash escapes, and an
// optional value as None or Some(...).
std::string debug_quoted(std::string_view text);
std::string debug_optional_text(const std::optional<std::string>& text);
// A JSON value as compact text (invalid UTF-8 replaced).
std::string compact_json(const nlohmann::json& value);

// Line breaks ("\r\n", "\n", "\r") shown as " / ", then cut to `chars` Unicode characters.
std::string quote_app_text(std::string_view text, std::size_t chars);

}  // namespace tw
