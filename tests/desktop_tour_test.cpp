// The onboarding tour in the whole app on the test desktop. At the first start it comes by itself
// over the primary monitor with `tourShown` already saved; each step is tried the way a person
// would (the real notch opened by resting the pointer on it, the real ask shortcut pressed, a
// ring drawn and a question typed on the page), and "Finish" takes the window away with its
// flags. Opened again from the main window's Settings page, "Try it for real" leaves the tour
// and starts a real mark. Pictures of the screen at each step are kept in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "src/core/capture.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/mark/mark.h"
#include "src/notch/pill.h"
#include "src/platform/platform.h"
#include "src/util/blocking_check.h"
#include "src/util/files.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/keep_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

using tw_test::keep_screen;

// Runs a script in a window's page and waits for what it returns (null when it failed).
Json in_page(shell::App& app, std::string label, std::string body) {
  auto answer = std::make_shared<std::promise<Json>>();
  auto future = answer->get_future();
  app.run_on_main([&app, label = std::move(label), body = std::move(body), answer] {
    app.evaluate_script(label, body, [answer](std::expected<std::string, std::string> result) {
      answer->set_value(result ? Json::parse(*result, nullptr, false) : Json());
    });
  });
  if (future.wait_for(10s) != std::future_status::ready) return Json();
  return future.get();
}

std::string tour_step(shell::App& app) {
  const Json step =
      in_page(app, "tour", "return document.querySelector('.tour-card')?.dataset.step ?? null;");
  return step.is_string() ? step.get<std::string>() : "";
}

// The line under the step: the hint, or once the step was done its "✓" line.
bool step_done(shell::App& app) {
  return in_page(app, "tour", "return !!document.querySelector('.tour-done');") == Json(true);
}

// The centre of a button of the tour card, in screen pixels (the tour sits at the screen's
// origin), or none.
std::optional<std::pair<double, double>> button_at(shell::App& app, const std::string& label) {
  const Json at = in_page(app, "tour",
                          R"(
    const b = [...document.querySelectorAll('.tour-footer button')]
        .find((e) => e.textContent === )" +
                              Json(label).dump() + R"();
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];)");
  if (!at.is_array() || at.size() != 2) return std::nullopt;
  return std::pair{at[0].get<double>(), at[1].get<double>()};
}

bool click(shell::App& app, const std::string& label) {
  auto at = button_at(app, label);
  if (!at) return false;
  tw_test::move_pointer(at->first, at->second);
  std::this_thread::sleep_for(80ms);
  tw_test::press_button(true);
  std::this_thread::sleep_for(40ms);
  tw_test::press_button(false);
  return true;
}

bool step_becomes(shell::App& app, const std::string& step) {
  return tw_test::wait_until([&] { return tour_step(app) == step; }, 5s);
}

class DesktopTour : public tw_test::AppHomeTest {};

struct FirstStart {
  bool opened = false, ready = false, saved_before = false, visible = false;
  int x = -1, y = -1, width = 0, height = 0;
  std::string first_step;
  bool notch_seen = false, notch_closed = false, shortcut_seen = false, ring_seen = false,
       answer_seen = false;
  std::vector<std::string> steps;  // the step after each press of Start or Next
  bool finished_gone = false, flags_clear = false;
  std::string failure;
};

