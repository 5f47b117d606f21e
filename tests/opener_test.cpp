#include "shell/opener.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "shell/desktop_entry.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw_test::XdgHome;

[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<XdgHome>().release());

// A default application that records the one argument it was started with.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XdgHome::clear();
    const fs::path folder = XdgHome::data() / "probe $dir";
    fs::create_directories(folder);
    record_ = folder / "seen";
    const fs::path probe = folder / "open probe";
    std::ofstream(probe) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_.string()
                         << ".part' && mv '" << record_.string() << ".part' '" << record_.string()
                         << "'\n";
    fs::permissions(probe, fs::perms::owner_all);
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=probe\nExec=" +
        shell::desktop_exec(probe, {}, "%u") +
        "\nMimeType=x-scheme-handler/x-tidewick-probe;text/plain;inode/directory;\n";
    fs::create_directories(XdgHome::data() / "applications");
    std::ofstream(XdgHome::data() / "applications/tidewick-probe.desktop") << entry;
    std::ofstream(XdgHome::config() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/x-tidewick-probe=tidewick-probe.desktop\n"
           "text/plain=tidewick-probe.desktop\ninode/directory=tidewick-probe.desktop\n";
  }

  // Waits for the launched probe (a separate process) to write what it received, serving the
  // main loop meanwhile as the app's main thread does.
  std::string seen() const {
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return tw_test::slurp(record_);
  }

  fs::path record_;
};

TEST_F(OpenerTest, OpensUrlsAndFilesWithTheirDefaultApplication) {
  ASSERT_TRUE(shell::open_url("x-tidewick-probe://callback?code=a%20b&x=1"));
  EXPECT_EQ(seen(), "x-tidewick-probe://callback?code=a%20b&x=1");

  fs::remove(record_);
  const fs::path note = XdgHome::data() / "a note & more.txt";
  std::ofstream(note) << "plain words\n";
  ASSERT_TRUE(shell::open_path(note));
  // GIO hands a local file to the application as its path.
  EXPECT_EQ(seen(), note.string());
}

// The test desktop has no file manager service, so the folder itself is opened.
TEST_F(OpenerTest, RevealWithoutAFileManagerOpensTheFolder) {
  const fs::path folder = XdgHome::data() / "my notes";
  fs::create_directories(folder);
  std::ofstream(folder / "n.txt") << "x";
  ASSERT_TRUE(shell::reveal_path(folder / "n.txt"));
  EXPECT_EQ(seen(), folder.string());
}

TEST_F(OpenerTest, ReportsWhatCannotBeOpened) {
  const auto no_handler = shell::open_url("x-tidewick-nobody://x");
  EXPECT_FALSE(no_handler);
  EXPECT_FALSE(shell::open_url("not a url"));
  EXPECT_FALSE(shell::open_path(XdgHome::data() / "missing.txt"));
  EXPECT_FALSE(shell::reveal_path(XdgHome::data() / "missing.txt"));
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
