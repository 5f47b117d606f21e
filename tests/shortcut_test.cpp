// Global shortcuts: the combination syntax and labels, the settings page's commands with their
// sentences, registration outcomes against a fake desktop service, and the press handler.
#include "src/mark/shortcut.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/core/tray_refresh.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;
using tw::KeyCombo;
using tw_test::call_command;

// googletest takes ownership of the environment and deletes it, so the pointer is released from
// its unique_ptr. The variable exists only to make the registration run during static
// initialization, before the tests start.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// One of `stored` and `error` is set in each row; the test picks its branch by whether `stored` is
// null.
struct ParseCase {
  const char* text;
  const char* stored;  // the stored text form of the result, or nullptr
  const char* error;   // or nullptr
};

// Accepted rows show the normalization: spaces and letter case are ignored, aliases collapse, and
// modifiers come out in the fixed order Control, Alt, Shift, Super however they were typed. "cmd"
// means Super while "CmdOrCtrl" means Control. Refused rows give two kinds of sentence: a readable
// combination without a strong enough modifier is told what to use, and anything unreadable is
// quoted back exactly as typed. Super alone is enough, although that sentence names only Ctrl and
// Alt.
const ParseCase kParseCases[] = {
    {"Control+Alt+KeyK", "Control+Alt+KeyK", nullptr},
    {"Alt+Shift+Digit3", "Alt+Shift+Digit3", nullptr},
    {" ctrl + alt + n ", "Control+Alt+KeyN", nullptr},
    {"OPTION+SHIFT+e", "Alt+Shift+KeyE", nullptr},
    {"Super+Space", "Super+Space", nullptr},
    {"cmd+F5", "Super+F5", nullptr},
    {"Command+1", "Super+Digit1", nullptr},
    {"CmdOrCtrl+Alt+ArrowUp", "Control+Alt+ArrowUp", nullptr},
    {"CommandOrControl+Alt+space", "Control+Alt+Space", nullptr},
    {"Shift+Super+Alt+Control+Backquote", "Control+Alt+Shift+Super+Backquote", nullptr},
    {"Control+Alt+Numpad1", "Control+Alt+Numpad1", nullptr},
    {"Control+Alt+/", "Control+Alt+Slash", nullptr},
    {"Shift+KeyA", nullptr, "Use Ctrl or Alt with the key."},
    {"KeyA", nullptr, "Use Ctrl or Alt with the key."},
    {"Control+KeyA+KeyB", nullptr, "\"Control+KeyA+KeyB\" is not a shortcut tidewick can use"},
    {"KeyA+Control", nullptr, "\"KeyA+Control\" is not a shortcut tidewick can use"},
    {"", nullptr, "\"\" is not a shortcut tidewick can use"},
    {"Control+", nullptr, "\"Control+\" is not a shortcut tidewick can use"},
    {"Control+F25", nullptr, "\"Control+F25\" is not a shortcut tidewick can use"},
    {"Hyper+KeyA", nullptr, "\"Hyper+KeyA\" is not a shortcut tidewick can use"},
};

TEST(ParseShortcut, TextsGiveTheirCombinationOrTheSentence) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.text);
    auto parsed = tw::parse_shortcut(c.text);
    if (c.stored) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(tw::shortcut_text(*parsed), c.stored);
      // The stored form reads back to the same combination.
      EXPECT_EQ(tw::parse_shortcut(tw::shortcut_text(*parsed)), parsed);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// `stored` is parsed once and then rendered two ways: `label` is the text shown to people,
// `accelerator` the GTK accelerator syntax.
struct LabelCase {
  const char* stored;
  const char* label;
  const char* accelerator;
};

