// The ask: answer kind tables, the context block, failure texts, and the whole road against the
// mock server over real HTTP with the card's channel recorded.
#include "src/ask/ask.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/ask/ask_history.h"
#include "src/ask/ask_state.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/mark/mark.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/history.h"
#include "src/util/clock.h"
#include "src/util/text.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/xdg_home.h"

namespace {

using shell::Json;
using namespace std::chrono_literals;
using tw::AskMode;

// GoogleTest takes ownership of the environment it is given, so release() hands over the bare
// pointer and nothing here may delete it. The variable exists for its initializer, which runs
// before main and so registers the environment before the first test starts.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// --- Answer kind ---

struct KindCase {
  // A view is enough because the cases point at string literals, which live as long as the
  // program.
  std::string_view question;
  AskMode mode;
  // True expects an answer in words, false a drawing.
  bool words;
};

// In Auto a drawing phrase beats a words phrase, and a question with neither gets a drawing:
// "Explain in short." gives words, "explain in short but draw it" a drawing, "explain this" a
// drawing too. Text and Visual ignore the question altogether, so even an empty one follows the
// mode. Single words match whole, whatever their case, which is why "rewriter settings" is not
// taken for "write".
TEST(AnswerKind, PhraseTablesDecideInAutoAndTheModeDecidesOtherwise) {
  const KindCase cases[] = {
      {"Draw this, please!", AskMode::Auto, false},
      {"Draw this, please!", AskMode::Visual, false},
      {"Draw this, please!", AskMode::Text, true},
      {"Explain in short.", AskMode::Auto, true},
      {"explain in short but draw it", AskMode::Auto, false},
      {"what is the withdrawal limit", AskMode::Auto, false},
      {"TL;DR?", AskMode::Auto, true},
      {"", AskMode::Auto, false},
      {"", AskMode::Text, true},
      {"kya karun ab", AskMode::Auto, true},
      {"3D model of the heart", AskMode::Auto, false},
      // "show me" has a space, so it matches inside "show meaning" and wins over "meaning".
      {"show meaning of this", AskMode::Auto, false},
      {"what's the meaning", AskMode::Auto, true},
      {"  Can you   SUMMARIZE   this?? ", AskMode::Auto, true},
      {"rewriter settings", AskMode::Auto, false},
      {"an e-mail to my boss", AskMode::Auto, true},
      {"write,please", AskMode::Auto, true},
      {"quote \"define\" it", AskMode::Auto, true},
      {"please\u00A0write it", AskMode::Auto, true},  // no-break space splits words too
      {"WRITE IT", AskMode::Auto, true},
      {"summary as a flowchart", AskMode::Auto, false},
      {"explain this", AskMode::Auto, false},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
  // phrase that is decided differently, together with its mode.
  for (const auto& c : cases)
    EXPECT_EQ(tw::answer_kind_for(c.mode, c.question), c.words)
        << "'" << c.question << "' in mode " << tw::ask_mode_name(c.mode);
}

// The parser knows nothing of a default: unknown and empty names both give nullopt, and the choice
// of a fallback stays with the caller.
TEST(AnswerKind, ModeNamesAreTrimmedAndCaseBlind) {
  EXPECT_EQ(tw::parse_ask_mode(" Visual "), AskMode::Visual);
  EXPECT_EQ(tw::parse_ask_mode("TEXT"), AskMode::Text);
  EXPECT_EQ(tw::parse_ask_mode("auto"), AskMode::Auto);
  EXPECT_EQ(tw::parse_ask_mode("pictures"), std::nullopt);
  EXPECT_EQ(tw::parse_ask_mode(""), std::nullopt);
}

// The setting is free text, so a stored value such as "pictures" can name no mode at all. Reading
// it must still give a usable mode, and that is Auto.
TEST(AnswerKind, TheSavedModeReadsTheSettingsAndFallsBackToAuto) {
  shell::testing::RecordingApp app;
  const std::pair<std::string, AskMode> cases[] = {
      {"Text", AskMode::Text}, {"pictures", AskMode::Auto}, {"visual", AskMode::Visual}};
  for (const auto& [stored, mode] : cases) {
    tw::update_settings([&](tw::Settings& s) { s.ask_mode = stored; });
    EXPECT_EQ(tw::saved_ask_mode(app), mode) << stored;
  }
}

// --- Context block and failure texts ---

TEST(ScreenContext, EmptyContextGivesNoBlock) {
  // Not even the tags remain, so an empty context adds no characters to a prompt.
  EXPECT_EQ(tw::screen_context_text({}), "");
}

TEST(ScreenContext, EveryPartInOrderBetweenTheTags) {
  tw::MarkContext context;
  context.app = "Visual Studio Code";
  context.window = "main.rs — demo";
  context.file = "main.rs";
  context.selection = "let x = 1;";
  context.file_excerpt = "fn main() {}";
  // The fields are the path, the code and the line number, though the heading of this part names
  // the line after the path.
  context.definitions = {{"src/lib.rs", "fn helper() {}", 12}};
  // The trailing slash is deliberate: the heading shows the last folder name, "demo", and must not
  // come out empty because the path ends in a separator.
  context.project_root = "/home/ada/demo/";
  context.project_summary = "A demo crate.";
  context.marked_words = "hello";
  // A blank line separates the parts, but the last one is followed directly by the closing tag.
  // The whole text is compared, so a changed order, heading or line break shows up here.
  EXPECT_EQ(tw::screen_context_text(context),
            "<screen_context>\n"
            "App: Visual Studio Code\n\n"
            "Window: main.rs — demo\n\n"
            "File: main.rs\n\n"
            "Selected text:\n```\nlet x = 1;\n```\n\n"
            "The file around it:\n```\nfn main() {}\n```\n\n"
            "Where `src/lib.rs` line 12 defines a name used above:\n```\nfn helper() {}\n```\n\n"
            "The project (demo):\nA demo crate.\n\n"
            "Text read from the marked area of the screen (may have small reading errors):\n"
            "```\nhello\n```\n"
            "</screen_context>");
}

// Of 5000 characters 4000 stay, followed by an ellipsis on its own line inside the code fence, so
// the reader of the prompt can tell that text was cut. The project root by itself adds nothing,
// since its heading would have no summary under it.
TEST(ScreenContext, LongSelectionIsCutTo4000CharactersAndAProjectWithoutSummaryIsLeftOut) {
  tw::MarkContext context;
  context.selection = std::string(5000, 'a');
  context.project_root = "C:\\work\\demo";
  EXPECT_EQ(tw::screen_context_text(context), "<screen_context>\nSelected text:\n```\n" +
                                                  std::string(4000, 'a') +
                                                  "\n…\n```\n</screen_context>");
}

TEST(FailureText, SignInErrorsAskForTheWindowAndOthersShowTheirMessage) {
  // A server error holds its message, its code and its HTTP status, in that order.
  const tw::ServerError expired{"Your sign-in expired. Sign in again.", "invalid_token", 401};
  const tw::ServerError signed_out = tw::signed_out_error();
  // With no code to go by, this error has to be told from a sign-in error by what is left, and its
  // message reaches the card unchanged.
  const tw::ServerError busy{"Claude is very busy right now. Try again in a minute.", {}, 529};
  EXPECT_EQ(tw::card_failure_text(expired),
            "Your sign-in expired. Sign in again. The tidewick window is open for it.");
  EXPECT_EQ(tw::card_failure_text(signed_out),
            "Sign in to ask: the tidewick window is open for it. Then press Try again.");
  EXPECT_EQ(tw::card_failure_text(busy), busy.message);
  EXPECT_TRUE(tw::is_sign_in_error(expired));
  EXPECT_TRUE(tw::is_sign_in_error(signed_out));
  // The code "sign_in_required" counts as a sign-in error too, here with status 403, so the check
  // is not tied to 401.
  EXPECT_TRUE(tw::is_sign_in_error({"x", "sign_in_required", 403}));
  EXPECT_FALSE(tw::is_sign_in_error(busy));
  EXPECT_FALSE(tw::is_sign_in_error({"x", "network_final", 0}));
}

// --- The road against the mock server ---

const std::string kToken = "tok-ask";

// The blank line at the end is what closes an event in a server-sent stream. The event name is the
// same "x" throughout, so the "type" inside the data is what tells one event from another.
std::string sse_event(const Json& data) {
  return "event: x\ndata: " + data.dump() + "\n\n";
}
// Wraps a piece of answer text as the streaming message format does: a content_block_delta holding
// a text_delta. What a test passes in here is what it expects to find in fed().
std::string delta(const std::string& text) {
  return sse_event({{"type", "content_block_delta"},
                    {"index", 0},
                    {"delta", {{"type", "text_delta"}, {"text", text}}}});
}

// Runs whole asks against a local mock server and checks what came out at both ends. An ask goes
// from start_ask over HTTP to the server, whose request log holds what was sent, and the answer
// comes back to the card as "nb" events, which the recording app keeps in order. The page is
// played by the test: page_drew() reports the drawing, and that report lets an answer be kept.
// Asks run in the background, so tests wait on outcome() and on counted card calls, and call
// forget_outcome() before waiting for another ask. Shared state is read under its own mutex.
class AskRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_TOKEN");
    // The command has to exist before the "card_event" call at the end of this set-up and before
    // the page reports that the tests send.
    tw::register_card_commands();
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::PointerState>());
    app_.manage(std::make_shared<tw::AskState>());
    app_.manage(std::make_shared<tw::MarkState>());
    // Answers saved by an earlier test would otherwise be loaded on the next line, and a test that
    // marks the same picture and asks the same question would get a replay instead of a request.
    std::filesystem::remove_all(tw_test::XdgHome::data() / "history");
    tw::load_history(app_, {tw_test::XdgHome::data() / "history", false});
    tw::register_ask_history_commands();
    // Several tests move the level to "kid" or "expert" and it stays in the settings, so each test
    // starts again from "normal".
    tw::update_settings([](tw::Settings& s) { s.explain_level = "normal"; });
    // The page here reports its drawing only after the test saw the answer finish: the wait for
    // that report is a wake-up, so a long limit costs nothing when the report comes.
    tw::set_ask_timings({50ms, 50ms, 20ms, 10ms, 500});
    tw::MockRoutes routes;
    // The lambda holds the fixture's address, so requests must be over before the fixture goes.
    // TearDown() waits for the running ask for that reason.
    routes.clerk = [this](tw::MockStream& stream, std::string_view, std::string_view path,
                          const tw::HeaderMap&,
                          std::string_view) { return scripted(stream, path); };
    server_ = tw::MockServer::start(std::move(routes)).value();
    // From here on asks go to the mock server's own address. use() adds a prefix to it to pick a
    // scripted answer.
    tw::set_server_base_override(server_->base_url());
    tw::set_token_override(kToken);
    ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event", {{"msg", {{"type", "ready"}}}}));
  }
  void TearDown() override {
    // This comes first, because an ask held by the stall script cannot end until it is released,
    // and the wait below would then run to its limit.
    release();
    // Tasks still running end before the server and the overrides go.
    wait_until([&] { return !running(); }, 5s);
    // The overrides are process-wide, so they are put back for the next test, after the wait, or
    // an ask still under way could see its server address or token change.
    tw::set_server_base_override(std::nullopt);
    tw::set_token_override(std::nullopt);
    tw::set_ask_timings({});
  }

  // Scripted answers under "/clerk/<name>/…": a piece then an error event, or a piece then a
  // stall until released.
  tw::IoResult scripted(tw::MockStream& stream, std::string_view path) {
    // Counted before anything is written, so a request whose answer breaks off counts too. Tests
    // use it to see whether a failed ask was sent again.
    ++scripted_calls_;
    // The head goes out before any script is chosen, so even the failing scripts start as a good
    // stream, and their error arrives inside it.
    if (auto head = tw::write_sse_head(stream); !head) return head;
    // The path comes in without its "/clerk" part: a base set with use("/clerk/broken") arrives
    // here as "/broken/…".
    if (path.starts_with("/broken/")) {
      return stream.write_all(
          delta("first ") +
          sse_event({{"type", "error"},
                     {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}));
    }
    // No text is sent at all, only the stop reason, so the ask has to take its failure from that.
    if (path.starts_with("/refusal/")) {
      return stream.write_all(
          sse_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "refusal"}}}}));
    }
    // The one piece is a complete line, so something can be drawn before the stop reason says that
    // the answer ran out of tokens.
    if (path.starts_with("/cutoff/")) {
      return stream.write_all(
          delta("{\"t\":\"card\"}\n") +
          sse_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "max_tokens"}}}}));
    }
    if (path.starts_with("/stall/")) {
      // The first piece leaves before the wait, so a test can see "old one " on the card and know
      // that this ask is in the middle of its answer.
      if (auto written = stream.write_all(delta("old one ")); !written) return written;
      std::unique_lock lock(stall_mutex_);
      // The flag is checked before sleeping and after every wake-up, so a release that came
      // earlier is not missed. It is not set back within a test: after release() later stall
      // requests run straight through.
      stall_.wait(lock, [&] { return released_; });
      return stream.write_all(
          delta("old two ") +
          sse_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}));
    }
    return stream.write_all(delta("?"));
  }
  // The flag changes under the mutex that the waiting script holds while it checks, so the wake-up
  // cannot fall between its check and its sleep.
  void release() {
    std::lock_guard lock(stall_mutex_);
    released_ = true;
    stall_.notify_all();
  }
  // An empty prefix goes back to the mock server's ordinary answers. Call it before the ask that
  // should use the route.
  void use(std::string_view prefix) {
    tw::set_server_base_override(server_->base_url() + std::string(prefix));
  }

  // The condition is tried before the clock, so one that already holds returns true at once
  // whatever the limit. On a timeout it returns false and leaves the failing to the caller, which
  // is why most calls sit inside an ASSERT or EXPECT.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // A marked picture, as `mark_done` leaves it.
  // Each seed gives its own grey map; the same seed the same one.
  void mark(std::uint32_t seed = 120) {
    tw::PictureSignature signature;
    // 16 by 16 cells is where the 256 grey values below come from, and the two must change
    // together.
    signature.columns = signature.rows = 16;
    signature.width = signature.height = 460;
    // Each step feeds the new seed into the next, and unsigned arithmetic wraps at 32 bits, so the
    // row of values is the same on every run. Bits 16 to 23 become the grey value: seed 120 turns
    // into 3572822865, which shifted right by 16 is 54516, and its low byte is 244.
    for (int i = 0; i < 256; ++i)
      signature.grey.push_back(static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16));
    // The picture and the thumbnail have different bytes on purpose, so a test can tell which of
    // the two ended up in the history.
    tw::ask_mark_done(
        app_,
        tw::MarkedArea{tw::KeptPicture{"\x89PNG-marked", 460, 320, {10, 20, 460, 320}},
                       tw::MarkRect{100, 100, 200, 80}, signature, "\x89PNG-thumb", std::nullopt});
  }

  // Each "nb" event is one call on the card's page, with the function name in "fn" and its
  // arguments in "args". The list grows over the whole test unless app_.clear_events() empties it,
  // so fixed positions such as calls()[3] hold for the first ask or the first one after a clear.
  std::vector<Json> calls() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("nb")) found.push_back(e.payload);
    return found;
  }
  std::vector<std::string> fns() {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call["fn"]);
    return names;
  }
  // Joins the pieces of every feed since the last clear, so a test with two asks has to clear in
  // between or pick out the later calls itself.
  std::string fed() {
    std::string text;
    for (const auto& call : calls())
      if (call["fn"] == "feed") text += call["args"][0].get<std::string>();
    return text;
  }
  // This is a running total too. An ask that is drawn and kept makes two "level" calls, one as it
  // starts and one once the page has reported, which is where waits such as count("level") == 2
  // come from.
  std::size_t count(std::string_view fn) {
    const auto names = fns();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), fn));
  }
  std::optional<tw::AskOutcome> outcome() { return tw::last_ask_outcome(app_); }
  // Combines the fixture's own flag with the outcome: an empty outcome alone would also describe a
  // test that has asked nothing. The flag stays set once an ask began, so this is true again after
  // forget_outcome().
  bool running() {
    auto o = outcome();
    return started_ && !o;
  }
  // Waits for the ask's outcome, then (on an answer) for the card's "end".
  tw::AskOutcome finish() {
    // The outcome and the card's last call do not arrive together, so an answered ask is waited
    // for twice. The second wait looks for any "end" since the last clear.
    EXPECT_TRUE(wait_until([&] { return outcome().has_value(); }, 10s));
    // After a timeout the default outcome is returned, so the test goes on to fail in its own
    // checks instead of reading an empty optional.
    auto o = outcome().value_or(tw::AskOutcome{});
    if (o.answered) {
      EXPECT_TRUE(wait_until([&] { return count("end") > 0; }, 5s));
    }
    return o;
  }
  // What the page reports once it has drawn the answer.
  void page_drew(std::string title, int steps) {
    // The steps are all alike because their number is what counts: it is compared with the
    // step_count of the saved entry.
    Json list = Json::array();
    for (int i = 0; i < steps; ++i) list.push_back({{"title", "s"}, {"caption", "c"}});
    ASSERT_TRUE(tw_test::call_command(
        app_, "card", "card_event",
        {{"msg",
          {{"type", "snapshot"}, {"title", title}, {"steps", list}, {"streaming", false}}}}));
  }
  // The flag is set before the ask starts so that TearDown() waits for it even if the test stops
  // early. Tests that start an ask by another way set started_ themselves.
  void ask(std::string_view question, AskMode mode = AskMode::Auto) {
    started_ = true;
    tw::start_ask(app_, question, mode);
  }
  // Without this between two asks, finish() could return at once with the ending of the first.
  void forget_outcome() {
    auto& ask = app_.state<tw::AskState>();
    std::lock_guard lock(ask.mutex);
    ask.outcome.reset();
  }
  std::vector<tw::LoggedRequest> requests() { return server_->request_log()->snapshot(); }
  tw::HistoryState& history() { return tw::history_state(app_); }
  // Returns a copy made under the lock, so the checks that follow need no lock and cannot see the
  // list change.
  std::vector<tw::SavedAnswer> saved() {
    std::lock_guard lock(history().mutex);
    return history().entries;
  }
  std::optional<std::string> saved_answer_id() {
    auto& state = app_.state<tw::AskState>();
    std::lock_guard lock(state.mutex);
    return state.saved_answer_id;
  }
  // A first answer asked, drawn by the page and kept in the history.
  std::string ask_and_save(std::string_view question) {
    // The order matters: the page can report its drawing only after the answer has ended, and the
    // id appears once that report has let the answer be saved. The outcome is then cleared so the
    // next finish() waits for the next ask. If no id appears in time, the test is marked failed
    // and the result is an empty string.
    ask(question);
    EXPECT_TRUE(finish().answered);
    page_drew("Hover", 4);
    EXPECT_TRUE(wait_until([&] { return saved_answer_id().has_value(); }, 5s));
    forget_outcome();
    return saved_answer_id().value_or("");
  }
  tw_test::Answer open(std::string id) {
    return tw_test::call_command(app_, "main", "history_open", {{"id", std::move(id)}});
  }

  // Members are destroyed from the last to the first, so the server goes before the app.
  shell::testing::RecordingApp app_;
  std::unique_ptr<tw::MockServer> server_;
  // Atomic because the server's handler raises it while the test reads it.
  std::atomic<int> scripted_calls_{0};
  std::mutex stall_mutex_;
  std::condition_variable stall_;
  bool released_ = false;
  bool started_ = false;
};

