// The four built-in samples: what each script holds, that the core's copy is the asset the pages
// get, and how a sample streams onto the card and gives way to a newer answer.
#include "src/card/sample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/app/lib.h"
#include "src/card/card.h"
#include "src/card/card_script.h"
#include "src/card/pointer.h"
#include "src/core/assets.h"
#include "src/core/commands.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;
using namespace std::chrono_literals;

// Checks the four built-in samples from two sides: what their scripts contain, and what reaches
// the card's page when one is played. The table rows of SampleCase drive the Samples test, which
// parses a script into its lines and compares these, the saved explanation and the page asset with
// the row. The playback tests put CardState and PointerState into a recording app, mark the card
// page ready, play a sample and then read back the "nb" events in the order they were sent. The
// last two tests run with very small thread pools, to show that a playing sample neither blocks
// timers nor waits for a thread it cannot get.
struct SampleCase {
  const char* name;
  const char* question;
  const char* first_line;  // the card (or words) line
  // The exact length in bytes, not characters, so changing even one letter of a sample means
  // changing this number too.
  std::size_t bytes;
  // What is_word_card must say of the script: true for a card whose first line has the type
  // "words", false for a drawn one.
  bool words;
  std::vector<std::string> steps;         // the step titles a saved explanation would keep
  std::size_t fresh_pages;                // steps that start a fresh page ("clear")
  std::size_t lines = 0;                  // 0: not described
  // An empty map skips the comparison. In the rows that fill it, the counts add up to `lines`: f35
  // has 1 card line, 5 steps and 4+4+2+2+2+3 = 17 drawing lines, which makes 23.
  std::map<std::string, int> kinds = {};  // lines of each drawing kind besides the steps
  // Each step's sub-title ("" for none) and its spot, where the sample's description gives them.
  std::vector<std::string> subs = {};
  // x, y and label of each step's "point", in step order. As with `subs`, an empty list means "not
  // checked", not "there are none".
  std::vector<std::tuple<int, int, std::string>> spots = {};
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const SampleCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs a whole script through the same reader type that takes streamed text and collects the
// parsed lines in order. The check on skipped() makes each caller also prove that the reader
// dropped no line. It has to be an EXPECT, because an ASSERT returns without a value and does not
// compile in a function that returns one.
std::vector<Json> lines_of(std::string_view script) {
  std::vector<Json> ops;
  tw::CardScriptReader reader([&ops](const Json& op) { ops.push_back(op); });
  reader.feed(script);
  reader.end();
  EXPECT_EQ(reader.skipped(), 0u);
  return ops;
}

class Samples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Samples, FollowTheirDescriptionAndMatchTheAsset) {
  const auto& c = GetParam();
  const tw::Sample* sample = tw::find_sample(c.name);
  // This has to stop the test, as the lines below dereference the pointer.
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->question, c.question);
  EXPECT_EQ(sample->script.size(), c.bytes);
  // The script exists twice, once in the core and once as a page asset such as
  // /samples/f35.ndjson. The two must be equal byte for byte, so a change to one has to be made to
  // the other.
  EXPECT_EQ(
      tw::get_asset(tw::embedded_asset_index(), std::string("/samples/") + c.name + ".ndjson"),
      std::string(sample->script))
      << "the core's copy differs from the page asset";

  const auto ops = lines_of(sample->script);
  ASSERT_FALSE(ops.empty());
  // Both sides are compared as parsed JSON, so the order of the keys and the spacing in the first
  // line do not matter here; the byte count above covers those.
  EXPECT_EQ(ops.front(), Json::parse(c.first_line));
  EXPECT_EQ(tw::is_word_card(sample->script), c.words);

  std::vector<std::string> titles;
  std::size_t fresh = 0;
  // The titles are taken from the explanation that is built from the script, not from the parsed
  // lines, so this also covers the conversion used for a saved answer.
  for (const auto& step : tw::explanation_from_card_script(sample->script))
    titles.push_back(step.title);
  EXPECT_EQ(titles, c.steps);
  for (const auto& op : ops) {
    // value() with a default lets a line without "t" pass through as an unknown kind instead of
    // throwing.
    if (op.value("t", "") != "step") continue;
    if (op.value("clear", false)) ++fresh;
    // A sample plays without a marked picture, but each of its steps names a spot.
    EXPECT_TRUE(op.contains("point") && op["point"].contains("x") && op["point"].contains("y") &&
                op["point"].contains("label"))
        << op.dump();
  }
  EXPECT_EQ(fresh, c.fresh_pages);

  if (c.lines > 0) {
    // Counting newlines equals counting lines only because the script ends with one, which the
    // next check demands for each sample.
    EXPECT_EQ(std::ranges::count(sample->script, '\n'), c.lines);
  }
  EXPECT_TRUE(sample->script.ends_with('\n'));
  if (!c.kinds.empty()) {
    std::map<std::string, int> kinds;
    for (const auto& op : ops) {
      const auto kind = op.value("t", "");
      // The card line and the steps are left out since the first-line and title checks already
      // cover them. What remains is the number of lines per drawing kind.
      if (kind != "step" && kind != "card") ++kinds[kind];
    }
    EXPECT_EQ(kinds, c.kinds);
  }
  // Collected for each sample, even where the row gives nothing to compare. The description may
  // leave out sub-titles or spots, and then the checks below are skipped.
  std::vector<std::string> subs;
  std::vector<std::tuple<int, int, std::string>> spots;
  for (const auto& op : ops) {
    if (op.value("t", "") != "step") continue;
    subs.push_back(op.value("sub", ""));
    const auto& point = op["point"];
    // The default of -1 keeps a missing coordinate from looking like a real 0 in the comparison.
    spots.emplace_back(point.value("x", -1), point.value("y", -1), point.value("label", ""));
  }
  if (!c.subs.empty()) {
    EXPECT_EQ(subs, c.subs);
  }
  if (!c.spots.empty()) {
    EXPECT_EQ(spots, c.spots);
  }
}

