// The drawing overlay: which answers are drawings, the page calls queued until the page is ready,
// the page's messages, and the window laid over the drawing area.
#include "src/card/overlay.h"

#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;
using tw::ReplyStart;

// One row of the table: a reply's text so far, whether the reply has ended, and the kind it must
// be given. The name is used only to label the row.
struct Start {
  std::string name;
  std::string text;
  // The same text can be judged in two ways. A lone "{" is Undecided while more may follow but
  // Other once the reply is complete, so Undecided is never expected in a row marked complete.
  bool complete;
  ReplyStart expected;
};

class ReplyStarts : public ::testing::TestWithParam<Start> {};

TEST_P(ReplyStarts, TellDrawingsFromOtherAnswers) {
  EXPECT_EQ(tw::classify_reply_start(GetParam().text, GetParam().complete), GetParam().expected);
}

// The rows turn on whether the text can still become an object whose first key is t. "{", "{\""
// and "{ \"t" can, so they stay Undecided while streaming. "{\"title\"" is Other at once, because
// the t is followed by another letter and not by the closing quote. In the last two rows the brace
// and the spaces after it use up the characters that count, so the key that follows is not seen.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReplyStarts,
    ::testing::Values(Start{"spaces brace spaces key t", "   {  \"t\":\"card\"}", false,
                            ReplyStart::Drawing},
                      Start{"key t after a line break", "\n\t{\n\"t\"", true, ReplyStart::Drawing},
                      Start{"brace alone streaming", "{", false, ReplyStart::Undecided},
                      Start{"brace alone complete", "{", true, ReplyStart::Other},
                      Start{"brace and quote", "{\"", false, ReplyStart::Undecided},
                      Start{"brace quote t", "{ \"t", false, ReplyStart::Undecided},
                      Start{"key title", "{\"title\"", false, ReplyStart::Other},
                      Start{"empty streaming", "", false, ReplyStart::Undecided},
                      Start{"white space streaming", "  \n ", false, ReplyStart::Undecided},
                      Start{"empty complete", "", true, ReplyStart::Other},
                      Start{"scene script", "const scene = tw.scene();", false, ReplyStart::Other},
                      Start{"plain text", "The wing lifts", false, ReplyStart::Other},
                      // Only the first 24 characters after the leading white space count.
                      Start{"key past the first 24", "{                        \"t\"", false,
                            ReplyStart::Undecided},
                      Start{"key past the first 24 complete", "{                        \"t\"",
                            true, ReplyStart::Other}),
    tw_test::RowName{});

class OverlayTest : public ::testing::Test {
 protected:
  // This runs before each test, so registering the commands has to stand being repeated in one
  // process. The kept pointers are borrowed from app_, which lives exactly as long as the fixture.
  // The panel's state is needed too, because snapshots from the overlay are copied to the panel.
  void SetUp() override {
    tw::register_overlay_commands();
    overlay_ = &app_.manage(std::make_shared<tw::OverlayState>());
    app_.manage(std::make_shared<tw::PanelState>());
    stage_ = &app_.manage(std::make_shared<tw::StageState>());
  }
  // Delivers a message as the overlay page would. A true answer means only that the command took
  // the message: malformed ones are answered the same way and merely logged.
  tw_test::Answer event(Json msg) {
    return tw_test::call_command(app_, "overlay", "overlay_event", Json{{"msg", std::move(msg)}});
  }
  // Returns what was sent since the last clear_events() without removing it, so a second look in
  // the same test includes the earlier calls again.
  std::vector<Json> calls() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("tw")) {
      EXPECT_EQ(e.target, "overlay");
      found.push_back(e.payload);
    }
    return found;
  }
  // A call without arguments is still sent with an empty array, not with null or a missing key,
  // hence the default.
  static Json call(std::string fn, Json args = Json::array()) {
    return {{"fn", std::move(fn)}, {"args", std::move(args)}};
  }

  // A scene on the stage, as a built run leaves it.
  void show_scene() {
    // The window has to be opened first, since fake_window("stage") finds only what was made. Both
    // window calls come before the lock, so neither runs while the test holds the stage's mutex.
    tw::open_stage_webview(app_);
    ASSERT_TRUE(app_.fake_window("stage")->show());
    std::lock_guard lock(stage_->mutex);
    stage_->shown = true;
    stage_->card = tw::StageRect{10, 10, 300, 200};
  }
  // The index stays 0 even when the list of steps is empty. Tests compare the kept snapshot with
  // this whole value, so each field must survive storage unchanged.
  static Json snapshot(std::string title, std::vector<std::string> steps, bool streaming = false) {
    Json list = Json::array();
    for (auto& step : steps) list.push_back({{"title", std::move(step)}, {"caption", "c"}});
    return {{"type", "snapshot"}, {"title", std::move(title)},
            {"index", 0},         {"streaming", streaming},
            {"skipped", 0},       {"steps", std::move(list)}};
  }

  shell::testing::RecordingApp app_;
  tw::OverlayState* overlay_ = nullptr;
  tw::StageState* stage_ = nullptr;
  tw_test::MonitorsInstalled monitors_;
};