TEST_F(DesktopTour, AtTheFirstStartItCoversThePrimaryMonitorAndEveryStepCanBeTried) {
  if (IsSkipped()) return;
  // A first start: the tour was never shown.
  tw::update_settings([](tw::Settings& settings) { settings.tour_shown = false; });
  // The first start's save of `tourShown` is a disk wait: on an async worker it would end the app.
  tw::set_blocking_check(true);
  FirstStart seen;
  const int code = run_scenario(120s, [&](shell::App& app) {
    auto fail = [&](std::string why) { seen.failure = std::move(why); };
    tw_test::move_pointer(100, 900);
    seen.opened = tw_test::wait_until([&] { return app.get_window("tour") != nullptr; }, 10s);
    if (!seen.opened) return fail("no tour window");
    // In the file itself by the time the window exists.
    if (auto file = tw::settings_path())
      if (auto bytes = tw::read_file(*file))
        if (auto stored = tw::decode_settings(*bytes)) seen.saved_before = stored->tour_shown;
    seen.ready = tw_test::wait_until([] { return tw::tour_ready(); }, 20s);
    if (!seen.ready) return fail("the tour page never said ready");
    auto tour = app.get_window("tour");
    if (auto p = tour->position()) seen.x = p->x, seen.y = p->y;
    if (auto s = tour->size()) seen.width = s->width, seen.height = s->height;
    seen.visible = tour->is_visible();
    std::this_thread::sleep_for(800ms);  // the page draws its first step
    seen.first_step = tour_step(app);
    keep_screen("desktop-tour-1-welcome.png");

    if (!click(app, "Start") || !step_becomes(app, "notch")) return fail("Start did not lead on");
    seen.steps.push_back(tour_step(app));
    std::this_thread::sleep_for(500ms);
    keep_screen("desktop-tour-2-notch.png");
    // The real notch: resting the pointer on it opens it, and the tour hears of it.
    tw_test::move_pointer(960, 3);
    if (!tw_test::wait_until([] { return tw::pill_is_open(); }, 8s)) return fail("notch shut");
    seen.notch_seen = tw_test::wait_until([&] { return step_done(app); }, 5s);
    std::this_thread::sleep_for(900ms);
    keep_screen("desktop-tour-2-notch-open.png");
    tw_test::move_pointer(300, 1000);
    seen.notch_closed = tw_test::wait_until([] { return !tw::pill_is_open(); }, 5s);

    if (!click(app, "Next") || !step_becomes(app, "shortcut")) return fail("no shortcut step");
    seen.steps.push_back(tour_step(app));
    // The real ask shortcut: while the tour is open the press goes to the tour, not to marking.
    seen.shortcut_seen = tw_test::wait_until(
        [&] {
          if (std::system("xdotool key alt+shift+e") != 0) return false;
          return tw_test::wait_until([&] { return step_done(app); }, 1500ms);
        },
        10s);
    std::this_thread::sleep_for(400ms);
    keep_screen("desktop-tour-3-shortcut.png");
    if (tw::is_mark_window_visible(app)) return fail("the shortcut started a mark");

    if (!click(app, "Next") || !step_becomes(app, "mark")) return fail("no mark step");
    seen.steps.push_back(tour_step(app));
    const Json box = in_page(app, "tour", R"(
      const r = document.querySelector('.tour-mark').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];)");
    if (!box.is_array()) return fail("no practice drawing");
    tw_test::draw_ring(box[0].get<double>(), box[1].get<double>(), 90, 70);
    seen.ring_seen = tw_test::wait_until([&] { return step_done(app); }, 5s);
    std::this_thread::sleep_for(300ms);
    keep_screen("desktop-tour-4-mark.png");

    if (!click(app, "Next") || !step_becomes(app, "ask")) return fail("no ask step");
    seen.steps.push_back(tour_step(app));
    std::this_thread::sleep_for(300ms);
    (void)std::system("xdotool type --delay 20 'What does the fan do?'");
    (void)std::system("xdotool key Return");
    seen.answer_seen = tw_test::wait_until(
        [&] {
          return in_page(app, "tour", "return !!document.querySelector('.tour-answer');") ==
                 Json(true);
        },
        5s);
    std::this_thread::sleep_for(1600ms);  // the practice answer's lines fade in
    keep_screen("desktop-tour-5-ask.png");

    if (!click(app, "Next") || !step_becomes(app, "done")) return fail("no last step");
    seen.steps.push_back(tour_step(app));
    std::this_thread::sleep_for(300ms);
    keep_screen("desktop-tour-6-done.png");
    if (!click(app, "Finish")) return fail("no Finish button");
    seen.finished_gone = tw_test::wait_until([&] { return !app.get_window("tour"); }, 5s);
    // The flags are cleared just after the window goes.
    seen.flags_clear = tw_test::wait_until(
        [] { return !tw::tour_open() && !tw::tour_ready() && !tw::gesture_tour_open(); }, 5s);
    std::this_thread::sleep_for(500ms);
    keep_screen("desktop-tour-7-after.png");
  });
  tw::set_blocking_check(false);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.opened) << "no tour at the first start";
  EXPECT_TRUE(seen.saved_before) << "settings.json did not hold tourShown when the tour opened";
  EXPECT_TRUE(tw::load_settings().tour_shown);
  EXPECT_TRUE(seen.ready);
  EXPECT_TRUE(seen.visible);
  // The test desktop's one monitor is 1920 × 1080 at scale 1.
  EXPECT_EQ(seen.x, 0);
  EXPECT_EQ(seen.y, 0);
  EXPECT_EQ(seen.width, 1920);
  EXPECT_EQ(seen.height, 1080);
  EXPECT_EQ(seen.first_step, "welcome");
  EXPECT_EQ(seen.steps, (std::vector<std::string>{"notch", "shortcut", "mark", "ask", "done"}));
  EXPECT_TRUE(seen.notch_seen) << "the tour did not hear the notch open";
  EXPECT_TRUE(seen.notch_closed) << "the notch stayed open with the pointer away";
  EXPECT_TRUE(seen.shortcut_seen) << "the tour did not hear the ask shortcut";
  EXPECT_TRUE(seen.ring_seen) << "the ring around the drawing did not count";
  EXPECT_TRUE(seen.answer_seen) << "the typed question showed no practice answer";
  EXPECT_TRUE(seen.finished_gone) << "Finish left the tour window";
  EXPECT_TRUE(seen.flags_clear);
}

