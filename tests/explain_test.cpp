// The panel ask against the mock relay: the quick drawing, a 3D ask answered with a drawing, the
// daily 3D limit, the same ask played from the history, a saved panel answer opened from History
// and one that no longer draws; and the scene code taken out of a 3D reply.
#include "src/ask/explain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "shell/testing/recording_app.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/card/card.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/pointer.h"
#include "src/card/stage.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/history.h"
#include "src/util/clock.h"
#include "src/util/text.h"
#include "tests/support/ask_states.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

struct SceneCode {
  std::string name;
  std::string reply;
  std::string code;
};

class SceneCodes : public ::testing::TestWithParam<SceneCode> {};

TEST_P(SceneCodes, AreTakenFromBetweenTheFences) {
  EXPECT_EQ(tw::extract_scene_code(GetParam().reply), GetParam().code);
}

// The code ends at the last fence, so "a", a fence and "b" inside an outer pair come back whole.
// Without a closing fence it runs to the end of the reply, and without any fence the trimmed reply
// is the code. A lone fence has no line after it and gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Replies, SceneCodes,
    ::testing::Values(SceneCode{"no fence", "  tw.title('A');\n", "tw.title('A');"},
                      SceneCode{"js fence", "```js\ntw.title('A');\ntw.step({});\n```",
                                "tw.title('A');\ntw.step({});"},
                      SceneCode{"words around", "Here it is:\n```javascript\ncode()\n```\nEnjoy.",
                                "code()"},
                      SceneCode{"opening fence only", "```js\ncode()\n", "code()"},
                      SceneCode{"fence without line end", "```", ""},
                      SceneCode{"inner fences kept", "```\na\n```\nb\n```", "a\n```\nb"}),
    tw_test::RowName());

// Lists the kind of each logged request in order, starting at index from. It takes everything
// after "kind=", so kind must be the last part of the path. A request without one gives an empty
// entry, which keeps the list's length equal to the number of requests.
std::vector<std::string> kinds(const tw::MockServer& server, std::size_t from = 0) {
  std::vector<std::string> found;
  const auto log = server.request_log()->snapshot();
  for (std::size_t i = from; i < log.size(); ++i) {
    const auto at = log[i].path.find("kind=");
    found.push_back(at == std::string::npos ? "" : log[i].path.substr(at + 5));
  }
  return found;
}

