// The preference commands through the dispatcher: their normalisation, clamps, argument errors,
// what they store and what they tell the windows.
#include "src/system/preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "shell/testing/recording_app.h"
#include "src/card/card.h"
#include "src/core/settings.h"
#include "src/core/tray_refresh.h"
#include "src/mark/gesture.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill.h"
#include "src/system/updater.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;
using tw_test::call_command;

// Ownership passes to GoogleTest, which deletes the environment itself, hence release(). Nothing
// reads the pointer afterwards.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// The tests go through the command dispatcher with JSON arguments, so argument parsing,
// normalising, saving and events are checked together. A command's effect is then read back with
// load_settings() or from the recorded events.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes registration happen once for the process, though SetUp runs before each
    // test.
    static const bool registered = (tw::register_preference_commands(), true);
    (void)registered;
    // Settings are kept outside the app object, so values saved by an earlier test would otherwise
    // still be in force.
    tw::save_settings(tw::default_settings());
    app_.manage(std::make_shared<tw::Status>());
    app_.manage(std::make_shared<tw::UpdateState>());
  }
  tw_test::Answer call(std::string command, Json args = Json::object()) {
    return call_command(app_, "main", std::move(command), std::move(args));
  }
  shell::testing::RecordingApp app_;
};

// The size is JSON so that rows can hold whole and fractional numbers as a page would send them;
// the expected size is always a double.
struct FontCase {
  Json size;
  double expected;
};

void PrintTo(const FontCase& c, std::ostream* os) {
  *os << tw_test::json_row_text(c.size);
}

class EditorFontSizes : public PreferencesTest, public ::testing::WithParamInterface<FontCase> {};

// The same normalised font has to appear in three places: the answer, the saved settings and the
// event. A window that listens to the event must not see the raw value.
TEST_P(EditorFontSizes, AnswerStoredValueAndEventCarryTheNormalisedFont) {
  const auto& [size, expected] = GetParam();
  auto answer = call("set_editor_font", {{"font", {{"style", "serif"}, {"size", size}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"style", "serif"}, {"size", expected}}));
  EXPECT_EQ(tw::load_settings().editor_font_size, expected);
  auto events = app_.events_named("editor-font");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, *answer);
}

// A size outside the range becomes 14 and is not moved to the nearest bound. The range is checked
// before rounding: 8.9 gives 14 although it would round to 9. At the upper end 32.4 is still
// accepted and rounds to 32, while 32.5 is refused. Halves round up, 13.5 to 14 and 14.5 to 15, so
// this is not rounding to even.
INSTANTIATE_TEST_SUITE_P(RangeBeforeRounding, EditorFontSizes,
                         ::testing::Values(FontCase{8.9, 14}, FontCase{9, 9}, FontCase{9.4, 9},
                                           FontCase{13.5, 14}, FontCase{14.5, 15},
                                           FontCase{31.6, 32}, FontCase{32, 32}, FontCase{32.4, 32},
                                           FontCase{32.5, 14}, FontCase{100, 14}, FontCase{-5, 14}),
                         tw_test::RowName());

// Style names are case-sensitive, and an unknown one falls back to "system". NaN needs its own row
// because comparisons with it are false, so a range check written the wrong way round would let it
// through.
TEST(EditorFontNormalisation, StylesOutsideTheFourAndNonFiniteSizes) {
  EXPECT_EQ(tw::normalize_editor_font("Serif", 14).style, "system");
  EXPECT_EQ(tw::normalize_editor_font("mono", 14).style, "mono");
  EXPECT_EQ(tw::normalize_editor_font("rounded", NAN).size, 14);
  EXPECT_EQ(tw::normalize_editor_font("rounded", INFINITY).size, 14);
}

TEST_F(PreferencesTest, EditorFontReadsNormalisedWithoutRewritingTheStoredValues) {
  // Writing the settings directly gets values past the normalising of "set_editor_font". Reading
  // then has to correct them in the answer while the stored ones stay untouched.
  tw::update_settings([](tw::Settings& s) {
    s.editor_font = "Fancy";
    s.editor_font_size = 100;
  });
  auto answer = call("editor_font");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Json{{"style", "system"}, {"size", 14.0}}));
  EXPECT_EQ(tw::load_settings().editor_font, "Fancy");
  EXPECT_EQ(tw::load_settings().editor_font_size, 100);
}