TEST_F(AskRoad, AMarkAndAQuestionStreamTheAnswerOntoTheCardPieceByPiece) {
  mark();
  ask("How does the F-35B hover?");
  const auto o = finish();
  const std::string answer(tw::canned_answer(tw::CannedAnswer::F35Card));

  const auto names = fns();
  // The least a streamed answer can make is four opening calls, one feed and one end. It is an
  // ASSERT because the next check takes the first four names by iterator.
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"reset", "setFollowup", "start", "level"}));
  EXPECT_EQ(calls()[2]["args"], Json::array({"How does the F-35B hover?"}));
  // The arguments are the level shown, the levels already kept and a flag that is true while a
  // redraw is on its way. Nothing is kept yet here, so the list is empty.
  EXPECT_EQ(calls()[3]["args"], Json::parse(R"(["normal", [], false])"));
  EXPECT_GT(count("feed"), 2u) << "the answer was not streamed";
  for (const auto& call : calls()) {
    if (call["fn"] == "feed") {
      // A piece as long as the whole answer would mean that it was collected first and then handed
      // over at once.
      EXPECT_LT(call["args"][0].get<std::string>().size(), answer.size());
    }
  }
  EXPECT_EQ(fed(), answer);
  EXPECT_EQ(names.back(), "end");

  EXPECT_TRUE(o.answered);
  EXPECT_EQ(o.attempts, 1u);
  EXPECT_FALSE(o.replayed);
  // The count is in Unicode scalars, not bytes, so it can be lower than answer.size().
  EXPECT_EQ(o.characters, tw::scalar_count(answer));
  EXPECT_EQ(o.question, "How does the F-35B hover?");

  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].path.find("/v1/claude/messages"), std::string::npos);
  EXPECT_EQ(log[0].headers.at("authorization"), "Bearer " + kToken);
  EXPECT_EQ(log[0].headers.at("x-ask-source"), "mark");
  EXPECT_EQ(log[0].body["messages"][0]["content"][0]["type"], "image");

  // The page drew it: the answer is kept at its level and the slider shows it filled.
  page_drew("Hover", 4);
  // The first "level" call came with the start, so the second one can only follow the page's
  // report.
  ASSERT_TRUE(wait_until([&] { return count("level") == 2; }, 5s));
  EXPECT_EQ(calls().back(), Json::parse(R"({"fn":"level","args":["normal",["normal"],false]})"));
  EXPECT_EQ(tw::levels_in_state(app_), std::vector<tw::ExplainLevel>{tw::ExplainLevel::Normal});
}