// Runs asks through the app's own code against a mock relay, while the test plays the overlay
// page: it reads the calls sent to the overlay and answers with overlay events. The ask goes on in
// the background, so results are polled for.
class PanelAsk : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_TOKEN");
    // The commands must be registered before the ready event at the end of SetUp, which is sent
    // through one of them.
    tw::register_panel_commands();
    tw::register_overlay_commands();
    tw::register_explain_commands();
    tw_test::manage_panel_ask_states(app_);
    tw::manage_ask_state(app_);
    // The data folder outlives a test. An entry left there could answer the same question from the
    // history, and no request would reach the relay.
    std::filesystem::remove_all(tw_test::XdgHome::data() / "history");
    tw::load_history(app_, {tw_test::XdgHome::data() / "history", false});
    // A fixed monitor with the cursor on it keeps the tests independent of the machine's screens.
    monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
    monitors_->set_cursor(tw::platform::PixelPoint{10, 10});
    // With rounds of 10 ms, 100 rounds allow the overlay about one second and 300 allow a drawing
    // about three.
    tw::set_explain_timings(
        {.round = 10ms, .overlay_ready_rounds = 100, .drawing_rounds = 300, .retry_pause = 10ms});
    // The server has to run first, since its base URL is what the override below takes.
    server_ = tw::MockServer::start().value();
    tw::set_server_base_override(server_->base_url());
    tw::set_token_override(std::string("tok-panel"));
    overlay({{"type", "ready"}});
  }
  // The order matters: the task is cancelled and given time to end while the server address and
  // token are still in place. The overrides are not members of the fixture, so they must be undone
  // here or they would carry over to the next test.
  void TearDown() override {
    tw::cancel_explain_task(app_);
    // A task still running ends before the server and the overrides go.
    std::this_thread::sleep_for(50ms);
    tw::set_server_base_override(std::nullopt);
    tw::set_token_override(std::nullopt);
    tw::set_explain_timings({});
  }

  // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
  void overlay(Json msg) {
    ASSERT_TRUE(tw_test::call_command(app_, "overlay", "overlay_event", Json{{"msg", msg}}));
  }
  // Calls to the overlay are recorded as "tw" events, with the function name in fn and its
  // arguments in args.
  std::vector<Json> overlay_calls() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("tw")) found.push_back(e.payload);
    return found;
  }
  // What the overlay was fed since the last reset, joined.
  std::string fed() {
    std::string text;
    for (const auto& call : overlay_calls()) {
      // A reset starts the drawing over: feeds of "a", a reset and a feed of "b" give "b".
      if (call["fn"] == "reset") text.clear();
      if (call["fn"] == "feed") text += call["args"][0].get<std::string>();
    }
    return text;
  }
  // Unlike fed(), this does not heed resets. An end left from an earlier drawing would count, so
  // the events are cleared before each ask.
  bool ended() {
    for (const auto& call : overlay_calls())
      if (call["fn"] == "end") return true;
    return false;
  }
  // The overlay page's part: once the drawing is fed to its end, it reports its steps.
  void draw_when_ended(std::vector<std::string> steps, std::string title = "TCP handshake") {
    // If no end comes within the poll's time, the helper returns here and no snapshot is sent.
    ASSERT_TRUE(poll([&] { return ended(); })) << "the drawing never ended";
    Json list = Json::array();
    for (const auto& step : steps) list.push_back({{"title", step}, {"caption", "c"}});
    // The number of steps listed becomes the record's step count. An empty list plays a page that
    // drew nothing.
    overlay({{"type", "snapshot"},
             {"title", title},
             {"steps", list},
             {"index", 0},
             {"streaming", false}});
  }
  // Waits up to ten seconds on a clock that does not jump with the system time. The condition is
  // tested once more after the deadline, so a change during the last sleep still counts.
  template <class Condition>
  bool poll(Condition condition) {
    const auto until = tw::monotonic_now() + 10s;
    while (tw::monotonic_now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return condition();
  }
  // The condition stores the record while testing for it, so the one that ended the wait is the
  // one returned. After ten seconds without one the result is empty, which is why callers assert
  // it before reading fields.
  std::optional<tw::PanelAnswerRecord> answer() {
    std::optional<tw::PanelAnswerRecord> record;
    poll([&] { return (record = tw::panel_answer(app_)).has_value(); });
    return record;
  }
  // The old events and the old answer go first, otherwise ended() or answer() could return at once
  // with the previous ask's result. The 3D choice has to be in the state before the ask starts.
  void ask(std::string question, bool high_quality) {
    app_.clear_events();
    tw::clear_panel_answer(app_);
    tw::show_answer_panel(app_, tw::PanelQuestion{.question = std::move(question)});
    app_.state<tw::ExplainState>().high_quality = high_quality;
    tw::start_panel_ask(app_, false);
  }
  // Returns a copy made under the lock, since the ask's task may be saving meanwhile. The copy
  // does not follow later changes, so it can serve as the "before" side of a comparison.
  std::vector<tw::SavedAnswer> saved() {
    auto& history = tw::history_state(app_);
    std::lock_guard lock(history.mutex);
    return history.entries;
  }
  tw::PanelPayload payload() { return tw::panel_content(app_); }

  shell::testing::RecordingApp app_;
  tw_test::MonitorsInstalled monitors_;
  std::unique_ptr<tw::MockServer> server_;
};

TEST_F(PanelAsk, AQuickDrawingStreamsOntoTheOverlayIsSavedAndTheSameAskReplaysIt) {
  const std::string tcp(tw::canned_answer(tw::CannedAnswer::TcpScene));
  ask("How does TCP connect?", false);
  EXPECT_EQ(payload().status, "asking");
  draw_when_ended({"SYN", "SYN-ACK", "ACK"});
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mode, "scene");
  EXPECT_TRUE(record->drawn);
  EXPECT_EQ(record->steps, 3u);
  EXPECT_EQ(record->title, "TCP handshake");
  // The length is counted in Unicode characters, not bytes.
  EXPECT_EQ(record->chars, tw::scalar_count(tcp));
  EXPECT_EQ(fed(), tcp);
  // One request of the quick kind went out.
  EXPECT_EQ(kinds(*server_), std::vector<std::string>{"explain"});
  EXPECT_EQ(payload().status, "idle");
  auto entries = saved();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].notebook);
  EXPECT_FALSE(entries[0].high_quality);
  EXPECT_EQ(entries[0].step_count, 3u);
  EXPECT_EQ(entries[0].title, "TCP handshake");

  // Another letter case and no question mark: this must still count as the same ask.
  ask("how does TCP connect", false);
  draw_when_ended({"SYN", "SYN-ACK", "ACK"});
  record = answer();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mode, "saved");
  EXPECT_TRUE(record->drawn);
  // The history keeps the answer trimmed.
  EXPECT_EQ(fed(), tw::trim_white_space(tcp));
  // The request log is not cleared between the asks, so one entry means the second ask added none.
  EXPECT_EQ(kinds(*server_).size(), 1u) << "the same ask reached the relay";
  EXPECT_EQ(payload().saved_at, entries[0].created);
  EXPECT_TRUE(payload().can_ask_again);
  // entries was copied before the replay, so it still holds the old count.
  EXPECT_EQ(saved().at(0).times_shown, entries[0].times_shown + 1);
}

