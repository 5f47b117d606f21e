// The answer panel: its place at the monitor's right edge, what it shows and how that changes, the
// page's messages, and the overlay's drawing copied onto it.
#include "src/card/panel.h"

#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/card/explain.h"
#include "src/card/overlay.h"
#include "src/card/stage.h"
#include "src/core/commands.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;

// One monitor and the places expected on it for the answer column and for the drawing area beside
// it.
struct Layout {
  std::string name;
  tw::platform::PixelRect frame;
  double scale;
  // Both are in the same desktop pixels as the frame, so a monitor that starts at x 1920 has its
  // offset in both results.
  tw::ScreenRect panel, stage;
};

class PanelLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PanelLayouts, PutTheColumnAtTheRightEdgeAndTheDrawingLeftOfIt) {
  const auto& row = GetParam();
  const auto layout = tw::panel_layout_on(tw_test::monitor(row.frame, row.scale));
  EXPECT_EQ(layout.panel, row.panel);
  EXPECT_EQ(layout.stage, row.stage);
  EXPECT_EQ(layout.scale, row.scale);
}

// On full hd the column starts at 1920 - 340 - 14 = 1566, is 1080 - 2 * 14 = 1052 high, and the
// drawing gets 1566 - 14 = 1552. At scale two the width and margins double to 680 and 28, leaving
// 2560 - 680 - 3 * 28 + 28 = 1824 for the drawing. On the narrow monitor only 126 - 14 = 112 would
// be left, so the drawing takes its least width of 200 and reaches under the column.
INSTANTIATE_TEST_SUITE_P(
    Monitors, PanelLayouts,
    ::testing::Values(
        Layout{"full hd", {0, 0, 1920, 1080}, 1, {1566, 14, 340, 1052}, {0, 0, 1552, 1080}},
        Layout{"narrow", {0, 0, 480, 800}, 1, {126, 14, 340, 772}, {0, 0, 200, 800}},
        Layout{"scale two right of another",
               {1920, 0, 2560, 1440},
               2,
               {1920 + 2560 - 680 - 28, 28, 680, 1384},
               {1920, 0, 1824, 1440}}),
    tw_test::RowName{});

// Runs the panel together with the overlay, stage and ask states, because closing, stepping and
// snapshots each touch more than the panel's own state.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::register_panel_commands();
    tw::register_overlay_commands();
    app_.manage(std::make_shared<tw::PanelState>());
    app_.manage(std::make_shared<tw::OverlayState>());
    app_.manage(std::make_shared<tw::StageState>());
    app_.manage(std::make_shared<tw::ExplainState>());
    // One full hd monitor with the cursor on it, so the positions in the tests match the full hd
    // row above.
    monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
    monitors_->set_cursor(tw::platform::PixelPoint{10, 10});
    // The overlay must be ready from the start: otherwise calls for it would wait in its queue and
    // sent("tw") would stay empty.
    ASSERT_TRUE(overlay({{"type", "ready"}}));
  }
  tw_test::Answer event(Json msg) {
    return tw_test::call_command(app_, "panel", "panel_event", Json{{"msg", std::move(msg)}});
  }
  // Speaks as the overlay page, while event() speaks as the panel page; each command is called
  // from its own window.
  tw_test::Answer overlay(Json msg) {
    return tw_test::call_command(app_, "overlay", "overlay_event", Json{{"msg", std::move(msg)}});
  }
  // Returns a copy, so a value kept in a test does not follow later changes and has to be fetched
  // again.
  tw::PanelPayload payload() { return app_.state<tw::PanelState>().payload; }
  // Holds what was sent since the last clear_events(), which is why tests that count events clear
  // first.
  std::vector<Json> sent(std::string_view event) {
    std::vector<Json> found;
    for (const auto& e : app_.events_named(event)) found.push_back(e.payload);
    return found;
  }
  // Null until the panel's window has been made, and still null when making it failed.
  std::shared_ptr<shell::testing::FakeWindow> window() { return app_.fake_window("panel"); }

  shell::testing::RecordingApp app_;
  tw_test::MonitorsInstalled monitors_;
};

