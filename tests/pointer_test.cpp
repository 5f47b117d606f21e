// The red pointer: spots mapped from the marked picture onto the screen, the small window placed
// with the arrow's tip on the spot, popped in only when it must be and otherwise glided there, the
// glide's path and pace, the delayed hide, and the spot read from a card message.
#include "src/card/pointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/util/clock.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;

// The marked picture: 200 x 100 pixels cut from (100, 50, 400, 200) on the screen.
constexpr tw::ScreenRect kPicture{100, 50, 400, 200};
// The picture is shown at twice its pixel size, so a spot maps to the screen as corner plus twice
// the offset: (100, 50) becomes (100 + 200, 50 + 100) = (300, 150). Most expected positions below
// rest on this.
constexpr std::uint32_t kWidth = 200, kHeight = 100;

// The monitors leave a gap from x 1920 to 2000, and the second has scale 2, so tests can reach a
// spot on no monitor and a spot where logical and physical pixels differ.
class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<tw::PointerState>());
    monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true),
                    tw_test::monitor({2000, 0, 2560, 1440}, 2)});
  }
  void show(double x, double y, std::string label = "") {
    tw::show_pointer_at(app_, kPicture, kWidth, kHeight, tw::PointerSpot{x, y, std::move(label)});
  }
  // Collects what was sent to the pointer's page, in order. A null payload tells the page to clear
  // the arrow; an object places it. The target is checked on the way, so each test that reads
  // payloads also checks the addressee.
  std::vector<Json> payloads() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("pointer")) {
      EXPECT_EQ(e.target, "pointer");
      found.push_back(e.payload);
    }
    return found;
  }
  // Gives null until the first spot has created the window, which the test for hiding nothing
  // relies on.
  std::shared_ptr<shell::testing::FakeWindow> window() { return app_.fake_window("pointer"); }

  shell::testing::RecordingApp app_;
  tw_test::MonitorsInstalled monitors_;
};

// x and y are in pixels of the marked picture, while the expected spot is in screen coordinates.
struct Mapped {
  std::string name;
  double x, y;
  std::optional<tw::PointerSpot> screen;  // none: the pointer is hidden
};

class PointerMapping : public PointerTest, public ::testing::WithParamInterface<Mapped> {};

