// The Ctrl-drag gesture: drag or click from the motion, the press check, the stroke that
// follows into the marking page, the switch (one hook thread, the saved setting) and the
// synthetic mouse events.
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
#include "src/core/tour_flags.h"
#include "src/mark/mark.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"
#include "tests/support/thread_names.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using tw::platform::DragEvent;
using tw::platform::DragTracker;
using tw::platform::MouseInput;
using tw::platform::VirtualScreen;
using Kind = DragEvent::Kind;

// Registered during static initialisation, so the environment is set up before the first test
// runs. GoogleTest deletes registered environments itself, hence release(): a unique_ptr that kept
// it would free it a second time. The variable exists only to make the call happen at namespace
// scope.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// ---- drag or click ----

struct TrackerInput {
  enum { Press, Move, Release } what;
  double x, y;
};

struct TrackerCase {
  const char* name;
  std::vector<TrackerInput> inputs;
  std::vector<DragEvent> events;  // what the sink gets, in order
  bool click = false;             // the window below is given a click
};

void PrintTo(const TrackerCase& c, std::ostream* os) {
  *os << c.name;
}

class Tracker : public ::testing::TestWithParam<TrackerCase> {};

// Runs the inputs through one tracker and gathers what the steps yield. press() returns nothing,
// so for a press the loop relies on a default Step holding no events and no click.
TEST_P(Tracker, DecidesFromTheMotion) {
  const auto& c = GetParam();
  DragTracker tracker;
  std::vector<DragEvent> events;
  bool click = false;
  for (const auto& input : c.inputs) {
    DragTracker::Step step;
    if (input.what == TrackerInput::Press)
      tracker.press(input.x, input.y);
    else if (input.what == TrackerInput::Move)
      step = tracker.move(input.x, input.y);
    else
      step = tracker.release(input.x, input.y);
    // One step can hold several events: the move to 16.01 that passes the threshold has to bring
    // out the withheld Press at (10, 10) as well as the Move itself. Only the first step.count
    // entries count.
    for (int i = 0; i < step.count; ++i) events.push_back(step.events[i]);
    click = click || step.give_click;
  }
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(click, c.click);
  // However the motion was decided, the last release must leave the tracker idle, or the next
  // press would inherit its state.
  EXPECT_FALSE(tracker.pending());
  EXPECT_FALSE(tracker.dragging());
}

constexpr auto P = TrackerInput::Press;
constexpr auto M = TrackerInput::Move;
constexpr auto R = TrackerInput::Release;

