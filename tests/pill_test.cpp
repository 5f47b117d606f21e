// The notch: its geometry and window places, the hover rules tick by tick, the page's messages
// through the dispatcher, and what a drop of files makes of them.
#include "src/notch/pill.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/testing/recording_app.h"
#include "src/core/capture.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/mark/mark.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill_state.h"
#include "src/stores/notes.h"
#include "src/system/preferences.h"
#include "src/util/base64.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/png_files.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using tw::PillGeometry;
using tw::PillPoint;

// Held in a global so that the environment is registered before gtest begins running tests. gtest
// deletes it afterwards, hence the release().
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// ---- Geometry
// ------------------------------------------------------------------------------------

TEST(PillGeometry, AtScaleOneAndAHalfTheNotchAndBothWindowsSitAtTheTopCentre) {
  // Results are in physical pixels. The notch is 190 by 8 at scale 1, so 285 by 12 here, and it
  // starts at (2560 - 285) / 2 = 1137.5.
  const PillGeometry g = tw::pill_geometry_for(0, 0, 2560, 1440, 1.5);
  EXPECT_DOUBLE_EQ(g.notch_x, 1137.5);
  EXPECT_DOUBLE_EQ(g.notch_width, 285);
  EXPECT_DOUBLE_EQ(g.notch_height, 12);
  // The panel has 36 of padding at each side and below: (520 + 72) × 1.5 = 888 wide and (440 + 36)
  // × 1.5 = 714 high, centred at 1280 - 444 = 836.
  EXPECT_EQ(tw::pill_window_rect(g, 520, 440), (tw::PillRect{836, 0, 888, 714}));
  // The zone reaches 4 page pixels past the notch on both sides, which is 6 here: 1137.5 - 6 =
  // 1131.5 and 285 + 12 = 297.
  EXPECT_EQ(tw::pill_zone_rect(g), (tw::PillRect{1131.5, 0, 297, 12}));
}

// The payload is in page pixels relative to the panel window, not to the monitor, so the scale
// must cancel out.
TEST(PillGeometry, PayloadPlacesTheNotchInsideThePanelWindowForBothSizes) {
  const PillGeometry g = tw::pill_geometry_for(0, 0, 1920, 1080, 1);
  auto compact = tw::pill_geometry_payload(g, 520, 440);
  // The notch is centred in the padded window: (520 + 72 - 190) / 2 = 201.
  EXPECT_EQ(compact.dump(), R"({"notch":{"x":201.0,"y":0.0,"w":190.0,"h":8.0},"hasNotch":false,)"
                            R"("virtual":true,"size":{"w":520,"h":440},"pad":36})");
  // The larger panel moves it to (660 + 72 - 190) / 2 = 271.
  EXPECT_EQ(tw::pill_geometry_payload(g, 660, 580)["notch"]["x"], 271.0);
  // The same page pixels at scale 2.
  EXPECT_EQ(tw::pill_geometry_payload(tw::pill_geometry_for(0, 0, 3840, 2160, 2), 520, 440),
            compact);
}

// Gives each test default settings, a cleared notch state and two fake monitors. Settings, notch
// state and the monitor source are shared by the whole process, so they have to be put back
// between tests.
class PillWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered =
        (tw::register_preference_commands(), tw::register_pill_commands(), true);
    (void)registered;
    tw::save_settings(tw::default_settings());
    tw::reset_pill_state();
    tw::platform::use_monitors(monitors_);
    // Two monitors, the primary one on the right.
    monitors_->set({tw_test::monitor({0, 0, 1280, 1024}, 1, false),
                    tw_test::monitor({1280, 0, 1920, 1080}, 1, true)});
    // The pointer rests on the left monitor, so a window placed by pointer rather than by primary
    // monitor would land in the wrong place.
    monitors_->set_cursor(tw::platform::PixelPoint{10, 900});
    app_.manage(std::make_shared<tw::Status>());
  }
  void TearDown() override {
    tw::reset_pill_state();
    // The monitor source is global and would otherwise go on serving this test's fake to later
    // tests.
    tw::platform::use_monitors(nullptr);
  }
  // Takes the calling window's label because the answer can depend on it, as with pill_setup.
  tw_test::Answer call(std::string window, std::string command, Json args = Json::object()) {
    return tw_test::call_command(app_, std::move(window), std::move(command), std::move(args));
  }
  std::shared_ptr<tw_test::FakeMonitors> monitors_ = std::make_shared<tw_test::FakeMonitors>();
  shell::testing::RecordingApp app_;
};

TEST_F(PillWindows, BothWindowsGoOverTheNotchOfThePrimaryMonitorOnTheRight) {
  tw::setup_pill_windows(app_);
  auto pill = app_.fake_window("pill");
  auto zone = app_.fake_window("pill-zone");
  ASSERT_TRUE(pill && zone);
  // 1280 + 960 is the primary monitor's centre.
  EXPECT_EQ(pill->position()->x, 2240 - 296);
  EXPECT_EQ(pill->position()->y, 0);
  EXPECT_EQ(pill->size()->width, 592);
  EXPECT_EQ(pill->size()->height, 476);
  // Half the notch is 95 and the margin 4; the width is 190 + 2 × 4 = 198.
  EXPECT_EQ(zone->position()->x, 2240 - 95 - 4);
  EXPECT_EQ(zone->size()->width, 198);
  EXPECT_EQ(zone->size()->height, 8);
  EXPECT_TRUE(pill->is_visible());
  EXPECT_TRUE(zone->is_visible());
  // While closed, the large panel window lets clicks through to whatever lies beneath it. File
  // drops are taken by the small zone window instead, so only that one asks for drop events.
  EXPECT_TRUE(pill->config().click_through);
  EXPECT_TRUE(zone->config().file_drop_events);
  EXPECT_FALSE(pill->config().file_drop_events);
  ASSERT_EQ(app_.events_named("pill-geometry").size(), 1u);
}

