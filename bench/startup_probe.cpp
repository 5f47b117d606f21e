// One cold start of the app, measured from the process start to `main` shown and its page
// loaded; then a sample answer is played on the card and the memory of every process of the app
// (PSS, the web processes included) is summed, with every window of the set-up as it is; last,
// each window whose page loads on first show is shown and timed to its page's load. Prints one
// JSON line; bench/startup.sh runs it repeatedly on a test desktop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/app/lib.h"
#include "src/card/sample.h"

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

// PSS in kB of this process and all its descendants (the WebKit web and network processes),
// summed by process name.
std::map<std::string, long> app_pss_kb() {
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
  std::map<std::string, long> by_name;
  for (int pid : family) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    by_name[pid == getpid() ? std::string("app") : name] += pss_kb(pid);
  }
  return by_name;
}

}  // namespace

// Windows the set-up makes whose pages load on first show, in the order they are shown here.
constexpr const char* kLazyWindows[] = {"task", "overlay", "panel", "pill", "pill-zone"};

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  double startup = -1;
  std::vector<std::string> args(argv, argv + argc);
  std::size_t next_lazy = 0;
  Clock::time_point shown_at;
  std::string first_show;
  std::map<std::string, long> pss;

  // Shows the next lazily loaded window and times it to its page's load; prints when all are in.
  std::function<void(shell::App&)> show_next = [&](shell::App& app) {
    if (next_lazy == std::size(kLazyWindows)) {
      long total = 0;
      std::string parts;
      for (const auto& [name, kb] : pss) {
        total += kb;
        parts += (parts.empty() ? "\"" : ", \"") + name + "\": " + std::to_string(kb / 1024.0);
      }
      std::printf(
          "{\"startup_ms\": %.1f, \"pss_mb\": %.1f, \"pss_mb_by_process\": {%s}, "
          "\"first_show_ms\": {%s}}\n",
          startup * 1000, total / 1024.0, parts.c_str(), first_show.c_str());
      std::fflush(stdout);
      app.exit(0);
      return;
    }
    auto window = app.get_window(kLazyWindows[next_lazy]);
    if (!window) {
      ++next_lazy;
      show_next(app);
      return;
    }
    shown_at = Clock::now();
    (void)window->show();
  };

  tw::StartHooks hooks;
  hooks.on_window_event = [&](shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::PageLoaded) return;
    if (event.label == "main" && startup < 0) {
      startup = seconds_since_process_start();
      // The memory figure: every window of the set-up as it is, and the card showing a sample.
      std::thread([&app, &pss, &show_next] {
        (void)tw::play_demo_card(app, "f35", {std::chrono::milliseconds(0),
                                              std::chrono::milliseconds(1)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pss = app_pss_kb();
        app.run_on_main([&app, &show_next] { show_next(app); });
      }).detach();
      return;
    }
    if (next_lazy < std::size(kLazyWindows) && event.label == kLazyWindows[next_lazy] &&
        shown_at != Clock::time_point{}) {
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - shown_at).count();
      if (!first_show.empty()) first_show += ", ";
      first_show += "\"" + event.label + "\": " + std::to_string(ms);
      if (auto window = app.get_window(event.label)) (void)window->hide();
      shown_at = {};
      ++next_lazy;
      show_next(app);
    }
  };
  return tw::run_app(args, hooks);
}