// The source header and the content tell the server the same thing: "typed" goes with a single
// text part, where a marked ask has an image part before its text. The spaces around the question
// are gone by the time it is recorded.
TEST_F(AskRoad, ATypedQuestionWithoutAMarkSendsNoPicture) {
  started_ = true;
  tw::ask_about_context(app_, "  What is TCP?  ", AskMode::Auto);
  ASSERT_TRUE(finish().answered);
  const auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers.at("x-ask-source"), "typed");
  EXPECT_EQ(log[0].body["messages"][0]["content"].size(), 1u);
  EXPECT_EQ(outcome()->question, "What is TCP?");
}

TEST_F(AskRoad, SignedOutSendsNothingAndAsksForTheAccount) {
  // The marking hands the ask how its window goes.
  tw::register_mark_commands();
  tw_test::MonitorsInstalled monitors;
  // The card has to find its place on this one screen of 1920 by 1080, next to the 700 by 600
  // window.
  monitors->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
  // The marking window with its frozen picture over everything, `main` put away under it.
  ASSERT_TRUE(app_.create_window({.label = "main", .url = "index.html"}));
  // Both windows have to exist beforehand, since the test checks what the failing ask does to
  // them: one is hidden, the other brought back from being minimized.
  ASSERT_TRUE(app_.create_window({.label = "mark", .url = "mark.html"}));
  auto main = app_.get_window("main");
  (void)main->set_position({600, 200});
  (void)main->set_size({700, 600});
  (void)main->show();
  (void)main->minimize();
  (void)app_.get_window("mark")->show();
  // The card's size comes from its page, so the test reports one before the placement is worked
  // out.
  ASSERT_TRUE(tw_test::call_command(
      app_, "card", "card_event", {{"msg", {{"type", "size"}, {"width", 607}, {"height", 500}}}}));

  // SetUp() also removed the token from the environment, so with the override gone there is no
  // token left to ask with.
  tw::set_token_override(std::nullopt);
  mark();
  ask("why?");
  const auto o = finish();
  // What the user sees: no frozen screen, `main` in front, the card beside it and under it.
  EXPECT_FALSE(app_.get_window("mark")->is_visible());
  EXPECT_TRUE(main->is_visible());
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->is_focused());
  const auto card_calls = app_.fake_window("card")->calls();
  // Beside the window is not enough: a card that stayed above all others could still cover a form
  // that is moved under it.
  EXPECT_NE(std::ranges::find(card_calls, "not-on-top"), card_calls.end());
  const auto at = app_.get_window("card")->position().value();
  const auto size = app_.get_window("card")->size().value();
  // The window's 26 px margin is transparent: the card itself is what must stay clear.
  const int m = 26;
  // `main` covers 600 to 600 + 700 = 1300 across and 200 to 200 + 600 = 800 down. One free side is
  // enough: a card at x = 1274 has its visible edge at 1274 + 26 = 1300 and just clears it on the
  // right.
  const bool apart = at.x + m >= 1300 || at.x + size.width - m <= 600 || at.y + m >= 800 ||
                     at.y + size.height - m <= 200;
  EXPECT_TRUE(apart) << "the card at " << at.x << "," << at.y << " covers the sign-in form";
  // The missing token is noticed before anything goes out, so the server's log stays empty.
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(o.answered);
  EXPECT_TRUE(o.needs_sign_in);
  EXPECT_EQ(o.code, "signed_out");
  EXPECT_EQ(calls().back(),
            (Json{{"fn", "failed"},
                  {"args",
                   {"Sign in to ask: the tidewick window is open for it. Then press "
                    "Try again."}}}));
  const auto needed = app_.events_named("account-needed");
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0].target, "main");
}

