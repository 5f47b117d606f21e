// One cold start of the app, measured from the process start to `main` shown and its page
// loaded; then a sample answer is played on the card and the memory of every process of the app
// (PSS, the web processes included) is summed, with every window of the set-up as it is; then
// each window whose page loads on first show is shown and timed to its page's load; then the
// Notes page is opened and timed to its list drawn, and the memory summed again; last, the tour,
// made on demand, is opened and timed like the windows that load on first show. Prints one JSON
// line; bench/startup.sh runs it repeatedly on a test desktop (on a generated data folder too).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/probe.h"
#include "src/app/lib.h"
#include "src/card/sample.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/tour/tour.h"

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

// The last measure, which the next first show is compared with.
std::map<std::string, long> app_pss_kb_cached;

std::optional<shell::PagePicture> picture_of(shell::Window& window) {
  auto slot = std::make_shared<std::promise<std::optional<shell::PagePicture>>>();
  auto answer = slot->get_future();
  window.capture_page([slot](std::expected<shell::PagePicture, std::string> picture) {
    slot->set_value(picture ? std::optional(std::move(*picture)) : std::nullopt);
  });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// The share of pixels that differ between two pictures of one size (1 when the sizes differ).
double changed_share(const shell::PagePicture& a, const shell::PagePicture& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0 || a.height == 0) return 1;
  std::size_t changed = 0;
  for (int y = 0; y < a.height; ++y) {
    const auto* p = reinterpret_cast<const std::uint32_t*>(a.bgra + std::size_t(y) * a.stride);
    const auto* q = reinterpret_cast<const std::uint32_t*>(b.bgra + std::size_t(y) * b.stride);
    for (int x = 0; x < a.width; ++x) changed += p[x] != q[x];
  }
  return double(changed) / (double(a.width) * a.height);
}

// Opens the Notes page on `main` and times it to the first picture of the page that is mostly
// new (the list and the note pane drawn in place of the page shown before); -1 when none came.
double time_notes_page(shell::App& app) {
  using Clock = std::chrono::steady_clock;
  auto main = app.get_window("main");
  if (!main) return -1;
  const auto before = picture_of(*main);
  if (!before) return -1;
  const auto asked = Clock::now();
  app.emit_to("main", "show-page", shell::Json("notes"));
  while (Clock::now() - asked < std::chrono::seconds(20)) {
    const auto now = picture_of(*main);
    if (now && changed_share(*before, *now) > 0.2)
      return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  }
  return -1;
}

}  // namespace

// Windows the set-up makes whose pages load on first show, in the order they are shown here.
constexpr const char* kLazyWindows[] = {"task", "panel"};
// Made on demand (never at set-up), then timed like those: opened after them.
constexpr const char* kTourWindow = "tour";

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  double startup = -1;
  std::vector<std::string> args(argv, argv + argc);
  std::size_t next_lazy = 0;
  bool notes_timed = false, tour_timed = false;
  std::string timing;  // the window whose first show is being timed
  Clock::time_point shown_at;
  std::string first_show;
  std::string page_mb;
  std::map<std::string, long> pss, pss_notes;
  double notes_ms = -1;
  auto print = [&](shell::App& app) {
    long total = 0;
    std::string parts;
    for (const auto& [name, kb] : pss) {
      total += kb;
      parts += (parts.empty() ? "\"" : ", \"") + name + "\": " + std::to_string(kb / 1024.0);
    }
    std::printf(
        "{\"startup_ms\": %.1f, \"pss_mb\": %.1f, \"pss_mb_by_process\": {%s}, "
        "\"first_show_ms\": {%s}, \"first_show_added_mb\": {%s}, \"notes_list_ms\": %.1f, "
        "\"pss_mb_notes_shown\": %.1f}\n",
        startup * 1000, total / 1024.0, parts.c_str(), first_show.c_str(), page_mb.c_str(),
        notes_ms, probe::sum_kb(pss_notes) / 1024.0);
    std::fflush(stdout);
    app.exit(0);
  };

  // Shows the next lazily loaded window and times it to its page's load; prints when all are in.
  std::function<void(shell::App&)> show_next = [&](shell::App& app) {
    if (next_lazy == std::size(kLazyWindows) && !notes_timed) {
      notes_timed = true;
      std::thread([&app, &notes_ms, &pss_notes, &show_next] {
        notes_ms = time_notes_page(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        pss_notes = probe::app_pss_kb();
        app_pss_kb_cached = pss_notes;
        app.run_on_main([&app, &show_next] { show_next(app); });
      }).detach();
      return;
    }
    // Last, so that the figures before it are those of a start without the tour.
    if (next_lazy == std::size(kLazyWindows) && !tour_timed) {
      tour_timed = true;
      timing = kTourWindow;
      shown_at = Clock::now();
      tw::open_tour_window(app);
      return;
    }
    if (next_lazy == std::size(kLazyWindows)) {
      print(app);
      return;
    }
    auto window = app.get_window(kLazyWindows[next_lazy]);
    if (!window) {
      ++next_lazy;
      show_next(app);
      return;
    }
    timing = kLazyWindows[next_lazy];
    shown_at = Clock::now();
    (void)window->show();
  };

  // A start that is not the first: the first start's tour is timed on its own below.
  tw::update_settings([](tw::Settings& settings) { settings.tour_shown = true; });
  tw::StartHooks hooks;
  hooks.on_window_event = [&](shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::PageLoaded) return;
    if (event.label == "main" && startup < 0) {
      startup = seconds_since_process_start();
      // The memory figure: every window of the set-up as it is, and the card showing a sample.
      std::thread([&app, &pss, &show_next] {
        (void)tw::play_demo_card(app, "f35",
                                 {std::chrono::milliseconds(0), std::chrono::milliseconds(1)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pss = probe::app_pss_kb();
        app_pss_kb_cached = pss;
        app.run_on_main([&app, &show_next] { show_next(app); });
      }).detach();
      return;
    }
    if (!timing.empty() && event.label == timing && shown_at != Clock::time_point{}) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - shown_at).count();
      if (!first_show.empty()) first_show += ", ";
      first_show += "\"" + event.label + "\": " + std::to_string(ms);
      shown_at = {};
      // What the page added to the app: every process's PSS once its script has run a moment.
      std::thread([&app, &page_mb, &show_next, &next_lazy, label = event.label] {
        const long before = probe::sum_kb(app_pss_kb_cached);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app_pss_kb_cached = probe::app_pss_kb();
        if (!page_mb.empty()) page_mb += ", ";
        page_mb += "\"" + label +
                   "\": " + std::to_string((probe::sum_kb(app_pss_kb_cached) - before) / 1024.0);
        app.run_on_main([&app, &show_next, &next_lazy, label] {
          if (label == kTourWindow) {
            tw::close_tour_window(app);
          } else {
            if (auto window = app.get_window(label)) (void)window->hide();
            ++next_lazy;
          }
          show_next(app);
        });
      }).detach();
    }
  };
  return tw::run_app(args, hooks);
}
