// What the benchmark probes share: waiting with a limit, times and percentiles, and the run of
// the whole app with a measuring thread beside it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/app/lib.h"
#include "src/core/settings.h"

namespace probe {

using Clock = std::chrono::steady_clock;

// Polls `done` every `poll` until it holds (true) or `limit` has passed (false).
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     std::chrono::microseconds poll = std::chrono::microseconds(200)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median for q = 0.5 (the mean of the middle two of an even count), else the nearest rank.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (q == 0.5) return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return values[std::min(n - 1, std::size_t(std::ceil(q * n)) - 1)];
}

// Starts the whole app, runs `measure` on its own thread once the set-up is done, ends the app
// and prints the one JSON line `measure` left.
inline int run_measured(const std::function<void(shell::App&, std::string&)>& measure) {
  std::string line;
  std::thread driver;
  // A start that is not the first: the first start's tour would cover the screen meanwhile.
  tw::update_settings([](tw::Settings& settings) { settings.tour_shown = true; });
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    driver = std::thread([&app, &line, &measure] {
      measure(app, line);
      app.run_on_main([&app] { app.exit(0); });
    });
  };
  const int code = tw::run_app({"tidewick"}, hooks);
  if (driver.joinable()) driver.join();
  std::printf("%s\n", line.c_str());
  return code;
}

// The one line of a probe that times one thing over `runs` tries, `times` of them finished:
// {"runs": R, "<counted>": N, "<name>_median_ms": M, "<name>_p95_ms": P}.
inline std::string median_p95_line(int runs, const char* counted, const char* name,
                                   const std::vector<double>& times) {
  char line[300];
  std::snprintf(line, sizeof line,
                R"({"runs": %d, "%s": %zu, "%s_median_ms": %.1f, "%s_p95_ms": %.1f})", runs,
                counted, times.size(), name, percentile(times, 0.5), name, percentile(times, 0.95));
  return line;
}

// run_measured for a probe whose one argument is how many runs it makes (else `fallback`).
inline int run_measured_runs(int argc, char** argv, int fallback,
                             const std::function<void(shell::App&, int, std::string&)>& measure) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : fallback;
  return run_measured(
      [runs, &measure](shell::App& app, std::string& line) { measure(app, runs, line); });
}

}  // namespace probe