TEST_F(AskRoad, AnExpiredSignInShowsThePartsSentence) {
  mark();
  // The mock server reads "[expired]" in the question and answers as for an expired sign-in. The
  // ask ends after that single request, since asking again with the same token could not help.
  ask("why? [expired]");
  const auto o = finish();
  EXPECT_EQ(o.code, "invalid_token");
  EXPECT_TRUE(o.needs_sign_in);
  EXPECT_EQ(calls().back()["args"][0],
            "Your sign-in expired. Sign in again. The tidewick window is open for it.");
  EXPECT_EQ(app_.events_named("account-needed").size(), 1u);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(AskRoad, ABusyServerIsAskedOnceMoreAndItsAnswerCounts) {
  mark();
  // "[busy]" makes the mock server turn down the first request and answer the second. Both belong
  // to one ask, so there is one outcome with two attempts, and the card hears nothing of the
  // first.
  ask("How does it hover? [busy]");
  const auto o = finish();
  EXPECT_TRUE(o.answered);
  EXPECT_EQ(o.attempts, 2u);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(fed(), tw::canned_answer(tw::CannedAnswer::F35Card));
  EXPECT_EQ(count("failed"), 0u);
}

TEST_F(AskRoad, AFailureAfterAPieceIsNotRetriedAndShowsAfterWhatCame) {
  // Once text is on the card a second try would put the answer's beginning there twice, so this
  // failure is final although a busy server is otherwise asked again.
  use("/clerk/broken");
  mark();
  ask("why?");
  const auto o = finish();
  EXPECT_FALSE(o.answered);
  EXPECT_EQ(o.attempts, 1u);
  EXPECT_EQ(scripted_calls_.load(), 1);
  EXPECT_EQ(fed(), "first ");
  EXPECT_EQ(calls().back(),
            (Json{{"fn", "failed"},
                  {"args", {"Claude is very busy right now. Try again in a minute."}}}));
  EXPECT_EQ(count("end"), 0u);
}

TEST_F(AskRoad, ANewAskStopsTheOldOnesPieces) {
  use("/clerk/stall");
  mark();
  ask("first question");
  // The second ask must start while the first is in the middle of its answer, so the test waits
  // until the first piece is on the card.
  ASSERT_TRUE(wait_until([&] { return fed() == "old one "; }, 5s));
  use("");
  ask("second question");
  ASSERT_TRUE(
      wait_until([&] { return outcome() && outcome()->question == "second question"; }, 10s));
  ASSERT_TRUE(wait_until([&] { return count("end") == 1; }, 5s));
  // Clears the second ask's outcome before the first is let go, so the wait below can only be
  // ended by the first one's own ending.
  forget_outcome();
  release();
  ASSERT_TRUE(wait_until([&] { return outcome().has_value(); }, 5s));
  // A replaced ask still runs to its end and records an outcome. What it loses is its way to the
  // card.
  EXPECT_EQ(outcome()->question, "first question");

  // After the second "start" only the second answer reached the card, and it ended once.
  const auto all = calls();
  // Later matches overwrite earlier ones, so this ends as the position of the last "start".
  std::size_t second_start = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i]["fn"] == "start") second_start = i;
  std::string after;
  for (std::size_t i = second_start; i < all.size(); ++i)
    if (all[i]["fn"] == "feed") after += all[i]["args"][0].get<std::string>();
  EXPECT_EQ(after, tw::canned_answer(tw::CannedAnswer::F35Card));
  EXPECT_EQ(count("end"), 1u);
  EXPECT_EQ(count("failed"), 0u);
}

