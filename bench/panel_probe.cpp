// From a question sent on the answer panel to its first step shown on the panel, with the whole
// app in this process on the test desktop and the self-test's mock relay answering: a 3D ask
// (the relay's 3D scene, built on the stage, which the ask makes ahead while the request runs) and
// a quick drawing (streamed onto the overlay page). A first 3D ask warms the stage up; each run
// asks a new question, so no saved answer is replayed. Prints one JSON line; bench/panel.sh runs
// it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/probe.h"
#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/ask/explain.h"
#include "src/card/panel.h"
#include "src/selftest/selftest_mock.h"

namespace {

using namespace std::chrono_literals;
using probe::Clock;
using probe::ms_since;
using probe::percentile;
using probe::wait_for;

// Milliseconds from the ask to the first step on the panel; none when it never came.
std::optional<double> one_ask(shell::App& app, const std::string& question, bool high_quality) {
  std::promise<Clock::time_point> sent;
  app.run_on_main([&] {
    tw::show_answer_panel(app, tw::PanelQuestion{.question = question});
    if (high_quality) {
      sent.set_value(Clock::now());
      tw::ask_on_panel(app, tw::PanelQuestion{.question = question});
    } else {
      sent.set_value(Clock::now());
      tw::start_panel_ask(app, false);
    }
  });
  const auto start = sent.get_future().get();
  if (!wait_for([&] { return !tw::panel_content(app).steps.empty(); }, 60s)) return std::nullopt;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  wait_for([&] { return tw::panel_answer(app).has_value(); }, 60s);
  return ms;
}

void measure(shell::App& app, int runs, std::string& out) {
  (void)one_ask(app, "Warm-up: how does DNA copy itself?", true);
  std::vector<double> scene, drawing;
  for (int i = 0; i < runs; ++i) {
    tw::clear_panel_answer(app);
    if (auto ms = one_ask(app, "How does DNA copy itself? " + std::to_string(i), true))
      scene.push_back(*ms);
    tw::clear_panel_answer(app);
    if (auto ms = one_ask(app, "How does TCP connect? " + std::to_string(i), false))
      drawing.push_back(*ms);
  }
  char line[300];
  std::snprintf(line, sizeof line,
                R"({"runs": %d, "scene_runs": %zu, "scene_first_step_median_ms": %.1f, )"
                R"("drawing_runs": %zu, "drawing_first_step_median_ms": %.1f})",
                runs, scene.size(), percentile(scene, 0.5), drawing.size(),
                percentile(drawing, 0.5));
  out = line;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  auto server = tw::MockServer::start();
  if (!server) {
    std::printf("{\"error\": \"the mock relay did not start\"}\n");
    return 1;
  }
  tw::set_server_base_override((*server)->base_url());
  tw::set_token_override(std::string("tok-bench"));
  return probe::run_measured(
      [runs](shell::App& app, std::string& line) { measure(app, runs, line); });
}
