// The set-up's order and its failures, run against a recording app.
#include "src/app/setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/card/share.h"
#include "src/core/assets.h"
#include "src/core/config.h"
#include "src/core/notification_icon.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/store_folder.h"
#include "src/core/sync_requests.h"
#include "src/mark/gesture.h"
#include "src/mark/shortcut.h"
#include "src/platform/package.h"
#include "src/stores/history.h"
#include "src/util/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw_test::XdgHome;

// GoogleTest takes ownership of the environment, so release() hands over the bare pointer and
// nothing here may delete it. The variable exists only to make the call run during static
// initialisation, before any test starts, and nothing reads it afterwards.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<XdgHome>().release());

// No "--at-login" among the arguments, so the set-up ends by showing main. Tests about a start at
// login pass their own list.
const std::vector<std::string> kPlainStart{"/opt/tidewick/tidewick"};

// The recording app is new for each test, but the settings and the files under the XDG home
// outlive it. SetUp therefore has to put those back itself.
class SetupTest : public ::testing::Test {
 protected:
  // The order matters: the home is emptied first and the default settings are saved into it
  // afterwards. Without that, a setting changed by one test, such as the hidden tray icon, would
  // still hold in the next.
  void SetUp() override {
    XdgHome::clear();
    tw::save_settings(tw::default_settings());
    // The marking's hook is not this test's business: a stand-in that gives up at once.
    tw::set_gesture_hook_body([](shell::App&) { tw::gesture_hook_ended(); });
    // These four states must be managed before setup_app runs. ShareState and HistoryState are
    // left out on purpose: the set-up adds them itself, and tests below look them up to prove it.
    app_.manage(std::make_shared<tw::AppContext>(tw::build_context(tw::embedded_asset_index())));
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::PointerState>());
    app_.manage(std::make_shared<tw::Status>());
  }
  // Tests that need another setting must save it before calling this, because the set-up acts on
  // the saved settings while it runs. The error is the plain text of whatever failed.
  std::expected<void, std::string> setup(std::vector<std::string> args = kPlainStart) {
    return tw::setup_app(app_, args);
  }
  shell::testing::RecordingApp app_;
};

TEST_F(SetupTest, MakesMainTheTrayAndEveryWindowInOrderAndShowsMain) {
  ASSERT_TRUE(setup());
  // The whole list is compared, so a window added, dropped or moved in the set-up has to be
  // changed here too. The tray comes second, right after main, and the test of a failing tray
  // below relies on that place.
  EXPECT_EQ(app_.created(),
            (std::vector<std::string>{"window main", "tray tidewick", "window card", "window task",
                                      "window overlay", "window panel", "window pill",
                                      "window pill-zone", "window mark", "window pointer"}));
  // The full call list is checked, not just the final state: main is unminimized, then shown, then
  // focused, and one more call of any kind would fail here.
  EXPECT_EQ(app_.fake_window("main")->calls(),
            (std::vector<std::string>{"unminimize", "show", "focus"}));
  for (auto label : {"card", "task", "overlay", "panel", "mark", "pointer"})
    EXPECT_FALSE(app_.fake_window(label)->is_visible()) << label;
  // The notch is on by default: both of its windows wait at the top, the panel closed.
  for (auto label : {"pill", "pill-zone"})
    EXPECT_TRUE(app_.fake_window(label)->is_visible()) << label;
  EXPECT_TRUE(app_.try_state<tw::ShareState>());
  EXPECT_NE(tw::app_handle_cell(), nullptr);
  EXPECT_EQ(tw::toast_app_id(), "app.tidewick.desktop");
  // Asserted rather than expected, because the next line dereferences the result.
  ASSERT_TRUE(tw::sync_setup());
  EXPECT_EQ(tw::sync_setup()->folder, XdgHome::data() / "app.tidewick.desktop/Sync");
  // The end of the start: the saved Ctrl-drag choice and the first-start login item.
  EXPECT_TRUE(tw::mark_with_drag_on());
  // The saved flag and the autostart entry are checked as a pair. SetUp emptied the home, so both
  // can only come from this start.
  EXPECT_TRUE(tw::load_settings().login_item_set);
  EXPECT_TRUE(fs::exists(XdgHome::config() / "autostart/app.tidewick.desktop.desktop"));
}