TEST_F(PillWindows, SetNotchKeepsValuesOnlyFromItsListsSavesAndTellsThePage) {
  tw::setup_pill_windows(app_);
  app_.clear_events();
  // "Large" and "dwell3s" are not in the lists, where the comparison is exact. The call still
  // succeeds and each value is judged by itself, so the dot changes while the other two keep their
  // defaults.
  ASSERT_TRUE(call("pill", "set_notch", {{"size", "Large"}, {"open", "dwell3s"}, {"dot", false}}));
  auto settings = tw::load_settings();
  EXPECT_EQ(settings.notch_size, "compact");
  EXPECT_EQ(settings.notch_open, "dwell1s");
  EXPECT_FALSE(settings.notch_dot);
  EXPECT_EQ(app_.events_named("pill-geometry").size(), 1u);
  auto told = app_.events_named("pill-settings");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].target, "pill");
  EXPECT_EQ(told[0].payload["dot"], false);

  // "large" takes effect on the closed notch at once.
  ASSERT_TRUE(call("main", "set_notch", {{"size", "large"}, {"close", "short"}}));
  // 660 + 72 = 732 wide and 580 + 36 = 616 high.
  EXPECT_EQ(app_.fake_window("pill")->size()->width, 732);
  EXPECT_EQ(app_.fake_window("pill")->size()->height, 616);
  EXPECT_EQ(tw::load_settings().notch_close, "short");

  // An open panel is not moved: it takes the new size when it opens again.
  tw::open_pill(app_);
  app_.clear_events();
  ASSERT_TRUE(call("main", "set_notch", {{"size", "compact"}}));
  EXPECT_EQ(app_.fake_window("pill")->size()->width, 732);
  EXPECT_TRUE(app_.events_named("pill-geometry").empty());
  EXPECT_EQ(app_.events_named("pill-settings").size(), 1u);
}

TEST_F(PillWindows, PillSetupCarriesTheGeometryAndTheRouteOnlyWhenRemembered) {
  // The stored route comes back because remembering is on by default; with it off, further down,
  // the answer is "ask" although "reminders" is still stored.
  tw::update_settings([](tw::Settings& s) { s.notch_route = "reminders"; });
  auto setup = call("pill", "pill_setup");
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ((*setup)["route"], "reminders");
  // No window has been set up in this test, so the geometry is worked out from the primary monitor
  // when the page asks.
  EXPECT_EQ((*setup)["geometry"]["notch"]["x"], 201.0);
  EXPECT_EQ((*setup)["open"], false);
  EXPECT_EQ((*setup)["keys"]["notch"], "Ctrl+Alt+Space");
  tw::update_settings([](tw::Settings& s) { s.notch_remember = false; });
  EXPECT_EQ((*call("pill", "pill_setup"))["route"], "ask");
  // Without a primary monitor there is no geometry.
  monitors_->fail_list("no display");
  // Clears the notch state as well, so that nothing held from the calls above can stand in for the
  // failed monitor list.
  tw::reset_pill_state();
  EXPECT_TRUE((*call("pill", "pill_setup"))["geometry"].is_null());
}

// Hiding the windows is not enough: the open flag has to go too, or the notch would return in an
// open state with no panel shown.
TEST_F(PillWindows, SwitchedOffWhileOpenTheNotchClosesAndHidesAndComesBackClosed) {
  tw::setup_pill_windows(app_);
  tw::open_pill(app_);
  ASSERT_TRUE(tw::pill_is_open());
  ASSERT_TRUE(call("main", "set_pill_on", {{"on", false}}));
  EXPECT_FALSE(tw::pill_is_open());
  EXPECT_FALSE(app_.fake_window("pill")->is_visible());
  EXPECT_FALSE(app_.fake_window("pill-zone")->is_visible());
  ASSERT_TRUE(call("main", "set_pill_on", {{"on", true}}));
  EXPECT_TRUE(app_.fake_window("pill")->is_visible());
  auto calls = app_.fake_window("pill")->calls();
  // The last call on the window makes it let clicks through again, as the closed state requires.
  EXPECT_EQ(calls.back(), "click-through");
}

// ---- Hover rules
// ---------------------------------------------------------------------------------

