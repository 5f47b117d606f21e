// The red pointer: spots mapped from the marked picture onto the screen, the window placed over
// the spot's monitor only when it must be, the delayed hide, and the spot read from a card message.
#include "src/card/pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/testing/recording_app.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;

// The marked picture: 200 x 100 pixels cut from (100, 50, 400, 200) on the screen.
constexpr tw::ScreenRect kPicture{100, 50, 400, 200};
constexpr std::uint32_t kWidth = 200, kHeight = 100;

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
  std::vector<Json> payloads() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("pointer")) {
      EXPECT_EQ(e.target, "pointer");
      found.push_back(e.payload);
    }
    return found;
  }
  std::shared_ptr<shell::testing::FakeWindow> window() { return app_.fake_window("pointer"); }

  shell::testing::RecordingApp app_;
  tw_test::MonitorsInstalled monitors_;
};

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
    show(10, 10);
    tw::show_pointer_at(app_, kPicture, w, h, tw::PointerSpot{0, 0, ""});
    EXPECT_FALSE(tw::pointer_target(app_)) << w << "x" << h;
  }
  show(10, 10);
  tw::show_pointer_at(app_, kPicture, kWidth, kHeight, std::nullopt);
  EXPECT_FALSE(tw::pointer_target(app_));
}

TEST_F(PointerTest, TheFirstSpotPlacesTheWindowOverItsMonitorThenSendsTheSpot) {
  show(100, 50, "  fan ");
  EXPECT_EQ(payloads(),
            (std::vector<Json>{nullptr, {{"x", 300.0}, {"y", 150.0}, {"label", "  fan "}}}));
  EXPECT_EQ(window()->calls(),
            (std::vector<std::string>{"click-through", "move 0,0", "size 1920x1080", "show",
                                      "click-through"}));
  EXPECT_TRUE(window()->is_visible());
}

TEST_F(PointerTest, ASecondSpotOnTheSameMonitorOnlyMovesTheArrow) {
  show(100, 50);
  app_.clear_events();
  const auto placed = window()->calls().size();
  show(150, 75, "next");
  EXPECT_EQ(payloads(), (std::vector<Json>{{{"x", 400.0}, {"y", 200.0}, {"label", "next"}}}));
  EXPECT_EQ(window()->calls().size(), placed) << "the window was placed again";
}

TEST_F(PointerTest, ASpotOnAnotherMonitorPopsTheArrowInThereInLogicalPixels) {
  show(100, 50);
  app_.clear_events();
  // The second monitor (scale 2) begins at x 2000: a picture over it.
  tw::show_pointer_at(app_, {2100, 100, 400, 200}, kWidth, kHeight, tw::PointerSpot{100, 50, "b"});
  EXPECT_EQ(payloads(), (std::vector<Json>{nullptr, {{"x", 150.0}, {"y", 100.0}, {"label", "b"}}}));
  EXPECT_EQ(tw::pointer_target(app_), (tw::PointerSpot{2300, 200, "b"}));
  const auto calls = window()->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "size 2560x1440"), calls.end());
}

TEST_F(PointerTest, ASpotInTheGapBetweenMonitorsIsShownOverThePrimaryOne) {
  tw::show_pointer_at(app_, {1900, 0, 200, 100}, kWidth, kHeight, tw::PointerSpot{50, 50, ""});
  EXPECT_EQ(tw::pointer_target(app_), (tw::PointerSpot{1950, 50, ""}));
  EXPECT_EQ(payloads().back(), (Json{{"x", 1950.0}, {"y", 50.0}, {"label", ""}}));
}

TEST_F(PointerTest, WithNoScreenNothingIsShownAndTheNextSpotPlacesAgain) {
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
  EXPECT_TRUE(window()->is_visible()) << "the window went before the arrow faded";

  show(150, 75);  // within the delay
  tw::finish_pointer_hide(app_);
  EXPECT_TRUE(window()->is_visible());

  tw::hide_pointer(app_);
  tw::finish_pointer_hide(app_);
  EXPECT_FALSE(window()->is_visible());
}

TEST_F(PointerTest, HideWhenNothingIsShownSendsNothing) {
  tw::hide_pointer(app_);
  EXPECT_TRUE(payloads().empty());
  EXPECT_FALSE(window());
}

TEST_F(PointerTest, ThePageSaysItIsReady) {
  tw::register_pointer_commands();
  EXPECT_FALSE(tw::is_pointer_page_ready(app_));
  ASSERT_TRUE(tw_test::call_command(app_, "pointer", "pointer_page_ready", Json::object()));
  EXPECT_TRUE(tw::is_pointer_page_ready(app_));
}

struct Parsed {
  std::string name;
  Json msg;
  std::optional<tw::PointerSpot> spot;
};

class PointParsing : public ::testing::TestWithParam<Parsed> {};

TEST_P(PointParsing, ReadsTheSpotOfACardMessage) {
  EXPECT_EQ(tw::parse_point_spot(GetParam().msg), GetParam().spot);
}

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
