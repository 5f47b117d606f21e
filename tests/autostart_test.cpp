/*
 * Checks that shell::Autostart turns starting at login on and off through a desktop entry in the
 * autostart folder of a temporary config home. The tests build a new Autostart for each call, so
 * the entry file carries the state from one call to the next. Some tests write that file
 * themselves to play a user's change or a broken entry.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/desktop_file.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw_test::XdgHome;

[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<XdgHome>().release());

class AutostartTest : public ::testing::Test {
 protected:
  // The state lies on disk, so each test starts with an emptied home.
  void SetUp() override { XdgHome::clear(); }
  static shell::Autostart login(fs::path program = "/opt/tidewick/tidewick") {
    return shell::Autostart("app.tidewick.desktop", "tidewick", std::move(program), {"--at-login"});
  }
  static fs::path entry() { return XdgHome::config() / "autostart/app.tidewick.desktop.desktop"; }
  // An error is recorded as a failure and then counts as off; FailuresAreReported therefore asks
  // is_enabled directly.
  static bool enabled() {
    auto state = login().is_enabled();
    EXPECT_TRUE(state) << state.error();
    return state.value_or(false);
  }
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_FALSE(enabled());
  ASSERT_TRUE(login().enable());
  EXPECT_TRUE(enabled());
  EXPECT_EQ(tw_test::slurp(entry()),
            "[Desktop Entry]\nType=Application\nName=tidewick\n"
            "Exec=/opt/tidewick/tidewick --at-login\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(login().disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(enabled());
  EXPECT_TRUE(login().disable()) << "disabling twice is fine";
}

TEST_F(AutostartTest, TheLoginStartGetsTheProgramAndItsArgumentBack) {
  // Spaces, $, backticks, % and quotes have special meaning in an Exec line. Parsing the entry
  // back checks the escaping without fixing how it is spelled.
  const char* programs[] = {"/opt/tidewick/tidewick", "/home/u/My Apps/tide wick", "/opt/$HOME/`x`",
                            "/opt/100%", "/opt/a\\b\"c'"};
  for (const char* program : programs) {
    ASSERT_TRUE(login(program).enable());
    EXPECT_EQ(tw_test::desktop_exec_argv(entry()),
              (std::vector<std::string>{program, "--at-login"}))
        << tw_test::slurp(entry());
  }
}

TEST_F(AutostartTest, EntriesSwitchedOffOrBrokenCountAsDisabled) {
  struct Case {
    const char* content;
    bool enabled;
  };
  // One switch is enough: Hidden=true wins over the GNOME key being true. "maybe" doesn't count as
  // true, and a file without a [Desktop Entry] group, even an empty one, is off rather than an
  // error.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/x\n", true},
      {"[Desktop Entry]\nExec=/x\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=true\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/x\nHidden=maybe\n", true},
      {"[Other]\nExec=/x\n", false},
      {"not a key file at all\n", false},
      {"", false},
  };
  fs::create_directories(entry().parent_path());
  for (const auto& c : cases) {
    std::ofstream(entry(), std::ios::trunc) << c.content;
    EXPECT_EQ(enabled(), c.enabled) << c.content;
  }
}

TEST_F(AutostartTest, EnableTurnsAnEntrySwitchedOffByTheUserBackOn) {
  fs::create_directories(entry().parent_path());
  // The command already equals the one login() would write, so Hidden is what makes this entry
  // differ in effect.
  std::ofstream(entry())
      << "[Desktop Entry]\nExec=/opt/tidewick/tidewick --at-login\nHidden=true\n";
  ASSERT_FALSE(enabled());
  ASSERT_TRUE(login().enable());
  EXPECT_TRUE(enabled());
}

TEST_F(AutostartTest, EnableLeavesAnUnchangedEntryAlone) {
  ASSERT_TRUE(login().enable());
  struct stat before {
  }, after{};
  ::stat(entry().c_str(), &before);
  ASSERT_TRUE(login().enable());
  ::stat(entry().c_str(), &after);
  // A rewrite would give the same text, but a new file put in place of the old one would show
  // another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(AutostartTest, FailuresAreReported) {
  EXPECT_FALSE(login("tidewick").enable()) << "a relative program cannot start at login";
  // Opening an entry below a regular file fails in another way than a missing entry, which is a
  // plain off.
  std::ofstream(XdgHome::config() / "autostart") << "a file where the folder belongs";
  const auto enabled = login().enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("autostart"), std::string::npos) << enabled.error();
  EXPECT_FALSE(login().is_enabled()) << "an unreadable entry is an error, not a plain off";
}

}  // namespace