class PillHover : public ::testing::Test {
 protected:
  void SetUp() override { tw::reset_pill_state(); }
  void TearDown() override { tw::reset_pill_state(); }
  // Asks for one hover decision at a chosen time. `after` counts from the fixed start and not from
  // the previous tick, and the decision works on the shared notch state, so the ticks of a test
  // build on one another and must be given in rising order.
  tw::HoverDecision tick(PillPoint at, std::chrono::milliseconds after,
                         std::string open = "dwell1s", std::string close = "instant",
                         bool selftest = false) {
    return tw::decide_hover({.geometry = geometry_,
                             .cursor = at,
                             .open_mode = std::move(open),
                             .close_mode = std::move(close),
                             .selftest = selftest,
                             .now = start_ + after});
  }
  // Flattens events to "name payload", so one comparison checks names, payloads, order and the
  // absence of extra events.
  static std::vector<std::string> names(const tw::HoverDecision& d) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : d.events) out.push_back(name + " " + payload.dump());
    return out;
  }
  // The notch of a 1920 × 1080 monitor at scale 1: x 865 to 1055, y 0 to 8.
  const PillGeometry geometry_ = tw::pill_geometry_for(0, 0, 1920, 1080, 1);
  const PillPoint on_notch_{960, 4}, far_{100, 900};
  // An arbitrary origin: no test reads the real clock, so dwell times are exact and nothing
  // sleeps.
  const tw::MonotonicTime start_{};
};

TEST_F(PillHover, InstantOpensOnTheFirstTickWithoutADwell) {
  auto d = tick(on_notch_, 0ms, "instant");
  EXPECT_EQ(d.action, tw::HoverAction::Open);
  EXPECT_EQ(names(d), (std::vector<std::string>{"pill-near true"}));
}

TEST_F(PillHover, ADwellCutShortSaysSoAndDoesNotOpen) {
  auto d = tick(on_notch_, 0ms);
  // The dwell event carries the length in seconds, for the page to show progress; null takes it
  // back when the pointer leaves early.
  EXPECT_EQ(names(d), (std::vector<std::string>{"pill-near true", "pill-dwell 1.0"}));
  EXPECT_EQ(d.action, tw::HoverAction::None);
  // The next look comes when the dwell ends, not a whole tick later.
  EXPECT_LE(d.next_tick, 66ms);
  // 700 of the 1000 ms have passed, so the notch must still be closed.
  EXPECT_EQ(tick(on_notch_, 700ms).action, tw::HoverAction::None);
  d = tick(far_, 760ms);
  EXPECT_EQ(names(d), (std::vector<std::string>{"pill-near false", "pill-dwell null"}));
  EXPECT_EQ(d.action, tw::HoverAction::None);
  // With the pointer far away and no dwell running, the next look can wait for the slow pace.
  EXPECT_EQ(d.next_tick, 333ms);
}

TEST_F(PillHover, ADwellThatLastsOpensAndWaitsForTheEndOfItsTime) {
  (void)tick(on_notch_, 0ms, "dwellHalf");
  auto d = tick(on_notch_, 450ms, "dwellHalf");
  EXPECT_EQ(d.action, tw::HoverAction::None);
  // 450 of the 500 ms are over, so at most the remaining 50 ms plus one for rounding may pass
  // before the next look.
  EXPECT_LE(d.next_tick, 51ms);
  EXPECT_EQ(tick(on_notch_, 500ms, "dwellHalf").action, tw::HoverAction::Open);
}

TEST_F(PillHover, ClickOnlyAndSelfTestNeverOpenByHoveringButStillTellNear) {
  for (bool selftest : {false, true}) {
    // Both passes expect pill-near as news, so the second must not inherit the state of the first.
    tw::reset_pill_state();
    // The self-test pass asks for "instant", the mode that would open at once, to show that the
    // flag overrides the setting.
    auto d = tick(on_notch_, 0ms, selftest ? "instant" : "clickOnly", "instant", selftest);
    EXPECT_EQ(d.action, tw::HoverAction::None);
    EXPECT_EQ(names(d), (std::vector<std::string>{"pill-near true"}));
  }
}

TEST_F(PillHover, ClosedWithThePointerOnTheNotchItOpensOnlyAfterLeavingIt) {
  // Sets the state left by closing with the pointer still on the notch. The lock is held by a
  // temporary and ends with the statement, before tick() needs the state.
  tw::lock_pill_state()->suppressed = true;
  EXPECT_EQ(tick(on_notch_, 0ms, "instant").action, tw::HoverAction::None);
  // The point (960, 300) is off the notch, and this tick is what lifts the suppression. Without it
  // an instant notch would reopen under a resting pointer straight after being closed.
  EXPECT_EQ(tick({960, 300}, 100ms, "instant").action, tw::HoverAction::None);
  EXPECT_EQ(tick(on_notch_, 200ms, "instant").action, tw::HoverAction::Open);
}

TEST_F(PillHover, ShortCloseForgivesAQuickReturnAndClosesAfterThreeTenths) {
  tw::lock_pill_state()->open = true;
  // At scale 1 the compact panel window is 476 high, so y 200 lies within it and y 700 below it.
  const PillPoint in_panel{960, 200}, outside{960, 700};
  EXPECT_EQ(tick(in_panel, 0ms, "dwell1s", "short").action, tw::HoverAction::None);
  EXPECT_EQ(tick(outside, 100ms, "dwell1s", "short").action, tw::HoverAction::None);
  EXPECT_EQ(tick(in_panel, 300ms, "dwell1s", "short").action, tw::HoverAction::None);
  // The return at 300 ms cancelled the first countdown, so a new one starts here. Had the one from
  // 100 ms gone on, the panel would close at this tick.
  EXPECT_EQ(tick(outside, 400ms, "dwell1s", "short").action, tw::HoverAction::None);
  EXPECT_EQ(tick(outside, 650ms, "dwell1s", "short").action, tw::HoverAction::None);
  // 700 - 400 is exactly 300 ms, so the limit itself already closes; at 650 only 250 had passed.
  auto d = tick(outside, 700ms, "dwell1s", "short");
  EXPECT_EQ(d.action, tw::HoverAction::Close);
  EXPECT_EQ(d.next_tick, 33ms);
}

