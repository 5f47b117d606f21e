// The onboarding tour against a recording app: its window over the primary monitor, opening and
// closing with the flags, the page's messages through the dispatcher, the "setup" record, a close
// asked of the window, and the self-test's verdict on what the page reports.
#include "src/tour/tour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/mark/gesture.h"
#include "src/selftest/selftest_checks.h"
#include "src/system/permission_commands.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

// GoogleTest takes ownership of the environment and deletes it, hence the release. The variable is
// there for its initialiser, which registers the environment before the tests are run.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// ---- The window over the primary monitor ------------------------------------------------------

struct CoverCase {
  std::string name;
  // Given in the monitor's own pixels, while the four numbers below are the expected window in
  // logical pixels.
  tw::platform::Monitor primary;
  int x, y, width, height;
};

class TourCovers : public ::testing::TestWithParam<CoverCase> {};

TEST_P(TourCovers, ThePrimaryMonitorInLogicalPixels) {
  const auto& c = GetParam();
  const auto config = tw::tour_window_config(c.primary);
  EXPECT_EQ(config.x, c.x);
  EXPECT_EQ(config.y, c.y);
  EXPECT_EQ(config.width, c.width);
  EXPECT_EQ(config.height, c.height);
}

// At scale 2, 3840 x 2160 becomes 1920 x 1080. A monitor to the right of another keeps its x of
// 1280, so the window does not land on the first one. Scale 0 counts as 1, since dividing by it
// would give no usable size.
INSTANTIATE_TEST_SUITE_P(
    Monitors, TourCovers,
    ::testing::Values(
        CoverCase{"scale_1", tw_test::monitor({0, 0, 1920, 1080}, 1, true), 0, 0, 1920, 1080},
        CoverCase{"scale_2_4k", tw_test::monitor({0, 0, 3840, 2160}, 2, true), 0, 0, 1920, 1080},
        CoverCase{"right_of_another", tw_test::monitor({1280, 0, 1920, 1080}, 1, true), 1280, 0,
                  1920, 1080},
        CoverCase{"scale_0_taken_as_1", tw_test::monitor({0, 0, 800, 600}, 0, true), 0, 0, 800,
                  600}),
    tw_test::RowName());

TEST(TourWindow, IsATransparentUndecoratedFocusedWindowOnTopOutOfTheTaskbar) {
  const auto config = tw::tour_window_config(tw_test::monitor({0, 0, 1920, 1080}, 1, true));
  // The tests below look the window up by this label, and the events meant for the page have it as
  // their target.
  EXPECT_EQ(config.label, "tour");
  EXPECT_EQ(config.url, "tour.html");
  EXPECT_EQ(config.title, "tidewick tour");
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.shadow);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_FALSE(config.resizable);
  EXPECT_TRUE(config.visible);
  EXPECT_TRUE(config.focus);
  EXPECT_TRUE(config.transparent);
  // Made when the tour opens: its page loads then, never at the app's set-up.
  EXPECT_FALSE(config.load_on_show);
}

TEST(TourNotch, RelativeToThePrimaryMonitorInPagePixelsOrTheDefaultPlace) {
  // The notch is centred in page pixels: 3840 / 2 = 1920, and (1920 - 190) / 2 = 865. Comparing
  // the dumped text also fixes the order of the keys and the numbers being written as floating
  // point.
  EXPECT_EQ(tw::tour_notch_payload(tw::pill_geometry_for(0, 0, 3840, 2160, 2)).dump(),
            R"({"x":865.0,"y":0.0,"w":190.0,"h":8.0})");
  // A primary monitor right of another: still relative to that monitor.
  EXPECT_EQ(tw::tour_notch_payload(tw::pill_geometry_for(1280, 0, 1920, 1080, 1)).dump(),
            R"({"x":865.0,"y":0.0,"w":190.0,"h":8.0})");
  // Without a geometry the payload is still complete, with a fixed x of 660, so the page gets a
  // place to draw at in either case.
  EXPECT_EQ(tw::tour_notch_payload(std::nullopt).dump(),
            R"({"x":660.0,"y":0.0,"w":190.0,"h":8.0})");
}

