// Marking latency with the whole app in this process on the test desktop. A solid test window
// of its own process fills the screen behind; each run calls `start_marking` the way the main
// page does and waits until the screen shows the marking window's still (the test window's
// colour dimmed by the page), then ends the mark and waits for the screen to come back. Then
// `mark_done` is called with a ring of 40 points until the marked picture is ready. Prints one
// JSON line; bench/mark.sh runs it.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "src/app/lib.h"
#include "src/mark/mark.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/test_window.h"

namespace {

[[maybe_unused]] const bool serving_window = tw_test::serve_test_window_if_asked();

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kColour = 0x2060C0;
constexpr int kProbeX = 700, kProbeY = 500;

bool pixel_is(int red, int green, int blue) {
  auto pixel = tw::platform::screen()->capture({kProbeX, kProbeY, 1, 1});
  if (!pixel) return false;
  return std::abs(pixel->pixels[0] - red) <= 2 && std::abs(pixel->pixels[1] - green) <= 2 &&
         std::abs(pixel->pixels[2] - blue) <= 2;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double median = 0, p95 = 0;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, std::size_t(std::ceil(q * values.size())) - 1)];
  };
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, at(0.95)};
}

void measure(shell::App& app, int runs, std::string& out) {
  const int red = kColour >> 16, green = (kColour >> 8) & 0xFF, blue = kColour & 0xFF;
  auto dim = [](int value) { return int(std::lround(value * 237.0 / 255)); };
  if (!wait_for([&] { return tw::is_mark_page_ready(app); }, 15s)) {
    out = R"({"error": "the marking page never reported ready"})";
    return;
  }
  auto helper = tw_test::TestWindow::start({"bench — tidewick", "", kColour, 0, 0, 1920, 1080});
  if (!helper || !wait_for([&] { return pixel_is(red, green, blue); }, 5s)) {
    out = R"({"error": "the test window did not show"})";
    return;
  }
  std::vector<double> shown, done;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    (void)tw_test::call_command(app, "main", "start_marking");
    if (!wait_for([&] { return pixel_is(dim(red), dim(green), dim(blue)); }, 3s)) continue;
    shown.push_back(ms_since(start));

    std::vector<std::array<double, 2>> ring;
    for (int k = 0; k < 40; ++k)
      ring.push_back(
          {900 + 160 * std::cos(k * 2 * M_PI / 40), 500 + 90 * std::sin(k * 2 * M_PI / 40)});
    const auto marked = Clock::now();
    auto answer =
        tw_test::call_command(app, "mark", "mark_done", {{"points", ring}, {"view", {1920, 1080}}});
    if (answer) done.push_back(ms_since(marked));

    (void)tw_test::call_command(app, "mark", "mark_hide", {{"run", tw::current_mark_run()}});
    wait_for([&] { return pixel_is(red, green, blue); }, 3s);
    std::this_thread::sleep_for(50ms);
  }
  const auto a = figures(shown), b = figures(done);
  char line[400];
  std::snprintf(line, sizeof line,
                R"({"runs": %d, "shown": %zu, "start_to_shown_median_ms": %.1f, )"
                R"("start_to_shown_p95_ms": %.1f, "mark_done_median_ms": %.1f, )"
                R"("mark_done_p95_ms": %.1f})",
                runs, shown.size(), a.median, a.p95, b.median, b.p95);
  out = line;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string line;
  std::thread driver;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    driver = std::thread([&app, &line, runs] {
      measure(app, runs, line);
      app.exit(0);
    });
  };
  const int code = tw::run_app({"tidewick"}, hooks);
  if (driver.joinable()) driver.join();
  std::printf("%s\n", line.c_str());
  return code;
}