TEST_F(PanelTest, OpeningForAQuestionShowsItAtTheRightEdgeWithAFreshPayload) {
  // A leftover title shows that opening starts a new payload instead of filling in the old one.
  app_.state<tw::PanelState>().payload.title = "an older answer";
  tw::show_answer_panel(app_, "What lifts it?", "data:image/png;base64,AAAA", "Ctrl+Shift+Space");
  const auto p = payload();
  EXPECT_EQ(p.question, "What lifts it?");
  EXPECT_EQ(p.thumbnail, "data:image/png;base64,AAAA");
  EXPECT_EQ(p.title, "");
  // An index of -1 stands for no step, as there is no drawing yet.
  EXPECT_EQ(p.index, -1);
  EXPECT_EQ(p.status, "idle");
  EXPECT_EQ(p.shortcut, "Ctrl+Shift+Space");
  EXPECT_EQ(p.focus, 2u) << "raised once for the new question and once when shown";
  ASSERT_TRUE(window());
  EXPECT_TRUE(window()->is_visible());
  // The column (1566, 14, 340, 1052) grown by 18, no higher than the page's 200 px yet.
  EXPECT_EQ(window()->calls(),
            (std::vector<std::string>{"move 1548,-4", "size 376x200", "show", "focus"}));
  EXPECT_EQ(sent("panel").back()["focus"], 2);
  // Opening sends the overlay exactly one reset, so the older drawing goes as the new question
  // appears.
  EXPECT_EQ(sent("tw"), (std::vector<Json>{{{"fn", "reset"}, {"args", Json::array()}}}));
}

TEST_F(PanelTest, APanelWindowThatCannotBeMadeStillGetsTheNewQuestion) {
  app_.state<tw::PanelState>().payload.title = "an older answer";
  // Only the window fails. The question, the fresh payload and the overlay's reset must all still
  // take effect, while the target stays unset and the focus count is raised once, not twice.
  app_.fail_window("panel", "no panel today");
  tw::show_answer_panel(app_, "What lifts it?", std::nullopt, "Ctrl+Shift+Space");
  EXPECT_FALSE(window());
  const auto p = payload();
  EXPECT_EQ(p.question, "What lifts it?");
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.focus, 1u) << "raised for the new question, not for a showing";
  EXPECT_FALSE(app_.state<tw::PanelState>().target);
  EXPECT_EQ(sent("tw"), (std::vector<Json>{{{"fn", "reset"}, {"args", Json::array()}}}));
}

// One row: the height the page reports and the height the window must then get.
struct Height {
  std::string name;
  Json height;  // null: none sent
  int window_height;
};

class PanelSizes : public PanelTest, public ::testing::WithParamInterface<Height> {};

TEST_P(PanelSizes, PlaceThePanelWithThePagesHeightOrTwoHundred) {
  tw::show_answer_panel(app_, "q", std::nullopt, "");
  // For the row with a null height the key is left out altogether, which is a different message
  // from one that carries a null.
  Json msg = {{"type", "size"}};
  if (!GetParam().height.is_null()) msg["height"] = GetParam().height;
  ASSERT_TRUE(event(msg));
  // Only the last window call is read, because opening the panel has already sized it once.
  EXPECT_EQ(window()->calls().back(), "size 376x" + std::to_string(GetParam().window_height));
}

// The page's height is the height of the whole window: 312.5 is rounded to 313 with nothing added.
// Zero, negative, non-number and absent heights fall back to 200. The upper limit is the column
// grown by 18 at each end, 1052 + 36 = 1088, so 5000 is cut to that.
INSTANTIATE_TEST_SUITE_P(Heights, PanelSizes,
                         ::testing::Values(Height{"page height", 312.5, 313},
                                           Height{"zero", 0, 200}, Height{"negative", -5, 200},
                                           Height{"text", "tall", 200},
                                           Height{"none", nullptr, 200},
                                           Height{"past the column", 5000, 1088}),
                         tw_test::RowName{});

TEST_F(PanelTest, StepKeysGoToTheDrawingAndBadIndexesDoNothing) {
  // Removes what SetUp caused, so that an empty list below speaks only for the bad indexes.
  app_.clear_events();
  for (const Json& index : {Json(2.5), Json(-1), Json("3"), Json(nullptr)})
    ASSERT_TRUE(event({{"type", "goto"}, {"index", index}}));
  ASSERT_TRUE(event({{"type", "goto"}}));
  EXPECT_TRUE(sent("tw").empty());
  // The panel has no steps at this point and the index is passed on all the same, so it is not
  // checked against the number of steps here.
  ASSERT_TRUE(event({{"type", "goto"}, {"index", 3}}));
  ASSERT_TRUE(event({{"type", "next"}}));
  ASSERT_TRUE(event({{"type", "prev"}}));
  EXPECT_EQ(sent("tw"), (std::vector<Json>{{{"fn", "goto"}, {"args", {3}}},
                                           {{"fn", "next"}, {"args", Json::array()}},
                                           {{"fn", "prev"}, {"args", Json::array()}}}));
}