// Each row becomes a test of its own, with a name made by RowName. The inflation row stops after
// `fresh_pages`, so its line count, kinds, sub-titles and spots keep their defaults and are not
// compared.
INSTANTIATE_TEST_SUITE_P(
    Table, Samples,
    ::testing::Values(
        SampleCase{"f35",
                   "How does the F-35B hover?",
                   R"({"t":"card","title":"how the f-35b hovers","w":520,"h":380})",
                   2725,
                   false,
                   {"A jet that can stand still in the air", "Gravity pulls it down",
                    "A fan behind the cockpit blows air down", "The back nozzle swivels down",
                    "Push air down, lift up"},
                   0,
                   23,
                   {{"poly", 4}, {"arrow", 4}, {"box", 2}, {"line", 2}, {"text", 2}, {"hl", 3}},
                   {"Side view · nose left", "", "Lift fan, turned by a shaft from the engine",
                    "It bends about 90°", ""},
                   {{340, 355, "F-35B"},
                    {340, 358, "weight"},
                    {332, 352, "lift fan"},
                    {352, 356, "swivel nozzle"},
                    {340, 355, "lift = weight"}}},
        SampleCase{
            "deltoid",
            "Which muscles move the shoulder?",
            R"({"t":"card","title":"muscles of the shoulder","w":520,"h":340})",
            2500,
            false,
            {"This is the deltoid", "It lifts the arm out to the side",
             "Beside it: the big chest muscle", "Down the arm: the biceps"},
            0,
            21,
            {{"path", 3}, {"text", 4}, {"line", 4}, {"arrow", 2}, {"focus", 2}, {"ellipse", 1}},
            {"The rounded cap of the shoulder", "Front, middle and back fibres", "pectoralis major",
             ""},
            {{626, 528, "deltoid"},
             {610, 470, "middle fibres"},
             {900, 600, "pectoralis major"},
             {612, 790, "biceps"}}},
        SampleCase{"tensors",
                   "What are tensors and targets?",
                   R"({"t":"card","title":"tensors and targets","w":640,"h":300})",
                   6130,
                   false,
                   {"Take one chunk of numbers", "x and y are the same numbers, one place apart",
                    "Make a question and its answer", "Grow the question by one number",
                    "8 lessons from one chunk"},
                   3,
                   60,
                   {{"box", 32},
                    {"text", 9},
                    {"arrow", 5},
                    {"circle", 3},
                    {"brace", 2},
                    {"line", 2},
                    {"hl", 1}},
                   {},
                   {{352, 178, "train_data[:9]"},
                    {372, 298, "y is shifted by one"},
                    {350, 342, "context = x[:t+1]"},
                    {318, 364, "target = y[t]"},
                    {250, 320, "for t in range(block_size)"}}},
        SampleCase{"inflation",
                   "inflation kya hota hai, simple me batao",
                   R"({"t":"words","title":"inflation kya hai"})",
                   925,
                   true,
                   {"Inflation matlab cheezein mehengi hona", "Daam badhte hain",
                    "Paise ki value girti hai", "Thoda inflation normal hai", "Example"},
                   0}),
    tw_test::RowName());

