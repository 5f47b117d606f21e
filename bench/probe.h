// What the benchmark probes share: waiting with a limit, times and percentiles, and the run of
// the whole app with a measuring thread beside it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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

inline int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return -1;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state;
  int parent = -1;
  fields >> state >> parent;
  return parent;
}

inline long pss_kb(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  return 0;
}

// This process and all its descendants (the WebKit web and network processes): each one's pid,
// name ("app" for this one) and PSS in kB.
struct ProcessMemory {
  int pid = 0;
  std::string name;
  long pss_kb = 0;
};
inline std::vector<ProcessMemory> app_processes() {
  std::set<int> family{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (!family.contains(pid) && family.contains(parent_of(pid)))
        grew = family.insert(pid).second;
    }
  }
  std::vector<ProcessMemory> processes;
  for (int pid : family) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    processes.push_back({pid, pid == getpid() ? std::string("app") : name, pss_kb(pid)});
  }
  return processes;
}

// The same summed by process name.
inline std::map<std::string, long> app_pss_kb() {
  std::map<std::string, long> by_name;
  for (const auto& process : app_processes()) by_name[process.name] += process.pss_kb;
  return by_name;
}

inline long sum_kb(const std::map<std::string, long>& by_name) {
  long total = 0;
  for (const auto& [name, kb] : by_name) total += kb;
  return total;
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