TEST_F(PillHover, AnOpenPanelStaysWhileKeptOpenOrNeverEnteredOrClickOnly) {
  const PillPoint outside{960, 700};
  tw::lock_pill_state()->open = true;
  // A panel opened without the pointer over it, for example by a shortcut, must wait until the
  // pointer has been inside once. Otherwise it would close before anyone could reach it.
  EXPECT_EQ(tick(outside, 0ms).action, tw::HoverAction::None) << "never entered";
  EXPECT_EQ(tick(outside, 500ms).action, tw::HoverAction::None) << "never entered";
  // Marks the pointer as having been inside, so that from here keep_open alone holds the panel.
  tw::lock_pill_state()->inside = true;
  tw::lock_pill_state()->keep_open = true;
  EXPECT_EQ(tick(outside, 600ms).action, tw::HoverAction::None) << "kept open";
  EXPECT_EQ(tick(outside, 900ms).action, tw::HoverAction::None) << "kept open";
  tw::lock_pill_state()->keep_open = false;
  EXPECT_EQ(tick(outside, 1000ms, "dwell1s", "clickOnly").action, tw::HoverAction::None);
  // Even "instant" does not close on this look; the pointer must still be outside at a later one,
  // 60 ms on.
  EXPECT_EQ(tick(outside, 1100ms).action, tw::HoverAction::None);
  EXPECT_EQ(tick(outside, 1160ms).action, tw::HoverAction::Close);
}

struct AreaCase {
  const char* name;
  PillPoint at;
  // The two areas are tested separately, as neither contains the other: a point can be near
  // without being on the notch, and on it without being near.
  bool notch, near;
};

class PillAreas : public ::testing::TestWithParam<AreaCase> {};

// Points on the border count as inside, so (861, 8), a corner of the zone, belongs to it. To the
// right, 100 pixels past the edge at 1059 is still near and 120 is not.
TEST_P(PillAreas, EdgesAreInsideAndAStackedMonitorCountsAsTheNotch) {
  const auto& c = GetParam();
  const PillGeometry g = tw::pill_geometry_for(0, 0, 1920, 1080, 1);
  // The zone has no upper limit, so y -500 on a monitor stacked above still counts as the notch,
  // while the near area does end above.
  EXPECT_EQ(tw::in_notch_zone(g, c.at), c.notch);
  EXPECT_EQ(tw::in_near_area(g, c.at), c.near);
}

// The notch zone runs from x 861 to 1059 and down to y 8.
INSTANTIATE_TEST_SUITE_P(Table, PillAreas,
                         ::testing::Values(AreaCase{"left_edge", {861, 8}, true, true},
                                           AreaCase{"just_below", {960, 9}, false, true},
                                           AreaCase{"right_100", {1159, 0}, false, true},
                                           AreaCase{"right_120", {1179, 0}, false, false},
                                           AreaCase{"monitor_above", {960, -500}, true, false},
                                           AreaCase{"below_near", {960, 49}, false, false}),
                         tw_test::RowName());

// ---- Page messages
// -------------------------------------------------------------------------------

class PillEvents : public PillWindows {
 protected:
  tw_test::Answer send(Json event) { return call("pill", "pill_event", {{"event", event}}); }
};

TEST_F(PillEvents, UnreadableMessagesAreArgumentErrors) {
  // An unknown type, a keepOpen without its flag, a route that is not text, and a string where an
  // object is expected.
  for (const Json& event : {Json{{"type", "fly"}}, Json{{"type", "keepOpen"}},
                            Json{{"type", "route"}, {"route", 3}}, Json("open")}) {
    auto answer = send(event);
    ASSERT_FALSE(answer) << event.dump();
    EXPECT_TRUE(answer.error().starts_with("invalid args `event` for command `pill_event`"))
        << answer.error();
  }
}

TEST_F(PillEvents, QuitFromTheMoreMenuHasThePagesSaveFirst) {
  ASSERT_TRUE(send({{"type", "quit"}}));
  // The pages are asked once to save pending edits, which would be lost if the app just exited.
  EXPECT_EQ(app_.page_flushes(), 1);
  EXPECT_EQ(app_.exit_code(), std::optional<int>(0));
}

