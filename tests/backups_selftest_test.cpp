// In self-test mode there are no backups: no data folder, whatever the XDG folders say.
#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/backups/backups.h"
#include "src/core/selftest_flag.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

// release() gives up ownership because googletest deletes the environments registered with it; a
// unique_ptr kept here would delete it a second time.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

TEST(BackupsInSelfTestMode, InfoIsEmptyAndTheCommandsHaveNoDataFolder) {
  tw::set_selftest_mode();
  tw::register_backup_commands(
      [](const std::filesystem::path&) -> std::expected<void, std::string> {
        ADD_FAILURE() << "nothing is opened in self-test mode";
        return {};
      });
  // The Notes folder really exists, so the "no data folder" answers below come from the mode and
  // not from an empty disk.
  std::filesystem::create_directories(tw_test::XdgHome::data() / "app.tidewick.desktop" / "Notes");
  shell::testing::RecordingApp app;
  EXPECT_EQ(tw::backup_data_dir(), std::nullopt);
  auto info = tw_test::call_command(app, "main", "backups_info");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["folder"], "");
  EXPECT_EQ((*info)["backups"], shell::Json::array());
  for (const char* command : {"backup_now", "open_backups"}) {
    auto answer = tw_test::call_command(app, "main", command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "no data folder") << command;
  }
  // The daily cycle is called directly, without a command in between; with notes present, a
  // Backups folder would show that it had worked on the real data.
  tw::run_backup_cycle();
  EXPECT_FALSE(
      std::filesystem::exists(tw_test::XdgHome::data() / "app.tidewick.desktop" / "Backups"));
}

}  // namespace