TEST_F(PanelAsk, AThreeDAskAnsweredWithADrawingIsDrawnAsItArrivesAndSavedAsThreeD) {
  ask("[flat] how does TCP connect?", true);
  // The drawing is on the overlay before the reply has ended.
  ASSERT_TRUE(poll([&] { return !fed().empty(); }));
  // By now part of the drawing has been fed; this waits for the rest and reports the steps.
  draw_when_ended({"SYN", "ACK"});
  auto record = answer();
  ASSERT_TRUE(record);
  // The relay was asked for 3D and sent a drawing instead, and this mode records that. The entry
  // is still saved as 3D below, after what was asked for.
  EXPECT_EQ(record->mode, "hq-flat");
  EXPECT_TRUE(record->drawn);
  EXPECT_EQ(fed(), tw::canned_answer(tw::CannedAnswer::TcpScene));
  EXPECT_EQ(kinds(*server_), std::vector<std::string>{"hq_3d"});
  // An ask of the 3D kind must send this event once, to the main window, or its count there would
  // be out of date.
  ASSERT_EQ(app_.events_named("usage-changed").size(), 1u) << "the plan line keeps the old count";
  EXPECT_EQ(app_.events_named("usage-changed")[0].target, "main");
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_TRUE(saved()[0].high_quality);
  const auto waiting = overlay_calls();
  // The waiting message may stand anywhere among the recorded calls, so the whole list is
  // searched.
  EXPECT_NE(std::ranges::find(
                waiting, Json{{"fn", "waiting"}, {"args", {true, "Making a careful picture"}}}),
            waiting.end());
}

TEST_F(PanelAsk, TheDailyThreeDLimitFallsBackToTheQuickDrawingWithItsNotice) {
  ask("[3d-limit] once more", true);
  draw_when_ended({"One", "Two"});
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mode, "scene");
  EXPECT_TRUE(record->drawn);
  ASSERT_FALSE(record->notes.empty());
  EXPECT_EQ(record->notes[0],
            "You've used today's 3D ask. It resets at midnight. Here's the quick drawing.");
  // The order shows the fallback: the 3D request is refused first, then the quick one is sent.
  EXPECT_EQ(kinds(*server_), (std::vector<std::string>{"hq_3d", "explain"}));
  EXPECT_EQ(app_.events_named("usage-changed").size(), 1u) << "the day's 3D is used";
  EXPECT_EQ(payload().notice, record->notes[0]);
  EXPECT_FALSE(app_.state<tw::ExplainState>().high_quality) << "the next question asks for 3D";
  ASSERT_EQ(saved().size(), 1u);
  // The entry is saved as what was drawn, the quick drawing, though the question was asked in 3D.
  EXPECT_FALSE(saved()[0].high_quality);
}