TEST_F(PreferencesTest, FontGivenAsAnArrayReadsLikeTheObject) {
  // An array is matched by position, style first and then size, in place of the names.
  auto answer = call("set_editor_font", {{"font", {"mono", 16}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"style", "mono"}, {"size", 16.0}}));
}

// prefs is the raw argument, in either record or array form; the numbers are the values expected
// after clamping.
struct ReminderCase {
  Json prefs;
  std::uint32_t minutes, snooze;
};

void PrintTo(const ReminderCase& c, std::ostream* os) {
  *os << tw_test::json_row_text(c.prefs);
}

class ReminderClamps : public PreferencesTest,
                       public ::testing::WithParamInterface<ReminderCase> {};

// The answer and the settings both have to hold the clamped values, so the caller learns what was
// really saved.
TEST_P(ReminderClamps, StoredAndAnsweredClamped) {
  const auto& c = GetParam();
  auto answer = call("set_reminder_prefs", {{"prefs", c.prefs}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"defaultMinutes", c.minutes}, {"snoozeMinutes", c.snooze}}));
  EXPECT_EQ(tw::load_settings().reminder_minutes, c.minutes);
  EXPECT_EQ(tw::load_settings().snooze_minutes, c.snooze);
}

// Unlike font sizes, these values go to the nearest bound: the default time stays within 0 to 1439
// and the snooze within 1 to 1440, so 2000 becomes 1439 and a snooze of 0 becomes 1. An unknown
// field such as "extra" is ignored. 4294967295, the largest 32-bit unsigned value, is still read
// and then clamped.
INSTANTIATE_TEST_SUITE_P(
    Table, ReminderClamps,
    ::testing::Values(ReminderCase{{{"defaultMinutes", 2000}, {"snoozeMinutes", 0}}, 1439, 1},
                      ReminderCase{{{"defaultMinutes", 1439}, {"snoozeMinutes", 5000}}, 1439, 1440},
                      ReminderCase{{{"defaultMinutes", 0}, {"snoozeMinutes", 1440}}, 0, 1440},
                      ReminderCase{
                          {{"defaultMinutes", 600}, {"snoozeMinutes", 1}, {"extra", true}}, 600, 1},
                      ReminderCase{Json::array({4294967295u, 4294967295u}), 1439, 1440}),
    tw_test::RowName());

TEST_F(PreferencesTest, BadReminderPrefsAreArgumentErrorsAndSaveNothing) {
  // These fail while being read, before any clamping: a fraction, a negative number, a missing
  // field, one more than a 32-bit unsigned value can hold, and text in place of the record. Thus
  // -1 is an error, not a 0.
  for (const Json& prefs :
       {Json{{"defaultMinutes", 540.5}, {"snoozeMinutes", 10}},
        Json{{"defaultMinutes", -1}, {"snoozeMinutes", 10}}, Json{{"defaultMinutes", 600}},
        Json{{"defaultMinutes", 4294967296u}, {"snoozeMinutes", 10}}, Json("600")}) {
    auto answer = call("set_reminder_prefs", {{"prefs", prefs}});
    ASSERT_FALSE(answer) << prefs;
    EXPECT_TRUE(
        answer.error().starts_with("invalid args `prefs` for command `set_reminder_prefs`: "))
        << answer.error();
  }
  // Comparing the whole settings shows that the valid field of a bad record was not saved either.
  EXPECT_EQ(tw::load_settings(), tw::default_settings());
}

// expect edits a copy of the default settings into the result a row should give. Since whole
// settings are compared, a change to any other field fails too.
struct NotchCase {
  const char* name;
  Json args;
  std::function<void(tw::Settings&)> expect;
};

void PrintTo(const NotchCase& c, std::ostream* os) {
  *os << c.args.dump();
}

class NotchSettings : public PreferencesTest, public ::testing::WithParamInterface<NotchCase> {};

