// One cold start of the app, measured from the process start to `main` shown and its page
// loaded; then two more app windows are opened and the memory of every process of the app
// (PSS, the web processes included) is summed. Prints one JSON line; bench/startup.sh runs it
// repeatedly on a test desktop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/app/lib.h"

namespace {

double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 22; ++i) fields >> field;  // field 22 is the start time in clock ticks
  fields >> field;
  const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  uptime_file >> uptime;
  return uptime - started;
}

int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return -1;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state;
  int parent = -1;
  fields >> state >> parent;
  return parent;
}

long pss_kb(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  return 0;
}

// This process and all its descendants (the WebKit web and network processes).
long app_pss_kb() {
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
  long total = 0;
  for (int pid : family) total += pss_kb(pid);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  double startup = -1;
  int loaded = 0;
  std::vector<std::string> args(argv, argv + argc);
  tw::StartHooks hooks;
  hooks.on_window_event = [&](shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::PageLoaded) return;
    if (event.label == "main" && startup < 0) {
      startup = seconds_since_process_start();
      for (const char* label : {"bench-a", "bench-b"}) {
        shell::WindowConfig config;
        config.label = label;
        config.url = std::string(label) == "bench-a" ? "card.html" : "pill.html";
        config.visible = true;
        (void)app.create_window(config);
      }
    } else if (event.label.starts_with("bench-") && ++loaded == 2) {
      // Let the pages settle before measuring.
      app.runtime().after(std::chrono::milliseconds(1500), [&app, &startup] {
        std::printf("{\"startup_ms\": %.1f, \"pss_mb\": %.1f}\n", startup * 1000,
                    app_pss_kb() / 1024.0);
        std::fflush(stdout);
        app.exit(0);
      });
    }
  };
  return tw::run_app(args, hooks);
}
