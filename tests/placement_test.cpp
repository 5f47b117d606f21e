// Card placement: the rectangle beside the mark (every monitor edge, two monitors, scale 1 and 2),
// the monitor it goes on, and moving and sizing windows in physical pixels.
#include "src/core/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/mark/gesture.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"

namespace {

using tw::MarkRect;
using tw::ScreenRect;
using tw_test::monitor;

// Checks where a card window is placed, from the pure geometry up to the move and size calls a
// window receives. Tables drive the rectangle calculation, the rounding of a rectangle to whole
// pixels, and the search for the monitor holding a point. The fixture tests in between run the
// whole path: choose a monitor, compute the rectangle, apply it to a recording window and remember
// it for gestures. Monitors and cursor come from fakes that each test sets before calling the
// placement code, and the remembered rectangle is shared state, so the fixture clears it around
// each test.
struct BesideCase {
  const char* name;
  ScreenRect work;
  double scale;
  double width, height;  // the page's size, logical pixels
  std::optional<MarkRect> mark;
  ScreenRect expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. A failing case then prints its name instead of the raw bytes of the parameter.
void PrintTo(const BesideCase& c, std::ostream* os) {
  *os << c.name;
}

class CardBesideMark : public ::testing::TestWithParam<BesideCase> {};

// Right is taken before left when both have room: the mark at 800 to 1000 could have the card at
// 112 or 988, and 988 is expected. Below or above comes in when neither side fits. When nothing
// fits, the side showing more of the card is used and the result is pushed back inside the work
// area.
TEST_P(CardBesideMark, StandsBesideTheMarkInsideTheWorkArea) {
  const auto& c = GetParam();
  const ScreenRect got = tw::card_position_beside_mark(c.work, c.scale, c.width, c.height, c.mark);
  // The sizes can come from a fractional shrink factor, such as 720 / 900, so the comparison
  // allows for the last few bits of a double.
  EXPECT_DOUBLE_EQ(got.x, c.expected.x);
  EXPECT_DOUBLE_EQ(got.y, c.expected.y);
  EXPECT_DOUBLE_EQ(got.width, c.expected.width);
  EXPECT_DOUBLE_EQ(got.height, c.expected.height);
}

// Worked at scale 1: the mark ending at 1000 gives x = 1000 - 12 = 988 and y = 400 - 36 = 364. On
// the left, x = 1500 + 12 - 700 = 812. Below the mark in the corner, the card is centred on the
// mark: 750 - 350 = 400. With the mark at x 400 to 1920 the left has 400 px free and the right
// none, so x = 400 + 12 - 700 = -288, which is held at 0.
constexpr ScreenRect kFullHd{0, 0, 1920, 1080};
// The margins scale with the monitor: at scale 2 the overlap is 24 px and the rise 72 px, so a
// mark ending at 2000 gives x = 1976 and y = 800 - 72 = 728. A card too big for its work area
// shrinks by one factor on both axes: 1400 x 1200 in 1280 x 720 is multiplied by 0.6 and becomes
// 840 x 720.
constexpr ScreenRect k4k{0, 0, 3840, 2160};

// With a 700 x 600 page at scale 1 the visible card stands 14 px from the mark: its window edge is
// 12 px into the mark, and its top 36 px above the mark's top (26 margin + 10).
INSTANTIATE_TEST_SUITE_P(
    Table, CardBesideMark,
    ::testing::Values(
        BesideCase{"shrunk_to_the_work_area_at_scale_1_5",
                   {0, 0, 1280, 720},
                   1.5,
                   700,
                   600,
                   std::nullopt,
                   {220, 0, 840, 720}},
        BesideCase{
            "centred_without_a_mark", kFullHd, 1, 700, 600, std::nullopt, {610, 240, 700, 600}},
        BesideCase{"centred_in_a_work_area_below_a_panel",
                   {0, 32, 1920, 1048},
                   1,
                   700,
                   600,
                   std::nullopt,
                   {610, 256, 700, 600}},
        BesideCase{"right_of_a_mark_in_the_middle",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{800, 400, 200, 100},
                   {988, 364, 700, 600}},
        BesideCase{"right_of_a_mark_at_the_left_edge",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{0, 300, 100, 100},
                   {88, 264, 700, 600}},
        BesideCase{"left_of_a_mark_at_the_right_edge",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{1500, 300, 420, 100},
                   {812, 264, 700, 600}},
        BesideCase{"beside_a_mark_at_the_top_edge_held_down_to_the_top",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{800, 0, 200, 50},
                   {988, 0, 700, 600}},
        BesideCase{"beside_a_mark_at_the_bottom_edge_held_up",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{800, 1000, 200, 80},
                   {988, 480, 700, 600}},
        BesideCase{"below_a_mark_across_the_top",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{0, 0, 1920, 200},
                   {610, 188, 700, 600}},
        BesideCase{"above_a_mark_across_the_bottom",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{0, 880, 1920, 200},
                   {610, 292, 700, 600}},
        BesideCase{"below_a_mark_in_the_top_left_corner_kept_inside",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{0, 0, 1500, 300},
                   {400, 288, 700, 600}},
        BesideCase{"mark_fills_the_work_area_equal_sides_take_the_right",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{0, 0, 1920, 1080},
                   {1220, 0, 700, 600}},
        BesideCase{"mark_fills_most_the_left_shows_more",
                   kFullHd,
                   1,
                   700,
                   600,
                   MarkRect{400, 0, 1520, 1080},
                   {0, 0, 700, 600}},
        BesideCase{"scale_2_right_of_the_mark",
                   k4k,
                   2,
                   700,
                   600,
                   MarkRect{1600, 800, 400, 200},
                   {1976, 728, 1400, 1200}},
        BesideCase{"scale_2_left_of_a_mark_at_the_right_edge",
                   k4k,
                   2,
                   700,
                   600,
                   MarkRect{3000, 800, 600, 200},
                   {1624, 728, 1400, 1200}},
        BesideCase{"scale_2_shrunk_on_a_small_work_area",
                   {0, 0, 1280, 720},
                   2,
                   700,
                   600,
                   std::nullopt,
                   {220, 0, 840, 720}},
        BesideCase{"second_monitor_to_the_right",
                   {1920, 0, 1280, 1024},
                   1,
                   700,
                   600,
                   MarkRect{2000, 500, 100, 100},
                   {2088, 424, 700, 600}},
        BesideCase{"second_monitor_to_the_left_at_its_right_edge",
                   {-1280, 0, 1280, 1024},
                   1,
                   700,
                   600,
                   MarkRect{-200, 400, 150, 100},
                   {-888, 364, 700, 600}},
        BesideCase{
            "never_grown_on_a_big_screen", k4k, 1, 400, 300, std::nullopt, {1720, 930, 400, 300}}),
    tw_test::RowName());

// Gives each test a window labelled "card" and a set of fake monitors, with the calls made on the
// window kept for comparison.
class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remembered rectangle lives outside the fixture, so a value left by an earlier test could
    // satisfy or break the checks on it here.
    tw::set_card_rect_for_gesture(std::nullopt);
    (void)app_.create_window({.label = "card", .url = "card.html", .width = 700, .height = 600});
  }
  void TearDown() override { tw::set_card_rect_for_gesture(std::nullopt); }
  // Looks the window up by the label used in SetUp and dereferences it unchecked, so the two
  // labels must stay the same.
  shell::testing::FakeWindow& card() { return *app_.fake_window("card"); }
  // Returns the position and size calls in the order they were made, leaving out other calls so
  // that the exact comparisons depend on placement alone. A test's own set_position is recorded
  // too.
  std::vector<std::string> moves() {
    std::vector<std::string> found;
    for (auto& call : card().calls())
      if (call.starts_with("move") || call.starts_with("size")) found.push_back(call);
    return found;
  }

