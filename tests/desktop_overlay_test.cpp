// The drawing overlay and the answer panel in the whole app on the test desktop: a card script fed
// to the overlay in pieces is drawn and reported, the panel lists its steps and steps through
// them, a click on the drawing reaches the window below it, and what the transparent overlay
// takes away (a faded waiting sign, a caption that got shorter, a reset drawing) leaves the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/app/lib.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/core/capture.h"
#include "src/platform/platform.h"
#include "src/util/files.h"
#include "tests/support/app_home.h"
#include "tests/support/click_recorder.h"
#include "tests/support/desktop_input.h"
#include "tests/support/keep_screen.h"
#include "tests/support/page_script.h"
#include "tests/support/screen_pixels.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr std::string_view kScript =
    "{\"t\":\"card\",\"title\":\"How a lift fan lifts\"}\n"
    "{\"t\":\"step\",\"title\":\"Air in\",\"say\":\"The fan pulls air in from above.\"}\n"
    "{\"t\":\"box\",\"id\":\"fan\",\"x\":60,\"y\":60,\"w\":200,\"text\":\"lift fan\"}\n"
    "{\"t\":\"step\",\"title\":\"Air down\",\"say\":\"It pushes the air straight down.\"}\n"
    "{\"t\":\"arrow\",\"id\":\"a\",\"from\":\"fan\",\"to\":\"fan.bottom\",\"label\":\"thrust\"}\n"
    "{\"t\":\"step\",\"title\":\"Up\",\"say\":\"The push down lifts the plane.\"}\n";

using tw_test::page_value;

constexpr const char* kPanelSteps =
    "return {items: [...document.querySelectorAll('.steps li')].map(li => li.textContent), "
    "current: document.querySelector('.steps .current')?.textContent ?? '', "
    "count: document.querySelector('.keys .count')?.textContent ?? ''}";

struct Seen {
  std::optional<Json> drawn;    // the overlay's report of the finished drawing
  std::optional<Json> stepped;  // its report after the panel's "next"
  std::optional<Json> listed;   // the panel page's step list once drawn
  std::optional<Json> moved;    // the panel page's step list after "next"
  tw::PanelPayload payload;     // the panel's payload after "next"
  std::vector<std::string> clicks;
};

bool finished_with_steps(const std::optional<Json>& snap, std::size_t steps) {
  return snap && !snap->value("streaming", true) && snap->contains("steps") &&
         (*snap)["steps"].size() == steps;
}

class DesktopOverlay : public tw_test::AppHomeTest {};