TEST_F(PanelAsk, TheDailyLimitsQuickDrawingGoesWithoutTheThreeDPagesInstruction) {
  app_.clear_events();
  tw::clear_panel_answer(app_);
  // Written out instead of calling ask(), which cannot pass a context.
  tw::show_answer_panel(app_,
                        tw::PanelQuestion{.question = "[3d-limit] a gearbox",
                                          .context = std::string(tw::kDiagramsPageInstruction)});
  app_.state<tw::ExplainState>().high_quality = true;
  tw::start_panel_ask(app_, true);
  draw_when_ended({"One", "Two"});
  ASSERT_TRUE(answer());
  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(kinds(*server_), (std::vector<std::string>{"hq_3d", "explain"}));
  // The bodies are searched as dumped JSON, where a quote inside a string is written as backslash
  // and quote. The search text therefore needs both characters.
  const std::string page_words = "\\\"3D diagrams\\\" page";
  // This shows that the words do travel with the 3D request; without it, their absence from the
  // second request would prove nothing.
  EXPECT_NE(log[0].body["messages"].dump().find(page_words), std::string::npos)
      << "the 3D ask went without the page's words";
  EXPECT_EQ(log[1].body["messages"].dump().find(page_words), std::string::npos)
      << log[1].body["messages"].dump();
  EXPECT_EQ(log[1].body["messages"].dump().find("never a flat diagram"), std::string::npos);
  // The instruction is dropped from the state as well, not just from the one request.
  EXPECT_EQ(app_.state<tw::ExplainState>().context, "");
}

TEST_F(PanelAsk, AQuickDrawingLeavesTheThreeDCountAlone) {
  ask("how does TCP connect?", false);
  draw_when_ended({"SYN", "ACK"});
  ASSERT_TRUE(answer());
  // The counterpart of the 3D tests, which expect this event exactly once.
  EXPECT_TRUE(app_.events_named("usage-changed").empty());
}

TEST_F(PanelAsk, ANewAskStopsTheOldOneWhichChangesNothingAfterwards) {
  ask("first question", false);
  // Must be read before the second ask, which replaces the current token.
  const auto first_token = app_.state<tw::ExplainState>().token;
  ask("second question", false);
  EXPECT_FALSE(tw::is_current_explain(app_, first_token));
  draw_when_ended({"One"});
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->drawn);
  // Two asks were started, but one entry is saved: the stopped ask must not reach the history.
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].question, "second question");
}

TEST_F(PanelAsk, SignedOutSendsNothingAndAsksForTheAccountOnThePanel) {
  // SetUp has also unset the TIDEWICK_TOKEN variable, so neither source gives a token. Nothing is
  // drawn in this test, so it goes straight to answer().
  tw::set_token_override(std::nullopt);
  ask("How does TCP connect?", true);
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->drawn);
  EXPECT_EQ(record->failure, "Sign in to ask.");
  EXPECT_EQ(record->code, "signed_out");
  EXPECT_TRUE(server_->request_log()->snapshot().empty());
  EXPECT_EQ(payload().status, "failed");
  // The record keeps the short reason, while the panel shows a wording of its own.
  EXPECT_EQ(payload().failure, std::string(tw::kSignInToAskOnPanel));
  EXPECT_EQ(app_.events_named("account-needed").size(), 1u);
  EXPECT_TRUE(saved().empty());
}

class SavedPanelAnswer : public PanelAsk {
 protected:
  // Puts an entry straight into the history without an ask, so the request log stays empty. The
  // fixed time lets tests compare the saved time exactly, and value() throws if saving fails.
  std::string save(std::string answer, bool high_quality) {
    tw::AnswerRecord record;
    record.answer = std::move(answer);
    record.step_count = 2;
    record.question = "How does TCP connect?";
    record.high_quality = high_quality;
    record.title = "TCP";
    auto& history = tw::history_state(app_);
    std::lock_guard lock(history.mutex);
    return tw::save_answer_to_history(history, record, 1'700'000'000'000).value().id;
  }
};

TEST_F(SavedPanelAnswer, OpenedFromHistoryAThreeDEntryThatIsADrawingReplaysOnTheOverlay) {
  const std::string tcp(tw::canned_answer(tw::CannedAnswer::TcpScene));
  // Saved as 3D although its content is a drawing. The content must decide where it plays: on the
  // overlay, with no stage window opened.
  const std::string id = save(tcp, true);
  const auto shown_before = saved().at(0).times_shown;
  app_.clear_events();
  ASSERT_TRUE(tw::open_saved_answer(app_, id));
  EXPECT_EQ(payload().question, "How does TCP connect?");
  EXPECT_EQ(payload().saved_at, 1'700'000'000'000);
  EXPECT_TRUE(payload().can_ask_again);
  EXPECT_TRUE(app_.state<tw::ExplainState>().high_quality);
  draw_when_ended({"SYN", "ACK"});
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mode, "saved");
  EXPECT_TRUE(record->drawn);
  EXPECT_EQ(fed(), tw::trim_white_space(tcp));
  // Opening a saved answer plays what is stored and sends no request.
  EXPECT_TRUE(server_->request_log()->snapshot().empty());
  EXPECT_EQ(saved().at(0).times_shown, shown_before + 1);
  EXPECT_FALSE(app_.get_window("stage")) << "a drawing went to the 3D stage";
}