TEST_F(AskRoad, ANewAskForgetsHowTheLastOneEndedUntilItEndsItself) {
  mark();
  ask("first question");
  ASSERT_TRUE(finish().answered);
  use("/clerk/stall");
  ask("second question");
  // The stalled ask has shown itself on the card but cannot end yet, which is the moment when an
  // old outcome would be misleading.
  ASSERT_TRUE(wait_until([&] { return count("start") == 2; }, 5s));
  // A reader of the outcome must not take the first ask's ending for the running one's.
  EXPECT_FALSE(outcome().has_value());
  release();
  ASSERT_TRUE(wait_until([&] { return outcome().has_value(); }, 5s));
  EXPECT_EQ(outcome()->question, "second question");
}

TEST_F(AskRoad, AnAskStartedAsTheLastOneFinishesGetsNothingOfIt) {
  std::atomic<bool> second_started = false;
  // Between the first card's report and the first answer being kept.
  tw::set_answer_summary_hook([&] {
    // The hook is called again when the second answer is kept. exchange() returns the old value,
    // so the first call goes on and later ones leave, and no third ask is started.
    if (second_started.exchange(true)) return;
    use("/clerk/stall");
    ask("second question");
  });
  mark();
  ask("first question");
  ASSERT_TRUE(finish().answered);
  page_drew("Hover", 4);
  ASSERT_TRUE(wait_until([&] { return count("start") == 2; }, 5s));
  release();
  ASSERT_TRUE(wait_until([&] { return outcome().has_value(); }, 5s));
  EXPECT_EQ(outcome()->question, "second question");
  page_drew("Second", 2);
  // Three calls are the first ask's opening one, the second's opening one and the second's kept
  // one. The first ask's kept level must not appear, because its card is gone by then.
  ASSERT_TRUE(wait_until([&] { return count("level") >= 3; }, 5s));
  // The hook refers to a local variable of this test, so it has to be removed before the test
  // returns.
  tw::set_answer_summary_hook({});
  // The second card shows a kept level only once its own answer is drawn.
  std::vector<Json> second;
  bool seen = false;
  for (const auto& c : calls()) {
    seen = seen || c == Json::parse(R"({"fn":"start","args":["second question"]})");
    // The feeds are left out because the number of pieces is not fixed, while the calls around
    // them can be compared exactly.
    if (seen && c["fn"] != "feed") second.push_back(c);
  }
  EXPECT_EQ(second, (std::vector<Json>{
                        Json::parse(R"({"fn":"start","args":["second question"]})"),
                        Json::parse(R"({"fn":"level","args":["normal",[],false]})"),
                        Json::parse(R"({"fn":"end","args":[]})"),
                        Json::parse(R"({"fn":"level","args":["normal",["normal"],false]})")}));
  EXPECT_EQ(tw::levels_in_state(app_), std::vector<tw::ExplainLevel>{tw::ExplainLevel::Normal});
}

TEST_F(AskRoad, AFollowUpCarriesTheEarlierTurns) {
  mark();
  ask("How does it hover?");
  ASSERT_TRUE(finish().answered);
  forget_outcome();
  const std::string first(tw::canned_answer(tw::CannedAnswer::F35Card));

  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "followup"}, {"text", "  and then? "}}}}));
  ASSERT_TRUE(finish().answered);
  const auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  const Json& messages = log[1].body["messages"];
  // The three messages are the first question, its answer and the follow-up, in the user and
  // assistant order of the conversation.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[1]["content"], first);
  EXPECT_NE(messages[2]["content"][0]["text"].get<std::string>().find("and then?"),
            std::string::npos);
  EXPECT_EQ(outcome()->question, "and then?");
  auto& state = app_.state<tw::AskState>();
  std::lock_guard lock(state.mutex);
  // The turns hold what came before the current question. The follow-up is still the current one,
  // so the list has one entry even though it is answered too.
  ASSERT_EQ(state.turns.size(), 1u);
  EXPECT_EQ(state.turns[0].question, "How does it hover?");
}

TEST_F(AskRoad, AnEmptyFollowUpDoesNothingAndAFailedQuestionIsNotATurn) {
  // Text of nothing but spaces is dropped before the card is touched, so whatever it shows stays.
  tw::ask_follow_up(app_, "   ");
  EXPECT_TRUE(fns().empty());

  tw::set_token_override(std::nullopt);
  mark();
  ask("failed one");
  ASSERT_FALSE(finish().answered);
  forget_outcome();
  tw::set_token_override(kToken);
  tw::ask_follow_up(app_, "try this");
  ASSERT_TRUE(finish().answered);
  // The signed-out ask never reached the server, so request 0 is the follow-up. Its single message
  // shows that the failed question was not sent along as an earlier turn.
  EXPECT_EQ(requests().at(0).body["messages"].size(), 1u);
}