// Two calls are made before the page is ready and one after it. The expected list shows that the
// queue goes out first and in its own order.
TEST_F(OverlayTest, CallsWaitForTheReadyPageInOrderThenGoStraightOut) {
  tw::send_overlay_feed(app_, "{\"t\":\"card\"}\n");
  tw::send_overlay_waiting(app_, true, "Drawing it");
  EXPECT_TRUE(calls().empty());
  ASSERT_TRUE(event({{"type", "ready"}}));
  tw::send_to_overlay(app_, "end");
  EXPECT_EQ(calls(), (std::vector<Json>{call("feed", {"{\"t\":\"card\"}\n"}),
                                        call("waiting", {true, "Drawing it"}), call("end")}));
  // With the earlier events gone, an empty list after the second ready proves that the first one
  // emptied the queue.
  app_.clear_events();
  ASSERT_TRUE(event({{"type", "ready"}}));
  EXPECT_TRUE(calls().empty()) << "a second ready sent the queue again";
}

// The page must be ready first, or the call would only be queued and the failure never met.
TEST_F(OverlayTest, ACallThePageCannotTakeIsLogged) {
  tw::testing::LogCapture log("overlay");
  ASSERT_TRUE(event({{"type", "ready"}}));
  app_.fail_page("overlay", "the page's process has ended");
  tw::send_overlay_feed(app_, "a");
  EXPECT_TRUE(log.has("warning overlay: the page's process has ended")) << log.lines().size();
}

// The clear call goes ahead of calls that were queued before the page reported in, so it cannot
// wipe what they draw.
TEST_F(OverlayTest, AClearPageIsToldSoBeforeItsQueue) {
  overlay_->clear_on_ready = true;
  tw::send_overlay_feed(app_, "a");
  tw::send_to_overlay(app_, "end");
  tw::send_overlay_waiting(app_, false, "");
  ASSERT_TRUE(event({{"type", "ready"}}));
  EXPECT_EQ(calls(), (std::vector<Json>{call("clear", {true}), call("feed", {"a"}), call("end"),
                                        call("waiting", {false, ""})}));
  EXPECT_TRUE(overlay_->ready_at);
  EXPECT_TRUE(overlay_->clear_on_ready) << "the flag holds for a page that loads again";
}

// A value that is not text, here 3, empties the stored report; the older text is not left
// standing.
TEST_F(OverlayTest, TheWaitingSignsReportIsKeptUntilOneWithoutTextReplacesIt) {
  ASSERT_TRUE(event({{"type", "waitInfo"}, {"value", "wait on opacity 1 first 12 ms"}}));
  EXPECT_EQ(overlay_->wait_info, "wait on opacity 1 first 12 ms");
  ASSERT_TRUE(event({{"type", "waitInfo"}, {"value", 3}}));
  EXPECT_FALSE(overlay_->wait_info);
}