TEST_F(PillEvents, OpenFocusKeepOpenAndCloseDriveThePanel) {
  tw::setup_pill_windows(app_);
  ASSERT_TRUE(send({{"type", "open"}}));
  EXPECT_TRUE(tw::pill_is_open());
  EXPECT_EQ(app_.events_named("pill-open").back().payload, (Json{{"remember", true}}));
  EXPECT_FALSE(app_.fake_window("pill")->calls().empty());
  // Opening by message ends with the window shown but not focused; focus is a message of its own
  // and sets took_focus.
  EXPECT_EQ(app_.fake_window("pill")->calls().back(), "show");
  ASSERT_TRUE(send({{"type", "keepOpen"}, {"on", true}}));
  EXPECT_TRUE(tw::lock_pill_state()->keep_open);
  ASSERT_TRUE(send({{"type", "focus"}}));
  EXPECT_TRUE(tw::lock_pill_state()->took_focus);
  // Focus lost while kept open: the panel stays.
  tw::on_pill_window_event(app_, {"pill", shell::WindowEventKind::Unfocused});
  EXPECT_TRUE(tw::pill_is_open());
  ASSERT_TRUE(send({{"type", "keepOpen"}, {"on", false}}));
  // The same event as before now closes the panel, because keepOpen was switched off in between.
  tw::on_pill_window_event(app_, {"pill", shell::WindowEventKind::Unfocused});
  EXPECT_FALSE(tw::pill_is_open());
  EXPECT_EQ(app_.events_named("pill-close").size(), 1u);
  // Closing clears both flags. A keep_open left over would hold the next panel open against the
  // hover rules.
  EXPECT_FALSE(tw::lock_pill_state()->keep_open);
  EXPECT_FALSE(tw::lock_pill_state()->took_focus);
  ASSERT_TRUE(send({{"type", "close"}}));
  // Closing a closed panel succeeds and sends nothing, so the page and the focus handler may both
  // ask for it.
  EXPECT_EQ(app_.events_named("pill-close").size(), 1u) << "closing twice tells once";
}

TEST_F(PillEvents, RouteKeepsSixtyCharactersAndBlankQuestionsDoNothing) {
  ASSERT_TRUE(send({{"type", "route"}, {"route", std::string(100, 'r')}}));
  EXPECT_EQ(tw::load_settings().notch_route, std::string(60, 'r'));
  std::string accented;
  // Each character is two bytes in UTF-8, so 60 characters are the first 120 bytes. A cut at 60
  // bytes would keep only 30 of them.
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  ASSERT_TRUE(send({{"type", "route"}, {"route", accented}}));
  EXPECT_EQ(tw::load_settings().notch_route, accented.substr(0, 120)) << "characters, not bytes";
  tw::setup_pill_windows(app_);
  tw::open_pill(app_);
  // A question of nothing but white space is accepted with a null answer and dropped, and the
  // panel must stay open so the user can go on typing.
  auto answer = send({{"type", "ask"}, {"question", "   \n "}, {"mode", nullptr}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(tw::pill_is_open());
}

TEST_F(PillEvents, MarkKeepsTheFirstTwoThousandCharactersOfTheTrimmedDraft) {
  tw::setup_pill_windows(app_);
  tw::open_pill(app_);
  ASSERT_TRUE(send({{"type", "mark"}, {"draft", "  " + std::string(5000, 'd') + "  "}}));
  EXPECT_FALSE(tw::pill_is_open());
  {
    // The braces end the life of the draft object before the next message is sent, since that
    // message writes the pending draft again.
    auto draft = tw::lock_pending_draft();
    // Trimming comes before cutting; otherwise the two leading spaces would use up two of the 2000
    // characters.
    EXPECT_EQ(draft.text, std::string(2000, 'd'));
  }
  // A mark without a draft must clear the earlier one, or old text would turn up with the new
  // marking.
  ASSERT_TRUE(send({{"type", "mark"}}));
  EXPECT_EQ(tw::lock_pending_draft().text, "");
}

TEST_F(PillEvents, MainOpensTheNoteWhenGivenElseThePage) {
  ASSERT_TRUE(send({{"type", "main"}, {"page", "settings"}}));
  auto pages = app_.events_named("show-page");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].payload, "settings");
  const std::string id = tw::new_uuid_v4();
  // The note wins over the page: the count of show-page events stays at one. The id is passed on
  // to main without a note of that id having been stored.
  ASSERT_TRUE(send({{"type", "main"}, {"page", "notes"}, {"note", id}}));
  EXPECT_EQ(app_.events_named("show-page").size(), 1u);
  auto notes = app_.events_named("notes-changed");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].target, "main");
  EXPECT_EQ(notes[0].payload, id);
}

TEST_F(PillEvents, ToggleOpensAndFocusesAsFocusThenClosesAndOtherKindsPassThrough) {
  tw::setup_pill_windows(app_);
  ASSERT_TRUE(call("pill", "pill_setup"));  // the page is listening
  // The page never sees "toggle": on opening it is told "focus", and the window takes the focus
  // last, after it has been shown.
  tw::pill_command(app_, "toggle");
  EXPECT_TRUE(tw::pill_is_open());
  EXPECT_EQ(app_.events_named("pill-command").back().payload, (Json{{"kind", "focus"}}));
  EXPECT_EQ(app_.fake_window("pill")->calls().back(), "focus");
  tw::pill_command(app_, "toggle");
  EXPECT_FALSE(tw::pill_is_open());
  // Any other kind opens a closed panel and reaches the page under its own name.
  tw::pill_command(app_, "reminders");
  EXPECT_EQ(app_.events_named("pill-command").back().payload, (Json{{"kind", "reminders"}}));
  EXPECT_TRUE(tw::pill_is_open());
}

