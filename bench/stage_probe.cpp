// From a scene script handed to the 3D stage to its first frame, with the whole app in this
// process on the test desktop. A solid test window of its own process fills the screen behind.
// Each round runs a three-step scene three times: on no stage at all (the run makes the window and
// waits for its page), on a stage made ahead of time (its window made and its page loaded before
// the script comes, as a 3D ask does when the request starts), and once more on that window after
// a reset (made and shown before, as within the idle time). Two times per run: until
// `run_stage_scene` returns (the page answers "run" after drawing the scene's first frame) and
// until the 3D card shows on the screen. Between rounds the stage is closed. Prints one JSON line;
// bench/stage.sh runs it. With the argument "idle" it measures instead the CPU that an open scene
// with nothing moving uses (bench/stage_idle.sh).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/probe.h"
#include "src/app/lib.h"
#include "src/card/stage.h"
#include "src/platform/platform.h"
#include "tests/support/stage_scenes.h"
#include "tests/support/test_window.h"

namespace {

[[maybe_unused]] const bool serving_window = tw_test::serve_test_window_if_asked();

using namespace std::chrono_literals;
using probe::Clock;
using probe::ms_since;
using probe::percentile;
using probe::wait_for;

constexpr std::uint32_t kColour = 0x2060C0;
constexpr tw::StageRect kArea{40, 40, 900, 640};

constexpr std::string_view kScene = tw_test::kGearsScene;

// Whether the screen at (x, y) is the test window's colour.
bool background_at(int x, int y) {
  auto pixel = tw::platform::screen()->capture({x, y, 1, 1});
  if (!pixel) return false;
  return std::abs(pixel->pixels[0] - int(kColour >> 16)) <= 8 &&
         std::abs(pixel->pixels[1] - int((kColour >> 8) & 0xFF)) <= 8 &&
         std::abs(pixel->pixels[2] - int(kColour & 0xFF)) <= 8;
}

struct Figures {
  double median = 0, min = 0, max = 0;
};

Figures figures(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

struct Series {
  std::vector<double> drawn, on_screen;
  int failed = 0;
};

// One run: the script handed over now, on whatever stage there is.
void run_once(shell::App& app, Series& series) {
  const auto start = Clock::now();
  const auto result = tw::run_stage_scene(app, kScene, kArea);
  const double drawn = ms_since(start);
  if (!result.ok) {
    ++series.failed;
    std::fprintf(stderr, "stage bench: %s\n", result.error.c_str());
    return;
  }
  // The page reports its card once the shown window has its size.
  std::optional<tw::StageRect> card;
  wait_for(
      [&] {
        auto& state = app.state<tw::StageState>();
        std::lock_guard lock(state.mutex);
        card = state.card;
        return card.has_value();
      },
      5s);
  auto window = app.get_window(tw::kStageLabel);
  auto position = window ? window->position() : std::unexpected(std::string("no stage"));
  if (!card || !position) {
    ++series.failed;
    std::fprintf(stderr, "stage bench: no card or no window position\n");
    return;
  }
  // Inside the card's left edge: its dark ground, never the test window's blue.
  const int x = int(std::lround(position->x + card->x + 30));
  const int y = int(std::lround(position->y + card->y + card->h / 2));
  if (!wait_for([&] { return !background_at(x, y); }, 5s)) {
    ++series.failed;
    std::fprintf(stderr, "stage bench: the card did not show at %d,%d\n", x, y);
    return;
  }
  series.drawn.push_back(drawn);
  series.on_screen.push_back(ms_since(start));
}

void close_and_settle(shell::App& app) {
  tw::close_stage(app);
  wait_for([&] { return !app.get_window(tw::kStageLabel); }, 3s);
  std::this_thread::sleep_for(300ms);
}

void measure(shell::App& app, int runs, std::string& out) {
  // Only the stage is to come up over the test window.
  if (auto main = app.get_window("main")) (void)main->hide();
  auto helper = tw_test::TestWindow::start({"bench — tidewick", "", kColour, 0, 0, 1920, 1080});
  if (!helper || !wait_for([] { return background_at(500, 400); }, 5s)) {
    out = R"({"error": "the test window did not show"})";
    return;
  }
  // A first run that is not counted: the shader cache and the engine's code are warm after it,
  // as they are in a running app that has shown a scene before.
  if (!tw::run_stage_scene(app, kScene, kArea).ok) {
    out = R"({"error": "the warm-up scene did not run"})";
    return;
  }
  close_and_settle(app);

  Series ahead, cold, again;
  for (int i = 0; i < runs; ++i) {
    run_once(app, cold);
    close_and_settle(app);

    tw::open_stage_webview(app);
    const bool loaded = wait_for(
        [&] {
          auto& state = app.state<tw::StageState>();
          std::lock_guard lock(state.mutex);
          return state.loaded;
        },
        15s);
    if (!loaded) {
      ++ahead.failed;
      ++again.failed;
      close_and_settle(app);
      continue;
    }
    std::this_thread::sleep_for(300ms);
    run_once(app, ahead);
    // The same window once more, as after a reset within the idle time: made and shown before.
    tw::reset_stage(app);
    wait_for([] { return background_at(300, 300); }, 3s);
    std::this_thread::sleep_for(300ms);
    run_once(app, again);
    close_and_settle(app);
  }
  std::string text = "{\"runs\": " + std::to_string(runs);
  const std::pair<const char*, const Series*> all[] = {
      {"ahead", &ahead}, {"without", &cold}, {"shown_before", &again}};
  for (const auto& [name, series] : all) {
    const auto drawn = figures(series->drawn), shown = figures(series->on_screen);
    char part[400];
    std::snprintf(part, sizeof part,
                  R"(, "%s": {"counted": %zu, "failed": %d, "drawn_median_ms": %.1f, )"
                  R"("drawn_min_ms": %.1f, "drawn_max_ms": %.1f, "on_screen_median_ms": %.1f, )"
                  R"("on_screen_min_ms": %.1f, "on_screen_max_ms": %.1f})",
                  name, series->drawn.size(), series->failed, drawn.median, drawn.min, drawn.max,
                  shown.median, shown.min, shown.max);
    text += part;
  }
  out = text + "}";
}

// User and system CPU ticks of a process and every process below it (the web processes).
long long tree_ticks(long pid) {
  long long total = 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (auto end = text.rfind(')'); end != std::string::npos) {
    std::istringstream rest(text.substr(end + 2));
    std::string field;
    for (int i = 0; i < 13 && rest >> field; ++i)
      if (i >= 11) total += std::stoll(field);
  }
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (long child = 0; children >> child;) total += tree_ticks(child);
  }
  return total;
}

// An open scene that nothing moves any more: the CPU the app and its web processes use over
// `window` once the first step's camera move has ended.
void measure_idle(shell::App& app, std::string& out) {
  if (auto main = app.get_window("main")) (void)main->hide();
  std::string still(kScene);
  still.erase(still.find("tw.animate"),
              still.find('\n', still.find("tw.animate")) + 1 - still.find("tw.animate"));
  if (!tw::run_stage_scene(app, still, kArea).ok) {
    out = R"({"error": "the scene did not run"})";
    return;
  }
  std::this_thread::sleep_for(5s);
  const char* asked = std::getenv("WINDOW");
  const auto window = std::chrono::seconds(asked && std::atoi(asked) > 0 ? std::atoi(asked) : 10);
  const long long before = tree_ticks(getpid());
  std::this_thread::sleep_for(window);
  const long long after = tree_ticks(getpid());
  char line[200];
  std::snprintf(
      line, sizeof line, R"({"idle_cpu_percent_of_a_core": %.2f, "over_s": %lld})",
      100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / double(window.count()),
      static_cast<long long>(window.count()));
  out = line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "idle") return probe::run_measured(measure_idle);
  return probe::run_measured_runs(argc, argv, 10, measure);
}