// For "Control+Super+ArrowUp" the label writes Super as "Win" and the key as an arrow sign, while
// the accelerator keeps Super in angle brackets and uses the key name "Up". Letters differ too:
// KeyN becomes "N" in the label and a lower-case "n" in the accelerator.
const LabelCase kLabelCases[] = {
    {"Control+Alt+KeyN", "Ctrl+Alt+N", "<Control><Alt>n"},
    {"Alt+Shift+KeyE", "Alt+Shift+E", "<Alt><Shift>e"},
    {"Control+Super+ArrowUp", "Ctrl+Win+\u2191", "<Control><Super>Up"},
    {"Alt+ArrowLeft", "Alt+\u2190", "<Alt>Left"},
    {"Alt+ArrowDown", "Alt+\u2193", "<Alt>Down"},
    {"Alt+ArrowRight", "Alt+\u2192", "<Alt>Right"},
    {"Control+Alt+F5", "Ctrl+Alt+F5", "<Control><Alt>F5"},
    {"Control+Alt+Space", "Ctrl+Alt+Space", "<Control><Alt>space"},
    {"Control+Alt+Enter", "Ctrl+Alt+Enter", "<Control><Alt>Return"},
    {"Control+Alt+Numpad1", "Ctrl+Alt+Numpad1", "<Control><Alt>KP_1"},
    {"Alt+Shift+Digit3", "Alt+Shift+3", "<Alt><Shift>3"},
    {"Control+Minus", "Ctrl+-", "<Control>minus"},
    {"Control+Equal", "Ctrl+=", "<Control>equal"},
    {"Control+Comma", "Ctrl+,", "<Control>comma"},
    {"Control+Period", "Ctrl+.", "<Control>period"},
    {"Control+Slash", "Ctrl+/", "<Control>slash"},
    {"Control+Semicolon", "Ctrl+;", "<Control>semicolon"},
    {"Control+Quote", "Ctrl+'", "<Control>apostrophe"},
    {"Control+Backquote", "Ctrl+`", "<Control>grave"},
    {"Control+Backslash", "Ctrl+\\", "<Control>backslash"},
    {"Control+BracketLeft", "Ctrl+[", "<Control>bracketleft"},
    {"Control+BracketRight", "Ctrl+]", "<Control>bracketright"},
    {"Super+PageDown", "Win+PageDown", "<Super>Page_Down"},
};

TEST(ShortcutLabel, EveryModifierAndKeyClassReadsAsPeopleSeeIt) {
  for (const auto& c : kLabelCases) {
    SCOPED_TRACE(c.stored);
    auto combo = tw::parse_shortcut(c.stored);
    ASSERT_TRUE(combo) << combo.error();
    EXPECT_EQ(tw::shortcut_label(*combo), c.label);
    EXPECT_EQ(tw::shortcut_accelerator(*combo), c.accelerator);
  }
}

// Later tests build on these defaults: they are what the settings mean when a shortcut is null,
// and what an unreadable stored text falls back to.
TEST(ShortcutLabel, DefaultsOfTheFourKinds) {
  const std::pair<tw::ShortcutKind, const char*> defaults[] = {
      {tw::ShortcutKind::Ask, "Alt+Shift+E"},
      {tw::ShortcutKind::NewNote, "Ctrl+Alt+N"},
      {tw::ShortcutKind::Notch, "Ctrl+Alt+Space"},
      {tw::ShortcutKind::Reminder, "Ctrl+Alt+R"},
  };
  for (auto [kind, label] : defaults)
    EXPECT_EQ(tw::shortcut_label(tw::default_shortcut(kind)), label);
}

// The desktop's shortcut service: combinations listed in `held` belong to another program.
struct FakeDesktop {
  // Holds the stored text form of each combination, so two spellings of the same combination count
  // as one entry.
  std::set<std::string> registered;
  std::set<std::string> held;
  // Logs each register and unregister request in order, including refused ones. Tests compare its
  // size, or check that it is empty, to prove the service was not contacted at all, which
  // `registered` alone cannot show.
  std::vector<std::string> calls;
};

