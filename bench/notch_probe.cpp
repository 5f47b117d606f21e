// From the pointer arriving on the notch to the panel open, less the dwell the settings ask for
// (1 s), with the whole app in this process on the test desktop. Each run moves the pointer
// away, waits until the panel has closed, then puts it on the notch through XTest and times
// until the hover thread has opened the panel. Prints one JSON line; bench/notch.sh runs it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "bench/probe.h"
#include "src/app/lib.h"
#include "src/mark/gesture.h"
#include "src/notch/pill.h"
#include "src/platform/platform.h"
#include "tests/support/desktop_input.h"

namespace {

using namespace std::chrono_literals;
using probe::Clock;
using probe::ms_since;
using probe::wait_for;
using tw_test::move_pointer;

constexpr double kDwellMs = 1000;

void measure(shell::App& app, int runs, std::string& out) {
  if (auto main = app.get_window("main")) (void)main->hide();
  const auto geometry = tw::pill_geometry();
  if (!geometry) {
    out = R"({"error": "no primary monitor"})";
    return;
  }
  const double x = geometry->notch_x + geometry->notch_width / 2;
  const double y = geometry->notch_y + geometry->notch_height / 2;
  std::this_thread::sleep_for(3s);  // the notch's page loads
  std::vector<double> late;
  for (int i = 0; i < runs; ++i) {
    move_pointer(x - 700, y + 700);
    if (!wait_for([] { return !tw::pill_is_open(); }, 5s)) break;
    std::this_thread::sleep_for(700ms);
    const auto start = Clock::now();
    move_pointer(x, y);
    if (wait_for([] { return tw::pill_is_open(); }, 5s)) late.push_back(ms_since(start) - kDwellMs);
    std::this_thread::sleep_for(300ms);
  }
  out = probe::median_p95_line(runs, "opened", "open_after_dwell", late);
}

}  // namespace

int main(int argc, char** argv) {
  return probe::run_measured_runs(argc, argv, 20, measure);
}