  // Declared before the app so that it is built first and destroyed last: the fake monitors are in
  // place for as long as the app and its windows exist.
  tw_test::MonitorsInstalled monitors_;
  shell::testing::RecordingApp app_;
};

// Two monitors side by side, the left one with a 40 px panel at the top.
void two_monitors(tw_test::FakeMonitors& fake) {
  // The second monitor has no work area of its own here, and its whole frame serves as one: cards
  // are centred in the full 1024 px height.
  fake.set({monitor({0, 0, 1920, 1080}, 1, true, tw::platform::PixelRect{0, 40, 1920, 1040}),
            monitor({1920, 0, 1280, 1024})});
}

TEST_F(Placement, TheMarksMonitorWinsOverTheCursors) {
  two_monitors(*monitors_);
  monitors_->set_cursor(tw::platform::PixelPoint{100, 100});
  // The mark's centre (2050, 550) is on the right monitor. The top would be 500 - 36 = 464, but a
  // 600 px card must end by 1024, which gives 424.
  tw::place_card(card(), 700, 600, MarkRect{2000, 500, 100, 100});
  EXPECT_EQ(moves(), (std::vector<std::string>{"move 2088,424", "size 700x600"}));
  EXPECT_EQ(tw::card_rect_for_gesture(), (ScreenRect{2088, 424, 700, 600}));
}