// Typing only updates the stored question. Spaces are kept, unlike for an ask, and no payload goes
// back to the page that already shows the text.
TEST_F(PanelTest, TypedTextIsKeptAsTypedUpToTwoThousandCharactersAndNotSent) {
  app_.clear_events();
  ASSERT_TRUE(event({{"type", "question"}, {"question", "  spaced out  "}}));
  EXPECT_EQ(payload().question, "  spaced out  ");
  ASSERT_TRUE(event({{"type", "question"}, {"question", std::string(2500, 'a') + "é"}}));
  EXPECT_EQ(payload().question, std::string(2000, 'a'));
  // A question that is not text empties the stored one; the earlier question is not kept.
  ASSERT_TRUE(event({{"type", "question"}, {"question", 5}}));
  EXPECT_EQ(payload().question, "");
  EXPECT_TRUE(sent("panel").empty());
}

// A page that loads again reports ready again and needs the payload once more, so the ready flag
// must not suppress the second sending.
TEST_F(PanelTest, EachReadySendsThePayload) {
  app_.clear_events();
  ASSERT_TRUE(event({{"type", "ready"}}));
  ASSERT_TRUE(event({{"type", "ready"}}));
  EXPECT_EQ(sent("panel").size(), 2u);
  EXPECT_TRUE(app_.state<tw::PanelState>().ready);
  EXPECT_EQ(sent("panel")[0], tw::panel_payload_json(payload()));
}

// A running status, steps and both windows are set up first, so that each has something to lose.
// The question is the part that must survive the close.
TEST_F(PanelTest, CloseHidesBothWindowsClearsTheAnswerAndGoesIdle) {
  tw::show_answer_panel(app_, "q", std::nullopt, "");
  tw::show_overlay_over(app_, {0, 0, 1552, 1080});
  tw::set_panel_status(app_, "asking", std::nullopt);
  tw::apply_scene_snapshot(app_, {"Lift", {{"a", "b"}}, 0, true});
  ASSERT_TRUE(event({{"type", "close"}}));
  EXPECT_FALSE(window()->is_visible());
  EXPECT_FALSE(app_.fake_window("overlay")->is_visible());
  const auto p = payload();
  EXPECT_EQ(p.status, "idle");
  EXPECT_TRUE(p.steps.empty());
  EXPECT_EQ(p.question, "q");
  EXPECT_EQ(sent("tw").back(), (Json{{"fn", "reset"}, {"args", Json::array()}}));
}

TEST_F(PanelTest, AnAskKeepsTheTrimmedQuestionAndStartsThePanelAskAskAgainForcesIt) {
  std::vector<bool> asked;
  // The asker is set for the whole process, not for this app, and it writes to a local variable.
  // It must therefore be taken out again at the end, before that variable is gone.
  tw::set_panel_asker([&](shell::App&, bool forced) { asked.push_back(forced); });
  ASSERT_TRUE(event({{"type", "ask"}, {"question", "  why?\n"}}));
  EXPECT_EQ(app_.state<tw::ExplainState>().question, "why?");
  // The text is cut to 2000 characters, so the tail after the 2500 letters is lost. The ask itself
  // still goes ahead.
  ASSERT_TRUE(event({{"type", "ask"}, {"question", std::string(2500, 'a') + " tail"}}));
  EXPECT_EQ(app_.state<tw::ExplainState>().question, std::string(2000, 'a'));
  ASSERT_TRUE(event({{"type", "askAgain"}}));
  // The two typed asks are not forced; only askAgain passes true.
  EXPECT_EQ(asked, (std::vector<bool>{false, false, true}));
  tw::set_panel_asker(nullptr);
}

TEST_F(PanelTest, CloseCancelsTheRunningPanelAsk) {
  auto task = std::make_shared<shell::CancelToken>();
  app_.state<tw::ExplainState>().task = task;
  // The token is read before the close. Afterwards it must no longer be current, which lets work
  // started under it be recognised as outdated even if it finishes late.
  const auto token = app_.state<tw::ExplainState>().token;
  ASSERT_TRUE(event({{"type", "close"}}));
  EXPECT_TRUE(task->cancelled());
  EXPECT_FALSE(tw::is_current_explain(app_, token));
}