// A shortcut pressed while the panel's page still loads would reach no listener: the command
// waits and comes, once, with the setup the page asks for when its listeners are in place.
TEST_F(PillEvents, ACommandBeforeThePageListensComesWithItsSetup) {
  tw::setup_pill_windows(app_);
  tw::pill_command(app_, "notes");
  // One command can wait at a time. This one replaces "notes", as the setup below shows.
  tw::pill_command(app_, "reminders");
  EXPECT_TRUE(tw::pill_is_open());
  EXPECT_TRUE(app_.events_named("pill-command").empty());
  // Only the pill's own request may take the waiting command; if main's request did, the panel
  // would never receive it.
  auto elsewhere = call("main", "pill_setup");  // the settings page reads the setup too
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->contains("command"));
  auto setup = call("pill", "pill_setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ((*setup)["command"], (Json{{"kind", "reminders"}})) << setup->dump();
  // The command was used up by the first setup. From then on the page counts as listening, and
  // commands go out as events again.
  EXPECT_FALSE(call("pill", "pill_setup")->contains("command"));
  tw::pill_command(app_, "newNote");
  EXPECT_EQ(app_.events_named("pill-command").back().payload, (Json{{"kind", "newNote"}}));
}

// ---- Dropped files
// -------------------------------------------------------------------------------

class PillDrop : public PillWindows {
 protected:
  void SetUp() override {
    // The base fixture comes first, because load_notes needs the app and settings it prepares. The
    // folder name holds a fresh id, so runs side by side do not share files.
    PillWindows::SetUp();
    root_ = fs::temp_directory_path() / ("tw-pill-drop-" + tw::new_uuid_v4());
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "Notes");
    tw::load_notes(app_, root_ / "Notes");
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw, so a cleanup problem cannot keep the base TearDown
    // from running.
    fs::remove_all(root_, ignored);
    PillWindows::TearDown();
  }
  // The name may contain a folder, as in "one/x.txt", which lets two files have the same file
  // name.
  fs::path file(const std::string& name, std::string_view bytes) {
    const fs::path path = root_ / "in" / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path picture(const std::string& name, std::uint32_t w, std::uint32_t h, bool jpeg) {
    // Four bytes per pixel, all set to 200. The size_t cast makes the multiplication run in the
    // wider type.
    tw::RgbaImage image{std::vector<std::uint8_t>(std::size_t(w) * h * 4, 200), w, h};
    std::string bytes;
    if (jpeg)
      bytes = *tw::encode_jpeg(image, 90);
    else
      (void)tw::encode_png(image, bytes);
    return file(name, bytes);
  }
  tw::NotesState& notes() { return app_.state<tw::NotesState>(); }
  fs::path root_;
};

// The width and height in a JPEG's frame header.
std::pair<int, int> jpeg_size(std::string_view jpeg) {
  // Starts after the two-byte start marker and steps from segment to segment. The bound keeps the
  // highest index read below, i + 8, inside the data.
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (std::uint8_t(jpeg[i]) != 0xFF) return {0, 0};
    const std::uint8_t marker = jpeg[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker's two, hence the
    // step of 2 + length.
    const std::size_t length = std::uint8_t(jpeg[i + 2]) << 8 | std::uint8_t(jpeg[i + 3]);
    // C0 and C2 are the baseline and progressive frame headers. After the length comes one byte of
    // precision, then height at offset 5 and width at 7, so the pair is built from the later field
    // first.
    if (marker == 0xC0 || marker == 0xC2)
      return {std::uint8_t(jpeg[i + 7]) << 8 | std::uint8_t(jpeg[i + 8]),
              std::uint8_t(jpeg[i + 5]) << 8 | std::uint8_t(jpeg[i + 6])};
    i += 2 + length;
  }
  return {0, 0};
}

// Decodes the first data URL of the given type in the HTML, up to the closing quote of the
// attribute. Returns an empty string when there is none or the base64 is invalid, which then fails
// the picture checks of the caller.
std::string data_url_bytes(const std::string& html, std::string_view type) {
  const std::string head = "data:" + std::string(type) + ";base64,";
  const auto start = html.find(head);
  if (start == std::string::npos) return "";
  const auto end = html.find('"', start);
  return tw::base64_decode(html.substr(start + head.size(), end - start - head.size()),
                           tw::Base64Alphabet::Standard)
      .value_or("");
}

TEST_F(PillDrop, OneFileNamesTheNoteAndIsLinkedAsTheLinkOpenerReadsIt) {
  const auto note = tw::build_dropped_note({file("Report.final.PDF", "%PDF")}, "ID");
  // A single file gives the note its title, with only the last extension removed.
  EXPECT_EQ(note.title, "Report.final");
  EXPECT_EQ(note.html,
            "<p><a href=\"tw-file:ID/Report.final.PDF\">\xF0\x9F\x93\x8E Report.final.PDF</a></p>"
            "<p><br></p>");
  EXPECT_EQ(note.body, "Report.final.PDF");
  EXPECT_EQ(note.attachment_names, std::vector<std::string>{"Report.final.PDF"});
  // A name that looks percent-encoded is encoded again, so the link opens this very file.
  const auto odd = tw::build_dropped_note({file("100%25 & co.txt", "x")}, "ID");
  EXPECT_NE(odd.html.find("href=\"tw-file:ID/100%2525%20%26%20co.txt\""), std::string::npos)
      << odd.html;
  EXPECT_NE(odd.html.find(" 100%25 &amp; co.txt</a>"), std::string::npos) << odd.html;
}