TEST_F(SetupTest, TheTrayHasTheIconTheTooltipAndAMenuThatOpensAndQuits) {
  // Started at login, main stays hidden. After a plain start it would be visible already, and the
  // check after on_activate would prove nothing.
  ASSERT_TRUE(setup({"tidewick", "--at-login"}));
  auto tray = app_.fake_tray("tidewick");
  ASSERT_TRUE(tray);
  const auto config = tray->config();
  EXPECT_EQ(config.tooltip, "tidewick");
  // The literal is the byte 0x89 followed by "PNG", the start of every PNG file. The hex escape
  // ends before the P, which is no hex digit.
  EXPECT_TRUE(config.icon_png.starts_with("\x89PNG"));
  // With three entries or more, the first, the second and the last are different entries, and the
  // indexing below stays in range.
  ASSERT_GE(config.menu.size(), 3u);
  EXPECT_EQ(config.menu.front().id, "open");
  EXPECT_TRUE(config.menu[1].id.empty());  // a separator
  EXPECT_EQ(config.menu.back().id, "quit");

  // The callbacks are called directly, as a click on the icon or the menu would do. Main is hidden
  // again between the two, so that "open" has to show it by itself and can't pass on what the
  // click left behind.
  config.on_activate(10, 10);
  EXPECT_TRUE(app_.fake_window("main")->is_visible());
  (void)app_.fake_window("main")->hide();
  config.on_menu("open");
  EXPECT_TRUE(app_.fake_window("main")->is_visible());
  // Quitting only records an exit code on the recording app; the test process goes on and reads
  // it.
  config.on_menu("quit");
  EXPECT_EQ(app_.exit_code(), 0);
}

// The line is matched whole, level included. The path in brackets is the one the packaged tests
// give to stand_in_program, so the two must change together.
constexpr const char* kStoreBuildLine =
    "info System package build (/usr/bin/tidewick): the system's package manager brings updates";

// A system package's build: the package brings the link handler's entry and the updates.
TEST_F(SetupTest, APackagedStartRegistersNoSchemeAndSaysThePackageBringsUpdates) {
  tw::platform::stand_in_program("/usr/bin/tidewick");
  tw::testing::LogCapture log("platform::linux");
  const auto done = setup();
  tw::platform::stand_in_program(std::nullopt);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(log.has(kStoreBuildLine));
  // A plain start does write mimeapps.list, as a test below shows. Since SetUp emptied the home,
  // its absence here means this set-up left the links alone.
  EXPECT_FALSE(fs::exists(XdgHome::config() / "mimeapps.list"));
  EXPECT_FALSE(fs::exists(XdgHome::data() / "applications/app.tidewick.desktop.desktop"));
}

TEST_F(SetupTest, TheStoreBuildLineComesOnlyOnceTheMainWindowExists) {
  tw::platform::stand_in_program("/usr/bin/tidewick");
  tw::testing::LogCapture platform_log("platform::linux");
  tw::testing::LogCapture app_log("");
  // Main is the first thing the set-up makes, so this failure stops it at the earliest window.
  // Together with the test above, it pins the log line to a point after main exists.
  app_.fail_window("main", "no main today");
  const auto done = setup();
  tw::platform::stand_in_program(std::nullopt);
  EXPECT_FALSE(done);
  // Only a fragment is searched for, and in both captures, so the line would be caught even with
  // other wording around it.
  for (const auto* log : {&platform_log, &app_log})
    EXPECT_FALSE(log->any_contains("System package build")) << "logged before the main window";
}

TEST_F(SetupTest, APlainStartMakesTheAppTheHandlerOfItsLinks) {
  ASSERT_TRUE(setup());
  auto list = tw::read_file(XdgHome::config() / "mimeapps.list");
  ASSERT_TRUE(list) << list.error();
  // The file maps a MIME type to a desktop entry, and a link scheme is written as
  // x-scheme-handler/ plus its name. A substring search is enough, so other lines in the file
  // don't matter.
  EXPECT_NE(list->find("x-scheme-handler/app.tidewick.desktop=app.tidewick.desktop.desktop"),
            std::string::npos);
}

