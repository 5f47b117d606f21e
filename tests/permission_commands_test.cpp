// The permission commands: nothing to allow, the helper's size rules and the restart.
#include "src/system/permission_commands.h"

#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;

// The registration runs while globals are initialised, before the tests start. gtest takes
// ownership of the environment, so the unique_ptr has to release it.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

class PermissionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test but the commands go into the process once, so a function-local
    // static guards the call and the comma operator supplies its value.
    static const bool registered = (tw::register_permission_commands(), true);
    (void)registered;
    // Settings outlive a test. Without this, the perm_resume that a restart test saves would still
    // be set in the next one.
    tw::save_settings(tw::default_settings());
  }
  // Sends the message as the "perm-helper" window, because the command is checked against the
  // label of the window that calls it.
  tw_test::Answer helper(Json msg) {
    return tw_test::call_command(app_, "perm-helper", "perm_helper_event",
                                 {{"msg", std::move(msg)}});
  }
  shell::testing::RecordingApp app_;
};

TEST_F(PermissionCommandsTest, BothSettingsCommandsAnswerThatThereIsNothingToAllow) {
  for (auto command : {"open_accessibility_settings", "open_screen_settings"}) {
    auto answer = tw_test::call_command(app_, "main", command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "nothing to allow on this system");
  }
}

TEST(PermissionStatus, BothGrantedNeitherAskedKeysSorted) {
  EXPECT_EQ(tw::permission_status().dump(),
            R"({"asked":{"ax":false,"screen":false},"ax":true,"screen":true})");
}

struct SizeCase {
  Json msg;
  // What helper_last_size() must return after the message, whether or not the message changed it.
  tw::HelperSize remembered;
};

class HelperSizes : public PermissionCommandsTest,
                    public ::testing::WithParamInterface<SizeCase> {};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << tw_test::json_row_text(c.msg);
}

TEST_P(HelperSizes, ClampedThenRoundedUp) {
  // The remembered size is process-wide: every case starts from the same one.
  ASSERT_TRUE(helper({{"type", "size"}, {"w", 444}, {"h", 132}}));
  auto answer = helper(GetParam().msg);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(tw::helper_last_size(), GetParam().remembered);
}

// Width 100 is raised to 200 and height 1000 cut to 400, while 300.2 by 99.01 rounds up to 301 by
// 100. A size with a missing or null height is accepted but leaves 444 by 132 in place. The array
// form gives the fields by position.
INSTANTIATE_TEST_SUITE_P(
    Table, HelperSizes,
    ::testing::Values(SizeCase{{{"type", "size"}, {"w", 100}, {"h", 1000}}, {200, 400}},
                      SizeCase{{{"type", "size"}, {"w", 300.2}, {"h", 99.01}}, {301, 100}},
                      SizeCase{{{"type", "size"}, {"w", 500}}, {444, 132}},
                      SizeCase{{{"type", "size"}, {"w", 500}, {"h", nullptr}}, {444, 132}},
                      SizeCase{Json::array({"size", 650, 70, nullptr}), {650, 70}},
                      SizeCase{{{"type", "close"}}, {444, 132}},
                      SizeCase{{{"type", "ready"}, {"icon", {1, 2, 3, 4}}}, {444, 132}},
                      SizeCase{{{"type", "reset"}, {"extra", "ignored"}}, {444, 132}}),
    tw_test::RowName());

TEST_F(PermissionCommandsTest, TheHelperWindowIsResizedOnlyWhenTheSizeChanged) {
  ASSERT_TRUE(app_.create_window({.label = "perm-helper", .url = "permhelper.html"}));
  ASSERT_TRUE(helper({{"type", "size"}, {"w", 321}, {"h", 123}}));
  // 320.5 and 122.2 round up to the 321 by 123 already remembered, so the comparison is made after
  // rounding and the window gets no second call.
  ASSERT_TRUE(helper({{"type", "size"}, {"w", 320.5}, {"h", 122.2}}));
  EXPECT_EQ(app_.fake_window("perm-helper")->calls(), std::vector<std::string>{"size 321x123"});
}

TEST_F(PermissionCommandsTest, MessagesThatAreNotAHelperMessageAreArgumentErrors) {
  // In turn: no type, a width that is text, an icon object without its fourth field, an array one
  // element short of the accepted form, and a bare string.
  for (const Json& msg : {Json{{"w", 1}}, Json{{"type", "size"}, {"w", "wide"}},
                          Json{{"type", "ready"}, {"icon", {{"x", 1}, {"y", 2}, {"w", 3}}}},
                          Json::array({"size", 1, 2}), Json("size")}) {
    auto answer = helper(msg);
    ASSERT_FALSE(answer) << msg;
    EXPECT_TRUE(answer.error().starts_with("invalid args `msg` for command `perm_helper_event`: "))
        << answer.error();
  }
}

TEST_F(PermissionCommandsTest, RestartRecordsTheResumeStartsAnewAndExitsWithZero) {
  tw::testing::LogCapture log("permissions");
  int started = 0;
  // The callback stands in for starting the program, and looks at the saved settings at the very
  // moment a new process could read them.
  tw::restart_for_permissions(app_, [&]() -> std::expected<void, std::string> {
    ++started;
    EXPECT_TRUE(tw::load_settings().perm_resume);  // saved before the new process reads it
    return {};
  });
  EXPECT_EQ(started, 1);
  EXPECT_EQ(app_.page_flushes(), 1) << "the pages' pending edits are saved before the restart";
  EXPECT_EQ(app_.exit_code(), 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info permissions: restarting so the new process starts with the "
                             "switch in effect"}));
}

TEST_F(PermissionCommandsTest, ARestartThatCannotStartTheProgramKeepsTheAppRunning) {
  tw::restart_for_permissions(
      app_, []() -> std::expected<void, std::string> { return std::unexpected("no such file"); });
  // No exit code was recorded, so a failed start does not end the app. The resume flag was saved
  // before the attempt and stays set.
  EXPECT_FALSE(app_.exit_code());
  EXPECT_TRUE(tw::load_settings().perm_resume);
}

}  // namespace