// ---- Opening, the page's messages and closing ---------------------------------------------------

class Tour : public ::testing::Test {
 protected:
  // Settings, flags, start step and tour state are reached through free functions, not through
  // app_, so a new fixture does not reset them. Without these steps a test could see what an
  // earlier one left behind.
  void SetUp() override {
    // SetUp runs before each test, but a static local is initialised once per process, so the
    // commands are registered a single time.
    static const bool registered = (tw::register_tour_commands(), true);
    (void)registered;
    tw::save_settings(tw::default_settings());
    tw::close_tour_window(app_);
    tw::set_tour_start_step(std::nullopt);
    {
      // The tour state is shared and is used under this lock; the braces give it back before the
      // set-up goes on.
      auto lock = tw::lock_tour_state();
      tw::tour_state().reset();
    }
    // The primary monitor is second in the list and starts at x 1280, so a window put on the first
    // monitor, or at the origin, shows up as a wrong x.
    monitors_->set({tw_test::monitor({0, 0, 1280, 1024}, 1, false),
                    tw_test::monitor({1280, 0, 1920, 1080}, 1, true)});
  }
  void TearDown() override { tw::close_tour_window(app_); }

  // Sends one page message through the command dispatcher. The answer holds either the command's
  // value or an error, so tests check it for truth or unwrap it with value_or.
  tw_test::Answer message(Json msg) {
    return tw_test::call_command(app_, "tour", "tour_event", {{"msg", std::move(msg)}});
  }
  // The page's leaving is carried out off its own call, on the runtime.
  bool tour_gone_soon() {
    // Polls for at most 200 x 10 ms = 2 s and ends early once the window is gone. The lookup after
    // the loop makes a timeout return false.
    for (int i = 0; i < 200 && app_.get_window("tour"); ++i) std::this_thread::sleep_for(10ms);
    return !app_.get_window("tour");
  }
  // Picks the "setup" calls out of the "tour" events. A payload names a page function under "fn"
  // and has its arguments under "args"; one without "fn" reads as empty text and is passed over.
  std::vector<Json> setups() const {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("tour"))
      if (e.payload.value("fn", "") == "setup") found.push_back(e.payload);
    return found;
  }

  // Declared before app_ and so destroyed after it: the fake monitors outlast the app that asks
  // for them.
  tw_test::MonitorsInstalled monitors_;
  shell::testing::RecordingApp app_;
};

TEST_F(Tour, OpensOverThePrimaryMonitorSetsOpenClearsReadyAndRaisesTheNotchPanel) {
  // The panel's window has to exist before the tour opens, or there would be no calls to check at
  // the end.
  ASSERT_TRUE(app_.create_window({.label = "pill"}));
  tw::set_tour_ready(true);  // left from an earlier tour
  tw::open_tour_window(app_);
  auto tour = app_.fake_window("tour");
  ASSERT_TRUE(tour);
  EXPECT_EQ(tour->config().x, 1280);
  EXPECT_EQ(tour->config().width, 1920);
  EXPECT_TRUE(tw::tour_open());
  // The gesture side has a flag of its own, apart from tour_open; opening must set both and
  // closing must clear both.
  EXPECT_TRUE(tw::gesture_tour_open());
  EXPECT_FALSE(tw::tour_ready());
  // On-top is taken off and then set again, in that order, so the panel ends up on top. The exact
  // match also rules out further calls on it.
  EXPECT_EQ(app_.fake_window("pill")->calls(), (std::vector<std::string>{"not-on-top", "on-top"}));
}

