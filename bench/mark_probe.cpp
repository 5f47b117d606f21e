// Marking latency with the whole app in this process on the test desktop. A solid test window
// of its own process fills the screen behind; each run calls `start_marking` the way the main
// page does and waits until the screen shows the marking window's still (the test window's
// colour dimmed by the page), then ends the mark and waits for the screen to come back. Then
// `mark_done` is called with a ring of 40 points until the marked picture is ready. With
// "gesture" the mark is started by a real Ctrl-drag made with XTest instead: the time runs from
// the move that makes the press a drag to the marking window on the screen (the probe point no
// longer the test window's colour), and from the release to the finished mark. Prints one JSON
// line; bench/mark.sh runs it.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/probe.h"
#include "src/app/lib.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "tests/support/desktop_input.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/test_window.h"

namespace {

[[maybe_unused]] const bool serving_window = tw_test::serve_test_window_if_asked();

using namespace std::chrono_literals;
using probe::Clock;
using probe::ms_since;
using probe::percentile;
using probe::wait_for;
using tw_test::move_pointer;

constexpr std::uint32_t kColour = 0x2060C0;
constexpr int kRed = kColour >> 16, kGreen = (kColour >> 8) & 0xFF, kBlue = kColour & 0xFF;
constexpr int kProbeX = 700, kProbeY = 500;

bool pixel_is(int red, int green, int blue) {
  auto pixel = tw::platform::screen()->capture({kProbeX, kProbeY, 1, 1});
  if (!pixel) return false;
  return std::abs(pixel->pixels[0] - red) <= 2 && std::abs(pixel->pixels[1] - green) <= 2 &&
         std::abs(pixel->pixels[2] - blue) <= 2;
}

// The screen at the probe point is no longer the test window's colour: the marking window is up.
// Only the first mark's page is a clean dimmed still: the transparent page's repaints stack over
// its last frame, so later marks come up darker, over what the previous mark's page showed.
bool covered() {
  auto pixel = tw::platform::screen()->capture({kProbeX, kProbeY, 1, 1});
  if (!pixel) return false;
  return std::abs(pixel->pixels[0] - kRed) + std::abs(pixel->pixels[1] - kGreen) +
             std::abs(pixel->pixels[2] - kBlue) >
         6;
}

// The test window in the probe's colour over the whole screen once it shows, else none.
std::optional<tw_test::TestWindow> colour_window() {
  auto helper = tw_test::TestWindow::start({"bench — tidewick", "", kColour, 0, 0, 1920, 1080});
  if (!helper || !wait_for([] { return pixel_is(kRed, kGreen, kBlue); }, 5s)) return std::nullopt;
  return helper;
}

void press(bool down) {
  const tw::platform::KeyInput ctrl{tw::platform::kKeyControl, !down};
  const auto button = tw::synthetic_mouse_input(
      down ? tw::MouseAction{tw::LeftDown{}} : tw::MouseAction{tw::LeftUp{}}, 0);
  if (down) (void)tw::platform::send_key_input(std::span(&ctrl, 1));
  (void)tw::platform::send_mouse_input(std::span(&button, 1));
  if (!down) (void)tw::platform::send_key_input(std::span(&ctrl, 1));
}

void measure_gesture(shell::App& app, int runs, std::string& out) {
  tw::set_mark_with_drag(app, true);
  if (!wait_for([&] { return tw::is_mark_page_ready(app) && tw::mouse_hook_installed(); }, 15s)) {
    out = R"({"error": "the marking page or the Ctrl-drag grab never came"})";
    return;
  }
  auto helper = colour_window();
  if (!helper) {
    out = R"({"error": "the test window did not show"})";
    return;
  }
  std::vector<double> shown, done;
  for (int i = 0; i < runs; ++i) {
    const auto before = tw::mark_count(app);
    move_pointer(1060, 500);
    press(true);
    const auto start = Clock::now();
    move_pointer(1050, 520);  // past the threshold: the drag begins
    const bool up = wait_for(covered, 3s);
    if (up) shown.push_back(ms_since(start));
    for (int k = 1; k <= 40; ++k)
      move_pointer(900 + 160 * std::cos(k * 2 * M_PI / 40), 500 + 90 * std::sin(k * 2 * M_PI / 40));
    const auto released = Clock::now();
    press(false);
    if (up && wait_for([&] { return tw::mark_count(app) > before; }, 3s))
      done.push_back(ms_since(released));
    // Hidden whatever came of the run: an open marking window refuses the next Ctrl press.
    (void)tw_test::call_command(app, "mark", "mark_hide", {{"run", tw::current_mark_run()}});
    wait_for([&] { return pixel_is(kRed, kGreen, kBlue); }, 3s);
    std::this_thread::sleep_for(50ms);
  }
  tw::set_mark_with_drag(app, false);
  char line[400];
  std::snprintf(line, sizeof line,
                R"({"runs": %d, "shown": %zu, "drag_to_shown_median_ms": %.1f, )"
                R"("drag_to_shown_p95_ms": %.1f, "release_to_mark_median_ms": %.1f, )"
                R"("release_to_mark_p95_ms": %.1f})",
                runs, shown.size(), percentile(shown, 0.5), percentile(shown, 0.95),
                percentile(done, 0.5), percentile(done, 0.95));
  out = line;
}

void measure(shell::App& app, int runs, std::string& out) {
  auto dim = [](int value) { return int(std::lround(value * 237.0 / 255)); };
  if (!wait_for([&] { return tw::is_mark_page_ready(app); }, 15s)) {
    out = R"({"error": "the marking page never reported ready"})";
    return;
  }
  auto helper = colour_window();
  if (!helper) {
    out = R"({"error": "the test window did not show"})";
    return;
  }
  std::vector<double> shown, done;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    (void)tw_test::call_command(app, "main", "start_marking");
    if (!wait_for([&] { return pixel_is(dim(kRed), dim(kGreen), dim(kBlue)); }, 3s)) continue;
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
    wait_for([&] { return pixel_is(kRed, kGreen, kBlue); }, 3s);
    std::this_thread::sleep_for(50ms);
  }
  char line[400];
  std::snprintf(line, sizeof line,
                R"({"runs": %d, "shown": %zu, "start_to_shown_median_ms": %.1f, )"
                R"("start_to_shown_p95_ms": %.1f, "mark_done_median_ms": %.1f, )"
                R"("mark_done_p95_ms": %.1f})",
                runs, shown.size(), percentile(shown, 0.5), percentile(shown, 0.95),
                percentile(done, 0.5), percentile(done, 0.95));
  out = line;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  const bool gesture = argc > 2 && std::string_view(argv[2]) == "gesture";
  return probe::run_measured([runs, gesture](shell::App& app, std::string& line) {
    if (gesture)
      measure_gesture(app, runs, line);
    else
      measure(app, runs, line);
  });
}
