// In self-test mode the ask mode changes for the run and no file is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/testing/recording_app.h"
#include "src/ask/askmode.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/util/paths.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;

// GoogleTest takes ownership of the environment and deletes it after the run, so release() hands
// the pointer over.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

TEST(AskModeInSelfTest, SetHoldsForTheRunWithoutWritingAFile) {
  // The flag goes up before the first command runs, so both the set and the get below work under
  // it.
  tw::set_selftest_mode();
  tw::register_askmode_commands();
  shell::testing::RecordingApp app;
  EXPECT_EQ(tw_test::call_command(app, "mark", "ask_mode_set", {{"mode", "text"}}), Json(nullptr));
  EXPECT_EQ(tw_test::call_command(app, "mark", "ask_mode_get"), Json("text"));
  EXPECT_EQ(app.events_named("ask-mode").size(), 1u);
  std::size_t files = 0;
  // The whole temporary home is walked, so a file under an unexpected name counts too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tw_test::XdgHome::root()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

}  // namespace