TEST_F(DesktopOverlay, DrawsAScriptFedInPiecesThePanelStepsThroughItAndClicksPassThrough) {
  Seen seen;
  tw::StartHooks hooks;
  hooks.after_setup = [&seen](shell::App& app) {
    app.runtime().after(90s, [&app] { app.exit(99); });
    std::thread([&app, &seen] {
      // Under the engine's card, which the overlay draws from the drawing area's top-left corner.
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::ClickRecorder below(140, 140, 120, 120);
      below.lower();
      tw_test::move_pointer(900, 500);
      tw::show_answer_panel(app, "How does it lift?", std::nullopt, "Ctrl+Shift+Space");
      if (auto layout = tw::panel_layout()) tw::show_overlay_over(app, layout->stage);
      tw::reset_overlay_drawing(app);
      for (std::size_t at = 0; at < kScript.size(); at += 17)
        tw::send_overlay_feed(app, kScript.substr(at, 17));
      tw::send_to_overlay(app, "end");

      tw_test::wait_until(
          [&] { return finished_with_steps(seen.drawn = tw::overlay_snapshot(app), 3); }, 20s);
      tw_test::wait_until(
          [&] {
            seen.listed = page_value(app, "panel", kPanelSteps);
            return seen.listed && (*seen.listed)["items"].size() == 3;
          },
          10s);
      tw::panel_event(app, {{"type", "next"}});
      tw_test::wait_until(
          [&] {
            seen.stepped = tw::overlay_snapshot(app);
            return seen.stepped && seen.stepped->value("index", -1) == 1;
          },
          10s);
      tw_test::wait_until(
          [&] {
            seen.moved = page_value(app, "panel", kPanelSteps);
            return seen.moved && (*seen.moved)["count"] == "2 of 3";
          },
          10s);
      seen.payload = app.state<tw::PanelState>().payload;

      std::this_thread::sleep_for(1500ms);  // the drawing and the caption settle for the picture
      tw_test::keep_screen("desktop-overlay-panel.png");
      tw_test::move_pointer(200, 200);
      std::this_thread::sleep_for(100ms);
      tw_test::press_button(true);
      tw_test::press_button(false);
      seen.clicks = below.take(500ms);
      app.exit(0);
    }).detach();
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0);

  ASSERT_TRUE(finished_with_steps(seen.drawn, 3)) << (seen.drawn ? seen.drawn->dump() : "none");
  EXPECT_EQ((*seen.drawn)["title"], "How a lift fan lifts");
  EXPECT_EQ((*seen.drawn)["steps"][1],
            (Json{{"title", "Air down"}, {"caption", "It pushes the air straight down."}}));
  EXPECT_EQ((*seen.drawn)["skipped"], 0) << "pieces cut mid-line were not read as one script";
  ASSERT_TRUE(seen.listed);
  EXPECT_EQ((*seen.listed)["items"], (Json{"1Air in", "2Air down", "3Up"}));
  ASSERT_TRUE(seen.stepped);
  EXPECT_EQ((*seen.stepped)["index"], 1);
  ASSERT_TRUE(seen.moved);
  EXPECT_EQ((*seen.moved)["current"], "2Air down");
  EXPECT_EQ((*seen.moved)["count"], "2 of 3");
  EXPECT_EQ(seen.payload.index, 1);
  EXPECT_EQ(seen.payload.title, "How a lift fan lifts");
  EXPECT_EQ(seen.payload.question, "How does it lift?");
  EXPECT_EQ(seen.clicks, (std::vector<std::string>{"press 1", "release 1"}))
      << "the click on the drawing did not reach the window below";
}

}  // namespace

namespace {

// The middle step's caption takes three lines, the last one's one.
constexpr std::string_view kShrinkingCaptions =
    "{\"t\":\"card\",\"title\":\"How a lift fan lifts\"}\n"
    "{\"t\":\"step\",\"title\":\"Air in\",\"say\":\"The fan pulls air in.\"}\n"
    "{\"t\":\"box\",\"id\":\"fan\",\"x\":60,\"y\":60,\"w\":200,\"text\":\"lift fan\"}\n"
    "{\"t\":\"step\",\"title\":\"Air down\",\"say\":\"It pushes the air straight down through the "
    "nozzle under the cockpit, and the doors above and below the fan open so the air can pass "
    "through it from the top of the plane to the bottom, where it leaves as a column.\"}\n"
    "{\"t\":\"arrow\",\"id\":\"a\",\"from\":\"fan\",\"to\":\"fan.bottom\",\"label\":\"thrust\"}\n"
    "{\"t\":\"step\",\"title\":\"Up\",\"say\":\"It lifts.\"}\n";

// Page rectangles, in the overlay's page pixels.
constexpr const char* kDrawn =
    "const box = (e) => { if (!e || e.hidden) return null; const r = e.getBoundingClientRect(); "
    "return r.width > 0 && r.height > 0 ? [r.left, r.top, r.width, r.height] : null; }; "
    "return {caption: box(document.getElementById('caption')), "
    "card: box(document.querySelector('#area .nb-card')), "
    "wait: box(document.querySelector('#wait .wait-dots')), "
    "label: box(document.getElementById('wait-text')), "
    "waitOpacity: getComputedStyle(document.getElementById('wait')).opacity}";

std::optional<tw_test::PixelRect> rect_of(const std::optional<Json>& drawn, const char* key,
                                          const tw::ScreenRect& window) {
  if (!drawn || !drawn->contains(key) || !(*drawn)[key].is_array()) return std::nullopt;
  const Json& r = (*drawn)[key];
  return tw_test::PixelRect{int(window.x + r[0].get<double>()), int(window.y + r[1].get<double>()),
                            int(r[2].get<double>()), int(r[3].get<double>())};
}

// Pixels of `rect` that differ from the screen before the overlay showed, leaving out what is
// drawn there now (grown by 3 px for its soft edges).
int left_behind(const tw::platform::RgbaPicture& before, const tw::platform::RgbaPicture& after,
                tw_test::PixelRect rect, const std::vector<tw_test::PixelRect>& drawn_now) {
  int left = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      bool covered = false;
      for (const auto& d : drawn_now)
        covered = covered ||
                  (x >= d.x - 3 && x < d.x + d.width + 3 && y >= d.y - 3 && y < d.y + d.height + 3);
      if (!covered) left += tw_test::changed_pixels(before, after, {x, y, 1, 1});
    }
  return left;
}

