// The task card: the view it starts with, where it stands, and every message of its page through
// the dispatcher, as the page sends them.
#include "src/agent/taskcard.h"

#include <gtest/gtest.h>

#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"

namespace {

using shell::Json;

// Runs the card against a recording app whose single monitor is 1920 × 1080, so the expected
// window positions are fixed numbers. Deferred work is only collected in deferred_ and never run,
// which keeps a started card in its thinking phase until the test itself sends something.
class TaskCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::register_task_commands();
    app_.manage(std::make_shared<tw::TaskState>());
    monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
    // The planning and the step runs wait here: these tests look at the card alone.
    state().defer = [this](std::chrono::milliseconds, std::function<void()> work) {
      deferred_.push_back(std::move(work));
    };
  }

  tw::TaskState& state() { return app_.state<tw::TaskState>(); }
  std::shared_ptr<shell::testing::FakeWindow> window() { return app_.fake_window("task"); }
  tw_test::Answer event(Json msg) {
    return tw_test::call_command(app_, "task", "task_event", Json{{"event", std::move(msg)}});
  }
  // Payloads come back in the order they were sent, so after clear_events only the later ones are
  // counted.
  std::vector<Json> views() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("task-view")) {
      EXPECT_EQ(e.target, "task");
      found.push_back(e.payload);
    }
    return found;
  }
  // A plan shown for "Yes, do it".
  void ready_with(std::vector<tw::TaskStep> steps) {
    auto lock = tw::lock_task_state(state());
    state().view.phase = "ready";
    state().plan = tw::TaskPlan{.kind = "task", .steps = std::move(steps)};
  }

  shell::testing::RecordingApp app_;
  tw_test::MonitorsInstalled monitors_;
  std::vector<std::function<void()>> deferred_;
};

TEST_F(TaskCardTest, AStartFromTheMarkThinksBesideTheMark) {
  tw::start_task_card(app_, "  write a reply  ", true, tw::ScreenRect{800, 400, 200, 100},
                      "<screen_context>x</screen_context>", "picked");
  {
    auto lock = tw::lock_task_state(state());
    EXPECT_EQ(state().run, 1u);
    // The state holds the trimmed text, while the view below still shows what was typed, spaces
    // included.
    EXPECT_EQ(state().text, "write a reply");
    EXPECT_TRUE(state().from_mark);
    EXPECT_EQ(state().mark_context, "<screen_context>x</screen_context>");
    EXPECT_EQ(state().mark_selection, "picked");
  }
  const auto sent = views();
  ASSERT_EQ(sent.size(), 1u);
  const std::string thinking =
      R"({"phase":"thinking","typed":"  write a reply  ","context":"","icon":"sparkles",)"
      R"("title":"Working it out…","say":"","draft":"","draftLabel":"","lines":[],)"
      R"("notes":[],"result":"","link":null,"canRetry":false,"key":"Ctrl","run":1})";
  // The text the page gets, keys in their order.
  EXPECT_EQ(app_.events_named("task-view")[0].text, thinking);
  const auto calls = window()->calls();
  // Four calls in this order: the card is placed and sized before it is shown, so it does not
  // appear in an old spot first.
  ASSERT_EQ(calls.size(), 4u);
  // The mark's right edge is 800 + 200 = 1000, and the card starts 12 pixels before it. Only x is
  // pinned here.
  EXPECT_TRUE(calls[0].starts_with("move 988,")) << calls[0];  // right of the mark, overlapping
  EXPECT_EQ(calls[1], "size 514x230");
  EXPECT_EQ(std::vector(calls.begin() + 2, calls.end()),
            (std::vector<std::string>{"show", "focus"}));
}

TEST_F(TaskCardTest, RetryFromThePillIsCentredBelowTheTopWithTheLastHeight) {
  tw::start_task_card(app_, "send it", false, std::nullopt, "", "");
  // The page's height of 300 is stored, and the retry uses it again in place of a starting height.
  ASSERT_TRUE(event({{"type", "size"}, {"h", 300}}));
  ASSERT_TRUE(event({{"type", "retry"}}));
  const auto calls = window()->calls();
  ASSERT_GE(calls.size(), 4u);
  // Centred on the monitor: (1920 − 514) / 2 = 703. Only the last four calls belong to the retry;
  // the start recorded its own before them.
  EXPECT_EQ(std::vector(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"move 703,34", "size 514x300", "show", "focus"}));
  auto lock = tw::lock_task_state(state());
  EXPECT_EQ(state().run, 2u);
  EXPECT_EQ(state().text, "send it");
  EXPECT_FALSE(state().anchor);
}

TEST_F(TaskCardTest, SizeIsClampedAndMovesOnlyAVisibleCard) {
  // Builds the window without showing it: a size message must then store the clamped height, 50
  // raised to 120, but leave the window alone until it is visible.
  ASSERT_TRUE(tw::build_task_window(app_));
  ASSERT_TRUE(event({{"type", "size"}, {"h", 50}}));
  EXPECT_EQ(state().height, 120);
  EXPECT_TRUE(window()->calls().empty()) << "a hidden card moved";
  (void)window()->show();
  ASSERT_TRUE(event({{"type", "size"}, {"h", 2000}}));
  EXPECT_EQ(state().height, 900);
  const auto calls = window()->calls();
  EXPECT_EQ(calls.back(), "size 514x900");
}

