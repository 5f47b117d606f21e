// The drawing overlay and the answer panel in the whole app on the test desktop: a card script fed
// to the overlay in pieces is drawn and reported, the panel lists its steps and steps through
// them, and a click on the drawing reaches the window below it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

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

// Runs a page script and waits for its JSON answer.
std::optional<Json> page_value(shell::App& app, std::string_view label, std::string script) {
  auto answer = std::make_shared<std::promise<std::optional<Json>>>();
  auto got = answer->get_future();
  app.evaluate_script(
      label, std::move(script), [answer](std::expected<std::string, std::string> r) {
        answer->set_value(r ? std::optional<Json>(Json::parse(*r, nullptr, false)) : std::nullopt);
      });
  if (got.wait_for(5s) != std::future_status::ready) return std::nullopt;
  return got.get();
}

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