TEST_F(Tour, OpeningAnOpenTourOnlyBringsItForwardWithoutANewSetup) {
  tw::open_tour_window(app_);
  ASSERT_TRUE(message({{"type", "ready"}}));
  // The second opening goes through the command instead of the function, and has to find the
  // window that is already there.
  ASSERT_TRUE(tw_test::call_main_sync(app_, "tour_show"));
  EXPECT_EQ(app_.created(), std::vector<std::string>{"window tour"});
  const auto calls = app_.fake_window("tour")->calls();
  // Guards the iterator arithmetic below, which needs at least two calls.
  ASSERT_GE(calls.size(), 2u);
  // The parentheses matter: they build a vector from the iterator range, where braces would make a
  // vector of two iterators.
  EXPECT_EQ(std::vector(calls.end() - 2, calls.end()), (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(tw::tour_ready());
  // Opening again sends no setup by itself; the one counted here answers the "ready" message
  // above.
  EXPECT_EQ(setups().size(), 1u);
}

TEST_F(Tour, WithoutAPrimaryMonitorOrWhenTheWindowFailsNothingOpens) {
  // The only monitor is not primary, and the tour must not fall back on it.
  monitors_->set({tw_test::monitor({0, 0, 1280, 1024}, 1, false)});
  tw::open_tour_window(app_);
  EXPECT_FALSE(app_.get_window("tour"));
  EXPECT_FALSE(tw::tour_open());

  monitors_->set({tw_test::monitor({0, 0, 1280, 1024}, 1, true)});
  tw::testing::LogCapture log("tour");
  // The text given here must come out in the warning, and the open flag must not stay set when no
  // window was made.
  app_.fail_window("tour", "no display");
  tw::open_tour_window(app_);
  EXPECT_FALSE(app_.get_window("tour"));
  EXPECT_FALSE(tw::tour_open());
  EXPECT_TRUE(log.has("warning tour: no display")) << testing::PrintToString(log.lines());
}

TEST_F(Tour, ReadyGetsTheSetupEachTimeWithTheStartStepOnlyTheFirstTime) {
  tw::save_settings([] {
    auto settings = tw::default_settings();
    settings.pill_on = false;
    return settings;
  }());
  tw::open_tour_window(app_);
  // Set after the window is open but before the page reports ready: the step is held until the
  // first "ready" takes it, so the second setup has null there.
  tw::set_tour_start_step("mark");
  // The fallback turns an error into a text, so a failed call cannot pass for the expected null
  // answer.
  EXPECT_EQ(message({{"type", "ready"}}).value_or(Json("failed")), Json());
  EXPECT_TRUE(tw::tour_ready());
  EXPECT_EQ(message({{"type", "ready"}}).value_or(Json("failed")), Json());
  const auto sent = setups();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& e : app_.events_named("tour")) EXPECT_EQ(e.target, "tour");
  const Json& first = sent[0]["args"][0];
  // The record keeps its keys in order; the event's JSON on the way to the page does not.
  std::vector<std::string> keys;
  // Taken straight from the function because only this form shows the key order. The event is then
  // checked for the same number of keys and value by value.
  const auto record = tw::tour_setup(std::nullopt);
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"notch", "hasNotch", "notchLive", "openWord", "status",
                                      "keys", "perms", "noPerms", "startStep", "holdToMark"}));
  EXPECT_EQ(first.size(), keys.size());
  // The primary monitor starts at x 1280, yet x is 865 and not 2145, because the place is relative
  // to that monitor.
  EXPECT_EQ(first["notch"], (Json{{"x", 865.0}, {"y", 0.0}, {"w", 190.0}, {"h", 8.0}}));
  EXPECT_EQ(first["hasNotch"], false);
  EXPECT_EQ(first["notchLive"], false);
  EXPECT_EQ(first["openWord"], "hover");
  EXPECT_EQ(first["status"], nullptr);
  EXPECT_EQ(
      first["keys"],
      (Json{{"explain", "Alt+Shift+E"}, {"newNote", "Ctrl+Alt+N"}, {"reminder", "Ctrl+Alt+R"}}));
  // Compared with what the app itself reports now, as is holdToMark below, so the test does not
  // assume a fixed answer.
  EXPECT_EQ(first["perms"], tw::permission_status());
  EXPECT_EQ(first["noPerms"], true);
  EXPECT_EQ(first["startStep"], "mark");
  EXPECT_EQ(first["holdToMark"], tw::mark_with_drag_on());
  EXPECT_EQ(sent[1]["args"][0]["startStep"], nullptr);
}