// Keeps its state in a shared FakeDesktop because the facility itself is handed over as a
// unique_ptr. The test keeps the other reference and can inspect or change the desktop afterwards.
class FakeFacility : public tw::ShortcutFacility {
 public:
  explicit FakeFacility(std::shared_ptr<FakeDesktop> desktop) : desktop_(std::move(desktop)) {}
  // The request is logged before the `held` check, so a refused attempt still counts as contact
  // with the service. Registering a combination that is already in the set succeeds again without
  // a second entry.
  std::expected<void, std::string> register_combo(const KeyCombo& combo) override {
    const auto text = tw::shortcut_text(combo);
    desktop_->calls.push_back("register " + text);
    if (desktop_->held.contains(text)) return std::unexpected("held by another program");
    desktop_->registered.insert(text);
    return {};
  }
  // Releasing a combination that was not registered changes nothing in the set, but it is still
  // logged.
  void unregister_combo(const KeyCombo& combo) override {
    const auto text = tw::shortcut_text(combo);
    desktop_->calls.push_back("unregister " + text);
    desktop_->registered.erase(text);
  }
  bool is_registered(const KeyCombo& combo) const override {
    return desktop_->registered.contains(tw::shortcut_text(combo));
  }

 private:
  std::shared_ptr<FakeDesktop> desktop_;
};

// Each test starts from default settings, a reset shortcut table, a closed tour and a fresh fake
// desktop, but with nothing registered. Tests that need stored settings or held combinations
// arrange them first and then call `start`.
class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initializer with the comma expression registers the commands on the first SetUp
    // only; later tests in the same process reuse that registration.
    static const bool registered = (tw::register_shortcut_commands(), true);
    (void)registered;
    // Settings, the shortcut table and the tour flag outlive a single test, so they are put back
    // here instead of relying on the previous test to clean up.
    tw::save_settings(tw::default_settings());
    tw::reset_shortcut_table();
    tw::set_tour_open(false);
    app_.manage(std::make_shared<tw::Status>());
    tw::set_shortcut_facility(std::make_unique<FakeFacility>(desktop_));
  }
  // The facility is also held outside the fixture, so it is dropped here to keep this test's fake
  // from serving a later one.
  void TearDown() override { tw::set_shortcut_facility(nullptr); }

  // The switch is saved before `setup_shortcuts` runs, because startup decides from the stored
  // settings whether to register anything.
  void start(bool on = true) {
    tw::update_settings([on](tw::Settings& s) { s.shortcuts_on = on; });
    tw::setup_shortcuts(app_);
  }
  tw_test::Answer call(std::string command, Json args = Json::object()) {
    return call_command(app_, "main", std::move(command), std::move(args));
  }
  // Fetches the list anew on each call, so two checks in a row see the state at that moment. A
  // kind that is not listed gives a null Json, which matches none of the expected values.
  Json row(std::string_view kind) {
    auto list = call("shortcuts_list");
    EXPECT_TRUE(list);
    for (const auto& r : *list)
      if (r["kind"] == kind) return r;
    return Json();
  }

  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  shell::testing::RecordingApp app_;
};