TEST_F(SavedPanelAnswer, OneThatNoLongerDrawsLeavesTheHistoryAndSaysSo) {
  // Five rounds of 10 ms make the wait for a drawing about 50 ms, so giving up does not slow the
  // test.
  tw::set_explain_timings({.round = 10ms, .overlay_ready_rounds = 100, .drawing_rounds = 5});
  const std::string id = save("{\"t\":\"card\"}", false);
  ASSERT_TRUE(tw::open_saved_answer(app_, id));
  // No steps are reported, which makes the ask fail with "no drawing" and removes the entry from
  // the history.
  draw_when_ended({});
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->drawn);
  EXPECT_EQ(record->failure, "no drawing");
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(payload().status, "failed");
  EXPECT_EQ(payload().failure, std::string(tw::kSavedNotDrawn));
  EXPECT_FALSE(payload().saved_at);
}

// failure is the full sentence expected on the panel. The view points at a string literal, so it
// stays valid for the whole run.
struct LostDiagram {
  std::string name;
  bool from_screen;
  std::string_view failure;
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class LostDiagrams : public SavedPanelAnswer, public ::testing::WithParamInterface<LostDiagram> {};

TEST_P(LostDiagrams, SayItCouldNotBeDrawnAndDropTheSavedTime) {
  // Taken by reference, so the short timings reach the state the stage uses: three rounds of 1 ms
  // and then loading has failed.
  auto& stage = app_.state<tw::StageState>();
  stage.timings.load_round = 1ms;
  stage.timings.load_rounds = 3;
  // This entry has no part in the playing. It is there to show that a failed diagram, unlike a
  // failed history answer, removes nothing from the history.
  const std::string id = save("{\"t\":\"card\"}", false);
  tw::show_answer_panel(app_, tw::PanelQuestion{.question = "How does a gearbox work?"});
  // A stage page that never loads: the scene cannot be built any more.
  tw::play_saved_on_panel(app_, "tw.step({ title: 'Gears' });", true,
                          tw::DiagramEntry{"d-1", GetParam().from_screen}, 1'700'000'000'000,
                          !GetParam().from_screen, "diagram");
  EXPECT_EQ(payload().saved_at, 1'700'000'000'000);
  auto record = answer();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->drawn);
  EXPECT_EQ(record->mode, "diagram");
  EXPECT_EQ(record->failure, "The 3D stage did not load.");
  EXPECT_EQ(payload().status, "failed");
  // The record holds the technical reason, the same for both rows; the panel's sentence depends on
  // where the diagram was made.
  EXPECT_EQ(payload().failure, std::string(GetParam().failure));
  EXPECT_FALSE(payload().saved_at);
  EXPECT_EQ(saved().size(), 1u) << "a diagram's failure reached the history";
  EXPECT_EQ(saved().at(0).id, id);
}

// The offer to press Return belongs to the diagram made on the page. The test passes the opposite
// of from_screen to the player, so the one made about the screen gets the sentence without it.
INSTANTIATE_TEST_SUITE_P(
    Sources, LostDiagrams,
    ::testing::Values(LostDiagram{"made about the screen", true,
                                  "This 3D diagram could not be drawn any more."},
                      LostDiagram{"made on the page", false,
                                  "This 3D diagram could not be drawn any more. Press Return to "
                                  "make it again."}),
    tw_test::RowName());

TEST_F(SavedPanelAnswer, ReplayOnThePanelPlaysWithoutASavedLineOrAskAgain) {
  tw::replay_on_panel(app_, "Self-test: how does TCP connect?",
                      std::string(tw::canned_answer(tw::CannedAnswer::TcpScene)), false);
  draw_when_ended({"SYN"});
  auto record = answer();
  ASSERT_TRUE(record);
  // The mode is "play", not "saved": this text was handed in directly and has no history entry
  // behind it, hence no saved time and no way to ask again.
  EXPECT_EQ(record->mode, "play");
  EXPECT_TRUE(record->drawn);
  EXPECT_FALSE(payload().saved_at);
  EXPECT_FALSE(payload().can_ask_again);
  EXPECT_TRUE(saved().empty()) << "a replay was saved";
}

}  // namespace