struct QuietCase {
  std::string name;
  Json msg;
};

// Tour already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TourQuietMessages : public Tour, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(TourQuietMessages, AnswerNullAndChangeNothing) {
  tw::open_tour_window(app_);
  // Drops whatever opening the window sent, so that an empty list afterwards speaks for the
  // message alone.
  app_.clear_events();
  const auto before = app_.fake_window("tour")->calls();
  EXPECT_EQ(message(GetParam().msg).value_or(Json("failed")), Json());
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(app_.get_window("tour"));
  EXPECT_EQ(app_.fake_window("tour")->calls(), before);
  EXPECT_TRUE(tw::tour_open());
  EXPECT_FALSE(tw::tour_ready());
}

// Two rows are known types that need no action here; the others are unknown or malformed. A number
// as type, a missing type and a message that is no object must all be answered with null, and a
// list holding "close" must not close the tour.
INSTANTIATE_TEST_SUITE_P(Messages, TourQuietMessages,
                         ::testing::Values(QuietCase{"allow",
                                                     {{"type", "allow"}, {"what", "screen"}}},
                                           QuietCase{"step", {{"type", "step"}, {"index", 2}}},
                                           QuietCase{"unknown_type", {{"type", "dance"}}},
                                           QuietCase{"type_not_text", {{"type", 3}}},
                                           QuietCase{"no_type", Json::object()},
                                           QuietCase{"not_an_object", Json::array({"close"})},
                                           QuietCase{"null", nullptr}),
                         tw_test::RowName());

TEST_F(Tour, ErrorsAreLoggedWithAnEmptyTextWhenTheMessageIsMissing) {
  tw::testing::LogCapture log("tour");
  ASSERT_TRUE(message({{"type", "error"}, {"message", "boom"}}));
  ASSERT_TRUE(message({{"type", "error"}}));
  // A message that is not text is treated like a missing one: the 42 is not written out, and the
  // line still ends in the blank after the colon.
  ASSERT_TRUE(message({{"type", "error"}, {"message", 42}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning tour page: boom",
                                                   "warning tour page: ", "warning tour page: "}));
}

TEST_F(Tour, SelftestResultsReplaceTheTourStateAndAMissingListIsNull) {
  ASSERT_TRUE(message({{"type", "selftest"}, {"results", Json::array({{{"name", "a"}}})}}));
  {
    // The block returns the lock before the next message is sent, because handling that message
    // writes the same state.
    auto lock = tw::lock_tour_state();
    EXPECT_EQ(tw::tour_state(), Json::array({{{"name", "a"}}}));
  }
  ASSERT_TRUE(message({{"type", "selftest"}}));
  auto lock = tw::lock_tour_state();
  // The state now holds a JSON null, which differs from the empty state that SetUp leaves: the
  // page has reported, but without a list. The verdict below treats both as no results.
  EXPECT_EQ(tw::tour_state(), Json(nullptr));
}

TEST_F(Tour, CloseFromThePageDestroysTheWindowAndClearsEveryFlag) {
  tw::open_tour_window(app_);
  ASSERT_TRUE(message({{"type", "ready"}}));
  EXPECT_EQ(message({{"type", "close"}, {"finished", true}, {"step", "done"}}).value_or(Json("x")),
            Json());
  // The null answer above comes before the window is gone, so its end has to be waited for, and
  // the flags are read only after that.
  EXPECT_TRUE(tour_gone_soon());
  EXPECT_FALSE(tw::tour_open());
  EXPECT_FALSE(tw::tour_ready());
  EXPECT_FALSE(tw::gesture_tour_open());
  // A new tour opens afresh.
  tw::open_tour_window(app_);
  // Two creations show that the second opening made a new window and did not bring back the old
  // one.
  EXPECT_EQ(app_.created(), (std::vector<std::string>{"window tour", "window tour"}));
  EXPECT_TRUE(tw::tour_open());
}