// A focus line belongs to the step that was opened last before it, so a running step number is
// enough to assign it. The expected map means one focus line in step 3, one in step 4 and none
// elsewhere; a focus line before the first step would show up under 0 and fail.
TEST(SampleDrawings, TheShoulderFocusesOnTheMusclesOfItsLastTwoSteps) {
  int step = 0;
  std::map<int, int> focus_lines;
  for (const auto& op : lines_of(tw::find_sample("deltoid")->script)) {
    const auto kind = op.value("t", "");
    if (kind == "step") ++step;
    if (kind == "focus") ++focus_lines[step];
  }
  EXPECT_EQ(step, 4);
  EXPECT_EQ(focus_lines, (std::map<int, int>{{3, 1}, {4, 1}}));
}

TEST(SamplePieces, FortyScalarsAPieceWithoutSplittingOne) {
  // The rupee sign takes three bytes in UTF-8, so the first piece is 40 scalars but 42 bytes long.
  // A cut after 40 bytes would fall inside the sign and break it. The 40 b's then fill the second
  // piece exactly, and the last sign is left as a short third piece.
  const std::string script = std::string(39, 'a') + "₹" + std::string(40, 'b') + "₹";
  const auto pieces = tw::sample_pieces(script);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], std::string(39, 'a') + "₹");
  EXPECT_EQ(pieces[1], std::string(40, 'b'));
  EXPECT_EQ(pieces[2], "₹");
  // An empty script gives no pieces at all, not one empty piece.
  EXPECT_TRUE(tw::sample_pieces("").empty());
}

// Gives each test a fresh recording app with the two states that playing needs and a card page
// that already counts as ready.
class PlayDemoCard : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::register_card_commands();
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::PointerState>());
    tw::card_page_ready(app_);
  }
  // The payloads of the "nb" events in sending order. Each is an object with the function to call
  // under "fn" and its argument list under "args".
  std::vector<Json> calls() {
    std::vector<Json> found;
    for (const auto& e : app_.events_named("nb")) found.push_back(e.payload);
    return found;
  }
  shell::testing::RecordingApp app_;
  // Both pauses are zero, so the tests that pass this check the order of the messages without
  // waiting for the sample's normal pace.
  static constexpr tw::SamplePacing kNoWait{0ms, 0ms};
};