// `start` is deliberately not called. The list still has its four rows with the default keys, and
// `ok` is false with a reason of its own, distinct from being switched off.
TEST_F(ShortcutTest, ListBeforeStartReportsNotRegisteredYet) {
  auto list = call("shortcuts_list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  // Rows have a fixed order: "ask" comes first and the reminder is at index 3.
  EXPECT_EQ((*list)[0], (Json{{"kind", "ask"},
                              {"title", "Ask about anything"},
                              {"keys", "Alt+Shift+E"},
                              {"isDefault", true},
                              {"ok", false},
                              {"error", "not registered yet"}}));
  EXPECT_EQ((*list)[3]["title"], "New reminder (from any app)");
}

// The stored ask combination replaces its default, while the unreadable new-note text gives
// Control+Alt+KeyN. Comparing the whole set also proves that the default Alt+Shift+KeyE was not
// registered alongside the replacement.
TEST_F(ShortcutTest, StartRegistersStoredCombinationsAndFallsBackOnUnreadableOnes) {
  tw::update_settings([](tw::Settings& s) {
    s.ask_shortcut = "Control+Shift+KeyQ";
    s.new_note_shortcut = "not a shortcut";
  });
  start();
  EXPECT_EQ(desktop_->registered, (std::set<std::string>{"Control+Shift+KeyQ", "Control+Alt+KeyN",
                                                         "Control+Alt+Space", "Control+Alt+KeyR"}));
  EXPECT_EQ(row("ask")["keys"], "Ctrl+Shift+Q");
  EXPECT_EQ(row("ask")["isDefault"], false);
  EXPECT_EQ(row("newNote")["ok"], true);
  // The unreadable text is left in the file.
  EXPECT_EQ(tw::load_settings().new_note_shortcut, "not a shortcut");
}

// The combination has to be held before `start`, since that is when registration is attempted. The
// facility's error text reaches the row unchanged.
TEST_F(ShortcutTest, ACombinationHeldElsewhereFailsOnlyItsKind) {
  desktop_->held.insert("Control+Alt+KeyN");
  start();
  EXPECT_EQ(row("newNote")["ok"], false);
  EXPECT_EQ(row("newNote")["error"], "held by another program");
  EXPECT_EQ(row("ask")["ok"], true);
  EXPECT_EQ(row("reminder")["ok"], true);
}

TEST_F(ShortcutTest, SwitchedOffAtStartRegistersNothing) {
  start(false);
  // An empty log is stricter than an empty `registered` set: it rules out attempts that were made
  // and then undone.
  EXPECT_TRUE(desktop_->calls.empty());
  auto list = call("shortcuts_list");
  ASSERT_TRUE(list);
  for (const auto& r : *list) {
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "switched off in Settings");
  }
}

// `error` is the full sentence expected from the command, compared exactly.
struct RefusedCase {
  Json args;
  const char* error;
};