TEST_F(TaskCardTest, ConfirmPutsTheDraftIntoTheFirstStepWithText) {
  const tw::TaskStep open{.action = "open_url", .url = "https://example.com/"};
  const tw::TaskStep mail{.action = "gmail_compose", .text = "Hi"};
  ready_with({open, mail});
  // The draft goes to the first step that has text, here the second one, as open has none. The
  // returned run, the stored plan and the view must all agree on it, or the card would show
  // something other than what is carried out.
  const auto run = tw::confirm_task(app_, "Hello there");
  ASSERT_TRUE(run);
  ASSERT_EQ(run->steps.size(), 2u);
  EXPECT_EQ(run->steps[0], open);
  EXPECT_EQ(run->steps[1].text, "Hello there");
  auto lock = tw::lock_task_state(state());
  EXPECT_EQ(state().plan->steps[1].text, "Hello there");
  EXPECT_EQ(state().view.draft, "Hello there");
}

TEST_F(TaskCardTest, ConfirmWithoutADraftOrWithoutTextStepsKeepsThePlan) {
  const tw::TaskStep open{.action = "open_url", .url = "https://example.com/"};
  ready_with({open});
  const auto run = tw::confirm_task(app_, "dropped");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->steps, std::vector{open});
  // A draft with no step to take it is not shown either.
  EXPECT_EQ(state().view.draft, "");
  ready_with({{.action = "copy_text", .text = "kept"}});
  EXPECT_EQ(tw::confirm_task(app_, std::nullopt)->steps[0].text, "kept");
}

TEST_F(TaskCardTest, ConfirmOutsideReadyDoesNothing) {
  for (const char* phase : {"thinking", "info", "done"}) {
    ready_with({{.action = "copy_text", .text = "a"}});
    // Set after ready_with so that a plan is present and the phase alone can be the reason for the
    // refusal.
    state().view.phase = phase;
    EXPECT_FALSE(tw::confirm_task(app_, "b")) << phase;
    EXPECT_EQ(state().plan->steps[0].text, "a") << phase;
  }
}

TEST_F(TaskCardTest, CancelHidesAndALaterResultOfTheRunIsDropped) {
  tw::start_task_card(app_, "send it", false, std::nullopt, "", "");
  // Kept before the cancel, because the late failure must carry the number of the run it belonged
  // to.
  const std::uint64_t planning = state().run;
  ASSERT_TRUE(event({{"type", "cancel"}}));
  EXPECT_FALSE(window()->is_visible());
  app_.clear_events();
  tw::fail_task_card(app_, planning, "too late", true);
  EXPECT_TRUE(views().empty());
  // Cancelling leaves the phase as it was, and the dropped failure must not turn it into failed.
  EXPECT_EQ(state().view.phase, "thinking");
}

TEST_F(TaskCardTest, FailureOfTheCurrentRunIsShown) {
  tw::start_task_card(app_, "send it", false, std::nullopt, "", "");
  app_.clear_events();
  tw::fail_task_card(app_, state().run, "The plan was not readable JSON.", true);
  const auto sent = views();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["phase"], "failed");
  EXPECT_EQ(sent[0]["result"], "The plan was not readable JSON.");
  EXPECT_EQ(sent[0]["canRetry"], true);
}

TEST_F(TaskCardTest, ReadySendsTheViewAgain) {
  tw::start_task_card(app_, "send it", false, std::nullopt, "", "");
  app_.clear_events();
  ASSERT_TRUE(event({{"type", "ready"}}));
  ASSERT_EQ(views().size(), 1u);
  EXPECT_EQ(views()[0]["typed"], "send it");
}

TEST_F(TaskCardTest, OpeningWhatIsNoWebPageOnlyHidesTheCard) {
  for (const char* link : {"mailto:a@example.com", "word", "https://me@example.com/"}) {
    tw::start_task_card(app_, "send it", false, std::nullopt, "", "");
    const auto run = state().run;
    ASSERT_TRUE(event({{"type", "open"}, {"link", link}})) << link;
    EXPECT_FALSE(window()->is_visible()) << link;
    // The number goes up as the card closes, so a result still under way for the old run no longer
    // counts.
    EXPECT_EQ(state().run, run + 1) << link;
  }
}

struct BadEvent {
  const char* name;
  Json event;
  const char* error;
};

class TaskEventReader : public TaskCardTest, public ::testing::WithParamInterface<BadEvent> {};

TEST_P(TaskEventReader, RefusesWithTheReadersError) {
  const auto answer = event(GetParam().event);
  // Stops here on success, since there would be no error to read.
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().contains(GetParam().error)) << answer.error();
}

// GoogleTest takes each row's name into the test name, so it may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Messages, TaskEventReader,
    ::testing::Values(
        BadEvent{"UnknownType", {{"type", "explode"}}, "unknown task event type"},
        BadEvent{"NoType", Json::object(), "missing field `type`"},
        BadEvent{"SizeWithoutH", {{"type", "size"}}, "missing field `h`"},
        BadEvent{"CopyWithoutText", {{"type", "copy"}}, "missing field `text`"},
        BadEvent{"OpenWithANumber", {{"type", "open"}, {"link", 3}}, "`link` is not a text"},
        BadEvent{"NotAnObject", Json::array(), "a task event is an object"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
