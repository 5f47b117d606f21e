// The Ctrl-drag gesture on the test desktop, with real input made by XTest: the grab alone (a
// Ctrl-click reaches the window below as a click, a Ctrl-drag reaches the sink and not the window,
// letting go of the grab frees Ctrl + left click for other programs), and the whole app, where a
// Ctrl-drag over another program's window starts a mark whose stroke is the drag, and switching
// the gesture off frees Ctrl + left click again.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "src/app/lib.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "src/platform/ctrl_drag.h"
#include "tests/support/app_home.h"
#include "tests/support/click_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_window.h"

namespace {

[[maybe_unused]] const bool serving_window = tw_test::serve_test_window_if_asked();

using namespace std::chrono_literals;
using tw::platform::DragEvent;
using Kind = DragEvent::Kind;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void move_pointer(double x, double y) {
  const auto input = tw::synthetic_mouse_input(tw::MoveTo{x, y}, 0);
  ASSERT_TRUE(tw::platform::send_mouse_input(std::span(&input, 1)));
}

void button(bool down) {
  const auto input = down ? tw::synthetic_mouse_input(tw::LeftDown{}, 0)
                          : tw::synthetic_mouse_input(tw::LeftUp{}, 0);
  ASSERT_TRUE(tw::platform::send_mouse_input(std::span(&input, 1)));
}

void ctrl(bool down) {
  const tw::platform::KeyInput key{tw::platform::kKeyControl, !down};
  ASSERT_TRUE(tw::platform::send_key_input(std::span(&key, 1)));
}

// The grab served on a thread of its own, recording what reaches the sink.
class ServedGrab {
 public:
  ServedGrab() {
    hook_ = tw::platform::make_ctrl_drag_hook(
        {.press_allowed = [this](double, double) { return allowed_.load(); },
         .on_event =
             [this](const DragEvent& event) {
               std::lock_guard lock(mutex_);
               events_.push_back(event);
             },
         .on_grab_changed = [this](bool held) { held_ = held; }});
    thread_ = std::thread([this] { result_ = hook_->run(); });
  }
  ~ServedGrab() {
    hook_->stop();
    thread_.join();
  }
  tw::platform::CtrlDragHook& hook() { return *hook_; }
  bool held() const { return held_; }
  void allow(bool allowed) { allowed_ = allowed; }
  std::vector<DragEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::unique_ptr<tw::platform::CtrlDragHook> hook_;
  std::thread thread_;
  std::expected<void, std::string> result_;
  std::atomic<bool> allowed_{true};
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::vector<DragEvent> events_;
};

TEST(DesktopCtrlDragGrab, AClickReachesTheWindowADragReachesTheSinkAndOffFreesTheGrab) {
  tw_test::ClickRecorder window(200, 200, 400, 300);
  ServedGrab grab;
  ASSERT_TRUE(wait_until([&] { return grab.held(); }, 3s));
  EXPECT_FALSE(window.can_grab_ctrl_click());

  // A Ctrl-click that never moves: the window gets its click, with Ctrl, and the sink nothing.
  move_pointer(300, 300);
  ctrl(true);
  button(true);
  std::this_thread::sleep_for(30ms);
  button(false);
  std::this_thread::sleep_for(50ms);
  ctrl(false);
  EXPECT_EQ(window.take(300ms), (std::vector<std::string>{"press 1 ctrl", "release 1 ctrl"}));
  EXPECT_TRUE(grab.events().empty());

  // Ctrl let go with the button: the click comes without Ctrl, as the keyboard then stands.
  ctrl(true);
  button(true);
  ctrl(false);
  std::this_thread::sleep_for(30ms);
  button(false);
  EXPECT_EQ(window.take(300ms), (std::vector<std::string>{"press 1", "release 1"}));
  EXPECT_TRUE(grab.events().empty());

  // A Ctrl-drag: the sink gets the stroke, the window no button at all.
  move_pointer(300, 300);
  ctrl(true);
  button(true);
  for (int i = 1; i <= 5; ++i) {
    move_pointer(300 + 10 * i, 300 + 4 * i);
    std::this_thread::sleep_for(8ms);
  }
  button(false);
  ctrl(false);
  EXPECT_TRUE(window.take(300ms).empty());
  EXPECT_EQ(grab.events(), (std::vector<DragEvent>{{Kind::Press, 300, 300},
                                                   {Kind::Move, 310, 304},
                                                   {Kind::Move, 320, 308},
                                                   {Kind::Move, 330, 312},
                                                   {Kind::Move, 340, 316},
                                                   {Kind::Move, 350, 320},
                                                   {Kind::Release, 350, 320}}));

  // A press the owner refuses goes to the window unchanged.
  grab.allow(false);
  move_pointer(400, 350);
  ctrl(true);
  button(true);
  move_pointer(450, 380);
  button(false);
  ctrl(false);
  EXPECT_EQ(window.take(300ms), (std::vector<std::string>{"press 1 ctrl", "release 1 ctrl"}));
  EXPECT_EQ(grab.events().size(), 7u);

  // Plain clicks are never taken.
  grab.allow(true);
  button(true);
  button(false);
  EXPECT_EQ(window.take(300ms), (std::vector<std::string>{"press 1", "release 1"}));

  // Switched off: the grab is let go and another program may take it.
  grab.hook().set_active(false);
  ASSERT_TRUE(wait_until([&] { return !grab.held(); }, 3s));
  EXPECT_TRUE(window.can_grab_ctrl_click());
  ctrl(true);
  button(true);
  move_pointer(480, 400);
  button(false);
  ctrl(false);
  EXPECT_EQ(window.take(300ms), (std::vector<std::string>{"press 1 ctrl", "release 1 ctrl"}));
  EXPECT_EQ(grab.events().size(), 7u);

  // And on again.
  grab.hook().set_active(true);
  ASSERT_TRUE(wait_until([&] { return grab.held(); }, 3s));
  EXPECT_FALSE(window.can_grab_ctrl_click());
}

// ---- the whole app ----

struct Seen {
  std::string failure;
  std::vector<std::array<double, 2>> drawn;  // the drag, in screen pixels
  std::optional<tw::LastStroke> stroke;
  bool window_shown = false;
  bool grab_freed = false;  // switched off, another program could take Ctrl + left click
};

void scenario(shell::App& app, Seen& seen) {
  auto fail = [&](std::string step) { seen.failure = std::move(step); };
  if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
    return fail("the marking page never reported ready");
  auto helper =
      tw_test::TestWindow::start({"draft.txt — tidewick test", "", 0x227744, 100, 100, 1000, 700});
  if (!helper) return fail("the test window did not start");
  tw::set_mark_with_drag(app, true);
  if (!wait_until([] { return tw::mouse_hook_installed(); }, 5s))
    return fail("the Ctrl-drag grab was not taken");

  const double cx = 600, cy = 420;
  seen.drawn.push_back({cx + 150, cy});
  move_pointer(cx + 150, cy);
  std::this_thread::sleep_for(50ms);
  ctrl(true);
  button(true);
  for (int i = 1; i <= 40; ++i) {
    const double angle = i * 2 * M_PI / 40 * 1.05;
    seen.drawn.push_back(
        {std::round(cx + 150 * std::cos(angle)), std::round(cy + 90 * std::sin(angle))});
    move_pointer(seen.drawn.back()[0], seen.drawn.back()[1]);
    std::this_thread::sleep_for(8ms);
  }
  button(false);
  ctrl(false);
  seen.window_shown = wait_until([&] { return tw::is_mark_window_visible(app); }, 5s);
  if (!wait_until([&] { return tw::mark_count(app) == 1; }, 5s))
    return fail("the drag did not finish a mark");
  {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    seen.stroke = state.last_stroke;
  }
  tw::set_mark_with_drag(app, false);
  tw_test::ClickRecorder other(0, 0, 20, 20);
  seen.grab_freed =
      wait_until([&] { return !tw::mouse_hook_installed() && other.can_grab_ctrl_click(); }, 3s);
}

class DesktopGesture : public tw_test::AppHomeTest {};

TEST_F(DesktopGesture, ACtrlDragOverAnotherWindowStartsAMarkWhoseStrokeIsTheDrag) {
  tw::testing::LogCapture log("gesture");
  tw::testing::LogCapture hook_log("platform::linux");
  Seen seen;
  const int code = run_scenario(60s, [&](shell::App& app) {
    scenario(app, seen);
    tw::set_mark_with_drag(app, false);
  });
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.window_shown);
  EXPECT_TRUE(hook_log.has("info gesture: Ctrl-drag is on"));
  EXPECT_TRUE(log.has_line_starting("info gesture: marking window up in "));
  EXPECT_TRUE(seen.grab_freed) << "switched off, the app still holds Ctrl + left click";

  // The monitor is the whole 1920×1080 screen at scale 1: page pixels are screen pixels. Every
  // point of the drag reached the page, in order, from the press point on.
  ASSERT_TRUE(seen.stroke);
  const auto& points = seen.stroke->points;
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front().x, seen.drawn.front()[0]);
  EXPECT_EQ(points.front().y, seen.drawn.front()[1]);
  std::size_t next = 0;
  for (const auto& p : points) {
    while (next < seen.drawn.size() && (seen.drawn[next][0] != p.x || seen.drawn[next][1] != p.y))
      ++next;
    ASSERT_LT(next, seen.drawn.size()) << "a point the drag never passed: " << p.x << "," << p.y;
  }
  EXPECT_GE(points.size(), seen.drawn.size() / 2);
  EXPECT_EQ(points.back().x, seen.drawn.back()[0]);
  EXPECT_EQ(points.back().y, seen.drawn.back()[1]);
}

}  // namespace