TEST_F(AskRoad, WordsReadInTimeGoIntoTheContextAndLateOnesAreLeftOut) {
  // The first promise already has its value when the ask looks, the second gets none until the
  // loop is over, so the ask has to go on without it.
  std::promise<std::string> read, never;
  read.set_value("READ WORDS");
  const std::pair<tw::BlockingTask<std::string>, bool> cases[] = {
      {read.get_future().share(), true},
      {never.get_future().share(), false},
  };
  std::size_t asked = 0;
  for (const auto& [task, in_time] : cases) {
    mark();
    {
      auto& state = app_.state<tw::AskState>();
      std::lock_guard lock(state.mutex);
      // Set after mark(), so that the ask finds this task in the state and not whatever the
      // marking left there.
      state.words_task = task;
    }
    forget_outcome();
    ask("why?");
    ASSERT_TRUE(finish().answered);
    const auto log = requests();
    ASSERT_EQ(log.size(), ++asked);
    // Part 0 is the picture and part 1 the text, which holds the context block as well as the
    // question.
    const std::string text = log.back().body["messages"][0]["content"][1]["text"];
    EXPECT_EQ(text.find("READ WORDS") != std::string::npos, in_time) << text;
  }
  // Gives anything still waiting on this future its value before the promise is destroyed.
  never.set_value("");
}

TEST_F(AskRoad, RetryAsksAgainWithoutReplaying) {
  mark();
  ask("How does it hover?");
  ASSERT_TRUE(finish().answered);
  forget_outcome();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event", {{"msg", {{"type", "retry"}}}}));
  ASSERT_TRUE(finish().answered);
  EXPECT_EQ(requests().size(), 2u);
  // The count starts over with the new ask. Had it gone on as a second try of the old one, this
  // would be 2.
  EXPECT_EQ(outcome()->attempts, 1u);
}

TEST_F(AskRoad, TheSliderShowsAKeptLevelAtOnceWithoutAsking) {
  mark();
  ask("How does it hover?");
  ASSERT_TRUE(finish().answered);
  page_drew("Hover", 3);
  ASSERT_TRUE(wait_until([&] { return count("level") == 2; }, 5s));
  {
    auto& state = app_.state<tw::AskState>();
    std::lock_guard lock(state.mutex);
    // Puts a kept level into the state by hand, with text that differs from the canned answer, so
    // the feed shows which of the two was used.
    state.kept_levels[tw::ExplainLevel::Kid] = "{\"t\":\"card\",\"kid\":1}";
  }
  app_.clear_events();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "level"}, {"level", "kid"}}}}));
  // There is no wait before this check: the kept level is shown within the command itself, with
  // the same calls as a full answer but the text in one piece.
  EXPECT_EQ(fns(),
            (std::vector<std::string>{"reset", "setFollowup", "start", "level", "feed", "end"}));
  // "kid" comes before "normal" although it was added later, so the list follows the order of the
  // levels and not the order in which they were made.
  EXPECT_EQ(calls()[3]["args"], Json::parse(R"(["kid", ["kid", "normal"], false])"));
  EXPECT_EQ(fed(), "{\"t\":\"card\",\"kid\":1}");
  EXPECT_EQ(tw::load_settings().explain_level, "kid");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(AskRoad, DrawItAsksATextAnswerAgainAsADrawing) {
  mark();
  ask("explain in short", AskMode::Auto);
  ASSERT_TRUE(finish().answered);
  // The prompt for an answer in words is kept to compare with the next one, which has to differ
  // for the same question.
  const Json first_prompt = requests().at(0).body["system"];
  forget_outcome();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event", {{"msg", {{"type", "drawIt"}}}}));
  ASSERT_TRUE(finish().answered);
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_NE(requests().at(1).body["system"], first_prompt);
  // A drawing is not drawn again.
  forget_outcome();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event", {{"msg", {{"type", "drawIt"}}}}));
  // Still two requests, so the second press started nothing. The current answer is already a
  // drawing.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AskRoad, MarkAskHandsTheQuestionToTheAskWithItsMode) {
  tw::register_mark_commands();
  mark();
  started_ = true;
  // With agent tasks switched off even a task's words are asked.
  tw::update_settings([](tw::Settings& s) { s.agent_tasks_on = false; });
  ASSERT_EQ(tw_test::call_command(app_, "mark", "mark_ask",
                                  {{"question", "summarize this"}, {"mode", "visual"}}),
            Json(nullptr));
  ASSERT_TRUE(finish().answered);
  {
    auto& state = app_.state<tw::AskState>();
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.words);  // visual wins over the word phrase
  }
  forget_outcome();
  tw::update_settings([](tw::Settings& s) { s.ask_mode = "text"; });
  // In Auto "draw it" would give a drawing, so an answer in words proves that the saved mode
  // "text" was used.
  ASSERT_EQ(tw_test::call_command(app_, "mark", "mark_ask",
                                  {{"question", "draw it"}, {"mode", "pictures"}}),
            Json(nullptr));
  ASSERT_TRUE(finish().answered);
  auto& state = app_.state<tw::AskState>();
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.words);  // an unknown mode falls back to the saved one
  // Settings outlive the test, so both values it changed are put back for the tests that follow.
  tw::update_settings([](tw::Settings& s) {
    s.ask_mode = "auto";
    s.agent_tasks_on = true;
  });
}

// --- The history behind the ask ---

TEST_F(AskRoad, AFinishedFirstAnswerIsSavedWithItsPictureAndTold) {
  mark();
  const std::string id = ask_and_save("How does it hover?");
  const auto entries = saved();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, id);
  EXPECT_EQ(entries[0].question, "How does it hover?");
  EXPECT_EQ(entries[0].title, "Hover");
  EXPECT_EQ(entries[0].step_count, 4u);
  EXPECT_TRUE(entries[0].has_picture);
  EXPECT_TRUE(entries[0].notebook);
  // The file holds the answer without the white space around it, so it is compared with the
  // trimmed text and not with what was streamed.
  EXPECT_EQ(tw_test::slurp(tw_test::XdgHome::data() / "history" / (id + ".answer")),
            std::string(tw::trim_white_space(tw::canned_answer(tw::CannedAnswer::F35Card))));
  // The thumbnail is what gets saved, not the larger marked picture.
  EXPECT_EQ(tw_test::slurp(tw_test::XdgHome::data() / "history" / (id + ".png")), "\x89PNG-thumb");
  const auto told = app_.events_named("history-changed");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].target, "main");
}