TEST_P(PointerMapping, SpotsOfThePictureLandOnTheScreenOrHideThePointer) {
  const auto& row = GetParam();
  show(row.x, row.y, "spot");
  EXPECT_EQ(tw::pointer_target(app_), row.screen);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A spot up to 4 pixels outside, the limit included, is pulled to the nearest edge: 204 becomes
// 200 and lands at 100 + 400 = 500. Beyond that, at -4.01 or 104.5, the pointer is hidden instead
// of pointing at a wrong place, and so it is for values that are not finite.
INSTANTIATE_TEST_SUITE_P(
    Spots, PointerMapping,
    ::testing::Values(Mapped{"middle", 100, 50, tw::PointerSpot{300, 150, "spot"}},
                      Mapped{"four outside the top left is the corner", -4, -4,
                             tw::PointerSpot{100, 50, "spot"}},
                      Mapped{"four outside the bottom right is the corner", 204, 104,
                             tw::PointerSpot{500, 250, "spot"}},
                      Mapped{"just past four outside hides", -4.01, 0, std::nullopt},
                      Mapped{"below the picture hides", 10, 104.5, std::nullopt},
                      Mapped{"not a number hides", kNaN, 10, std::nullopt},
                      Mapped{"infinite hides", 10, kInf, std::nullopt}),
    tw_test::RowName{});

TEST_F(PointerTest, AnEmptyPictureOrNoSpotHidesWhateverTheSpot) {
  for (auto [w, h] : {std::pair{0u, 100u}, std::pair{200u, 0u}}) {
    // A valid spot comes first so that a target exists; otherwise the missing target below would
    // prove nothing about hiding.
    show(10, 10);
    tw::show_pointer_at(app_, kPicture, w, h, tw::PointerSpot{0, 0, ""});
    EXPECT_FALSE(tw::pointer_target(app_)) << w << "x" << h;
  }
  show(10, 10);
  tw::show_pointer_at(app_, kPicture, kWidth, kHeight, std::nullopt);
  EXPECT_FALSE(tw::pointer_target(app_));
}

TEST_F(PointerTest, TheFirstSpotPlacesTheWindowWithTheTipOnTheSpotThenSendsTheSpot) {
  show(100, 50, "  fan ");
  // The tip stands 28 px into the window: the window's corner is (300 - 28, 150 - 28).
  EXPECT_EQ(payloads(),
            (std::vector<Json>{
                nullptr,
                {{"x", 28}, {"y", 28}, {"label", "  fan "}, {"left", false}, {"above", false}}}));
  // The window is moved and sized before it is shown, so it does not appear in a wrong place
  // first. Click-through is applied both before and after showing.
  EXPECT_EQ(window()->calls(), (std::vector<std::string>{"click-through", "move 272,122",
                                                         "size 480x120", "show", "click-through"}));
  EXPECT_TRUE(window()->is_visible());
}

TEST_F(PointerTest, ASecondSpotOnTheSameMonitorGlidesTheWindowThereAndTellsThePageHowLong) {
  // The glide runs while this thread goes on, so the fake time is read from another thread and has
  // to be atomic. Time stands still until the test moves it.
  std::atomic<std::int64_t> now_ms{0};
  tw::ScopedClock clock({.monotonic = [&now_ms] {
    return tw::MonotonicTime(std::chrono::milliseconds(now_ms.load()));
  }});
  show(100, 50);
  app_.clear_events();
  // Calls made while placing the window are skipped, so moves() sees the glide alone.
  const auto placed = window()->calls().size();
  show(150, 75, "next");
  // 112 px apart: the shortest glide, 0.42 s.
  ASSERT_EQ(payloads().size(), 1u);
  EXPECT_EQ(payloads()[0].value("label", ""), "next");
  EXPECT_EQ(payloads()[0].value("x", 0), 28);
  EXPECT_DOUBLE_EQ(payloads()[0].value("glide", 0.0), 0.42);
  // Also checks that a glide does nothing but move the window: a second show or resize would fail
  // here.
  auto moves = [&] {
    std::vector<std::string> found;
    const auto calls = window()->calls();
    for (auto i = placed; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].rfind("move ", 0), 0u) << "not a move: " << calls[i];
      found.push_back(calls[i]);
    }
    return found;
  };
  EXPECT_EQ(moves(), std::vector<std::string>{"move 272,122"}) << "the glide starts at the spot";
  // The label changes at once and the ring pulses on arrival: repainted from clear until then.
  EXPECT_EQ(window()->afresh_spans().back(), std::chrono::milliseconds(420 + 900));
  // Jumps to the end of the 0.42 s glide. The new spot is (100 + 300, 50 + 150) = (400, 200), and
  // with the tip 28 px inside, the window has to end at (372, 172).
  now_ms = 420;
  // The waiting uses the real clock because the faked one no longer advances. The limit of five
  // seconds turns a glide that never arrives into a failure instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (moves().back() != "move 372,172" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(moves().back(), "move 372,172") << "the glide did not end on the new spot";
  const auto ended = moves().size();
  // Real time passes here so that a glide thread still at work would have the chance to make
  // another move and be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(moves().size(), ended) << "the window kept moving after the glide";
}

// The card at (400, 300), 300 x 200: tips all round its edge, and just inside it.
struct LabelSpot {
  std::string name;
  tw::GlidePoint tip;
};

class PointerLabelOffTheCard : public ::testing::TestWithParam<LabelSpot> {};

// The side is chosen first and the label's rectangle follows from it, as the two functions are
// meant to be used together. Rectangles that merely touch count as apart, hence the comparisons
// with equality. Three texts of different length are tried because the label's width decides
// whether it fits beside the card.
TEST_P(PointerLabelOffTheCard, TheLabelNeverCoversTheCard) {
  const tw::FloatRect card{400, 300, 300, 200};
  for (const char* text : {"deltoid", "lift = weight", "a much longer label than most"}) {
    const double width = tw::pointer_label_width(text);
    const auto side = tw::pointer_label_side(GetParam().tip, width, card);
    const tw::FloatRect label = tw::pointer_label_rect(GetParam().tip, width, side);
    const bool apart = label.x + label.width <= card.x || label.x >= card.x + card.width ||
                       label.y + label.height <= card.y || label.y >= card.y + card.height;
    EXPECT_TRUE(apart) << text << ": label at " << label.x << "," << label.y << " " << label.width
                       << "x" << label.height << (side.left ? " left" : " right")
                       << (side.above ? " above" : " below");
  }
}