struct FromMain {
  bool opened = false, flags_clear = false, mark_started = false;
  std::string failure;
};

TEST_F(DesktopTour, ReplayedFromSettingsTryItForRealLeavesTheTourAndStartsAMark) {
  if (IsSkipped()) return;
  FromMain seen;
  const int code = run_scenario(90s, [&](shell::App& app) {
    auto fail = [&](std::string why) { seen.failure = std::move(why); };
    tw_test::move_pointer(100, 900);
    // Not a first start: no tour comes by itself.
    std::this_thread::sleep_for(2s);
    if (app.get_window("tour")) return fail("a tour came at a start that is not the first");
    if (!tw_test::wait_until(
            [&] {
              return in_page(app, "main", "return !!document.querySelector('.shell');") ==
                     Json(true);
            },
            15s))
      return fail("the main page did not load");
    app.emit_to("main", "show-page", "settings");
    const Json pressed = in_page(app, "main", R"(
      for (let i = 0; i < 100; i++) {
        const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Replay');
        if (b) { b.click(); return true; }
        await new Promise((r) => setTimeout(r, 50));
      }
      return false;)");
    if (pressed != Json(true)) return fail("no Replay button on Settings");
    seen.opened = tw_test::wait_until([] { return tw::tour_ready(); }, 20s);
    if (!seen.opened) return fail("Replay opened no tour");
    // The tray's way to a step.
    tw::send_to_tour(app, "goto", Json::array({"done"}));
    if (!step_becomes(app, "done")) return fail("goto did not reach the last step");
    if (!click(app, "Try it for real")) return fail("no Try it for real button");
    seen.flags_clear = tw_test::wait_until(
        [&] { return !app.get_window("tour") && !tw::tour_open() && !tw::tour_ready(); }, 5s);
    seen.mark_started = tw_test::wait_until([&] { return tw::is_mark_window_visible(app); }, 5s);
    std::this_thread::sleep_for(400ms);
    keep_screen("desktop-tour-8-try-for-real.png");
    tw::hide_mark_window(app, std::nullopt);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.opened);
  EXPECT_TRUE(seen.flags_clear) << "the tour was still there";
  EXPECT_TRUE(seen.mark_started) << "no mark after Try it for real";
}

}  // namespace