TEST_F(Placement, AMarkOverTheGapBetweenMonitorsUsesTheCursorsMonitor) {
  monitors_->set({monitor({0, 0, 1000, 1000}, 1, true), monitor({1200, 0, 1000, 1000})});
  // The cursor has to be on the right monitor for this test to mean anything, because the left one
  // is the primary and would be the last resort.
  monitors_->set_cursor(tw::platform::PixelPoint{1500, 10});
  // The mark's centre (1100, 500) lies on neither monitor.
  tw::place_card(card(), 700, 600, MarkRect{900, 450, 400, 100});
  // On the right monitor, right of the mark, held up inside its 1000 px height.
  EXPECT_EQ(moves(), (std::vector<std::string>{"move 1288,400", "size 700x600"}));
}

TEST_F(Placement, WithoutAMarkTheCardIsCentredOnTheMonitorUnderTheCursor) {
  two_monitors(*monitors_);
  monitors_->set_cursor(tw::platform::PixelPoint{2500, 900});
  tw::place_card(card(), 700, 600, std::nullopt);
  // Centred on the right monitor: 1920 + (1280 - 700) / 2 = 2210 and (1024 - 600) / 2 = 212.
  EXPECT_EQ(moves(), (std::vector<std::string>{"move 2210,212", "size 700x600"}));
}

TEST_F(Placement, WithoutACursorTheCardStaysOnItsOwnMonitor) {
  two_monitors(*monitors_);
  (void)card().set_position({2000, 100});
  tw::place_card(card(), 700, 600, std::nullopt);
  EXPECT_EQ(moves().back(), "size 700x600");
  // Read from the end because the set_position above is itself recorded as the first move.
  EXPECT_EQ(moves()[moves().size() - 2], "move 2210,212");
}

TEST_F(Placement, LastComesThePrimaryMonitorWithItsWorkArea) {
  two_monitors(*monitors_);
  (void)card().set_position({-5000, -5000});
  tw::place_card(card(), 700, 600, std::nullopt);
  // Centred in the work area below the panel.
  EXPECT_EQ(moves().back(), "size 700x600");
  // The card's own position is on no monitor, so the primary is used: y = 40 + (1040 - 600) / 2 =
  // 260, where the full frame would have given 240.
  EXPECT_EQ(moves()[moves().size() - 2], "move 610,260");
}