constexpr const char* kPanelBox =
    "const r = document.querySelector('.panel')?.getBoundingClientRect(); "
    "return {box: r ? [r.left, r.top, r.width, r.height] : null, width: innerWidth, "
    "height: innerHeight, settled: document.getAnimations().every(a => a.playState !== 'running')}";

// Pixels of `outer` outside `inner` (grown by 2 px) that are darker than a shadow of `alpha`
// black laid once over what the screen showed there before, give or take 16.
int too_dark_around(const tw::platform::RgbaPicture& before, const tw::platform::RgbaPicture& after,
                    const tw::ScreenRect& outer, tw_test::PixelRect inner, int alpha_percent) {
  int dark = 0;
  for (int y = int(outer.y); y < int(outer.y + outer.height); ++y)
    for (int x = int(outer.x); x < int(outer.x + outer.width); ++x) {
      if (x >= inner.x - 2 && x < inner.x + inner.width + 2 && y >= inner.y - 2 &&
          y < inner.y + inner.height + 2)
        continue;
      if (x < 0 || y < 0 || x >= int(after.width) || y >= int(after.height)) continue;
      const std::uint8_t* was = &before.pixels[(std::size_t(y) * before.width + x) * 4];
      const std::uint8_t* now = &after.pixels[(std::size_t(y) * after.width + x) * 4];
      for (int c = 0; c < 3; ++c)
        if (int(now[c]) < int(was[c]) * (100 - alpha_percent) / 100 - 16) {
          ++dark;
          break;
        }
    }
  return dark;
}

struct Cleared {
  std::string what;
  bool shown = false;  // it was on the screen before it went
  int left = -1;       // pixels of it still on the screen once it should have gone; -1: not seen
};

// Waits until nothing of `gone` is left outside what is drawn now; the count seen last otherwise.
int wait_left_behind(const tw::platform::RgbaPicture& before, tw_test::PixelRect gone,
                     const std::function<std::vector<tw_test::PixelRect>()>& drawn_now,
                     const std::string& name) {
  int left = -1;
  std::optional<tw::platform::RgbaPicture> last;
  tw_test::wait_until(
      [&] {
        last = tw_test::screen_picture();
        if (!last) return false;
        left = left_behind(before, *last, gone, drawn_now());
        return left == 0;
      },
      10s);
  if (last) tw_test::keep_picture(*last, name);
  return left;
}