// The threshold is a distance of 6, inclusive, measured from the press point. 10 to 16 is still a
// click, 10 to 16.01 is a drag. In the diagonal case both (4, 4) and (-4, -4) lie about 5.7 from
// the press, although they are about 11.3 apart, so measuring from the previous move would wrongly
// start a drag.
INSTANTIATE_TEST_SUITE_P(
    Table, Tracker,
    ::testing::Values(
        TrackerCase{"ClickWithoutMoving", {{P, 100, 100}, {R, 100, 100}}, {}, true},
        TrackerCase{"SixPixelsIsStillAClick", {{P, 10, 10}, {M, 16, 10}, {R, 16, 10}}, {}, true},
        TrackerCase{"DiagonalWithinSixIsStillAClick",
                    {{P, 0, 0}, {M, 4, 4}, {M, -4, -4}, {R, 0, 0}},
                    {},
                    true},
        TrackerCase{"JustPastSixStartsAtThePressPoint",
                    {{P, 10, 10}, {M, 16.01, 10}, {M, 30, 40}, {R, 31, 41}},
                    {{Kind::Press, 10, 10},
                     {Kind::Move, 16.01, 10},
                     {Kind::Move, 30, 40},
                     {Kind::Release, 31, 41}},
                    false},
        TrackerCase{
            "BackInsideTheThresholdStaysADrag",
            {{P, 0, 0}, {M, 0, 7}, {M, 0, 1}, {R, 0, 0}},
            {{Kind::Press, 0, 0}, {Kind::Move, 0, 7}, {Kind::Move, 0, 1}, {Kind::Release, 0, 0}},
            false},
        TrackerCase{"MotionAndReleaseWithoutATakenPress", {{M, 50, 50}, {R, 60, 60}}, {}, false},
        TrackerCase{"ASecondPressStartsAfresh",
                    {{P, 0, 0}, {M, 20, 0}, {R, 20, 0}, {P, 100, 100}, {R, 100, 100}},
                    {{Kind::Press, 0, 0}, {Kind::Move, 20, 0}, {Kind::Release, 20, 0}},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the press check ----

struct AllowCase {
  const char* name;
  bool switched_on;
  // An empty optional means there is no such rectangle, so its rule cannot match.
  std::optional<tw::FloatRect> mark;
  std::optional<tw::FloatRect> card;
  bool tour;
  double x, y;
  bool allowed;
  const char* logged;  // the reason, or none when nothing is logged
};

void PrintTo(const AllowCase& c, std::ostream* os) {
  *os << c.name;
}

class PressCheck : public ::testing::TestWithParam<AllowCase> {};

// The switch, both rectangles and the tour flag are process-wide, so every case sets all of them
// before the check and puts them back afterwards.
TEST_P(PressCheck, FirstRuleThatMatchesDecides) {
  const auto& c = GetParam();
  shell::testing::RecordingApp app;
  // Has to be in place before the switch goes on, because that may start the hook thread. This
  // body only reports its own end, so no real hook is installed.
  tw::set_gesture_hook_body([](shell::App&) { tw::gesture_hook_ended(); });
  tw::set_mark_with_drag(app, c.switched_on);
  tw::set_mark_rect_for_gesture(c.mark);
  tw::set_card_rect_for_gesture(c.card);
  tw::set_tour_open(c.tour);
  // Created after the setup calls, so that what they log does not count as output of the check.
  tw::testing::LogCapture log("gesture");
  EXPECT_EQ(tw::check_gesture_allowed(c.x, c.y), c.allowed);
  const auto lines = log.lines();
  if (c.logged)
    EXPECT_TRUE(
        log.has(fmt::format("info gesture: a Ctrl-drag press was not taken ({})", c.logged)))
        << ::testing::PrintToString(lines);
  else
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  tw::set_mark_rect_for_gesture(std::nullopt);
  tw::set_card_rect_for_gesture(std::nullopt);
  tw::set_tour_open(false);
  tw::set_mark_with_drag(app, false);
  // Waits up to 1 s (500 × 2 ms) for the hook to count as ended before its body is taken away.
  // Otherwise the next case could begin with this one's hook still marked as running.
  for (int i = 0; i < 500 && tw::gesture_hook_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  tw::set_gesture_hook_body(nullptr);
}

constexpr tw::FloatRect kMarkRect{0, 0, 1920, 1080};
// Spans x 1000 to 1400 and y 100 to 400. The far corner (1400, 400) still counts as on the card,
// while x = 999 is just outside.
constexpr tw::FloatRect kCardRect{1000, 100, 400, 300};
const char* const kMarkOpen = "the marking window is open here";

// Cases with several matching rules pin their order: switch, marking window, tour, card. With the
// switch off, (1100, 200) lies in both rectangles with the tour open, yet nothing is logged. In
// TourOpen the same point is on the card, but the tour is the reason given.
INSTANTIATE_TEST_SUITE_P(
    Table, PressCheck,
    ::testing::Values(
        AllowCase{"Allowed", true, std::nullopt, std::nullopt, false, 10, 10, true, nullptr},
        AllowCase{"SwitchedOffSaysNothing", false, kMarkRect, kCardRect, true, 1100, 200, false,
                  nullptr},
        AllowCase{"InTheMarkingWindow", true, kMarkRect, std::nullopt, false, 500, 500, false,
                  kMarkOpen},
        AllowCase{"OnTheMarkingWindowsFarEdge", true, kMarkRect, std::nullopt, false, 1920, 1080,
                  false, kMarkOpen},
        AllowCase{"BesideTheMarkingWindow", true, kMarkRect, std::nullopt, false, 1921, 10, true,
                  nullptr},
        AllowCase{"MarkingWindowBeforeTheTour", true, kMarkRect, std::nullopt, true, 5, 5, false,
                  kMarkOpen},
        AllowCase{"TourOpen", true, std::nullopt, kCardRect, true, 1100, 200, false,
                  "the tour is open"},
        AllowCase{"OnTheCard", true, std::nullopt, kCardRect, false, 1400, 400, false,
                  "on tidewick's card"},
        AllowCase{"BesideTheCard", true, std::nullopt, kCardRect, false, 999, 200, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the stroke into the marking page ----

struct Gate {
  // Guards the three values below, which the test thread and the mark threads share.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Counts every start that reached the gate during the test and never goes down.
  int started = 0;
  // When set, the start fails with this text once the gate opens; when empty, it succeeds.
  std::optional<std::string> failure;
};

// Holds each start of the marking window at a gate, so a test decides which events arrive before
// the page is up and whether the start succeeds.
class Stroke : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_ = std::make_shared<Gate>();
    // The lambda owns a share of the gate, so a mark thread that is still inside it after the
    // fixture is gone does not touch freed memory.
    tw::set_gesture_mark_start([gate = gate_](shell::App&) -> std::expected<void, std::string> {
      std::unique_lock lock(gate->mutex);
      ++gate->started;
      gate->changed.notify_all();
      // Waiting releases the mutex, so several mark threads can be held here at once and the test
      // can still read the count.
      gate->changed.wait(lock, [&] { return gate->open; });
      if (gate->failure) return std::unexpected(*gate->failure);
      return {};
    });
    // Points are converted with this screen: subtract the origin (1920, 0), then divide by the
    // scale. (2120, 100) becomes (200 / 2, 100 / 2) = (100, 50).
    auto& state = app_.manage(std::make_shared<tw::MarkState>());
    std::lock_guard lock(state.mutex);
    // A scale-2 monitor right of a 1920-pixel one.
    state.screen = tw::MarkScreen{true, 1920, 0, 2560, 1440, 2.0};
  }
  void TearDown() override {
    // A test that failed early may have left a mark thread at the gate, where it would wait
    // forever.
    open_gate();
    tw::set_gesture_mark_start(nullptr);
  }

  // The count is cumulative over the test, so after a second press the caller waits for 2.
  void wait_started(int count) {
    std::unique_lock lock(gate_->mutex);
    ASSERT_TRUE(gate_->changed.wait_for(lock, std::chrono::seconds(5),
                                        [&] { return gate_->started >= count; }));
  }
  // The failure is set under the same lock as the flag, so a woken thread sees both. The gate then
  // stays open, and later starts pass straight through.
  void open_gate(std::optional<std::string> failure = std::nullopt) {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
      gate_->failure = std::move(failure);
    }
    gate_->changed.notify_all();
  }
  // Waits until the stroke's mark thread has finished with the page (up, or given up).
  std::vector<shell::testing::RecordedEvent> strokes_after(std::size_t count) {
    // Polls for at most 1 s and then returns whatever has been recorded, so callers still check
    // the size themselves.
    for (int i = 0; i < 500 && app_.events_named("mark-stroke").size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return app_.events_named("mark-stroke");
  }
  // Handles the event on the test's own thread. Once the page is up, its message is therefore
  // recorded by the time this returns and needs no polling.
  void feed(Kind kind, double x, double y) { tw::on_gesture_event(app_, {kind, x, y}); }

  shell::testing::RecordingApp app_;
  std::shared_ptr<Gate> gate_;
};

TEST_F(Stroke, PointsDrawnBeforeThePageIsUpArriveTogetherInPagePixels) {
  feed(Kind::Press, 2120, 100);
  wait_started(1);
  feed(Kind::Move, 2130, 120);
  // The start has not returned yet, so both points must be held back rather than sent to a page
  // that cannot take them.
  EXPECT_TRUE(app_.events_named("mark-stroke").empty());
  open_gate();
  auto sent = strokes_after(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "mark");
  EXPECT_EQ(sent[0].payload,
            (shell::Json{{"points", {{100.0, 50.0}, {105.0, 60.0}}}, {"done", false}}));
  feed(Kind::Move, 2140, 140);
  feed(Kind::Release, 2150, 160);
  sent = app_.events_named("mark-stroke");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].payload, (shell::Json{{"points", {{110.0, 70.0}}}, {"done", false}}));
  // The release brings its own point, (230 / 2, 160 / 2) = (115, 80), along with the done mark.
  EXPECT_EQ(sent[2].payload, (shell::Json{{"points", {{115.0, 80.0}}}, {"done", true}}));
  // Finished: nothing more goes to the page for this stroke.
  feed(Kind::Move, 2200, 200);
  EXPECT_EQ(app_.events_named("mark-stroke").size(), 3u);
  const auto view = tw::gesture_stroke();
  EXPECT_TRUE(view.finished);
  EXPECT_FALSE(view.page_up);
}

TEST_F(Stroke, AReleaseBeforeThePageIsUpSendsEveryPointOnceWithDone) {
  feed(Kind::Press, 1920, 0);
  feed(Kind::Move, 1940, 10);
  feed(Kind::Release, 1960, 20);
  wait_started(1);
  open_gate();
  auto sent = strokes_after(1);
  // Leaves time for a wrongly repeated message to turn up; without the pause the count of one
  // would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sent = app_.events_named("mark-stroke");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload,
            (shell::Json{{"points", {{0.0, 0.0}, {10.0, 5.0}, {20.0, 10.0}}}, {"done", true}}));
}

TEST_F(Stroke, ANewerPressMakesTheOlderMarkThreadDropItsResult) {
  tw::testing::LogCapture log("gesture");
  feed(Kind::Press, 2000, 0);
  wait_started(1);
  // The first thread is still held at the gate, so from here two starts are under way and only the
  // newer stroke may be sent.
  feed(Kind::Press, 2100, 0);
  wait_started(2);
  const auto number = tw::gesture_stroke().stroke_number;
  feed(Kind::Move, 2200, 0);
  open_gate();
  auto sent = strokes_after(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sent = app_.events_named("mark-stroke");
  // Only the second press's thread sends: the points of its own stroke, once.
  ASSERT_EQ(sent.size(), 1u);
  // 2100 gives 90 and 2200 gives 140. The first press at 2000 would show up as 40.
  EXPECT_EQ(sent[0].payload,
            (shell::Json{{"points", {{90.0, 0.0}, {140.0, 0.0}}}, {"done", false}}));
  EXPECT_EQ(tw::gesture_stroke().stroke_number, number);
  // The older thread must also stay silent in the log, so exactly one start is reported as up.
  int up_lines = 0;
  for (const auto& line : log.lines())
    if (line.starts_with("info gesture: marking window up in ")) ++up_lines;
  EXPECT_EQ(up_lines, 1);
}

TEST_F(Stroke, AMarkThatCouldNotStartSendsNothingAndSaysWhy) {
  tw::testing::LogCapture log("gesture");
  feed(Kind::Press, 2000, 0);
  feed(Kind::Release, 2100, 0);
  wait_started(1);
  open_gate("no screen found");
  for (int i = 0; i < 500 && !log.has("warning gesture: no screen found"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(log.has("warning gesture: no screen found"));
  EXPECT_TRUE(app_.events_named("mark-stroke").empty());
  // The stroke keeps its press and release points even though no page ever received them.
  EXPECT_EQ(tw::gesture_stroke().points.size(), 2u);
}

// JSON has no NaN or infinity. A null in the coordinate's place keeps each point a pair, and an
// empty list stays an array instead of becoming null.
TEST(PointsToJson, NonFiniteCoordinatesBecomeNull) {
  const std::vector<tw::StrokeXY> points{{1.5, 2}, {NAN, 3}, {4, INFINITY}};
  EXPECT_EQ(tw::points_to_json(points).dump(), "[[1.5,2.0],[null,3.0],[4.0,null]]");
  EXPECT_EQ(tw::points_to_json({}).dump(), "[]");
}

// ---- synthetic input ----

struct MoveCase {
  VirtualScreen screen;
  double x, y;
  std::int32_t dx, dy;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.x << "," << c.y << " on " << c.screen.left << "+" << c.screen.width;
}

class SyntheticMove : public ::testing::TestWithParam<MoveCase> {};

// A position maps to (x - left) × 65535 / (width - 1), so the last pixel, 1919 of 1920, reaches
// exactly 65535. The marker 7 must come through unchanged in extra_info.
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

// Points off the screen are not pulled back to its edge: -10 gives -10 × 65535 / 1919 = -341.5,
// rounded to -342. Only the 32-bit range limits the result, and NaN becomes 0 without affecting
// the other axis.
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
                      MoveCase{kOne, NAN, 5, 0, 304}),
    tw_test::RowName());

// The button flags share no bit with the 0xC001 of a move, and the position stays 0 even though a
// screen is passed in.
TEST(SyntheticButtons, CarryNoPositionAndNoMoveFlag) {
  const MouseInput down = tw::synthetic_mouse_input(tw::LeftDown{}, tw::kAppInputMarker, kTwo);
  const MouseInput up = tw::synthetic_mouse_input(tw::LeftUp{}, tw::kAppInputMarker, kTwo);
  EXPECT_EQ(down, (MouseInput{0, 0, 0, 0x0002, 0, tw::kAppInputMarker}));
  EXPECT_EQ(up, (MouseInput{0, 0, 0, 0x0004, 0, tw::kAppInputMarker}));
}

using tw_test::threads_named;

// The hook thread body stands in for the marking's hook: it runs until released.
struct Hook {
  std::mutex mutex;
  std::condition_variable released;
  // Stays true once set, so the second hook thread of the test ends by itself.
  bool release = false;
  // Atomic because the test polls it without taking the mutex.
  std::atomic<int> started{0};
};

TEST(CtrlDragSwitch, OneHookThreadWhateverTheSwitchesAndTheSettingFollows) {
  auto hook = std::make_shared<Hook>();
  tw::set_gesture_hook_body([hook](shell::App&) {
    ++hook->started;
    std::unique_lock lock(hook->mutex);
    hook->released.wait(lock, [&] { return hook->release; });
    // The body reports its own end; this is what makes gesture_hook_running() turn false.
    tw::gesture_hook_ended();
  });
  tw::register_gesture_commands();
  shell::testing::RecordingApp app;
  EXPECT_FALSE(tw::mark_with_drag_on());

  // Starts from known settings, so the values loaded below come from the switches made here.
  tw::save_settings(tw::default_settings());
  auto answer = tw_test::call_command(app, "main", "set_mark_with_drag", {{"on", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(tw::mark_with_drag_on());
  // Switching on twice, then off and on again, must all be served by the one thread, which is
  // still waiting in its body.
  tw::set_mark_with_drag(app, true);
  ASSERT_TRUE(tw_test::call_command(app, "main", "set_mark_with_drag", {{"on", false}}));
  EXPECT_FALSE(tw::mark_with_drag_on());
  EXPECT_FALSE(tw::load_settings().mark_with_drag);
  tw::set_mark_with_drag(app, true);
  EXPECT_TRUE(tw::load_settings().mark_with_drag);

  for (int i = 0; i < 200 && hook->started == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hook->started, 1);
  // Linux keeps at most 15 characters of a thread name, which is why the name ends there.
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
  // The switch is already on at this point. Setting it again must still start a thread, because
  // none is running any more.
  tw::set_mark_with_drag(app, true);
  for (int i = 0; i < 200 && hook->started < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hook->started, 2);
}

}  // namespace