TEST_F(AskRoad, TheSameMarkAndQuestionAgainIsReplayedWithoutARequest) {
  mark();
  const std::string id = ask_and_save("How does it hover?");
  app_.clear_events();

  mark();  // the same picture again
  // Case, extra spaces and closing punctuation do not make a new question, so this still finds the
  // saved answer. The picture has to match as well, which is why the mark is made again with the
  // same seed.
  ask("  how does it HOVER?! ");
  const auto o = finish();
  EXPECT_TRUE(o.replayed);
  EXPECT_EQ(o.attempts, 0u);
  EXPECT_TRUE(o.answered);
  EXPECT_EQ(requests().size(), 1u) << "a replay asked the server";
  EXPECT_EQ(fns(),
            (std::vector<std::string>{"reset", "setFollowup", "start", "level", "feed", "end"}));
  // The level is listed as kept from the first call on, with no page report needed, because a
  // replayed answer is already saved.
  EXPECT_EQ(calls()[3]["args"], Json::parse(R"(["normal", ["normal"], false])"));
  EXPECT_EQ(fed(), std::string(tw::trim_white_space(tw::canned_answer(tw::CannedAnswer::F35Card))));
  EXPECT_EQ(saved_answer_id(), id);
  // The count is of showings after the first, so the ask that made the answer does not raise it.
  EXPECT_EQ(saved().at(0).times_shown, 1u);
  EXPECT_EQ(app_.events_named("history-changed").size(), 1u);

  // Try again asks the server, however well the answer is saved.
  forget_outcome();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event", {{"msg", {{"type", "retry"}}}}));
  const auto again = finish();
  EXPECT_FALSE(again.replayed);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AskRoad, ADifferentMarkOrAnotherKindIsAskedAgain) {
  mark(120);
  ask_and_save("How does it hover?");
  // The other seed gives another grey map, so the question alone is the same and that is not
  // enough for a replay.
  mark(200);  // another picture
  ask("How does it hover?");
  EXPECT_FALSE(finish().replayed);
  forget_outcome();
  mark(120);
  // The picture and question match the saved answer again, but the kind differs: this asks for
  // words and the saved answer is a drawing.
  ask("How does it hover?", AskMode::Text);  // the saved one is drawn
  EXPECT_FALSE(finish().replayed);
  EXPECT_EQ(requests().size(), 3u);
}

TEST_F(AskRoad, AFollowUpIsNeitherReplayedNorSaved) {
  mark();
  ask_and_save("How does it hover?");
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "followup"}, {"text", "and then?"}}}}));
  ASSERT_TRUE(finish().answered);
  page_drew("Then", 2);
  // Two "level" calls for each of the two asks make four, so by then the follow-up's drawing has
  // been reported and taken in.
  ASSERT_TRUE(wait_until([&] { return count("level") >= 4; }, 5s));
  // Something that must not happen cannot be waited for, so this short pause gives a wrong save
  // the time to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(saved().size(), 1u);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AskRoad, HistoryOpenReplaysACardAnswerAtTheUsersLevel) {
  mark();
  tw::update_settings([](tw::Settings& s) { s.explain_level = "expert"; });
  const std::string id = ask_and_save("How does it hover?");
  ASSERT_EQ(saved().at(0).level, tw::ExplainLevel::Expert);
  const std::string expert(tw::trim_white_space(tw::canned_answer(tw::CannedAnswer::F35Card)));

  struct Case {
    std::string user_level;
    bool kid_file;
    std::string level;
    Json kept;
    std::string text;
  };
  // In the first case no "kid" text exists, so the entry's own level "expert" is shown. In the
  // second the file is there, the user's level wins and both levels are listed as kept.
  const Case cases[] = {
      {"kid", false, "expert", Json::array({"expert"}), expert},
      {"kid", true, "kid", Json::array({"kid", "expert"}), "{\"t\":\"words\"}"},
  };
  std::uint32_t shown = 0;
  for (const auto& c : cases) {
    if (c.kid_file) {
      // The stream is a temporary that closes at the end of the statement, so the text is on disk
      // before the answer is opened.
      std::ofstream(tw_test::XdgHome::data() / "history" / (id + ".kid.answer"))
          << "{\"t\":\"words\"}";
    }
    tw::update_settings([&](tw::Settings& s) { s.explain_level = c.user_level; });
    app_.clear_events();
    ASSERT_EQ(open(id), Json(nullptr));
    EXPECT_EQ(fns(),
              (std::vector<std::string>{"reset", "setFollowup", "start", "level", "feed", "end"}));
    EXPECT_EQ(calls()[2]["args"][0], "How does it hover?");
    EXPECT_EQ(calls()[3]["args"], (Json::array({c.level, c.kept, false})));
    EXPECT_EQ(fed(), c.text);
    // The count carries on over both openings: 1 after the first, 2 after the second.
    EXPECT_EQ(saved().at(0).times_shown, ++shown);
    EXPECT_EQ(app_.events_named("history-changed").size(), 1u);
    auto& state = app_.state<tw::AskState>();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.saved_answer_id, id);
    // The kind follows the text that was opened: the "kid" file begins with a "words" line, the
    // expert answer is a drawing.
    EXPECT_EQ(state.words, c.kid_file);
    // An answer opened from the history brings no marked picture back into the ask's state.
    EXPECT_FALSE(state.picture);
  }
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(AskRoad, AnEntryDeletedWhileItOpensStillOpensWithTheLevelsItHad) {
  const std::string id = ask_and_save("How does it hover?");
  std::ofstream(tw_test::XdgHome::data() / "history" / (id + ".kid.answer")) << "{\"t\":\"words\"}";
  tw::update_settings([](tw::Settings& s) { s.explain_level = "kid"; });
  // The hook removes the entry in the middle of opening it. The text and the levels therefore have
  // to be in hand by then, since nothing can be looked up in the history afterwards.
  tw::set_saved_answer_read_hook([&](std::string_view) {
    std::lock_guard lock(history().mutex);
    tw::remove_history_entry(history(), id);
  });
  app_.clear_events();
  const auto opened = open(id);
  tw::set_saved_answer_read_hook({});
  ASSERT_EQ(opened, Json(nullptr));
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(fed(), "{\"t\":\"words\"}");
}

TEST_F(AskRoad, HistoryOpenRefusesBadIdsAndGoneAnswers) {
  // An id becomes part of a file name, so one that holds a path is refused outright with its own
  // message. A well-formed id that matches nothing is reported as no longer saved.
  EXPECT_EQ(open("../index").error(), "no such explanation");
  EXPECT_EQ(open("").error(), "no such explanation");
  EXPECT_EQ(open("no-such-id").error(), "That explanation is no longer saved.");

  mark();
  const std::string id = ask_and_save("How does it hover?");
  std::filesystem::remove(tw_test::XdgHome::data() / "history" / (id + ".answer"));
  EXPECT_EQ(open(id).error(), "That explanation is no longer saved.");
  // The entry stays in the list although its text could not be read, so a failed opening removes
  // nothing.
  EXPECT_EQ(saved().size(), 1u);
}

// --- Redrawing at another level ---