TEST_F(PlayDemoCard, StreamsTheWholeScriptBetweenStartAndEnd) {
  // A marked area and a snapshot are left over from an earlier question on purpose; the checks
  // near the end show that playing a sample clears both.
  app_.state<tw::CardState>().mark_rect = tw::MarkRect{1, 2, 3, 4};
  app_.state<tw::CardState>().snapshot = Json::object();
  ASSERT_TRUE(tw::play_demo_card(app_, "deltoid", kNoWait));
  const auto sent = calls();
  // Four opening calls, at least one feed and the end make six. Stopping here on fewer keeps the
  // iterator arithmetic and the loop below within the list.
  ASSERT_GE(sent.size(), 6u);
  // The arguments are always a JSON array, so `{false}` stands for the list [false] and
  // Json::array() for a call without arguments.
  auto call = [](const char* fn, Json args) { return Json{{"fn", fn}, {"args", std::move(args)}}; };
  EXPECT_EQ(std::vector<Json>(sent.begin(), sent.begin() + 4),
            (std::vector<Json>{call("reset", Json::array()), call("setFollowup", {false}),
                               call("start", {"Which muscles move the shoulder?"}),
                               call("level", {nullptr, Json::array(), false})}));
  std::string fed;
  // Starts after the four opening calls and stops before the last entry, which must be "end".
  // Anything but a feed in between fails, so no other call may slip in while the script streams.
  for (std::size_t i = 4; i + 1 < sent.size(); ++i) {
    ASSERT_EQ(sent[i]["fn"], "feed");
    fed += sent[i]["args"][0].get<std::string>();
  }
  // The joined pieces must give back the script exactly: nothing lost, repeated or reordered at
  // the cuts.
  EXPECT_EQ(fed, tw::find_sample("deltoid")->script);
  EXPECT_EQ(sent.back(), call("end", Json::array()));

  auto& card = app_.state<tw::CardState>();
  EXPECT_EQ(card.sample, "deltoid");
  // Playing takes a request number of its own. That number is how a running sample notices that a
  // newer answer has replaced it.
  EXPECT_EQ(card.request, 1u);
  EXPECT_FALSE(card.mark_rect);
  EXPECT_FALSE(card.snapshot);
  // The order counts: the window is put on top before it is shown, and gets the focus last.
  EXPECT_EQ(app_.fake_window("card")->calls(),
            (std::vector<std::string>{"on-top", "show", "focus"}));
}

// Names are matched exactly: "F35" differs in case, "f35 " has a space at the end, and "shoulder"
// is the subject of a sample but not its name. The error repeats the name as given.
TEST_F(PlayDemoCard, UnknownNamesAreRefusedCaseIncluded) {
  for (const char* name : {"F35", "f35 ", "", "shoulder"}) {
    auto played = tw::play_demo_card(app_, name, kNoWait);
    ASSERT_FALSE(played) << name;
    EXPECT_EQ(played.error(), std::string("no saved answer called ") + name);
  }
  // A refused name sends nothing to the page, not even the reset, so whatever the card shows stays
  // there.
  EXPECT_TRUE(calls().empty());
}

TEST_F(PlayDemoCard, ACardWindowThatCannotBeMadeEndsTheRun) {
  // Makes the creation of the card window fail with this text, which must come back unchanged as
  // the error of the run.
  app_.fail_window("card", "out of windows");
  auto played = tw::play_demo_card(app_, "f35", kNoWait);
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error(), "out of windows");
}

// Another card takes over as soon as the page got the first piece.
class TakenOverApp : public shell::testing::RecordingApp {
 public:
  // Passes the message on first, so the piece is already recorded when the request number changes.
  // This places the takeover exactly between the first piece and the second.
  void emit_to(std::string_view label, std::string_view event, const shell::Payload& payload,
               shell::Sent sent) override {
    RecordingApp::emit_to(label, event, payload, std::move(sent));
    // The name is tested before the exchange, so the opening calls do not use up the flag.
    // exchange() then lets just the first feed raise the number, even if messages came from
    // several threads.
    if (payload.value("fn", "") == "feed" && !taken_.exchange(true)) {
      auto& card = state<tw::CardState>();
      std::lock_guard lock(card.mutex);
      ++card.request;  // what a new answer, a reset or another sample does
    }
  }

 private:
  std::atomic<bool> taken_{false};
};