// The tips inside the card stand 5 px from an edge, such as x 405 against the card's 400. There
// the tip itself is over the card, but the label still has to find a side that is clear of it.
INSTANTIATE_TEST_SUITE_P(Spots, PointerLabelOffTheCard,
                         ::testing::Values(LabelSpot{"LeftOfTheCard", {380, 400}},
                                           LabelSpot{"RightOfTheCard", {720, 400}},
                                           LabelSpot{"AboveTheCard", {550, 285}},
                                           LabelSpot{"BelowTheCard", {550, 510}},
                                           LabelSpot{"AboveItsLeftCorner", {390, 290}},
                                           LabelSpot{"BelowItsRightCorner", {705, 505}},
                                           LabelSpot{"InsideItsLeftEdge", {405, 400}},
                                           LabelSpot{"InsideItsRightEdge", {695, 400}},
                                           LabelSpot{"InsideItsTopEdge", {550, 305}},
                                           LabelSpot{"InsideItsBottomEdge", {550, 495}},
                                           LabelSpot{"FarFromIt", {100, 100}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PointerTest, ALabelThatWouldCoverTheCardStandsLeftOfTheTipAndTheWindowKeepsTheTipInPlace) {
  // The card is found as a window labelled "card". At x 294 with its margin of 26 the visible card
  // begins at 320, and from top to bottom it spans y 106 to 454, so a label to the right of the
  // tip at (300, 150) would run into it.
  shell::WindowConfig config;
  config.label = "card";
  auto card = app_.create_window(config);
  ASSERT_TRUE(card);
  // The card (inside its 26 px margin) starts just right of the spot at (300, 150).
  (void)(*card)->set_position({294, 80});
  (void)(*card)->set_size({500, 400});
  (void)(*card)->show();
  show(100, 50, "lift = weight");
  ASSERT_EQ(payloads().size(), 2u);
  // With the label on the left the tip stands near the window's right end, at 480 - 28 = 452. The
  // window then has to begin at 300 - 452 = -152 for the tip to stay on the spot, even though that
  // is off the screen.
  EXPECT_EQ(
      payloads()[1],
      (Json{{"x", 452}, {"y", 28}, {"label", "lift = weight"}, {"left", true}, {"above", false}}));
  EXPECT_EQ(window()->calls()[1], "move -152,122");
  (void)(*card)->hide();
  app_.clear_events();
  // Hiding first makes the next spot a fresh placement. With the card hidden too, the label
  // returns to its usual right side.
  tw::hide_pointer(app_);
  show(100, 50, "lift = weight");
  EXPECT_EQ(payloads().back().value("left", true), false) << "no card shown, nothing to avoid";
}

TEST_F(PointerTest, ANewSpotOrAHideStopsARunningGlide) {
  std::atomic<std::int64_t> now_ms{0};
  tw::ScopedClock clock({.monotonic = [&now_ms] {
    return tw::MonotonicTime(std::chrono::milliseconds(now_ms.load()));
  }});
  show(100, 50);
  show(150, 75);
  // The hide comes while the clock still stands at 0, so the glide is certainly unfinished.
  tw::hide_pointer(app_);
  const auto stopped = window()->calls().size();
  // At this time the glide would make its last move to the new spot. If the hide had not stopped
  // it, the number of window calls would grow during the sleep.
  now_ms = 420;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(window()->calls().size(), stopped) << "the glide went on after the hide";
}

struct GlideCase {
  std::string name;
  double dx;
  double seconds;
  double rise;  // how far the middle of the glide stands above the line between the spots
};

class PointerGlide : public ::testing::TestWithParam<GlideCase> {};

// Both spots have the same height, so the rise is simply the start's y less the current y; screen
// y grows downwards, which makes an upward arc positive. The ends must be met exactly, or the
// window would jump when a glide starts or stops.
TEST_P(PointerGlide, TheDistanceSetsTheGlidesTimeAndHowHighItArcs) {
  const auto& row = GetParam();
  const tw::GlidePoint from{10, 500}, to{10 + row.dx, 500};
  EXPECT_NEAR(tw::pointer_glide_seconds(from, to), row.seconds, 1e-9);
  const auto start = tw::pointer_glide_at(from, to, 0), end = tw::pointer_glide_at(from, to, 1);
  EXPECT_NEAR(start.x, from.x, 1e-9);
  EXPECT_NEAR(start.y, from.y, 1e-9);
  EXPECT_NEAR(end.x, to.x, 1e-9);
  EXPECT_NEAR(end.y, to.y, 1e-9);
  // The peak is searched in 2001 samples because easing moves it away from the middle of the time.
  // A sample can miss the true peak slightly, hence the wider tolerance.
  double highest = 0;
  for (int i = 0; i <= 2000; ++i)
    highest = std::max(highest, from.y - tw::pointer_glide_at(from, to, i / 2000.0).y);
  EXPECT_NEAR(highest, row.rise, 0.05);
}

// Between the bounds the time is the distance over 900: 630 gives 0.7 s. 100 and 300 would give
// less than 0.42 s and are raised to it; 1800 would take 2 s and is cut to 1. The expected peak is
// 0.09 of the distance, 9 for 100 and 27 for 300, and stops at 40, which 630 and 1800 both reach.
INSTANTIATE_TEST_SUITE_P(
    Distances, PointerGlide,
    ::testing::Values(GlideCase{"far spots glide at most 1 s", 1800, 1, 40},
                      GlideCase{"near spots glide at least 0.42 s", 100, 0.42, 9},
                      GlideCase{"in between the distance sets it", 630, 0.7, 40},
                      GlideCase{"a short glide rises 0.18 of its length", 300, 0.42, 27}),
    tw_test::RowName{});

TEST(PointerGlidePace, TheGlideEasesInAndOutAlongTheWay) {
  // Along a straight line the tip's progress is the easing curve's.
  const tw::GlidePoint from{0, 0}, to{1200, 0};
  // The pace is uneven: a quarter of the time covers about 19 percent of the 1200 px, half of it
  // about 74 percent and three quarters about 96 percent, so the glide slows down well before it
  // arrives.
  for (auto [fraction, x] : {std::pair{0.25, 232.635}, {0.5, 889.068}, {0.75, 1146.023}})
    EXPECT_NEAR(tw::pointer_glide_at(from, to, fraction).x, x, 0.01) << fraction;
}

TEST_F(PointerTest, ASpotOnAnotherMonitorPopsTheArrowInThereInLogicalPixels) {
  show(100, 50);
  app_.clear_events();
  // The second monitor (scale 2) begins at x 2000: a picture over it.
  tw::show_pointer_at(app_, {2100, 100, 400, 200}, kWidth, kHeight, tw::PointerSpot{100, 50, "b"});
  // The leading null marks a fresh placement, and no "glide" value is sent, so the arrow does not
  // travel across monitors. The offsets stay at 28 because the page works in logical pixels.
  EXPECT_EQ(
      payloads(),
      (std::vector<Json>{
          nullptr, {{"x", 28}, {"y", 28}, {"label", "b"}, {"left", false}, {"above", false}}}));
  EXPECT_EQ(tw::pointer_target(app_), (tw::PointerSpot{2300, 200, "b"}));
  // The window, twice the size in physical pixels, puts the tip at (2300, 200).
  const auto calls = window()->calls();
  // The spot is (2100 + 200, 100 + 100). At scale 2 the tip stands 28 x 2 = 56 physical pixels
  // into the window, so the corner is (2300 - 56, 200 - 56) = (2244, 144).
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 2244,144"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "size 960x240"), calls.end());
}

TEST_F(PointerTest, ASpotInTheGapBetweenMonitorsIsShownOverThePrimaryOne) {
  // This picture is 200 wide on the screen, one unit per pixel, so the spot is x 1950, between the
  // monitors. The window is placed with the primary's scale of 1: 1950 - 28 = 1922.
  tw::show_pointer_at(app_, {1900, 0, 200, 100}, kWidth, kHeight, tw::PointerSpot{50, 50, ""});
  EXPECT_EQ(tw::pointer_target(app_), (tw::PointerSpot{1950, 50, ""}));
  const auto calls = window()->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "move 1922,22"), calls.end());
}