// Covers an unknown kind, a missing modifier, unreadable text and a clash with another kind. The
// clash is tried in both directions, with ask taking the new-note keys and reminder taking the ask
// keys, so the check cannot depend on the order of the kinds.
TEST_F(ShortcutTest, SetShortcutRefusalsChangeNothing) {
  start();
  const RefusedCase cases[] = {
      {{{"kind", "paste"}, {"keys", "Control+Alt+KeyP"}}, "That is not a tidewick shortcut."},
      {{{"kind", "ask"}, {"keys", "Shift+KeyA"}}, "Use Ctrl or Alt with the key."},
      {{{"kind", "ask"}, {"keys", "KeyA+Control"}},
       "\"KeyA+Control\" is not a shortcut tidewick can use"},
      {{{"kind", "ask"}, {"keys", "Control+Alt+KeyN"}},
       "Ctrl+Alt+N is already used for \u201cNew note (from any app)\u201d."},
      {{{"kind", "reminder"}, {"keys", "Alt+Shift+KeyE"}},
       "Alt+Shift+E is already used for \u201cAsk about anything\u201d."},
  };
  // Taken after `start`, so the four startup registrations are part of the baseline and only calls
  // made by the refused commands would show.
  const auto calls_before = desktop_->calls.size();
  const auto settings_before = tw::load_settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call("set_shortcut", c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(desktop_->calls.size(), calls_before);
  EXPECT_EQ(tw::load_settings(), settings_before);
  EXPECT_EQ(tw::shortcut_label_in_effect(tw::ShortcutKind::Ask), "Alt+Shift+E");
  EXPECT_TRUE(app_.events_named("pill-keys").empty());
}

// A successful change returns the new label, frees the old combination and saves the stored form,
// not the label. It sends one "info-changed" to the main window and one "pill-keys" to the pill,
// carrying the labels of all four kinds and not just the changed one.
TEST_F(ShortcutTest, ChangingFreesTheOldCombinationStoresTextAndAnnounces) {
  start();
  auto answer = call("set_shortcut", {{"kind", "ask"}, {"keys", "Control+Alt+KeyK"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Ctrl+Alt+K");
  EXPECT_FALSE(desktop_->registered.contains("Alt+Shift+KeyE"));
  EXPECT_TRUE(desktop_->registered.contains("Control+Alt+KeyK"));
  EXPECT_EQ(tw::load_settings().ask_shortcut, "Control+Alt+KeyK");
  EXPECT_EQ(row("ask")["ok"], true);
  ASSERT_EQ(app_.events_named("info-changed").size(), 1u);
  EXPECT_EQ(app_.events_named("info-changed")[0].target, "main");
  auto keys = app_.events_named("pill-keys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].target, "pill");
  EXPECT_EQ(keys[0].payload, (Json{{"ask", "Ctrl+Alt+K"},
                                   {"newNote", "Ctrl+Alt+N"},
                                   {"notch", "Ctrl+Alt+Space"},
                                   {"reminder", "Ctrl+Alt+R"}}));

  // Back to the default, given as null or as its own text: the settings hold null.
  for (Json keys_arg : {Json(nullptr), Json("Alt+Shift+KeyE")}) {
    // Moves away from the default before each return to it. In the second pass this undoes the
    // first pass's return, so giving the default as text is tested as a real change.
    ASSERT_TRUE(call("set_shortcut", {{"kind", "ask"}, {"keys", "Control+Alt+KeyK"}}));
    auto back = call("set_shortcut", {{"kind", "ask"}, {"keys", keys_arg}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "Alt+Shift+E");
    // Choosing the default explicitly is stored as no choice at all, the same as passing null.
    EXPECT_EQ(tw::load_settings().ask_shortcut, std::nullopt);
    EXPECT_TRUE(desktop_->registered.contains("Alt+Shift+KeyE"));
  }
}

// A shortcut change and another setting changed on another thread at the same time: neither
// change is lost, however the two interleave.
TEST_F(ShortcutTest, AShortcutChangeKeepsASettingChangedMeanwhileOnAnotherThread) {
  start();
  constexpr int kRounds = 1000;
  // This thread writes only `reminder_minutes` and the main thread only the ask shortcut. If
  // either side saved a copy of the settings read before the other's write, that write would be
  // undone.
  std::thread other([] {
    for (int i = 1; i <= kRounds; ++i)
      tw::update_settings([i](tw::Settings& s) { s.reminder_minutes = static_cast<unsigned>(i); });
  });
  // Alternating the keys makes every round a real change, since setting the combination already in
  // use registers nothing. The last round is 1000, which is even, so KeyJ must be what remains.
  for (int i = 1; i <= kRounds; ++i)
    ASSERT_TRUE(tw::set_shortcut(app_, "ask", i % 2 ? "Control+Alt+KeyK" : "Control+Alt+KeyJ"));
  // Both writers have to be finished before the settings are read, or the final minutes value
  // could still be missing.
  other.join();
  const auto settings = tw::load_settings();
  EXPECT_EQ(settings.ask_shortcut, "Control+Alt+KeyJ");
  EXPECT_EQ(settings.reminder_minutes, static_cast<unsigned>(kRounds));
}

// Goes through `set_ask_shortcut`, which takes only the keys and no kind. Registering again would
// be a needless release and grab, so the unchanged call count matters as much as the success.
TEST_F(ShortcutTest, SettingTheSameCombinationAgainSucceedsWithoutRegistering) {
  start();
  const auto calls_before = desktop_->calls.size();
  auto answer = call("set_ask_shortcut", {{"keys", "Alt+Shift+KeyE"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Alt+Shift+E");
  EXPECT_EQ(desktop_->calls.size(), calls_before);
  EXPECT_EQ(row("ask")["ok"], true);
}

TEST_F(ShortcutTest, ACombinationAnotherAppHoldsLeavesTheOldOneWorking) {
  start();
  // Held only after startup, so the old combination is registered and working when the new one is
  // refused.
  desktop_->held.insert("Control+Alt+KeyJ");
  auto answer = call("set_shortcut", {{"kind", "newNote"}, {"keys", "Control+Alt+KeyJ"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Ctrl+Alt+J could not be used: another app may have it. Ctrl+Alt+N stays.");
  // Checks the end state, not the call order: the old combination is registered, still in effect
  // and still reported as ok, and the refused one was not saved.
  EXPECT_TRUE(desktop_->registered.contains("Control+Alt+KeyN"));
  EXPECT_EQ(tw::shortcut_label_in_effect(tw::ShortcutKind::NewNote), "Ctrl+Alt+N");
  EXPECT_EQ(tw::load_settings().new_note_shortcut, std::nullopt);
  EXPECT_EQ(row("newNote")["ok"], true);
}

// The clash check works against the combinations the other kinds would use, even though none is
// registered. "Ctrl+Alt+R" reads as Control+Alt+KeyR, the reminder default, so it is refused; KeyM
// is free, so it is stored without contacting the desktop.
TEST_F(ShortcutTest, WhileSwitchedOffAChangeIsStoredButNotRegistered) {
  start(false);
  auto conflict = call("set_shortcut", {{"kind", "notch"}, {"keys", "Ctrl+Alt+R"}});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(),
            "Ctrl+Alt+R is already used for \u201cNew reminder (from any app)\u201d.");
  auto answer = call("set_shortcut", {{"kind", "notch"}, {"keys", "Control+Alt+KeyM"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(desktop_->calls.empty());
  EXPECT_EQ(tw::load_settings().notch_shortcut, "Control+Alt+KeyM");
  EXPECT_EQ(row("notch")["error"], "switched off in Settings");
}

TEST_F(ShortcutTest, SwitchingOffAndOnAgain) {
  start();
  ASSERT_TRUE(call("set_shortcuts_on", {{"on", false}}));
  EXPECT_FALSE(tw::load_settings().shortcuts_on);
  EXPECT_TRUE(desktop_->registered.empty());
  EXPECT_EQ(row("ask")["error"], "switched off in Settings");

  // Taken by another program while the shortcuts are off, so switching on again fails for ask
  // alone.
  desktop_->held.insert("Alt+Shift+KeyE");
  auto on = call("set_shortcuts_on", {{"on", true}});
  // The command reports the failing kind's error although the other kinds were registered, so an
  // error here does not mean that the shortcuts stayed off.
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "held by another program");
  EXPECT_TRUE(tw::load_settings().shortcuts_on);  // the setting stays saved
  EXPECT_EQ(row("newNote")["ok"], true);
  // One event for switching off and one for switching on, the failed registration included.
  EXPECT_EQ(app_.events_named("info-changed").size(), 2u);
}

// While a new combination is being recorded, the grabs are released so the keys can reach the
// recorder. The row keeps `ok` true although nothing is registered, because the status describes
// the setting and not this pause. No "info-changed" is sent either.
TEST_F(ShortcutTest, RecordingPausesTheGrabsWithoutTouchingStatuses) {
  start();
  ASSERT_TRUE(call("shortcut_recording", {{"on", true}}));
  EXPECT_TRUE(desktop_->registered.empty());
  EXPECT_EQ(row("ask")["ok"], true);
  ASSERT_TRUE(call("shortcut_recording", {{"on", false}}));
  EXPECT_EQ(desktop_->registered.size(), 4u);
  EXPECT_TRUE(app_.events_named("info-changed").empty());

  // Switched off, recording leaves the desktop alone.
  ASSERT_TRUE(call("set_shortcuts_on", {{"on", false}}));
  // Switching off logged its own unregister calls; they are cleared so that only recording could
  // add new ones.
  desktop_->calls.clear();
  ASSERT_TRUE(call("shortcut_recording", {{"on", false}}));
  EXPECT_TRUE(desktop_->calls.empty());
}

// The window has to exist as well as the flag, because messages to the tour go nowhere without
// one. The handler is called directly, since the fake desktop never delivers key presses.
TEST_F(ShortcutTest, AskPressWhileTheTourIsOpenTellsTheTourAndStartsNoMark) {
  start();
  app_.create_window({.label = "tour"});
  tw::set_tour_open(true);
  tw::on_global_shortcut(app_, tw::default_shortcut(tw::ShortcutKind::Ask), tw::KeyState::Pressed);
  auto tour = app_.events_named("tour");
  ASSERT_EQ(tour.size(), 1u);
  EXPECT_EQ(tour[0].target, "tour");
  EXPECT_EQ(tour[0].payload, (Json{{"fn", "shortcut"}, {"args", Json::array()}}));
  EXPECT_TRUE(app_.events_named("mark-begin").empty());
  // The flag outlives this test, and tests without this fixture do not reset it.
  tw::set_tour_open(false);
}

TEST_F(ShortcutTest, ReminderPressShowsTheRemindersPageReleasesAndStrangersDoNothing) {
  start();
  app_.create_window({.label = "main"});
  // Three presses that must produce no event: a release of a known combination, a combination that
  // no kind uses, and the notch combination. They are checked together, so one stray event from
  // any of them fails the test.
  tw::on_global_shortcut(app_, tw::default_shortcut(tw::ShortcutKind::Reminder),
                         tw::KeyState::Released);
  tw::on_global_shortcut(app_, *tw::parse_shortcut("Control+Alt+KeyZ"), tw::KeyState::Pressed);
  tw::on_global_shortcut(app_, tw::default_shortcut(tw::ShortcutKind::Notch),
                         tw::KeyState::Pressed);
  EXPECT_TRUE(app_.events().empty());
  // The same combination as the first call, now pressed, which shows that the key state alone made
  // the difference.
  tw::on_global_shortcut(app_, tw::default_shortcut(tw::ShortcutKind::Reminder),
                         tw::KeyState::Pressed);
  auto page = app_.events_named("show-page");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].target, "main");
  EXPECT_EQ(page[0].payload, "reminders");
}

// Switching the page in a minimised window would go unseen, so the window must end up restored,
// visible and focused besides receiving the event.
TEST(ShowPage, RestoresAMinimisedMainWindowBeforeSwitching) {
  shell::testing::RecordingApp app;
  ASSERT_TRUE(app.create_window({.label = "main"}));
  auto main = app.fake_window("main");
  ASSERT_TRUE(main->minimize());
  tw::show_page(app, "notes");
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->is_visible());
  EXPECT_TRUE(main->is_focused());
  auto page = app.events_named("show-page");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].payload, "notes");
}

// Each helper must tolerate a missing tour window. Closing still clears both the open and the
// ready flag, so a tour that lost its window does not leave the app believing it is open.
TEST(TourFlags, WithoutATourWindowOnlyTheFlagsChange) {
  shell::testing::RecordingApp app;
  tw::set_tour_open(true);
  tw::set_tour_ready(true);
  EXPECT_TRUE(tw::gesture_tour_open());
  tw::send_to_tour(app, "x", Json::array());
  tw::tell_tour_notch(app, true);
  tw::focus_tour_window(app);
  tw::close_tour_window(app);
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(tw::tour_open());
  EXPECT_FALSE(tw::tour_ready());
  EXPECT_FALSE(tw::gesture_tour_open());
}

TEST(TourFlags, NotchNewsReachTheTourOnlyWhileItIsOpen) {
  shell::testing::RecordingApp app;
  ASSERT_TRUE(app.create_window({.label = "tour"}));
  // The window exists at this point, so it is the flag and not the window that keeps the message
  // back.
  tw::tell_tour_notch(app, true);  // tour-open is false
  EXPECT_TRUE(app.events().empty());
  tw::set_tour_open(true);
  tw::tell_tour_notch(app, false);
  auto tour = app.events_named("tour");
  ASSERT_EQ(tour.size(), 1u);
  // The news travels as a function name with an argument list, here the single value false.
  EXPECT_EQ(tour[0].payload, (Json{{"fn", "notch"}, {"args", Json::array({false})}}));
  tw::close_tour_window(app);
  EXPECT_FALSE(app.get_window("tour"));
  EXPECT_FALSE(tw::tour_open());
}

// Taking the step also clears it, so a second reader gets nullopt instead of repeating the step.
TEST(TourFlags, TheStartStepIsTakenOnce) {
  tw::set_tour_start_step("perms");
  EXPECT_EQ(tw::take_tour_start_step(), "perms");
  EXPECT_EQ(tw::take_tour_start_step(), std::nullopt);
}

}  // namespace