TEST_F(DesktopOverlay, WhatTheOverlayFadesOrClearsLeavesTheScreen) {
  std::deque<Cleared> seen;  // its entries stay put as more come
  tw::StartHooks hooks;
  hooks.after_setup = [&seen](shell::App& app) {
    app.runtime().after(120s, [&app] { app.exit(99); });
    std::thread([&app, &seen] {
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::move_pointer(900, 500);
      const auto layout = tw::panel_layout();
      tw_test::wait_until(
          [&] {
            auto& state = app.state<tw::OverlayState>();
            std::lock_guard lock(state.mutex);
            return state.ready;
          },
          30s);
      // The screen once the main window has gone from it.
      const auto before = tw_test::still_screen({0, 0, 1920, 1080});
      if (!layout || !before) {
        app.exit(98);
        return;
      }
      const tw::ScreenRect window = layout->stage;
      tw::show_answer_panel(app, "How does it lift?", std::nullopt, "Ctrl+Shift+Space");

      // The panel rises into view; its shadow, 35 % black at most, is laid on the screen once.
      Cleared& rise = seen.emplace_back(Cleared{"the panel's rise"});
      std::optional<Json> panel;
      tw_test::wait_until(
          [&] {
            panel = page_value(app, "panel", kPanelBox);
            return panel && (*panel)["box"].is_array() && panel->value("settled", false);
          },
          10s);
      auto panel_window = app.get_window("panel");
      const auto at =
          panel_window ? panel_window->position() : std::unexpected(std::string("none"));
      if (panel && at && (*panel)["box"].is_array()) {
        const tw::ScreenRect window_rect{double(at->x), double(at->y),
                                         (*panel)["width"].get<double>(),
                                         (*panel)["height"].get<double>()};
        const Json& box = (*panel)["box"];
        const tw_test::PixelRect inner{int(at->x + box[0].get<double>()),
                                       int(at->y + box[1].get<double>()), int(box[2].get<double>()),
                                       int(box[3].get<double>())};
        rise.shown = true;
        std::optional<tw::platform::RgbaPicture> last;
        tw_test::wait_until(
            [&] {
              last = tw_test::screen_picture();
              return last &&
                     (rise.left = too_dark_around(*before, *last, window_rect, inner, 35)) == 0;
            },
            5s);
        if (last) tw_test::keep_picture(*last, "desktop-overlay-panel-risen.png");
      }

      tw::show_overlay_over(app, window);
      tw::reset_overlay_drawing(app);
      auto drawn = [&] { return page_value(app, "overlay", kDrawn); };
      // The caption follows the card for 1.2 s after a change: its place once two readings agree.
      auto settled_rect = [&](const char* key) {
        std::optional<tw_test::PixelRect> now;
        tw_test::wait_until(
            [&] {
              auto last = now;
              std::this_thread::sleep_for(150ms);
              now = rect_of(drawn(), key, window);
              return last && now && last->x == now->x && last->y == now->y &&
                     last->width == now->width && last->height == now->height;
            },
            10s);
        return now;
      };
      auto differs = [&](std::optional<tw_test::PixelRect> rect) {
        return rect && tw_test::wait_until(
                           [&] {
                             auto now = tw_test::screen_picture();
                             return now && tw_test::changed_pixels(*before, *now, *rect) > 20;
                           },
                           10s);
      };

      // The waiting sign fades in and, when the answer starts, out again.
      tw::send_overlay_waiting(app, true, "Drawing");
      std::optional<tw_test::PixelRect> dots;
      tw_test::wait_until([&] { return (dots = rect_of(drawn(), "wait", window)).has_value(); },
                          10s);
      Cleared& wait = seen.emplace_back(Cleared{"the waiting sign"});
      wait.shown = differs(dots);
      // Faded in, its text's shadow (67 % black, blurred) is laid on the screen once.
      Cleared& shadow = seen.emplace_back(Cleared{"the waiting sign's thickened shadow"});
      const auto label = rect_of(drawn(), "label", window);
      shadow.shown = differs(label);
      tw_test::wait_until(
          [&] {
            const auto page = drawn();
            return page && page->value("waitOpacity", "") == "1";
          },
          10s);
      if (auto shot = tw_test::screen_picture(); shot && label) {
        tw_test::keep_picture(*shot, "desktop-overlay-waiting.png");
        shadow.left = too_dark_around(*before, *shot,
                                      {double(label->x - 6), double(label->y - 6),
                                       double(label->width + 12), double(label->height + 12)},
                                      {}, 67);
      }
      tw::send_overlay_waiting(app, false, "");
      if (dots)
        wait.left = wait_left_behind(
            *before, *dots, [] { return std::vector<tw_test::PixelRect>{}; },
            "desktop-overlay-wait-gone.png");

      // A step whose caption is shorter than the last one's.
      for (std::size_t at = 0; at < kShrinkingCaptions.size(); at += 23)
        tw::send_overlay_feed(app, kShrinkingCaptions.substr(at, 23));
      tw::send_to_overlay(app, "end");
      tw_test::wait_until([&] { return finished_with_steps(tw::overlay_snapshot(app), 3); }, 20s);
      Cleared& caption = seen.emplace_back(Cleared{"the longer caption"});
      std::optional<tw_test::PixelRect> long_caption;
      tw::send_to_overlay(app, "goto", Json::array({1}));
      tw_test::wait_until(
          [&] {
            auto snap = tw::overlay_snapshot(app);
            return snap && snap->value("index", -1) == 1;
          },
          10s);
      long_caption = settled_rect("caption");
      caption.shown = differs(long_caption);
      tw::send_to_overlay(app, "goto", Json::array({2}));
      tw_test::wait_until(
          [&] {
            auto snap = tw::overlay_snapshot(app);
            return snap && snap->value("index", -1) == 2;
          },
          10s);
      auto now_drawn = [&] {
        std::vector<tw_test::PixelRect> rects;
        const auto page = drawn();
        for (const char* key : {"caption", "card"})
          if (auto rect = rect_of(page, key, window)) rects.push_back(*rect);
        return rects;
      };
      if (long_caption)
        caption.left = wait_left_behind(*before, *long_caption, now_drawn,
                                        "desktop-overlay-caption-shorter.png");

      // A reset takes the whole drawing away.
      Cleared& reset = seen.emplace_back(Cleared{"the reset drawing"});
      const auto card = rect_of(drawn(), "card", window);
      reset.shown = differs(card);
      tw::reset_overlay_drawing(app);
      // The engine keeps an empty card's heading.
      tw_test::wait_until([&] { return !rect_of(drawn(), "caption", window); }, 10s);
      if (card)
        reset.left = wait_left_behind(*before, *card, now_drawn, "desktop-overlay-reset.png");

      // Closed and opened again for a new answer, the windows show nothing of the last one.
      Cleared& again = seen.emplace_back(Cleared{"the last answer after a close"});
      tw::send_overlay_feed(app, kShrinkingCaptions);
      tw::send_to_overlay(app, "end");
      tw_test::wait_until([&] { return finished_with_steps(tw::overlay_snapshot(app), 3); }, 20s);
      tw::send_to_overlay(app, "goto", Json::array({1}));
      const auto last_caption = settled_rect("caption");
      const auto last_card = rect_of(drawn(), "card", window);
      again.shown = differs(last_caption);
      tw::close_panel(app);
      tw_test::wait_until([&] { return !app.get_window("overlay")->is_visible(); }, 10s);
      tw::show_answer_panel(app, "And the doors?", std::nullopt, "Ctrl+Shift+Space");
      tw::show_overlay_over(app, window);
      tw::reset_overlay_drawing(app);
      tw::send_overlay_feed(app,
                            "{\"t\":\"card\",\"title\":\"Doors\"}\n"
                            "{\"t\":\"step\",\"title\":\"Open\",\"say\":\"They open.\"}\n");
      tw::send_to_overlay(app, "end");
      tw_test::wait_until([&] { return finished_with_steps(tw::overlay_snapshot(app), 1); }, 20s);
      if (last_card && last_caption) {
        const tw_test::PixelRect both{last_card->x, last_card->y, last_card->width,
                                      last_caption->y + last_caption->height - last_card->y};
        again.left = wait_left_behind(*before, both, now_drawn, "desktop-overlay-again.png");
      }
      app.exit(0);
    }).detach();
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0);

  ASSERT_EQ(seen.size(), 6u);
  for (const auto& cleared : seen) {
    EXPECT_TRUE(cleared.shown) << cleared.what << " never showed on the screen";
    EXPECT_EQ(cleared.left, 0) << cleared.what << " is still on the screen";
  }
}

}  // namespace