TEST_F(PointerTest, WithNoScreenNothingIsShownAndTheNextSpotPlacesAgain) {
  // With the monitor list failing, no target is kept and nothing is sent. Keeping a target would
  // make the next spot look like a continuation, whereas it has to place the window from the
  // start.
  monitors_->fail_list("no display");
  show(100, 50);
  EXPECT_FALSE(tw::pointer_target(app_));
  EXPECT_TRUE(payloads().empty());
  monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
  monitors_->fail_list("");
  show(100, 50);
  EXPECT_EQ(payloads().front(), nullptr);
  EXPECT_TRUE(window()->is_visible());
}

TEST_F(PointerTest, AHiddenWindowIsPlacedAgainEvenOnTheSameMonitor) {
  // The window is hidden directly, without hide_pointer, so the pointer's own state still holds a
  // spot on this monitor. The window's real visibility has to be checked as well, or the next spot
  // would glide an invisible window.
  show(100, 50);
  (void)window()->hide();
  app_.clear_events();
  show(150, 75);
  EXPECT_EQ(payloads().front(), nullptr);
  EXPECT_TRUE(window()->is_visible());
}

TEST_F(PointerTest, HideFadesAtOnceAndTheWindowGoesLaterUnlessASpotCame) {
  show(100, 50);
  app_.clear_events();
  tw::hide_pointer(app_);
  EXPECT_EQ(payloads(), std::vector<Json>{nullptr});
  EXPECT_EQ(window()->afresh_spans().back(), tw::kPointerHideDelay) << "the fade leaves the arrow";
  EXPECT_TRUE(window()->is_visible()) << "the window went before the arrow faded";

  show(150, 75);  // within the delay
  // Stands in for the delayed hide falling due. A spot shown in the meantime has to cancel it, or
  // the new arrow would vanish; below, with no spot in between, the same call does hide the
  // window.
  tw::finish_pointer_hide(app_);
  EXPECT_TRUE(window()->is_visible());

  tw::hide_pointer(app_);
  tw::finish_pointer_hide(app_);
  EXPECT_FALSE(window()->is_visible());
}