// The self-test flag and the notification identity are set once per process: each of these
// runs in a fresh process of its own.
class SetupInItsOwnProcess : public SetupTest {
 protected:
  // In the "threadsafe" style the child process starts the test program afresh and runs this test
  // from its beginning, so SetUp runs there as well. The style has to be set before EXPECT_EXIT is
  // reached.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SetupTest::SetUp();
  }
};

// The self-test's sign-in check follows a link back through the system's handler.
TEST_F(SetupInItsOwnProcess, ASelfTestRunRegistersTheLinksItsSignInCheckOpens) {
  // Everything in the braces happens in the child, so the self-test flag never reaches the
  // parent's tests. The child reports in two ways: exit code 0 only when both conditions hold, and
  // a line on stderr that must match, where a true bool prints as 1. std::_Exit leaves without
  // running destructors or exit handlers.
  EXPECT_EXIT(
      {
        tw::set_selftest_mode();
        const bool done = setup().has_value();
        const bool registered = fs::exists(XdgHome::config() / "mimeapps.list");
        std::fprintf(stderr, "set up %d, registered %d\n", done, registered);
        std::_Exit(done && registered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "set up 1, registered 1");
}

TEST_F(SetupInItsOwnProcess, APackagedBuildShowsItsNotificationsUnderThePackagesIdentity) {
  EXPECT_EXIT(
      {
        tw::platform::stand_in_program("/usr/bin/tidewick");
        const bool done = setup().has_value();
        const std::string id = tw::toast_app_id();
        std::fprintf(stderr, "set up %d, toasts as %s\n", done, id.c_str());
        std::_Exit(done && id == "/usr/bin/tidewick" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "set up 1, toasts as /usr/bin/tidewick");
}

TEST_F(SetupTest, StartedAtLoginEveryWindowIsMadeButMainStaysHidden) {
  ASSERT_TRUE(setup({"tidewick", "--at-login"}));
  // Nine windows and the tray, the same ten as after a plain start.
  EXPECT_EQ(app_.created().size(), 10u);
  // An empty call list says more than hidden: main was not shown for a moment and then hidden
  // again.
  EXPECT_TRUE(app_.fake_window("main")->calls().empty());
  EXPECT_FALSE(app_.fake_window("main")->is_visible());
}

TEST_F(SetupTest, TrayIconHiddenAtOnceWhenTheSettingSaysSo) {
  tw::update_settings([](tw::Settings& s) { s.show_menu_bar_icon = false; });
  ASSERT_TRUE(setup());
  // The tray is still made when the setting is off; it is only not visible.
  EXPECT_FALSE(app_.fake_tray("tidewick")->is_visible());
}

TEST_F(SetupTest, ATrayThatCannotBeMadeEndsTheSetUpBeforeAnyOtherWindow) {
  app_.fail_next_tray("the tray icon could not be decoded");
  auto done = setup();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the tray icon could not be decoded");
  // Main is made before the tray, so it is the one thing on the list. It is also still hidden,
  // because showing it comes at the end of the set-up.
  EXPECT_EQ(app_.created(), std::vector<std::string>{"window main"});
  EXPECT_FALSE(app_.fake_window("main")->is_visible());
}

TEST_F(SetupTest, AWindowThatCannotBeMadeEndsTheSetUpAndMainIsNeverShown) {
  // The list does not cover pill and pill-zone, so this test says nothing about a failure of those
  // two.
  for (auto failing : {"main", "card", "task", "overlay", "panel", "mark", "pointer"}) {
    // Each round needs an app of its own, since a failed set-up leaves the windows made before the
    // failure behind. The states are the same four that SetUp manages, and must be kept in step
    // with it.
    shell::testing::RecordingApp app;
    app.manage(std::make_shared<tw::AppContext>(tw::build_context(tw::embedded_asset_index())));
    app.manage(std::make_shared<tw::CardState>());
    app.manage(std::make_shared<tw::PointerState>());
    app.manage(std::make_shared<tw::Status>());
    app.fail_window(failing, std::string("cannot make ") + failing);
    auto done = tw::setup_app(app, kPlainStart);
    ASSERT_FALSE(done) << failing;
    EXPECT_EQ(done.error(), std::string("cannot make ") + failing);
    EXPECT_EQ(app.get_window(failing), nullptr);
    // When main itself is the failing window, there is none to ask about its visibility.
    if (std::string_view(failing) != "main") {
      EXPECT_FALSE(app.fake_window("main")->is_visible());
    }
    // Overlay stands for the middle of the order: what comes after it in the list of the first
    // test must not have been made.
    if (std::string_view(failing) == "overlay") {
      for (auto later : {"panel", "pill", "pill-zone", "mark", "pointer"})
        EXPECT_EQ(app.get_window(later), nullptr) << later;
    }
  }
}

TEST_F(SetupTest, WindowsHaveTheSizesAndFlagsOfTheirParts) {
  // Saved before the set-up, because the pill's 732 × 616 in the table is its size with this
  // setting.
  tw::update_settings([](tw::Settings& s) { s.notch_size = "large"; });
  ASSERT_TRUE(setup());
  // The rows are filled by position, so a flag moved here silently changes the meaning of every
  // row. Main's "true, false, false, false, true, false, true" reads: decorated, focusable and
  // resizable, and none of the other four.
  struct Expected {
    const char* label;
    const char* url;
    const char* title;
    int width, height;
    bool decorations, transparent, on_top, skip_taskbar, focusable, click_through, resizable;
  };
  const Expected table[] = {
      {"main", "index.html", "tidewick", 1000, 680, true, false, false, false, true, false, true},
      {"card", "card.html", "tidewick", 700, 600, false, true, true, true, true, false, false},
      {"task", "task.html", "tidewick", 514, 260, false, true, true, true, true, false, true},
      {"overlay", "overlay.html", "tidewick drawing", 800, 600, false, true, true, true, false,
       true, false},
      {"panel", "panel.html", "tidewick", 376, 160, false, true, true, true, true, false, false},
      {"pill", "pill.html", "tidewick", 732, 616, false, true, true, true, true, true, false},
      // Resizable for GTK only: it holds a fixed-size window at 200 × 200 at least.
      {"pill-zone", "pill.html#zone", "tidewick notch", 190, 8, false, true, true, true, false,
       false, true},
      {"mark", "mark.html", "tidewick marking", 800, 600, false, true, true, true, true, false,
       false},
      {"pointer", "pointer.html", "tidewick pointer", 480, 120, false, true, true, true, false,
       true, false},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.label);
    const auto& c = app_.fake_window(e.label)->config();
    EXPECT_EQ(c.url, e.url);
    EXPECT_EQ(c.title, e.title);
    EXPECT_EQ(c.width, e.width);
    EXPECT_EQ(c.height, e.height);
    // Every window, main included, is made hidden. Those that appear at the start are shown by a
    // later step.
    EXPECT_FALSE(c.visible);
    EXPECT_EQ(c.decorations, e.decorations);
    EXPECT_EQ(c.transparent, e.transparent);
    EXPECT_EQ(c.always_on_top, e.on_top);
    EXPECT_EQ(c.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(c.all_workspaces, e.skip_taskbar);  // the floating windows follow every workspace
    EXPECT_EQ(c.focusable, e.focusable);
    EXPECT_EQ(c.click_through, e.click_through);
    EXPECT_EQ(c.resizable, e.resizable);
  }
  EXPECT_EQ(app_.fake_window("main")->config().min_width, 640);
  EXPECT_EQ(app_.fake_window("main")->config().min_height, 520);
  // The pill lets clicks through and takes no drops. The small zone window, which is not
  // click-through, takes them instead.
  EXPECT_FALSE(app_.fake_window("pill")->config().drag_drop);
  EXPECT_TRUE(app_.fake_window("pill-zone")->config().drag_drop);
}

TEST_F(SetupTest, NotificationIconIsWrittenOnlyWhenItDiffers) {
  const fs::path folder = XdgHome::data() / "icon-check";
  const fs::path file = folder / "notification-icon.png";
  // The folder is not made beforehand, so the call has to create it along with the file.
  tw::ensure_notification_icon(folder);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(tw_test::slurp(file), tw::embedded_notification_icon_bytes());

  const auto written = fs::last_write_time(file);
  // The time is moved back an hour so that a rewrite can't hide behind a coarse file clock. With a
  // file written at 12:00 and set to 11:00, any new write would bring back a time near 12:00.
  fs::last_write_time(file, written - std::chrono::hours(1));
  tw::ensure_notification_icon(folder);
  EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1));  // identical: left alone

  std::string changed(tw::embedded_notification_icon_bytes());
  // Flipping the lowest bit of the last byte keeps the length the same, so comparing sizes alone
  // would miss this change. The cut to 100 bytes further down covers a different length.
  changed.back() ^= 1;
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // icon is checked again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << changed;
  tw::ensure_notification_icon(folder);
  EXPECT_EQ(tw_test::slurp(file), tw::embedded_notification_icon_bytes());

  std::ofstream(file, std::ios::binary | std::ios::trunc) << changed.substr(0, 100);
  tw::ensure_notification_icon(folder);
  EXPECT_EQ(tw_test::slurp(file), tw::embedded_notification_icon_bytes());
}

TEST_F(SetupTest, TheHistoryIsLoadedFromTheAppDataFolderBeforeAnyWindow) {
  const fs::path folder = XdgHome::data() / "app.tidewick.desktop/history";
  fs::create_directories(folder);
  // Only kept-1 gets an answer file. The index below names two entries, and the one without a file
  // must be dropped on loading, which leaves one.
  std::ofstream(folder / "kept-1.answer") << "{}";
  std::ofstream(folder / "index.json") << R"([
  {"id": "kept-1", "question": "Q", "key": "q", "highQuality": false, "hasPicture": false,
   "title": "T", "stepCount": 1, "created": 0, "lastShown": 0, "timesShown": 0},
  {"id": "no-answer-file", "question": "Q", "key": "q", "highQuality": false,
   "hasPicture": false, "title": "T", "stepCount": 1, "created": 0, "lastShown": 0,
   "timesShown": 0}
])";
  // The first window asked for fails, so the set-up ends there. A history that is loaded all the
  // same must have been loaded earlier.
  app_.fail_next_window("no windows today");
  ASSERT_FALSE(setup());
  auto* history = app_.try_state<tw::HistoryState>();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->folder, folder);
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].id, "kept-1");
}

