// The Ctrl-drag switch (one hook thread, the saved setting) and the synthetic mouse events.
#include "src/mark/gesture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw::platform::MouseInput;
using tw::platform::VirtualScreen;

[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

struct MoveCase {
  VirtualScreen screen;
  double x, y;
  std::int32_t dx, dy;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.x << "," << c.y << " on " << c.screen.left << "+" << c.screen.width;
}

class SyntheticMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SyntheticMove, CoversTheWholeVirtualScreen) {
  const auto& c = GetParam();
  const MouseInput input = tw::synthetic_mouse_input(tw::MoveTo{c.x, c.y}, 7, c.screen);
  EXPECT_EQ(input.dx, c.dx);
  EXPECT_EQ(input.dy, c.dy);
  EXPECT_EQ(input.flags, 0xC001u);
  EXPECT_EQ(input.mouse_data, 0u);
  EXPECT_EQ(input.time, 0u);
  EXPECT_EQ(input.extra_info, 7u);
}

constexpr VirtualScreen kOne{0, 0, 1920, 1080};
constexpr VirtualScreen kTwo{-1920, 0, 3840, 1080};

INSTANTIATE_TEST_SUITE_P(
    Table, SyntheticMove,
    ::testing::Values(MoveCase{kOne, 0, 0, 0, 0}, MoveCase{kOne, 1919, 1079, 65535, 65535},
                      MoveCase{kOne, -10, 0, -342, 0},
                      // 1920 × 65535 / 3839 = 32776.04
                      MoveCase{kTwo, 0, 0, 32776, 0}, MoveCase{kTwo, -1920, 0, 0, 0},
                      MoveCase{kTwo, 1919, 1079, 65535, 65535},
                      // Halves go away from zero: 0.5 × 65535 / 1 on a screen counted as 2 wide.
                      MoveCase{{0, 0, 1, 1}, 0.5, -0.5, 32768, -32768},
                      MoveCase{kOne, 1e12, -1e12, 2147483647, -2147483647 - 1},
                      MoveCase{kOne, NAN, 5, 0, 304}));

TEST(SyntheticButtons, CarryNoPositionAndNoMoveFlag) {
  const MouseInput down = tw::synthetic_mouse_input(tw::LeftDown{}, tw::kAppInputMarker, kTwo);
  const MouseInput up = tw::synthetic_mouse_input(tw::LeftUp{}, tw::kAppInputMarker, kTwo);
  EXPECT_EQ(down, (MouseInput{0, 0, 0, 0x0002, 0, tw::kAppInputMarker}));
  EXPECT_EQ(up, (MouseInput{0, 0, 0, 0x0004, 0, tw::kAppInputMarker}));
}

int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  return count;
}

// The hook thread body stands in for the marking's hook: it runs until released.
struct Hook {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> started{0};
};

TEST(CtrlDragSwitch, OneHookThreadWhateverTheSwitchesAndTheSettingFollows) {
  auto hook = std::make_shared<Hook>();
  tw::set_gesture_hook_body([hook](shell::App&) {
    ++hook->started;
    std::unique_lock lock(hook->mutex);
    hook->released.wait(lock, [&] { return hook->release; });
    tw::gesture_hook_ended();
  });
  tw::register_gesture_commands();
  shell::testing::RecordingApp app;
  EXPECT_FALSE(tw::mark_with_drag_on());

  tw::save_settings(tw::default_settings());
  auto answer = tw_test::call_command(app, "main", "set_mark_with_drag", {{"on", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(tw::mark_with_drag_on());
  tw::set_mark_with_drag(app, true);
  ASSERT_TRUE(tw_test::call_command(app, "main", "set_mark_with_drag", {{"on", false}}));
  EXPECT_FALSE(tw::mark_with_drag_on());
  EXPECT_FALSE(tw::load_settings().mark_with_drag);
  tw::set_mark_with_drag(app, true);
  EXPECT_TRUE(tw::load_settings().mark_with_drag);

  for (int i = 0; i < 200 && hook->started == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hook->started, 1);
  EXPECT_EQ(threads_named("tidewick-gestur"), 1);
  EXPECT_TRUE(tw::gesture_hook_running());

  // A hook that gave up lets the next switch-on start a new thread.
  {
    std::lock_guard lock(hook->mutex);
    hook->release = true;
  }
  hook->released.notify_all();
  for (int i = 0; i < 200 && tw::gesture_hook_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(tw::gesture_hook_running());
  tw::set_mark_with_drag(app, true);
  for (int i = 0; i < 200 && hook->started < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hook->started, 2);
}

}  // namespace