TEST_F(PointerTest, HideWhenNothingIsShownSendsNothing) {
  tw::hide_pointer(app_);
  EXPECT_TRUE(payloads().empty());
  // Hiding must not create the window just to hide it.
  EXPECT_FALSE(window());
}

TEST_F(PointerTest, ThePageSaysItIsReady) {
  tw::register_pointer_commands();
  EXPECT_FALSE(tw::is_pointer_page_ready(app_));
  ASSERT_TRUE(tw_test::call_command(app_, "pointer", "pointer_page_ready", Json::object()));
  EXPECT_TRUE(tw::is_pointer_page_ready(app_));
}

// msg is the whole card message; no spot means that the message does not name a usable one.
struct Parsed {
  std::string name;
  Json msg;
  std::optional<tw::PointerSpot> spot;
};

class PointParsing : public ::testing::TestWithParam<Parsed> {};

TEST_P(PointParsing, ReadsTheSpotOfACardMessage) {
  EXPECT_EQ(tw::parse_point_spot(GetParam().msg), GetParam().spot);
}

// Both coordinates must be JSON numbers; the text "3" is not converted. The label is optional, and
// one that is not text becomes empty without losing the spot. A negative x is accepted here, since
// the range is judged later when the spot is mapped. A list is not taken as a point.
INSTANTIATE_TEST_SUITE_P(
    Messages, PointParsing,
    ::testing::Values(
        Parsed{"whole",
               {{"point", {{"x", 3}, {"y", 4.5}, {"label", "a"}}}},
               tw::PointerSpot{3, 4.5, "a"}},
        Parsed{"label not text is empty",
               {{"point", {{"x", 3}, {"y", 4}, {"label", 7}}}},
               tw::PointerSpot{3, 4, ""}},
        Parsed{"no label is empty", {{"point", {{"x", -3}, {"y", 4}}}}, tw::PointerSpot{-3, 4, ""}},
        Parsed{"x as text", {{"point", {{"x", "3"}, {"y", 4}}}}, std::nullopt},
        Parsed{"no y", {{"point", {{"x", 3}}}}, std::nullopt},
        Parsed{"null point", {{"point", nullptr}}, std::nullopt},
        Parsed{"point as list", {{"point", {3, 4}}}, std::nullopt},
        Parsed{"no point", {{"type", "point"}}, std::nullopt}),
    tw_test::RowName{});

}  // namespace