TEST_F(OverlayTest, SnapshotsAreKeptWholeAndAResetForgetsThem) {
  ASSERT_TRUE(event({{"type", "ready"}}));
  const Json snap = snapshot("Lift", {});
  ASSERT_TRUE(event(snap));
  EXPECT_EQ(tw::overlay_snapshot(app_), snap);
  tw::reset_overlay_drawing(app_);
  EXPECT_FALSE(tw::overlay_snapshot(app_));
  // The reset is the only call in the list, so storing a snapshot sends nothing back to the page.
  EXPECT_EQ(calls(), std::vector<Json>{call("reset")});
}

TEST_F(OverlayTest, ADrawingReachesThePanelOnlyWhileNoSceneIsShown) {
  ASSERT_TRUE(event(snapshot("Lift", {"Wing", "Air"}, true)));
  auto shown = tw::panel_content(app_);
  EXPECT_EQ(shown.title, "Lift");
  EXPECT_EQ(shown.steps.size(), 2u);
  EXPECT_TRUE(shown.streaming);

  // The scene has three steps and the drawing sent under it has one, so a drawing that wrongly
  // reached the panel would change both title and count.
  tw::apply_scene_snapshot(app_, {"Gears", {{"Small", "s"}, {"Big", "b"}, {"Axle", "a"}}, 0});
  show_scene();
  const Json under = snapshot("Old drawing", {"One"});
  ASSERT_TRUE(event(under));
  EXPECT_EQ(tw::overlay_snapshot(app_), under) << "kept even while the scene shows";
  shown = tw::panel_content(app_);
  EXPECT_EQ(shown.title, "Gears");
  ASSERT_EQ(shown.steps.size(), 3u);
  EXPECT_EQ(shown.steps[2].title, "Axle");
}

// The reset has to undo all that show_scene() set: the shown flag, the card's rectangle and the
// visible window.
TEST_F(OverlayTest, AResetTakesTheSceneAwayWithTheDrawing) {
  show_scene();
  tw::reset_overlay_drawing(app_);
  EXPECT_FALSE(tw::stage_scene_shown(app_));
  EXPECT_FALSE(stage_->card);
  EXPECT_FALSE(app_.fake_window("stage")->is_visible());
}

TEST_F(OverlayTest, UnknownAndMalformedMessagesAreOnlyLogged) {
  tw::testing::LogCapture log("overlay");
  auto logger = shell::logger("overlay");
  // The level is lowered so that debug lines are captured. The old one is read first and put back
  // after the loop, because the logger is looked up by name and other tests use it too.
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  for (const Json& msg : {Json{{"type", 5}}, Json::array({1}), Json{{"type", "Ready"}},
                          Json{{"type", "error"}}, Json{{"type", "error"}, {"message", "boom"}}}) {
    ASSERT_TRUE(event(msg)) << msg.dump();
  }
  logger->set_level(level);
  // "Ready" with a capital must not count as ready, so this call has to stay in the queue.
  tw::send_to_overlay(app_, "end");
  EXPECT_TRUE(calls().empty()) << "the page counts as ready";
  EXPECT_FALSE(tw::overlay_snapshot(app_));
  // A type that is not text and a message that is not an object both log an empty name; an error
  // without a message logs an empty text.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"debug overlay: ", "debug overlay: ", "debug overlay: Ready",
                                      "warning overlay page: ", "warning overlay page: boom"}));
}

TEST_F(OverlayTest, IsLaidOverTheDrawingAreaClickThrough) {
  tw::show_overlay_over(app_, {0, 0, 1552, 1080});
  auto window = app_.fake_window("overlay");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->config().focusable);
  EXPECT_TRUE(window->config().click_through);
  EXPECT_TRUE(window->is_visible());
  auto calls = window->calls();
  // Guards the back() below, which must not be called on an empty list.
  ASSERT_GE(calls.size(), 2u);
  // Click-through has to be the last thing done to the window, after it was sized and shown; the
  // size may come anywhere earlier.
  EXPECT_EQ(calls.back(), "click-through");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "size 1552x1080"), calls.end());
}

}  // namespace