TEST_F(Placement, NoMonitorAtAllOnlySizesTheCardInLogicalPixels) {
  // Without a monitor list neither the mark nor the cursor can be tied to a work area, so no move
  // is expected and no rectangle is remembered. The size is still applied, rounded to whole
  // pixels.
  monitors_->fail_list("no display");
  monitors_->set_cursor(tw::platform::PixelPoint{10, 10});
  tw::place_card(card(), 520.4, 380.6, MarkRect{0, 0, 10, 10});
  EXPECT_EQ(moves(), (std::vector<std::string>{"size 520x381"}));
  EXPECT_FALSE(tw::card_rect_for_gesture());
}

TEST_F(Placement, AtScaleTwoTheShellGetsWindowCoordinates) {
  monitors_->set({monitor({0, 0, 3840, 2160}, 2, true)});
  // Set apart from the monitor's own scale: this one governs the conversion between physical
  // pixels and the coordinates the window takes.
  monitors_->set_window_scale(2);
  tw::place_card(card(), 700, 600, MarkRect{1600, 800, 400, 200});
  // Physical (1976, 728, 1400 x 1200) is (988, 364, 700 x 600) in GDK's scaled coordinates.
  EXPECT_EQ(moves(), (std::vector<std::string>{"move 988,364", "size 700x600"}));
  // The remembered rectangle stays in physical pixels, the unit of the mark, even though the
  // window was given halved numbers.
  EXPECT_EQ(tw::card_rect_for_gesture(), (ScreenRect{1976, 728, 1400, 1200}));
}

struct RectCase {
  const char* name;
  ScreenRect rect;
  // The complete list of expected calls in order, so an extra call fails the case as well.
  std::vector<std::string> calls;
};

void PrintTo(const RectCase& c, std::ostream* os) {
  *os << c.name;
}

class SetWindowRect : public ::testing::TestWithParam<RectCase> {};

TEST_P(SetWindowRect, RoundsClampsAndKeepsAtLeastOnePixel) {
  tw_test::MonitorsInstalled monitors;
  shell::testing::RecordingApp app;
  (void)app.create_window({.label = "w", .url = "w.html"});
  ASSERT_TRUE(tw::set_window_rect(*app.get_window("w"), GetParam().rect));
  // Two calls per case also show that a window which stays where it was put is not moved a second
  // time.
  EXPECT_EQ(app.fake_window("w")->calls(), GetParam().calls);
}

// NaN compares false with every number, so a plain range clamp may let it through. Both tables
// below use it to pin down the fallback.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounding comes before the minimum: 0.5 rounds up to 1 by itself, while 0.3 rounds to 0 and is
// then raised to 1. Positions have no such minimum, so NaN becomes 0 there but 1 as a size.
INSTANTIATE_TEST_SUITE_P(
    Table, SetWindowRect,
    ::testing::Values(RectCase{"whole_pixels", {10, 20, 300, 200}, {"move 10,20", "size 300x200"}},
                      RectCase{"halves_round_away_from_zero",
                               {10.5, -10.5, 99.5, 0.5},
                               {"move 11,-11", "size 100x1"}},
                      RectCase{"a_width_of_0_3_is_1", {0, 0, 0.3, 50}, {"move 0,0", "size 1x50"}},
                      RectCase{"nan_moves_to_0_0_and_sizes_1",
                               {kNaN, kNaN, kNaN, kNaN},
                               {"move 0,0", "size 1x1"}},
                      RectCase{"far_coordinates_clamp_to_32_bits",
                               {1e12, -1e12, 10, 10},
                               {"move 2147483647,-2147483648", "size 10x10"}}),
    tw_test::RowName());

// A window manager that shifts a window when it is resized.
class DriftingWindow : public shell::testing::FakeWindow {
 public:
  DriftingWindow() : FakeWindow({.label = "drift", .url = "drift.html"}) {}
  // The shift goes through the base class's set_position, so it is recorded like any other move
  // and shows up in the expected list as "move 105,207".
  shell::Result set_size(shell::Size s) override {
    auto sized = FakeWindow::set_size(s);
    auto at = position();
    (void)FakeWindow::set_position({at->x + 5, at->y + 7});
    return sized;
  }
};