// The command answers null and sends one event with the full pill record, even when none of the
// values was accepted or given.
TEST_P(NotchSettings, StoresOnlyAcceptedValuesAndTellsThePill) {
  const auto& c = GetParam();
  auto answer = call("set_notch", c.args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  tw::Settings expected = tw::default_settings();
  c.expect(expected);
  EXPECT_EQ(tw::load_settings(), expected);
  auto events = app_.events_named("pill-settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "pill");
  EXPECT_EQ(events[0].payload, Json(tw::pill_setup(app_)));
}

// An unaccepted value is skipped without an error and does not hold up the others: "dwell3s" is
// dropped while the dot in the same call is saved. Names are case-sensitive, so "Large" changes
// nothing, and null counts as not given.
INSTANTIATE_TEST_SUITE_P(
    Table, NotchSettings,
    ::testing::Values(NotchCase{"none", Json::object(), [](tw::Settings&) {}},
                      NotchCase{"case_matters", {{"size", "Large"}}, [](tw::Settings&) {}},
                      NotchCase{"only_the_dot",
                                {{"open", "dwell3s"}, {"dot", false}},
                                [](tw::Settings& s) { s.notch_dot = false; }},
                      NotchCase{"all",
                                {{"size", "large"},
                                 {"open", "clickOnly"},
                                 {"close", "short"},
                                 {"sort", "title"},
                                 {"remember", false},
                                 {"dot", false}},
                                [](tw::Settings& s) {
                                  s.notch_size = "large";
                                  s.notch_open = "clickOnly";
                                  s.notch_close = "short";
                                  s.note_sort = "title";
                                  s.notch_remember = false;
                                  s.notch_dot = false;
                                }},
                      NotchCase{"nulls_change_nothing",
                                {{"size", nullptr}, {"remember", nullptr}},
                                [](tw::Settings&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, PillSettingsRecordFollowsTheSavedValues) {
  // A route is saved although remembering is off, so the record has to ignore the stored "notes"
  // and answer "ask".
  tw::update_settings([](tw::Settings& s) {
    s.notch_route = "notes";
    s.notch_remember = false;
  });
  auto record = tw::pill_setup(app_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"geometry", "route", "remember", "dot", "sort", "keys",
                                            "open", "size", "openMode", "closeMode", "hasNotch"}));
  EXPECT_EQ(record["route"], "ask");  // the route is remembered only when asked to
  EXPECT_EQ(record["keys"]["ask"], "Alt+Shift+E");
}

TEST_F(PreferencesTest, PresencePrefsNormaliseTheDockAndShowOrHideTheTray) {
  // The tray is created under the id the command looks for, so that its visibility can be
  // observed.
  auto tray = app_.create_tray({.id = std::string(tw::kTrayId)});
  ASSERT_TRUE(tray);
  auto answer = call(
      "set_presence_prefs",
      {{"prefs", {{"menuBarIcon", false}, {"dockIcon", "sometimes"}, {"reminderBadge", false}}}});
  ASSERT_TRUE(answer) << answer.error();
  // An unknown dock value is saved as "always", and the answer shows the value after that
  // correction.
  EXPECT_EQ(*answer,
            (Json{{"menuBarIcon", false}, {"dockIcon", "always"}, {"reminderBadge", false}}));
  EXPECT_FALSE((*tray)->is_visible());
  // In array form the fields follow the order menuBarIcon, dockIcon, reminderBadge.
  answer = call("set_presence_prefs", {{"prefs", {true, "whileOpen", true}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("dockIcon"), "whileOpen");
  EXPECT_TRUE((*tray)->is_visible());
}

// The tooltip follows `reminderBadge` and the menu's tick follows the Ctrl-drag switch: both
// commands ask the tray to rebuild.
TEST_F(PreferencesTest, PresenceAndCtrlDragAskForATrayRebuild) {
  // The fixture registers the preference commands alone; "set_mark_with_drag" belongs to the
  // gesture commands and would be unknown without this.
  static const bool registered = (tw::register_gesture_commands(), true);
  (void)registered;
  struct Rebuilds {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  // The callback shares ownership of the counter, so the counter stays valid for as long as the
  // callback is held. It has a lock because the rebuild may come from another thread.
  auto rebuilds = std::make_shared<Rebuilds>();
  tw::set_tray_rebuild([rebuilds] {
    std::lock_guard lock(rebuilds->mutex);
    ++rebuilds->count;
    rebuilds->changed.notify_all();
  });
  const std::pair<const char*, Json> calls[] = {
      {"set_presence_prefs", {{"prefs", {true, "always", false}}}},
      {"set_mark_with_drag", {{"on", false}}},
  };
  for (const auto& [command, args] : calls) {
    int before = 0;
    {
      std::lock_guard lock(rebuilds->mutex);
      // The count is taken before the command runs. A rebuild that finishes before the wait begins
      // is then still noticed, since the condition compares counts and does not depend on catching
      // the notification.
      before = rebuilds->count;
    }
    ASSERT_TRUE(call(command, args)) << command;
    std::unique_lock lock(rebuilds->mutex);
    // The wait ends as soon as the count has grown; ten seconds is just the limit for failing.
    // More than one rebuild is accepted.
    EXPECT_TRUE(rebuilds->changed.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return rebuilds->count > before; }))
        << command << " asked for no rebuild";
  }
  // Removes the callback so that commands in later tests do not call into this one.
  tw::set_tray_rebuild(nullptr);
}

TEST_F(PreferencesTest, PresencePrefsAnswerTheStoredDockAsItIs) {
  // Here the stored value is answered uncorrected, unlike the editor font: the dock value is
  // normalised when it is set, not when it is read.
  tw::update_settings([](tw::Settings& s) { s.dock_icon = "sometimes"; });
  auto answer = call("presence_prefs");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("dockIcon"), "sometimes");
}

TEST_F(PreferencesTest, PresencePrefsWithoutATrayStillSave) {
  // No tray was created, so there is nothing to show or hide. The command must still succeed and
  // save the setting.
  auto answer = call("set_presence_prefs", {{"prefs", {false, "never", true}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(tw::load_settings().show_menu_bar_icon);
}

TEST_F(PreferencesTest, MissingRecordFieldIsAnArgumentErrorNamingIt) {
  // Two of three fields are not enough: nothing is filled in from the saved settings, and the
  // error names the field that is absent.
  auto answer =
      call("set_presence_prefs", {{"prefs", {{"menuBarIcon", true}, {"dockIcon", "never"}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `prefs` for command `set_presence_prefs`: missing field `reminderBadge`");
}

// Both commands save the switch, but their answers differ: "set_agent_tasks" gives null, while
// "set_auto_update" gives the updater's record, so its page can redraw from the answer.
TEST_F(PreferencesTest, SwitchCommandsSaveEveryTime) {
  auto answer = call("set_agent_tasks", {{"on", false}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(tw::load_settings().agent_tasks_on);

  answer = call("set_auto_update", {{"on", false}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("autoInstall"), false);
  EXPECT_EQ(answer->at("state"), "idle");
  EXPECT_FALSE(tw::load_settings().auto_update);
}

TEST_F(PreferencesTest, PillOffHidesTheNotchWindowsAndOnLeavesThemMade) {
  tw::setup_pill_windows(app_);
  ASSERT_TRUE(app_.get_window("pill") && app_.get_window("pill-zone"));
  // Returns the calls a window received after a given point, which leaves out those made while it
  // was being set up.
  auto calls_after = [&](std::string_view label, std::size_t from) {
    auto calls = app_.fake_window(label)->calls();
    return std::vector<std::string>(calls.begin() + std::ptrdiff_t(from), calls.end());
  };
  const auto pill_from = app_.fake_window("pill")->calls().size();
  const auto zone_from = app_.fake_window("pill-zone")->calls().size();
  auto answer = call("set_pill_on", {{"on", false}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(tw::load_settings().pill_on);
  // Exactly one call, "hide", is expected for both windows. They are kept rather than closed, so
  // switching the pill on again can show them.
  EXPECT_EQ(calls_after("pill", pill_from), std::vector<std::string>{"hide"});
  EXPECT_EQ(calls_after("pill-zone", zone_from), std::vector<std::string>{"hide"});
  ASSERT_TRUE(call("set_pill_on", {{"on", true}}));
  EXPECT_TRUE(tw::load_settings().pill_on);
  EXPECT_TRUE(app_.fake_window("pill")->is_visible());
  EXPECT_TRUE(app_.fake_window("pill-zone")->is_visible());
}

TEST_F(PreferencesTest, ASwitchWithoutABooleanIsRefusedAndSavesNothing) {
  // The text "yes" is not converted to a boolean. The setting is on by default, so finding it
  // still on shows that the refused call changed nothing.
  auto answer = call("set_agent_tasks", {{"on", "yes"}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(tw::load_settings().agent_tasks_on);
}

}  // namespace