TEST_F(PanelTest, StepKeysGoToTheSceneWhileOneIsShown) {
  tw::open_stage_webview(app_);
  // The scene is marked shown and loaded by hand, since nothing is built here. The step must then
  // run as a script in the stage window and must not reach the overlay as well.
  app_.state<tw::StageState>().shown = true;
  app_.state<tw::StageState>().loaded = true;
  std::vector<std::string> scripts;
  app_.fake_window("stage")->on_script([&](std::string_view script) {
    scripts.emplace_back(script);
    return shell::Result{};
  });
  app_.clear_events();
  ASSERT_TRUE(event({{"type", "next"}}));
  EXPECT_TRUE(sent("tw").empty()) << "the drawing on the overlay got the step key";
  EXPECT_EQ(scripts, std::vector<std::string>{tw::stage_call_script(0, "next", Json::array())});
}

TEST_F(PanelTest, ClearingTheStepsKeepsTheQuestionNoticeAndStatus) {
  tw::show_answer_panel(app_, "q", std::nullopt, "");
  // The notice comes after the opening, because opening replaces the payload. The status is set
  // last to have a failure text to clear.
  tw::show_3d_limit_notice(app_);
  tw::set_panel_status(app_, "failed", "no");
  tw::apply_scene_snapshot(app_, {"Lift", {{"a", "b"}}, 0, false});
  app_.state<tw::PanelState>().payload.saved_at = 5;
  tw::clear_panel_steps(app_);
  const auto p = payload();
  EXPECT_EQ(p.question, "q");
  EXPECT_EQ(p.notice,
            "You've used today's 3D ask. It resets at midnight. Here's the quick drawing.");
  EXPECT_EQ(p.status, "failed");
  // The status stays "failed" while its text goes, so the two are not cleared together. The saved
  // time belongs to the removed answer and goes too.
  EXPECT_EQ(p.failure, std::nullopt);
  EXPECT_EQ(p.saved_at, std::nullopt);
  EXPECT_TRUE(p.steps.empty());
  EXPECT_EQ(p.index, -1);
}

// The status leaves "asking" only when a snapshot is both finished and has steps. The three calls
// try streaming with a step, finished without one, and finished with one.
TEST_F(PanelTest, AFinishedDrawingEndsAskingButAStreamingOneDoesNot) {
  tw::set_panel_status(app_, "asking", std::nullopt);
  tw::apply_scene_snapshot(app_, {"Lift", {{"a", "b"}}, 0, true});
  EXPECT_EQ(payload().status, "asking");
  tw::apply_scene_snapshot(app_, {"Lift", {}, 0, false});
  EXPECT_EQ(payload().status, "asking") << "an answer without steps";
  tw::apply_scene_snapshot(app_, {"Lift", {{"a", "b"}}, 0, false});
  EXPECT_EQ(payload().status, "idle");
}

TEST_F(PanelTest, TheOverlaysDrawingIsCopiedOntoThePanel) {
  app_.clear_events();
  // The title of 170 letters is cut to 160, and the second step's missing caption becomes an empty
  // text instead of spoiling the snapshot.
  ASSERT_TRUE(overlay({{"type", "snapshot"},
                       {"title", std::string(170, 'T')},
                       {"index", 1},
                       {"streaming", false},
                       {"skipped", 0},
                       {"steps", {{{"title", "one"}, {"caption", "first"}}, {{"title", "two"}}}}}));
  auto p = payload();
  EXPECT_EQ(p.title, std::string(160, 'T'));
  EXPECT_EQ(p.steps, (std::vector<tw::Step>{{"one", "first"}, {"two", ""}}));
  EXPECT_EQ(p.index, 1);
  EXPECT_FALSE(p.streaming);
  // One snapshot gives one panel event, however many fields it changes.
  EXPECT_EQ(sent("panel").size(), 1u);
  // An index that is a fraction, below -1 or text falls back to -1, no step. These messages also
  // lack a title and steps, and are still accepted.
  for (const Json& index : {Json(1.5), Json(-7), Json("1")}) {
    ASSERT_TRUE(overlay({{"type", "snapshot"}, {"index", index}, {"streaming", true}}));
    EXPECT_EQ(payload().index, -1) << index.dump();
  }
}

}  // namespace