TEST_F(Tour, ACloseAskedOfTheWindowEndsTheTourInsteadOfHidingIt) {
  tw::open_tour_window(app_);
  ASSERT_TRUE(message({{"type", "ready"}}));
  bool prevent = false;
  // The handler answers through the pointer: setting prevent stops the window's usual handling of
  // the close, and the tour then ends by its own path, again off this call.
  tw::on_tour_window_event(app_, {"tour", shell::WindowEventKind::CloseRequested, &prevent});
  EXPECT_TRUE(prevent);
  EXPECT_TRUE(tour_gone_soon());
  EXPECT_FALSE(tw::tour_open());
  EXPECT_FALSE(tw::tour_ready());
  // Other events of the window change nothing.
  tw::open_tour_window(app_);
  // No place for an answer is passed with this event, so the handler must not write through the
  // pointer here.
  tw::on_tour_window_event(app_, {"tour", shell::WindowEventKind::Unfocused, nullptr});
  EXPECT_TRUE(app_.get_window("tour"));
  EXPECT_TRUE(tw::tour_open());
}

TEST_F(Tour, CloseTourWindowDestroysItAndIsHarmlessWithoutOne) {
  tw::open_tour_window(app_);
  // Kept so that the window's calls can still be read after the app no longer lists it.
  auto tour = app_.fake_window("tour");
  tw::close_tour_window(app_);
  // Checked at once, without polling: unlike the page's close message, this function has destroyed
  // the window by the time it returns.
  EXPECT_FALSE(app_.get_window("tour"));
  EXPECT_EQ(tour->calls().back(), "destroy");
  EXPECT_FALSE(tw::tour_open());
  tw::close_tour_window(app_);
  EXPECT_FALSE(tw::tour_open());
}

// ---- The self-test's verdict on the page's results ----------------------------------------------

struct VerdictCase {
  std::string name;
  // Empty when nothing was reported at all, which is kept apart from a reported JSON null.
  std::optional<Json> results;
  bool pass;
  std::string detail;
};

class TourVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(TourVerdict, EveryEntryMustBeOk) {
  const auto& c = GetParam();
  const auto outcome = tw::tour_steps_outcome(c.results);
  EXPECT_EQ(outcome.has_value(), c.pass);
  // The outcome has a text either way, as its value on a pass and as its error on a failure, so
  // one column covers both.
  EXPECT_EQ(outcome ? *outcome : outcome.error(), c.detail);
}

// An empty list fails, although no entry in it is bad. An entry counts only if "ok" is the boolean
// true; the text "true" and the number 1 do not. In the row of four, the second and fourth fail,
// the third passes without a name, and the name 7 is not text and shows as "?", giving "2 of 4
// failed: mark | ?". An entry that is not an object fails as "?" too.
INSTANTIATE_TEST_SUITE_P(
    Results, TourVerdict,
    ::testing::Values(
        VerdictCase{"nothing", std::nullopt, false, "no results from the page in 30 s"},
        VerdictCase{"not_a_list", Json{{"ok", true}}, false, "no results from the page in 30 s"},
        VerdictCase{"null", Json(nullptr), false, "no results from the page in 30 s"},
        VerdictCase{"empty", Json::array(), false, "0 of 0 failed: "},
        VerdictCase{
            "all_ok",
            Json::array({{{"name", "welcome"}, {"ok", true}}, {{"name", "mark"}, {"ok", true}}}),
            true, "2 of 2 steps work"},
        VerdictCase{"two_bad_one_nameless",
                    Json::array({{{"name", "welcome"}, {"ok", true}},
                                 {{"name", "mark"}, {"ok", false}},
                                 {{"ok", true}},
                                 {{"ok", false}, {"name", 7}}}),
                    false, "2 of 4 failed: mark | ?"},
        VerdictCase{"ok_must_be_true_itself",
                    Json::array({{{"name", "ask"}, {"ok", "true"}},
                                 {{"name", "done"}, {"ok", 1}},
                                 Json("done")}),
                    false, "3 of 3 failed: ask | done | ?"}),
    tw_test::RowName());

}  // namespace