TEST_F(PillDrop, PicturesAreEmbeddedScaledToTwoThousandAndOthersAttached) {
  const auto note = tw::build_dropped_note(
      {picture("a.png", 30, 20, false), file("b.txt", "hello"),
       picture("photo.JPG", 4000, 3000, true), file("notes.png", "not a picture")},
      "ID");
  EXPECT_EQ(note.title, "");
  // Each picture stands in the body as U+FFFC, the object replacement character, and each other
  // file by name, one per line in the order of the drop.
  EXPECT_EQ(note.body, "\xEF\xBF\xBC\nb.txt\n\xEF\xBF\xBC\nnotes.png");
  EXPECT_EQ(note.attachment_names, (std::vector<std::string>{"b.txt", "notes.png"}));
  EXPECT_TRUE(note.html.starts_with("<p><img src=\"data:image/png;base64,"));
  EXPECT_TRUE(note.html.ends_with("\">\xF0\x9F\x93\x8E notes.png</a></p><p><br></p>"));
  auto png = tw::decode_png_rgba(data_url_bytes(note.html, "image/png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 30u);
  // The longer side, 4000, is brought down to 2000 and the other follows in proportion. The small
  // PNG keeps its width of 30, so pictures are not enlarged.
  EXPECT_EQ(jpeg_size(data_url_bytes(note.html, "image/jpeg")), (std::pair{2000, 1500}));
  EXPECT_NE(note.html.find("alt=\"photo.JPG\""), std::string::npos);
}

// A 16-bit PNG is embedded at 16 bits in its own colour type, scaled or not; a constant picture
// keeps its exact samples through the filter.
TEST_F(PillDrop, SixteenBitPicturesKeepSixteenBits) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    int colour_type;
    std::size_t channels;
    std::uint32_t embedded_width, embedded_height;
    bool interlaced = false;
  };
  for (const auto& c :
       {Case{"grey_alpha_scaled", 3000, 1500, PNG_COLOR_TYPE_GRAY_ALPHA, 2, 2000, 1000},
        Case{"rgb_as_it_is", 10, 6, PNG_COLOR_TYPE_RGB, 3, 10, 6},
        Case{"rgba_tall", 40, 2400, PNG_COLOR_TYPE_RGB_ALPHA, 4, 33, 2000}}) {
    const fs::path path = root_ / "in" / (std::string(c.name) + ".png");
    ASSERT_TRUE(tw_test::write_png_file(
        path, c.width, c.height, c.colour_type, 16,
        [&](std::uint32_t, std::vector<png_byte>& row) {
          // PNG stores 16-bit samples with the high byte first, so every sample is 0x1234. Unequal
          // bytes reveal a picture that was cut to 8 bits and widened again.
          for (std::size_t i = 0; i < row.size(); i += 2) {
            row[i] = 0x12;
            row[i + 1] = 0x34;
          }
        },
        6, c.interlaced));
    const auto note = tw::build_dropped_note({path}, "ID");
    const std::string png = data_url_bytes(note.html, "image/png");
    const auto header = tw_test::png_header(png);
    EXPECT_EQ(header.width, c.embedded_width) << c.name;
    EXPECT_EQ(header.height, c.embedded_height) << c.name;
    EXPECT_EQ(header.depth, 16) << c.name;
    EXPECT_EQ(header.colour_type, c.colour_type) << c.name;
    const auto row = tw_test::png_first_row(png);
    // Two bytes per sample: the first case has 2000 × 2 channels × 2 = 8000 bytes in a row.
    ASSERT_EQ(row.size(), std::size_t(c.embedded_width) * c.channels * 2) << c.name;
    EXPECT_EQ(row[0], 0x12) << c.name;
    EXPECT_EQ(row[1], 0x34) << c.name;
    // The last sample is checked as well as the first, since a scaling filter can go wrong at the
    // borders.
    EXPECT_EQ(row[row.size() - 2], 0x12) << c.name;
    EXPECT_EQ(row[row.size() - 1], 0x34) << c.name;
  }
}

// A picture file over the attachment limit is still scaled and embedded; only other files that
// large are left out.
TEST_F(PillDrop, APictureOverFiftyMebibytesIsScaledAndEmbedded) {
  const fs::path path = root_ / "in" / "huge.png";
  ASSERT_TRUE(tw_test::write_png_file(
      path, 4400, 4400, PNG_COLOR_TYPE_RGB, 8,
      [](std::uint32_t y, std::vector<png_byte>& row) {
        // Varies the bytes by column and row so that the picture is not a flat colour.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = png_byte((i + y) % 251);
      },
      /*level=*/0));
  // Checks the premise: with a file below the limit the test would pass without showing anything.
  ASSERT_GT(fs::file_size(path), tw::kMostAttachmentBytes);
  const auto note = tw::build_dropped_note({path}, "ID");
  EXPECT_EQ(note.body, "\xEF\xBF\xBC");
  EXPECT_TRUE(note.attachment_names.empty());
  const auto header = tw_test::png_header(data_url_bytes(note.html, "image/png"));
  EXPECT_EQ(header.width, 2000u);
  EXPECT_EQ(header.height, 2000u);
  EXPECT_EQ(header.depth, 8);
  EXPECT_EQ(header.colour_type, PNG_COLOR_TYPE_RGB);
}

