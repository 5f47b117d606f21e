// The red pointer in the whole app on the test desktop, at window scale 1 and 2: the arrow's tip
// is on the screen pixel its spot maps to (read back from the screen), clicks on the arrow reach
// the window below it, a glide to another spot leaves nothing at the first, and a hide fades the
// arrow and then takes the window away.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "src/app/lib.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/card/sample.h"
#include "src/core/capture.h"
#include "src/platform/platform.h"
#include "src/util/files.h"
#include "tests/support/app_home.h"
#include "tests/support/click_recorder.h"
#include "tests/support/desktop_input.h"

namespace {

using namespace std::chrono_literals;

// The arrow's red (#e34037) as the screen shows it, give or take the blending at its edges.
bool is_arrow_red(const tw::platform::RgbaPicture& picture, int x, int y) {
  if (x < 0 || y < 0 || x >= int(picture.width) || y >= int(picture.height)) return false;
  const std::uint8_t* p = &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
  return std::abs(p[0] - 0xe3) < 24 && std::abs(p[1] - 0x40) < 24 && std::abs(p[2] - 0x37) < 24;
}

std::optional<tw::platform::RgbaPicture> screen_picture() {
  auto screen = tw::platform::virtual_screen();
  if (!screen) return std::nullopt;
  auto picture = tw::platform::screen()->capture({0, 0, screen->width, screen->height});
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

// The screen as the test saw it, kept in the build folder for a person to look at.
void keep_picture(const tw::platform::RgbaPicture& picture, const std::string& name) {
  std::string png;
  if (tw::encode_png({picture.pixels, picture.width, picture.height}, png))
    (void)tw::write_file_atomically(std::filesystem::path(TW_BINARY_DIR) / name, png);
}

struct Seen {
  bool arrow_at_spot = false;      // red inside the arrow, just below and right of the tip
  bool nothing_above_tip = false;  // no red up and left of the tip
  bool moved_clean = false;        // after a move: red at the new spot, none left at the old one
  bool faded = false;              // no red at the spot after a hide
  bool window_gone = false;        // the window hidden after the fade
  std::vector<std::string> clicks;
  std::optional<tw::PointerSpot> target;
};

class DesktopPointer : public tw_test::AppHomeTest {
 protected:
  // The window scale must be chosen before GTK starts.
  void start_at_scale(int scale) {
    ::setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
    AppHomeTest::SetUp();
  }
  void SetUp() override {}

  // The picture of 200 x 100 pixels is cut from (700, 400, 400, 200); its spot (100, 50) is the
  // screen pixel (900, 500) at any scale.
  Seen run(int scale) {
    Seen seen;
    tw::StartHooks hooks;
    hooks.after_setup = [&seen, scale](shell::App& app) {
      app.runtime().after(60s, [&app] { app.exit(99); });
      std::thread([&app, &seen, scale] {
        const int tip_x = 900, tip_y = 500;
        if (auto main = app.get_window("main")) (void)main->hide();
        tw_test::ClickRecorder below(tip_x - 100, tip_y - 100, 300, 300);
        below.lower();
        // A spot sent before the page listens is lost: the card's first step comes later.
        tw_test::wait_until([&] { return tw::is_pointer_page_ready(app); }, 15s);
        tw::show_pointer_at(app, {700, 400, 400, 200}, 200, 100, tw::PointerSpot{100, 50, "fan"});
        seen.target = tw::pointer_target(app);
        // A point inside the arrow (page pixels 9, 9 from the tip) and one outside it.
        const int in_x = tip_x + 9 * scale, in_y = tip_y + 9 * scale;
        seen.arrow_at_spot = tw_test::wait_until(
            [&] {
              auto picture = screen_picture();
              return picture && is_arrow_red(*picture, in_x, in_y);
            },
            10s);
        // The pop-in scales the arrow about its tip; once it settled nothing lies above it.
        std::this_thread::sleep_for(600ms);
        if (auto picture = screen_picture()) {
          keep_picture(*picture, "desktop-pointer-scale" + std::to_string(scale) + ".png");
          seen.nothing_above_tip = !is_arrow_red(*picture, tip_x - 4 * scale, tip_y - 4 * scale) &&
                                   is_arrow_red(*picture, in_x, in_y);
        }
        tw_test::move_pointer(in_x, in_y);
        std::this_thread::sleep_for(100ms);
        tw_test::press_button(true);
        tw_test::press_button(false);
        seen.clicks = below.take(500ms);

        // The glide to a second spot, (20, 80) of the picture: the screen pixel (740, 560).
        tw::show_pointer_at(app, {700, 400, 400, 200}, 200, 100, tw::PointerSpot{20, 80, "fan"});
        std::this_thread::sleep_for(1500ms);
        const int to_x = 740 + 9 * scale, to_y = 560 + 9 * scale;
        if (auto picture = screen_picture()) {
          keep_picture(*picture, "desktop-pointer-moved-scale" + std::to_string(scale) + ".png");
          bool trace = false;
          for (int dy = 0; dy < 60 * scale; ++dy)
            for (int dx = 0; dx < 60 * scale; ++dx)
              trace = trace || is_arrow_red(*picture, tip_x + dx, tip_y + dy);
          seen.moved_clean = is_arrow_red(*picture, to_x, to_y) && !trace;
        }

        tw::hide_pointer(app);
        seen.faded = tw_test::wait_until(
            [&] {
              auto picture = screen_picture();
              return picture && !is_arrow_red(*picture, to_x, to_y);
            },
            5s);
        seen.window_gone =
            tw_test::wait_until([&] { return !app.get_window("pointer")->is_visible(); }, 3s);
        app.exit(0);
      }).detach();
    };
    const int code = tw::run_app({"tidewick"}, hooks);
    EXPECT_EQ(code, 0);
    return seen;
  }

  void expect_pointer_works(int scale) {
    const Seen seen = run(scale);
    ASSERT_TRUE(seen.target);
    EXPECT_EQ(*seen.target, (tw::PointerSpot{900, 500, "fan"}));
    EXPECT_TRUE(seen.arrow_at_spot) << "no red arrow just below and right of (900, 500)";
    EXPECT_TRUE(seen.nothing_above_tip) << "the arrow does not start at its spot";
    EXPECT_EQ(seen.clicks, (std::vector<std::string>{"press 1", "release 1"}))
        << "the click on the arrow did not reach the window below";
    EXPECT_TRUE(seen.moved_clean)
        << "after the glide the arrow is not at its new spot, or its old place still shows red";
    EXPECT_TRUE(seen.faded) << "the arrow is still on the screen after a hide";
    EXPECT_TRUE(seen.window_gone) << "the pointer window stayed up after the fade";
  }
};

TEST_F(DesktopPointer, AtScaleOneTheArrowIsOnItsSpotAndClicksPassThrough) {
  start_at_scale(1);
  if (IsSkipped()) return;
  expect_pointer_works(1);
}

TEST_F(DesktopPointer, AtScaleTwoTheArrowIsOnItsSpotAndClicksPassThrough) {
  start_at_scale(2);
  if (IsSkipped()) return;
  expect_pointer_works(2);
}

// Red pixels of the arrow and its label inside a screen rectangle.
int red_inside(const tw::platform::RgbaPicture& picture, int left, int top, int width, int height) {
  int red = 0;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) red += is_arrow_red(picture, x, y);
  return red;
}

// A spot just left of the card, whose label would stand over the card's left part: on the screen
// the label stands left of the tip and nothing red is added to the card.
TEST_F(DesktopPointer, ALabelBesideTheCardStandsOnTheScreenAwayFromTheCard) {
  start_at_scale(1);
  if (IsSkipped()) return;
  constexpr int kMargin = 26;  // the card window's transparent margin round the card
  std::optional<int> red_before, red_after, label_left, right_before, label_right;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(60s, [&app] { app.exit(99); });
    std::thread([&] {
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::wait_until([&] { return tw::is_pointer_page_ready(app); }, 15s);
      (void)tw::play_demo_card(app, "f35", {.pause = 0ms, .interval = 1ms});
      // On the last step no later step's point hides the pointer again. A card that has not
      // begun the sample reads as finished with no steps.
      int steps = 0;
      tw_test::wait_until(
          [&] {
            auto snap = tw::card_snapshot(app);
            if (!snap || snap->value("streaming", true) || !snap->contains("steps") ||
                (*snap)["steps"].empty())
              return false;
            steps = int((*snap)["steps"].size());
            return true;
          },
          20s);
      auto card = app.get_window("card");
      tw::send_to_card(app, "goto", shell::Json::array({steps - 1}));
      const bool last = steps > 0 && tw_test::wait_until(
                                         [&] {
                                           auto snap = tw::card_snapshot(app);
                                           return snap && snap->value("index", -1) == steps - 1;
                                         },
                                         10s);
      if (!last || !card) return app.exit(3);
      (void)card->set_position({700, 300});
      std::this_thread::sleep_for(800ms);  // the card drawn at its new place
      const auto at = card->position();
      const auto size = card->size();
      if (!at || !size) return app.exit(4);
      const int cx = at->x + kMargin, cy = at->y + kMargin;
      const int cw = size->width - 2 * kMargin, ch = size->height - 2 * kMargin;
      // The tip 40 px left of the card, a third of the way down it; the label's red row is 24 to
      // 52 px under the tip, on either side of it.
      const int tip_x = cx - 40, tip_y = cy + ch / 3;
      const int band = tip_y + 38;
      if (auto picture = screen_picture()) {
        red_before = red_inside(*picture, cx, cy, cw, ch);
        right_before = red_inside(*picture, tip_x + 20, band, 180, 1);
      }
      auto screen = tw::platform::virtual_screen();
      if (!screen) return app.exit(5);
      tw::show_pointer_at(app, {0, 0, double(screen->width), double(screen->height)},
                          std::uint32_t(screen->width), std::uint32_t(screen->height),
                          tw::PointerSpot{double(tip_x), double(tip_y), "lift = weight"});
      tw_test::wait_until(
          [&] {
            auto picture = screen_picture();
            return picture && (red_inside(*picture, tip_x - 200, band, 180, 1) > 50 ||
                               red_inside(*picture, tip_x + 20, band, 180, 1) > *right_before + 50);
          },
          10s);
      std::this_thread::sleep_for(600ms);  // the pop-in settled
      if (auto picture = screen_picture()) {
        keep_picture(*picture, "desktop-pointer-label-beside-card.png");
        red_after = red_inside(*picture, cx, cy, cw, ch);
        label_left = red_inside(*picture, tip_x - 200, band, 180, 1);
        label_right = red_inside(*picture, tip_x + 20, band, 180, 1);
      }
      app.exit(0);
    }).detach();
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the sample card never came to its last step";
  ASSERT_TRUE(red_before && red_after && label_left && right_before && label_right);
  EXPECT_GT(*label_left, 50) << "no label left of the tip";
  EXPECT_LT(*label_right, *right_before + 10) << "the label stands right of the tip, over the card";
  EXPECT_LE(*red_after, *red_before + 20) << "the pointer added red to the card";
}

}  // namespace