TEST_F(AskRoad, TheSliderToANewLevelRedrawsTheAnswerAndKeepsItWithTheSavedOne) {
  mark();
  const std::string id = ask_and_save("How does it hover?");
  const std::string first(tw::canned_answer(tw::CannedAnswer::F35Card));
  app_.clear_events();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "level"}, {"level", "kid"}}}}));
  ASSERT_TRUE(finish().answered);
  const auto names = fns();
  ASSERT_GE(names.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"reset", "setFollowup", "start", "waiting", "level"}));
  EXPECT_EQ(calls()[3]["args"], Json::parse(R"([true, "Making it simpler…"])"));
  // The flag is true while the new drawing is on its way, and "kid" is not among the kept levels
  // until it has been drawn.
  EXPECT_EQ(calls()[4]["args"], Json::parse(R"(["kid", ["normal"], true])"));

  const auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].path.find("kind=other"), std::string::npos) << log[1].path;
  const Json& messages = log[1].body["messages"];
  // The redraw goes out as a conversation: the question with its picture, the answer at the old
  // level, then the order to draw it again. That lets the new drawing follow the old one.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["content"][0]["type"], "image");
  EXPECT_EQ(messages[1], (Json{{"role", "assistant"}, {"content", first}}));
  EXPECT_TRUE(messages[2]["content"][0]["text"].get<std::string>().starts_with(
      "Draw this same explanation again, like I'm 10 years old:"));

  page_drew("Hover for kids", 3);
  // A redraw is kept after the page's report, like a first answer, and this last "level" call
  // shows that it was.
  ASSERT_TRUE(wait_until([&] { return calls().back()["fn"] == "level"; }, 5s));
  EXPECT_EQ(calls().back()["args"], Json::parse(R"(["kid", ["kid", "normal"], false])"));
  const auto kid_file = tw_test::XdgHome::data() / "history" / (id + ".kid.answer");
  // The file is waited for separately, because the call on the card does not prove that it is
  // written yet.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(kid_file); }, 5s));
  EXPECT_EQ(tw_test::slurp(kid_file), std::string(tw::trim_white_space(first)));
  EXPECT_EQ(tw::load_settings().explain_level, "kid");

  // Back to the first level: shown at once from what is kept.
  forget_outcome();
  app_.clear_events();
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "level"}, {"level", "normal"}}}}));
  EXPECT_EQ(fns(),
            (std::vector<std::string>{"reset", "setFollowup", "start", "level", "feed", "end"}));
  // The number has not moved since the redraw, so going back to the first level cost no request.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(AskRoad, AFailedRedrawKeepsItsLevelForTryAgain) {
  mark();
  ask("How does it hover?");
  ASSERT_TRUE(finish().answered);
  page_drew("Hover", 3);
  ASSERT_TRUE(wait_until([&] { return count("level") == 2; }, 5s));
  forget_outcome();
  // Signing out makes the redraw fail while the first answer stays in the state as something to
  // redraw from.
  tw::set_token_override(std::nullopt);
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "level"}, {"level", "expert"}}}}));
  ASSERT_FALSE(finish().answered);
  ASSERT_TRUE(wait_until([&] { return calls().back()["fn"] == "level"; }, 5s));
  // The slider stays at the level that was asked for and the flag goes back to false, but "expert"
  // is not listed as kept.
  EXPECT_EQ(calls().back()["args"], Json::parse(R"(["expert", ["normal"], false])"));
  EXPECT_EQ(app_.events_named("account-needed").size(), 1u);
  {
    auto& state = app_.state<tw::AskState>();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.pending_redraw, tw::ExplainLevel::Expert);
  }
  forget_outcome();
  tw::set_token_override(kToken);
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event", {{"msg", {{"type", "retry"}}}}));
  ASSERT_TRUE(finish().answered);
  const auto log = requests();
  // The failed redraw sent nothing, so the retry is the second request. Its kind shows that the
  // redraw was repeated and not the first question.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].path.find("kind=other"), std::string::npos);
}

TEST_F(AskRoad, ASavedAnswerAskedAgainAtAnotherLevelIsRedrawnFromIt) {
  mark();
  ask_and_save("How does it hover?");
  // The question and the mark match the saved answer but its level does not, so it cannot simply
  // be shown again. It serves as the basis for the redraw instead.
  tw::update_settings([](tw::Settings& s) { s.explain_level = "expert"; });
  mark();
  ask("How does it hover?");
  const auto o = finish();
  EXPECT_FALSE(o.replayed);
  const auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].path.find("kind=other"), std::string::npos);
  EXPECT_TRUE(log[1].body["messages"][2]["content"][0]["text"].get<std::string>().starts_with(
      "Draw this same explanation again, for an expert in this field:"));
  EXPECT_EQ(saved().at(0).times_shown, 1u);
}

TEST_F(AskRoad, AThreeDReplyDuringARedrawFailsTheCardInsteadOfLeavingIt) {
  {
    auto& state = app_.state<tw::AskState>();
    std::lock_guard lock(state.mutex);
    // The pending redraw is set by hand, with no ask running, so the card call checked below can
    // only come from the report that follows.
    state.pending_redraw = tw::ExplainLevel::Kid;
  }
  ASSERT_TRUE(tw_test::call_command(app_, "card", "card_event",
                                    {{"msg", {{"type", "want3d"}, {"why", "a helix"}}}}));
  EXPECT_EQ(
      calls().back(),
      (Json{{"fn", "failed"}, {"args", {"That level didn't come back as a drawing. Try again."}}}));
}

TEST_F(AskRoad, ARefusalIsFinalAndACutShortAnswerCountsAsAnswered) {
  struct Case {
    std::string route;
    bool answered;
    std::string last_call;
  };
  // Both answers arrive without a transport error, so the stop reason alone decides: a refusal
  // fails the card, an answer cut off by its length still ends normally.
  const Case cases[] = {{"/clerk/refusal", false, "failed"}, {"/clerk/cutoff", true, "end"}};
  int calls_before = 0;
  for (const auto& c : cases) {
    use(c.route);
    forget_outcome();
    mark();
    ask("why?");
    const auto o = finish();
    EXPECT_EQ(o.answered, c.answered) << c.route;
    EXPECT_EQ(o.attempts, 1u) << c.route;
    // The handler's own count backs up the outcome's number of attempts with the requests that
    // really arrived.
    EXPECT_EQ(scripted_calls_.load(), calls_before + 1) << c.route << " was asked again";
    calls_before = scripted_calls_.load();
    EXPECT_EQ(calls().back()["fn"], c.last_call) << c.route;
  }
  EXPECT_EQ(calls().back(), (Json{{"fn", "end"}, {"args", Json::array()}}));
}

TEST_F(AskRoad, ALateProjectScanLeavesTheContextAsItWas) {
  std::promise<tw::MarkContext> late;
  tw::MarkContext context;
  context.app = "Terminal";
  // The scan's future has no value yet, so the ask must go on with the context it was given here.
  tw::ask_mark_begun(app_, context, late.get_future().share());
  mark();
  ask("why?");
  ASSERT_TRUE(finish().answered);
  const std::string text = requests().at(0).body["messages"][0]["content"][1]["text"];
  // The block is matched with both tags around the single line, so any part added by the
  // unfinished scan would break the match.
  EXPECT_NE(text.find("<screen_context>\nApp: Terminal\n</screen_context>"), std::string::npos)
      << text;
  // The value comes before the promise goes out of scope, or a task still waiting on the future
  // would get a broken_promise error.
  late.set_value({});
}

}  // namespace