TEST_F(PillDrop, TooBigFilesAreNamedNotKeptAndSameNamesAreNumbered) {
  const fs::path big = file("big.iso", "");
  // Only the reported length matters, as a file over the limit is named in the note without being
  // attached.
  fs::resize_file(big, 60'000'000);  // sparse: nothing is written
  const auto note = tw::build_dropped_note(
      {big, file("one/x.txt", "1"), file("two/x.txt", "2"), file(".env", "k")}, "ID");
  // The second x.txt gets its number before the extension. ".env" has nothing before its dot, so
  // "file" is put in front.
  EXPECT_EQ(note.body, "big.iso\nx.txt\nx 2.txt\nfile.env");
  EXPECT_TRUE(note.html.starts_with("<p>big.iso (too big to keep in a note)</p>"));
  EXPECT_EQ(note.attachment_names, (std::vector<std::string>{"x.txt", "x 2.txt", "file.env"}));
}

TEST_F(PillDrop, OnlyTheFirstTwentyRegularFilesAreTaken) {
  // A folder and a missing path come first. They are skipped without using up any of the twenty
  // places, so the list runs from f0 to f19.
  std::vector<fs::path> paths{root_ / "in", root_ / "missing"};
  for (int i = 0; i < 25; ++i) paths.push_back(file("f" + std::to_string(i), "x"));
  const auto files = tw::dropped_files(paths);
  ASSERT_EQ(files.size(), 20u);
  EXPECT_EQ(files.front().filename(), "f0");
  EXPECT_EQ(files.back().filename(), "f19");
  // Path separators and the colon are removed rather than replaced, so a stored name cannot point
  // into another folder.
  EXPECT_EQ(tw::attachment_stored_name("a/b:c\\d"), "abcd");
  EXPECT_EQ(tw::attachment_stored_name("  "), "file  ");
}

TEST_F(PillDrop, ADropMakesOneNoteWithItsFilesAndTellsThePages) {
  auto made = tw::drop_files_as_note(app_, {picture("a.png", 4, 4, false), file("b.txt", "bee")});
  ASSERT_TRUE(made) << made.error();
  // The notes are read under their mutex, which has to be held for as long as the reference to the
  // note is in use.
  std::lock_guard lock(notes().mutex);
  ASSERT_EQ(notes().notes.size(), 1u);
  const tw::Note& note = notes().notes[0];
  EXPECT_EQ(note.id, *made);
  EXPECT_TRUE(note.has_rich_text);
  EXPECT_EQ(note.attachment_names, std::vector<std::string>{"b.txt"});
  // Attachments are copied to a "files" folder under the note's id, so the files of different
  // notes cannot collide.
  std::ifstream copied(root_ / "Notes" / note.id / "files" / "b.txt");
  std::string text;
  copied >> text;
  EXPECT_EQ(text, "bee");
  EXPECT_EQ(app_.events_named("notes-changed").size(), 2u);  // main and the notch
}

TEST_F(PillDrop, AFailedCopyLeavesNoNoteAndNoFilesAndFoldersAreRefused) {
  // A regular file that cannot be read: the copy fails after the note was made.
  auto made = tw::drop_files_as_note(app_, {file("a.txt", "a"), "/proc/self/mem"});
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("mem could not be copied (")) << made.error();
  {
    // The block gives the mutex back before the second drop below, which works on the same notes.
    std::lock_guard lock(notes().mutex);
    EXPECT_TRUE(notes().notes.empty());
  }
  std::vector<fs::path> left;
  // Counts folders alone: a note's files live in a folder of its own, and that is what the undo
  // must have removed.
  for (const auto& entry : fs::directory_iterator(root_ / "Notes"))
    if (entry.is_directory()) left.push_back(entry.path());
  // The streamed text is evaluated only if the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(left.empty()) << left.front();
  auto folder_only = tw::drop_files_as_note(app_, {root_ / "in"});
  ASSERT_FALSE(folder_only);
  EXPECT_EQ(folder_only.error(), "Only files can be dropped here.");
}

TEST_F(PillDrop, DraggingOverTheNotchOpensNotesAndKeepsThePanelOpenUntilTheDragEnds) {
  tw::setup_pill_windows(app_);
  ASSERT_TRUE(call("pill", "pill_setup"));  // the page is listening
  app_.clear_events();
  tw::on_zone_window_event(app_, {"pill-zone", shell::WindowEventKind::DragEnter});
  EXPECT_TRUE(tw::pill_is_open());
  EXPECT_TRUE(tw::lock_pill_state()->keep_open);
  std::vector<std::string> told;
  // Keeps the pill events in the order sent, because the order is what is being checked: the
  // command for the notes view goes out before the panel is told to open, and the drop highlight
  // comes last.
  for (const auto& e : app_.events())
    if (e.event.starts_with("pill-")) told.push_back(e.event + " " + e.payload.dump());
  EXPECT_EQ(told, (std::vector<std::string>{
                      "pill-command {\"kind\":\"notes\"}",
                      "pill-geometry " + app_.events_named("pill-geometry")[0].payload.dump(),
                      "pill-open {\"remember\":true}", "pill-drop-target true"}));
  tw::on_zone_window_event(app_, {"pill-zone", shell::WindowEventKind::DragLeave});
  // The end of the drag lifts the hold, so the normal closing rules apply again.
  EXPECT_FALSE(tw::lock_pill_state()->keep_open);
  EXPECT_EQ(app_.events_named("pill-drop-target").back().payload, false);
}

}  // namespace
