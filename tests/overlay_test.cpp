// The drawing overlay: which answers are drawings, the page calls queued until the page is ready,
// the page's messages, and the window laid over the drawing area.
#include "src/card/overlay.h"

#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/card/panel.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;
using tw::ReplyStart;

struct Start {
  std::string name;
  std::string text;
  bool complete;
  ReplyStart expected;
};

class ReplyStarts : public ::testing::TestWithParam<Start> {};

TEST_P(ReplyStarts, TellDrawingsFromOtherAnswers) {
  EXPECT_EQ(tw::classify_reply_start(GetParam().text, GetParam().complete), GetParam().expected);
}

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
  void SetUp() override {
    tw::register_overlay_commands();
    app_.manage(std::make_shared<tw::OverlayState>());
    app_.manage(std::make_shared<tw::PanelState>());
  }
  tw_test::Answer event(Json msg) {
    return tw_test::call_command(app_, "overlay", "overlay_event", Json{{"msg", std::move(msg)}});
  }
  std::vector<Json> calls() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("tw")) {
      EXPECT_EQ(e.target, "overlay");
      found.push_back(e.payload);
    }
    return found;
  }
  static Json call(std::string fn, Json args = Json::array()) {
    return {{"fn", std::move(fn)}, {"args", std::move(args)}};
  }

  shell::testing::RecordingApp app_;
  tw_test::MonitorsInstalled monitors_;
};

TEST_F(OverlayTest, CallsWaitForTheReadyPageInOrderThenGoStraightOut) {
  tw::send_overlay_feed(app_, "{\"t\":\"card\"}\n");
  tw::send_overlay_waiting(app_, true, "Drawing it");
  EXPECT_TRUE(calls().empty());
  ASSERT_TRUE(event({{"type", "ready"}}));
  tw::send_to_overlay(app_, "end");
  EXPECT_EQ(calls(), (std::vector<Json>{call("feed", {"{\"t\":\"card\"}\n"}),
                                        call("waiting", {true, "Drawing it"}), call("end")}));
  app_.clear_events();
  ASSERT_TRUE(event({{"type", "ready"}}));
  EXPECT_TRUE(calls().empty()) << "a second ready sent the queue again";
}

TEST_F(OverlayTest, SnapshotsAreKeptWholeAndAResetForgetsThem) {
  ASSERT_TRUE(event({{"type", "ready"}}));
  const Json snap = {{"type", "snapshot"}, {"title", "Lift"}, {"index", 1},
                     {"streaming", false}, {"skipped", 0},    {"steps", Json::array()}};
  ASSERT_TRUE(event(snap));
  EXPECT_EQ(tw::overlay_snapshot(app_), snap);
  tw::reset_overlay_drawing(app_);
  EXPECT_FALSE(tw::overlay_snapshot(app_));
  EXPECT_EQ(calls(), std::vector<Json>{call("reset")});
}

TEST_F(OverlayTest, UnknownAndMalformedMessagesDoNothing) {
  for (const Json& msg : {Json{{"type", 5}}, Json::array({1}), Json{{"type", "Ready"}},
                          Json{{"type", "error"}}, Json{{"type", "error"}, {"message", "boom"}}}) {
    ASSERT_TRUE(event(msg)) << msg.dump();
  }
  tw::send_to_overlay(app_, "end");
  EXPECT_TRUE(calls().empty()) << "the page counts as ready";
  EXPECT_FALSE(tw::overlay_snapshot(app_));
}

TEST_F(OverlayTest, IsLaidOverTheDrawingAreaClickThrough) {
  tw::show_overlay_over(app_, {0, 0, 1552, 1080});
  auto window = app_.fake_window("overlay");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->config().focusable);
  EXPECT_TRUE(window->config().click_through);
  EXPECT_TRUE(window->is_visible());
  auto calls = window->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back(), "click-through");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "size 1552x1080"), calls.end());
}

}  // namespace