TEST(SetWindowRectMoved, AWindowMovedByItsResizeIsMovedBack) {
  tw_test::MonitorsInstalled monitors;
  DriftingWindow window;
  ASSERT_TRUE(tw::set_window_rect(window, {100, 200, 50, 60}));
  // The first two calls apply the rectangle, the third is the window's own drift from the resize,
  // and the fourth puts it back. The correction has to follow the size call, since that is what
  // displaces the window.
  EXPECT_EQ(window.calls(), (std::vector<std::string>{"move 100,200", "size 50x60", "move 105,207",
                                                      "move 100,200"}));
}

struct PointCase {
  const char* name;
  double x, y;
  // Enough to identify the monitor, as the three frames in the test start at different x values;
  // empty means the point is on none.
  std::optional<int> monitor_x;  // the frame's x of the monitor found
};

void PrintTo(const PointCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorContainingPoint : public ::testing::TestWithParam<PointCase> {};

// A frame covers its left and top edges but not its right and bottom ones, so x = 1920 belongs to
// the monitor starting there and neighbours never both claim a point.
TEST_P(MonitorContainingPoint, RightAndBottomEdgesBelongToTheNextMonitor) {
  tw_test::MonitorsInstalled monitors;
  monitors->set({monitor({-1280, 0, 1280, 1024}), monitor({0, 0, 1920, 1080}, 1, true),
                 monitor({1920, 0, 1280, 1024})});
  auto found = tw::monitor_containing_point(GetParam().x, GetParam().y);
  // Compares presence first and stops on a mismatch, so the expected x is read only when both
  // sides hold a value.
  ASSERT_EQ(found.has_value(), GetParam().monitor_x.has_value());
  if (found) {
    EXPECT_EQ(found->frame.x, *GetParam().monitor_x);
  }
}

// Fractions are cut, not rounded: 1919.9 becomes 1919 and stays on the middle monitor, where
// rounding would give 1920 and the next one. Likewise -0.9 becomes 0, not -1. The point (2000,
// 1030) is within the width of the right monitor but below its 1024 px height, so it is on none.
INSTANTIATE_TEST_SUITE_P(
    Table, MonitorContainingPoint,
    ::testing::Values(PointCase{"origin", 0, 0, 0}, PointCase{"last_pixel", 1919, 1079, 0},
                      PointCase{"right_edge_is_the_next", 1920, 10, 1920},
                      PointCase{"fraction_is_cut", 1919.9, 10, 0},
                      PointCase{"negative_fraction_cut_towards_zero", -0.9, 10, 0},
                      PointCase{"left_monitor", -1, 10, -1280},
                      PointCase{"below_every_monitor", 10, 1080, std::nullopt},
                      PointCase{"below_the_shorter_monitor", 2000, 1030, std::nullopt},
                      PointCase{"nan_is_0", kNaN, kNaN, 0},
                      PointCase{"far_away", 1e15, 0, std::nullopt}),
    tw_test::RowName());

TEST(MonitorUnderCursor, NoneWithoutACursorOrOffEveryMonitor) {
  tw_test::MonitorsInstalled monitors;
  monitors->set({monitor({0, 0, 1920, 1080}, 1, true)});
  // No cursor has been set on the fake yet, which stands for a position that can't be read.
  EXPECT_FALSE(tw::monitor_under_cursor());
  monitors->set_cursor(tw::platform::PixelPoint{5000, 5000});
  EXPECT_FALSE(tw::monitor_under_cursor());
  monitors->set_cursor(tw::platform::PixelPoint{10, 10});
  ASSERT_TRUE(tw::monitor_under_cursor());
}

}  // namespace