// At 40 scalars a piece the 6130 bytes of "tensors" need many pieces, so a single feed in the list
// proves that the run stopped early. Being replaced is not an error: the call still succeeds. It
// sends no "end", because that would close the newer answer instead of its own.
TEST(PlayDemoCardTakenOver, StopsAtItsNextPieceWithoutAnEnd) {
  TakenOverApp app;
  app.manage(std::make_shared<tw::CardState>());
  app.manage(std::make_shared<tw::PointerState>());
  tw::card_page_ready(app);
  ASSERT_TRUE(tw::play_demo_card(app, "tensors", {0ms, 0ms}));
  std::vector<std::string> fns;
  for (const auto& e : app.events_named("nb")) fns.push_back(e.payload["fn"]);
  EXPECT_EQ(fns, (std::vector<std::string>{"reset", "setFollowup", "start", "level", "feed"}));
}

TEST_F(PlayDemoCard, TheCommandAnswersOnceTheSamplePlayed) {
  // The command takes just a name and no pacing, so this run goes at the normal speed; inflation
  // is the shortest of the four scripts, with 925 bytes.
  const auto played = tw_test::call_command(app_, "main", "play_sample", {{"name", "inflation"}});
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(*played, Json(nullptr));
  // The answer comes after the last message, so "end" is already recorded once the call returns.
  EXPECT_EQ(calls().back()["fn"], "end");
  const auto unknown = tw_test::call_command(app_, "main", "play_sample", {{"name", "F35"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no saved answer called F35");
}

}  // namespace

namespace {

TEST(SamplePlayer, TheStartSamplePlaysWithoutHoldingAnAsyncWorker) {
  // One async worker: a sample paced on it would hold back every timer until the sample ends.
  shell::testing::RecordingApp app(shell::RuntimeOptions{.workers = 1, .blocking_threads = 2});
  tw::register_card_commands();
  app.manage(std::make_shared<tw::CardState>());
  app.manage(std::make_shared<tw::PointerState>());
  tw::card_page_ready(app);
  // Looks through the events recorded so far and can be asked again while the sample is still
  // playing on another thread.
  auto sent = [&app](std::string_view fn) {
    for (const auto& e : app.events_named("nb"))
      if (e.payload.value("fn", "") == fn) return true;
    return false;
  };
  std::promise<bool> at_timer;
  auto seen = at_timer.get_future();
  tw::start_sample_player(app, "tensors");
  // A timer set once the sample has begun must run while it plays, long before its end.
  for (int i = 0; i < 1500 && !sent("start"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(sent("start"));
  // The timer itself notes whether "end" had been sent when it ran. False means that it ran while
  // the sample was playing, which is the point of the test.
  app.runtime().after(10ms, [&] { at_timer.set_value(sent("end")); });
  // If the one worker were held, this limit makes the test fail instead of hang.
  ASSERT_EQ(seen.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(seen.get()) << "the timer waited for the whole sample";
  // Waits up to 300 × 20 ms = 6 s more for the end, since a free worker would be worth little if
  // the sample no longer finished.
  for (int i = 0; i < 300 && !sent("end"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(sent("end"));
}

}  // namespace

namespace {

TEST(SampleCommand, PlaysWhenThePoolHasNoThreadToSpare) {
  // The command already holds a pool thread; a second pool task waited on would never start here.
  shell::testing::RecordingApp app(shell::RuntimeOptions{.workers = 1, .blocking_threads = 1});
  tw::register_card_commands();
  app.manage(std::make_shared<tw::CardState>());
  app.manage(std::make_shared<tw::PointerState>());
  tw::card_page_ready(app);
  // Shared with the responder, which may be kept and called on another thread, so the promise
  // lives as long as either side needs it.
  auto answered = std::make_shared<std::promise<bool>>();
  auto done = answered->get_future();
  shell::Invoke call{
      "main", "play_sample", Json{{"name", "inflation"}}, std::nullopt,
      shell::Responder([answered](std::expected<shell::Payload, std::string> answer) {
        answered->set_value(answer.has_value());
      })};
  // True only says that the command was accepted. Its answer comes later through the responder,
  // which is why the test waits on the future.
  ASSERT_TRUE(tw::dispatch_command(app, call));
  // Must come before get(), which would block forever if the command never answered.
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the command never answered";
  EXPECT_TRUE(done.get());
}

}  // namespace