TEST(StoreFolder, SelfTestFoldersLieInTheSelfTestFolderAndStartEmpty) {
  const fs::path root = XdgHome::root() / "selftest-run";
  // Something left from an earlier run, to show that the self-test's folder is cleared.
  fs::create_directories(root / "sync/old");
  std::ofstream(root / "sync/old/state.json") << "{}";
  const std::vector<std::string> args{"tidewick", "--selftest", root.string()};
  auto folder = tw::store_folder(args, "sync", "Sync", "tidewick-sync");
  EXPECT_EQ(folder.path, root / "sync");
  // The old folder is removed with its contents and not made again, so whoever uses the path has
  // to create it.
  EXPECT_FALSE(fs::exists(root / "sync"));
  EXPECT_FALSE(folder.temporary);

  // Without "--selftest" the third argument names the folder, inside the app's data folder. In a
  // self-test it was the second one, inside the folder given on the command line.
  folder = tw::store_folder(std::vector<std::string>{"tidewick"}, "sync", "Sync", "tidewick-sync");
  EXPECT_EQ(folder.path, XdgHome::data() / "app.tidewick.desktop/Sync");
}

// A reminders thread that cannot be started leaves the set-up going: the rest of the app works.
TEST(ReminderThread, AThreadThatCannotStartIsIgnored) {
  shell::testing::RecordingApp app;
  bool asked = false;
  // The starter throws the error std::jthread itself gives when the system has no thread to spare.
  // The return after the throw is never reached; it only gives the lambda its return type.
  EXPECT_NO_THROW(tw::start_reminder_thread(app, [&](std::function<void(std::stop_token)>) {
    asked = true;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread();
  }));
  // Without this check the test would also pass if the starter were never called.
  EXPECT_TRUE(asked);
}

}  // namespace
