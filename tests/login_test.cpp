// Start at login through the XDG autostart entry: the commands, the first-start rule and the
// test of a start at login.
#include "src/account/login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "shell/desktop_entry.h"
#include "shell/testing/recording_app.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "tests/support/desktop_file.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using tw_test::XdgHome;

// The call has to run before main starts the tests, so a namespace-scope variable holds its
// result. GoogleTest takes ownership of the environment and deletes it, which is why the
// unique_ptr is released here.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<XdgHome>().release());

fs::path entry() {
  return XdgHome::config() / "autostart/app.tidewick.desktop.desktop";
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but the static initialiser runs once per process, so the
    // commands are registered a single time.
    static const bool registered = (tw::register_login_commands(), true);
    (void)registered;
    XdgHome::clear();
    // The saved defaults still count as a first start: login_item_set is false in them, and
    // sync_login_item would switch the entry on.
    tw::save_settings(tw::default_settings());
  }
  tw_test::Answer call(std::string command, Json args = Json::object()) {
    return tw_test::call_command(app_, "main", std::move(command), std::move(args));
  }
  shell::testing::RecordingApp app_;
};

TEST_F(LoginTest, SwitchingOnWritesAnEntryThatStartsThisProgramAtLogin) {
  auto answer = call("set_login_item", {{"on", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, true);
  ASSERT_TRUE(fs::exists(entry()));
  // The Exec line is compared as a parsed argument list, so the check does not depend on how the
  // path is quoted in the file.
  EXPECT_EQ(tw_test::desktop_exec_argv(entry()),
            (std::vector<std::string>{shell::program_path()->string(), "--at-login"}));
  EXPECT_EQ(tw_test::desktop_value(entry(), "Name"), "tidewick");
  // The flag records that the choice has been made, not that the entry is on. It is what keeps
  // later starts from switching the entry on again.
  EXPECT_TRUE(tw::load_settings().login_item_set);
  EXPECT_EQ(call("login_item").value(), true);
}

TEST_F(LoginTest, SwitchingOffRemovesTheEntry) {
  ASSERT_TRUE(call("set_login_item", {{"on", true}}));
  auto answer = call("set_login_item", {{"on", false}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(call("login_item").value(), false);
}

TEST_F(LoginTest, AFailedChangeAnswersWhyAndRecordsNothing) {
  // A file where the autostart folder belongs: the entry cannot be written.
  fs::create_directories(XdgHome::config());
  std::ofstream(XdgHome::config() / "autostart") << "not a folder";
  auto answer = call("set_login_item", {{"on", true}});
  ASSERT_FALSE(answer);
  // Only the fixed opening is compared, because the reason after it comes from the system.
  EXPECT_TRUE(answer.error().starts_with("The system did not allow it: ")) << answer.error();
  // With the flag still false, a failed command leaves the next start free to count as the first
  // one.
  EXPECT_FALSE(tw::load_settings().login_item_set);
  EXPECT_EQ(call("login_item").value(), false);
}

TEST_F(LoginTest, FirstStartSwitchesOnOnceAndLaterStartsLeaveItToTheUser) {
  tw::sync_login_item(app_);
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(tw::load_settings().login_item_set);
  // Switching off removes the entry but leaves login_item_set true, so the second sync has nothing
  // to do.
  ASSERT_TRUE(call("set_login_item", {{"on", false}}));
  tw::sync_login_item(app_);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LoginTest, FirstStartThatFailsStillRecordsTheAttempt) {
  fs::create_directories(XdgHome::config());
  std::ofstream(XdgHome::config() / "autostart") << "not a folder";
  tw::sync_login_item(app_);
  // Unlike the command, the first start records a failed attempt too, so it is not repeated at
  // each start.
  EXPECT_TRUE(tw::load_settings().login_item_set);
}

// A settings.json that exists but does not read is not a first start: start at login is not
// switched on and nothing is written.
TEST_F(LoginTest, ADamagedSettingsFileChangesNothingAtStart) {
  const fs::path folder = XdgHome::root() / "damaged-settings";
  for (const std::string damaged : {"{\"loginItemSet\": tr", "", "\xFF\xFE", "{"}) {
    // Each round starts from an empty folder, so the bytes compared below can only be those
    // written in this round.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json", std::ios::binary) << damaged;
    tw::SettingsStore store([folder] { return std::optional(folder); });
    tw::sync_login_item(app_, store);
    EXPECT_FALSE(fs::exists(entry())) << damaged;
    EXPECT_EQ(tw_test::slurp(folder / "settings.json"), damaged);
  }
  // A missing file is a first start.
  fs::remove_all(folder);
  tw::SettingsStore fresh([folder] { return std::optional(folder); });
  tw::sync_login_item(app_, fresh);
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(fresh.load().login_item_set);
}

TEST_F(LoginTest, SelfTestModeRegistersNothing) {
  // The threadsafe style runs the test again in a new process for the child. Self-test mode is
  // process-wide, so it is set only inside the child and does not reach the other tests. _Exit
  // skips destructors and exit handlers, leaving the exit code to tell whether an entry exists.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tw::set_selftest_mode();
        shell::testing::RecordingApp app;
        tw::sync_login_item(app);
        std::_Exit(fs::exists(entry()) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The self-test's switching of the user's entry, ended part-way: the next start puts back the
// entry as it was, byte for byte, or its absence.
TEST_F(LoginTest, AnEntrySwitchedByARunThatEndedPartWayIsPutBackAsItWas) {
  const std::string custom =
      "[Desktop Entry]\nType=Application\nName=tidewick\nExec=/opt/tw --at-login --quiet\n";
  for (const std::optional<std::string>& before :
       {std::optional(custom), std::optional<std::string>()}) {
    SCOPED_TRACE(before ? "an entry of the user's own" : "no entry");
    XdgHome::clear();
    if (before) {
      fs::create_directories(entry().parent_path());
      std::ofstream(entry(), std::ios::binary) << *before;
    }
    ASSERT_TRUE(tw::record_login_entry());
    // `!before` switches to the opposite state, so the entry really changes. With the custom
    // entry, this call removes it. Had the second record replaced the first, putting back would
    // leave no entry instead of the custom bytes.
    ASSERT_TRUE(tw::set_login_item(app_, !before));
    // A second run before anything was put back: the record keeps the state before the first.
    ASSERT_TRUE(tw::record_login_entry());
    ASSERT_TRUE(tw::set_login_item(app_, !!before));
    ASSERT_TRUE(tw::set_login_item(app_, !before));
    // True means that a record was found and put back. Doing so uses up the record, so the second
    // call below answers false.
    EXPECT_EQ(tw::put_back_login_entry(), true);
    if (before) {
      std::ifstream in(entry(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *before);
    } else {
      EXPECT_FALSE(fs::exists(entry()));
    }
    EXPECT_EQ(tw::put_back_login_entry(), false) << "the record is gone";
  }
}

// The argument may stand at any position after the program name, but it must match whole and in
// the same case.
TEST(LaunchedAtLogin, AnyArgumentEqualToTheSwitch) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(tw::launched_at_login(Args{"tidewick", "--at-login"}));
  EXPECT_TRUE(tw::launched_at_login(Args{"tidewick", "--play-sample", "f35", "--at-login"}));
  EXPECT_FALSE(tw::launched_at_login(Args{"tidewick"}));
  EXPECT_FALSE(tw::launched_at_login(Args{"tidewick", "--at-login=1"}));
  EXPECT_FALSE(tw::launched_at_login(Args{"tidewick", "--AT-LOGIN"}));
}

}  // namespace
