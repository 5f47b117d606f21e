// The platform report: its keys in order, its fixed answers and the values it reads live.
#include "src/system/platform_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "shell/testing/recording_app.h"
#include "src/core/assets.h"
#include "src/core/config.h"
#include "src/core/settings.h"
#include "src/mark/gesture.h"
#include "src/mark/shortcut.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;

// GoogleTest takes ownership of the environment and deletes it, hence release(). Registering from
// a static initialiser puts it in place before the tests run; the pointer itself is not needed.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

class PlatformInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, but a function-local static is initialised once, so the
    // commands are registered a single time per process.
    static const bool registered = (tw::register_platform_info_commands(), true);
    (void)registered;
    // Saved settings and the environment variable below outlive the app object, so both are reset
    // here; the second test leaves the variable set.
    tw::save_settings(tw::default_settings());
    app_.manage(std::make_shared<tw::AppContext>(tw::build_context(tw::embedded_asset_index())));
    app_.manage(std::make_shared<tw::Status>());
    unsetenv("TIDEWICK_TOKEN");
  }
  shell::testing::RecordingApp app_;
};

TEST_F(PlatformInfoTest, KeysInTheirOrderWithTheFixedAnswers) {
  const auto info = tw::platform_info(app_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  // The order is part of what is checked: these keys are not alphabetical, so a report built on a
  // sorting JSON type would fail.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "os", "arch", "version", "shortcut", "shortcutOk", "shortcutError",
                      "shortcutsOn", "shortcutDefault", "signedIn", "screenAccess", "gesture",
                      "gestureOn", "gestureAllowed", "gestureWorking", "pillOn", "agentTasksOn"}));
  EXPECT_EQ(info["os"], "Linux");
  EXPECT_EQ(info["arch"], tw::machine_architecture());
  EXPECT_EQ(info["version"], "1.2.1");
  EXPECT_EQ(info["shortcut"], "Alt+Shift+E");
  EXPECT_EQ(info["shortcutOk"], false);
  EXPECT_EQ(info["shortcutError"], "not registered yet");
  EXPECT_EQ(info["shortcutDefault"], true);
  EXPECT_EQ(info["screenAccess"], true);
  EXPECT_EQ(info["gesture"], "Ctrl-drag");
  EXPECT_EQ(info["gestureAllowed"], true);
  // Before anything switched the gesture on, whatever the saved setting says.
  EXPECT_EQ(info["gestureOn"], false);
  EXPECT_EQ(info["gestureWorking"], false);
  // The saved setting is on by default, which proves that the two false answers above come from
  // the running state and not from the settings.
  EXPECT_TRUE(tw::load_settings().mark_with_drag);
}

TEST_F(PlatformInfoTest, ReadsTheSettingsTheSignInAndTheRegistrationAsTheyAreNow) {
  tw::update_settings([](tw::Settings& s) {
    s.shortcuts_on = false;
    s.pill_on = false;
    s.agent_tasks_on = false;
  });
  // Blanks around a token do not matter, but a value made of blanks alone, as set further down,
  // counts as signed out.
  setenv("TIDEWICK_TOKEN", "  token  ", 1);
  {
    // The inner block releases the mutex before the report is asked for. The first entry of kinds
    // is the one behind "shortcutOk" and "shortcutError".
    auto& status = app_.state<tw::Status>();
    std::lock_guard lock(status.mutex);
    status.kinds[0] = tw::Status::Registration{false, "Alt+Shift+E is taken"};
  }
  auto info = tw::platform_info(app_);
  EXPECT_EQ(info["shortcutsOn"], false);
  EXPECT_EQ(info["pillOn"], false);
  EXPECT_EQ(info["agentTasksOn"], false);
  EXPECT_EQ(info["signedIn"], true);
  EXPECT_EQ(info["shortcutError"], "Alt+Shift+E is taken");
  setenv("TIDEWICK_TOKEN", " \t ", 1);
  EXPECT_EQ(tw::platform_info(app_)["signedIn"], false);
  {
    auto& status = app_.state<tw::Status>();
    std::lock_guard lock(status.mutex);
    status.kinds[0] = tw::Status::Registration{true, ""};
  }
  // The report is a snapshot, so a new one is needed to see the changed registration. An empty
  // error text is reported as null.
  info = tw::platform_info(app_);
  EXPECT_EQ(info["shortcutOk"], true);
  EXPECT_TRUE(info["shortcutError"].is_null());
}

TEST_F(PlatformInfoTest, CommandAnswersTheRecordAndTheSelfTestCopyIsSorted) {
  auto answer = tw_test::call_command(app_, "pill", "platform_info");
  ASSERT_TRUE(answer) << answer.error();
  // Converting to Json gives up the field order, so this compares keys and values alone.
  EXPECT_EQ(*answer, Json(tw::platform_info(app_)));
  const Json copy = tw::platform_info_to_json(app_);
  // In the sorted copy "agentTasksOn" comes first, although it is last in the ordered report.
  EXPECT_EQ(copy.begin().key(), "agentTasksOn");
  EXPECT_EQ(copy.size(), 16u);
}

}  // namespace
