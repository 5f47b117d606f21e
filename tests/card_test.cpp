// The card's channel (queued until ready, bounded), its request tokens, and every message of the
// card page through the dispatcher, as the page sends them.
#include "src/card/card.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/desktop_entry.h"
#include "shell/testing/recording_app.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/card/card_calls.h"
#include "src/card/pointer.h"
#include "src/card/share.h"
#include "src/core/commands.h"
#include "src/export/download.h"
#include "src/export/export.h"
#include "src/export/share.h"
#include "src/mark/gesture.h"
#include "src/util/links.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

// GoogleTest takes ownership of the environment and deletes it, hence the release. The variable is
// there so that the registration runs during static initialisation, before the tests start.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Drives the card from both ends: messages from the page go in through event(), and what the core
// sends to the page is read back with calls(). GoogleTest builds a new fixture for each test, so
// the app and its states start fresh.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::register_card_commands();
    // The states are added before any message is sent, because the tests and the code they drive
    // look them up in the app by type.
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::AskState>());
    app_.manage(std::make_shared<tw::ShareState>());
    app_.manage(std::make_shared<tw::ExportState>());
    app_.manage(std::make_shared<tw::PointerState>());
    // This rectangle is not part of the app, so it would outlive the fixture; it is cleared before
    // and after each test to keep one test's card from reaching the next.
    tw::set_card_rect_for_gesture(std::nullopt);
    // The expected positions depend on this screen. A 700x600 card centred on it starts at (1920 -
    // 700) / 2 = 610 and (1080 - 600) / 2 = 240.
    monitors_->set({tw_test::monitor({0, 0, 1920, 1080}, 1, true)});
  }
  void TearDown() override { tw::set_card_rect_for_gesture(std::nullopt); }

  tw::CardState& card() { return app_.state<tw::CardState>(); }
  // Asks for the card window first, so that a test can look at the fake one even when nothing has
  // shown the card yet.
  std::shared_ptr<shell::testing::FakeWindow> window() {
    (void)tw::ensure_card_window(app_);
    return app_.fake_window("card");
  }
  // Goes through the command dispatcher under the card window's name, so the registration and the
  // unpacking of "msg" are exercised along with the handler.
  tw_test::Answer event(Json msg) {
    return tw_test::call_command(app_, "card", "card_event", Json{{"msg", std::move(msg)}});
  }
  // A failed ASSERT here leaves this helper but not the calling test, which then runs on with a
  // page that is not ready.
  void ready() { ASSERT_TRUE(event({{"type", "ready"}})); }
  // The page calls sent to the card, in order.
  std::vector<Json> calls() {
    std::vector<Json> found;
    // Calls to the page travel as "nb" events. The target is checked for each one, so a call sent
    // to another window fails whichever test reads the list.
    for (const auto& e : app_.events_named("nb")) {
      EXPECT_EQ(e.target, "card");
      found.push_back(e.payload);
    }
    return found;
  }
  // For tests where the order of the calls matters and their arguments do not.
  std::vector<std::string> fns() {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call["fn"]);
    return names;
  }
  // Builds an expected call in the shape that is sent: a call without arguments carries an empty
  // array, not a missing key.
  static Json call(std::string fn, Json args = Json::array()) {
    return Json{{"fn", std::move(fn)}, {"args", std::move(args)}};
  }

  // Declared before the app so that it is built first and destroyed last: the fake monitors are
  // still installed while the app is torn down.
  tw_test::MonitorsInstalled monitors_;
  shell::testing::RecordingApp app_;
};

TEST_F(CardTest, MessagesBeforeReadyWaitAndArriveInOrderAfterIt) {
  tw::send_to_card(app_, "reset");
  tw::send_to_card(app_, "start", Json::array({"why?"}));
  tw::send_to_card(app_, "feed", Json::array({"{\"t\":\"card\"}\n"}));
  // Nothing has reached the page yet; the three calls are held in the card's pending list.
  EXPECT_TRUE(calls().empty());
  ready();
  EXPECT_EQ(calls(), (std::vector<Json>{call("reset"), call("start", Json::array({"why?"})),
                                        call("feed", Json::array({"{\"t\":\"card\"}\n"}))}));
  // Once the page is ready a call goes straight out, and the pending list stays empty.
  tw::send_to_card(app_, "end");
  EXPECT_EQ(calls().back(), call("end"));
  EXPECT_TRUE(card().pending.empty());
  // A page that reloads says "ready" again: nothing is sent twice.
  ready();
  // Three queued calls and one direct one; a second flush would have raised this.
  EXPECT_EQ(calls().size(), 4u);
}

TEST_F(CardTest, ANameThePageDoesNotTakeIsNotSent) {
  ready();
  tw::send_to_card(app_, "explode");
  // Names are matched with their case: "feed" is a call the page takes, "Feed" is not.
  tw::send_to_card(app_, "Feed", Json::array({"x"}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(CardTest, ACallThePageCannotTakeIsLoggedAndLost) {
  tw::testing::LogCapture log("card");
  ready();
  // From here the fake page refuses what it is sent, after having said it was ready, so the call
  // is not simply queued.
  app_.fail_page("card", "the page's process has ended");
  tw::send_to_card(app_, "feed", Json::array({"{\"t\":\"card\"}\n"}));
  EXPECT_TRUE(log.has("warning card page: the page's process has ended")) << log.lines().size();
  EXPECT_TRUE(card().pending.empty());  // not queued again
}

// A channel is bound to the token it was made with. Starting the second card makes the first token
// stale, and from then on the older channel's calls return false and send nothing.
TEST_F(CardTest, AnOlderAnswersCallIsNotSentToANewerCard) {
  ready();
  const auto first = tw::start_card(app_, std::nullopt, "first");
  ASSERT_TRUE(first);
  tw::CardChannel older(app_, *first);
  EXPECT_TRUE(older.feed("a"));
  const auto second = tw::start_card(app_, std::nullopt, "second");
  ASSERT_TRUE(second);
  tw::CardChannel newer(app_, *second);
  EXPECT_FALSE(older.current());
  EXPECT_FALSE(older.feed("b"));
  EXPECT_FALSE(older.failed("late"));
  EXPECT_FALSE(older.end());
  // The free function applies the same token check as the channel.
  EXPECT_FALSE(tw::send_to_card_for(app_, *first, "feed", Json::array({"c"})));
  EXPECT_TRUE(newer.failed("no"));
  EXPECT_TRUE(newer.end());
  // The one feed is "a", sent while the first card was still current. The refused "b", "c", "late"
  // and first end leave no trace between the second start and the newer card's own calls.
  EXPECT_EQ(fns(), (std::vector<std::string>{"reset", "setFollowup", "start", "feed", "reset",
                                             "setFollowup", "start", "failed", "end"}));
}

// The wait for a finished drawing ends on the page's report, on a newer card or on a stop; the
// limits here are far longer than any of them takes.
TEST_F(CardTest, TheWaitForTheDrawingEndsOnThePagesReportANewCardOrAStop) {
  ready();
  const auto token = tw::start_card(app_, std::nullopt, "why?");
  ASSERT_TRUE(token);
  // A snapshot without a "streaming" field counts as still streaming, so it cannot end the wait by
  // accident.
  const auto drawn = [](const Json& s) { return s.value("streaming", true) == false; };
  const auto never = [] { return false; };
  // The first snapshot is still streaming and must not satisfy the wait; the second one does. The
  // short sleep gives the main thread time to be waiting already.
  std::thread page([this] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(event({{"type", "snapshot"}, {"title", "t"}, {"streaming", true}}));
    ASSERT_TRUE(event({{"type", "snapshot"}, {"title", "t"}, {"streaming", false}}));
  });
  const auto seen = tw::wait_card_snapshot(app_, *token, 60s, drawn, never);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  page.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["title"], "t");

  const auto next = tw::start_card(app_, std::nullopt, "again?");
  ASSERT_TRUE(next);
  // Resetting raises the request counter, so the token being waited for is no longer current and
  // the wait returns without a snapshot.
  std::thread newer([this] {
    std::this_thread::sleep_for(20ms);
    tw::reset_card(app_);
  });
  EXPECT_FALSE(tw::wait_card_snapshot(app_, *next, 60s, drawn, never));
  newer.join();

  const auto last = tw::start_card(app_, std::nullopt, "once more?");
  ASSERT_TRUE(last);
  // Written by the stopper thread while the waiting thread reads it, hence atomic.
  std::atomic<bool> stop = false;
  std::thread stopper([this, &stop] {
    std::this_thread::sleep_for(20ms);
    // The flag is set before the wake-up. In the other order a waiter could wake, still read false
    // and go back to waiting with nobody left to wake it.
    stop = true;
    tw::wake_card_waiters(app_);
  });
  EXPECT_FALSE(tw::wait_card_snapshot(app_, *last, 60s, drawn, [&stop] { return stop.load(); }));
  stopper.join();
}

TEST_F(CardTest, AnAnswerTooLongToWaitForThePageEndsVisiblyWithItsStartKept) {
  const auto token = tw::start_card(app_, std::nullopt, "long?");
  ASSERT_TRUE(token);
  tw::CardChannel channel(app_, *token);
  // Counts the accepted feeds, and numbers them so that the first one can be recognised later. The
  // bound of twice the limit keeps the loop from running forever if no feed is ever refused.
  std::size_t fed = 0;
  while (channel.feed(std::to_string(fed)) && fed < 2 * tw::kCardQueueLimit) ++fed;
  // The stream is told to stop once nothing more can wait, not cut silently at either end.
  EXPECT_LT(fed, 2 * tw::kCardQueueLimit);
  // Filling the queue also retires the token, so later calls for this answer are refused as stale.
  EXPECT_FALSE(tw::is_current_card_request(app_, *token));
  ready();
  const auto sent = calls();
  // The queue's full limit plus one closing "failed" call. The card's start took the first three
  // places with reset, setFollowup and start, which is why the first feed, "0", is found at index
  // 3.
  ASSERT_EQ(sent.size(), tw::kCardQueueLimit + 1);
  EXPECT_EQ(sent[0]["fn"], "reset");
  EXPECT_EQ(sent[2]["fn"], "start");
  EXPECT_EQ(sent[3]["args"][0], "0");
  EXPECT_EQ(sent.back(), (Json{{"fn", "failed"}, {"args", Json::array({tw::kCardQueueFull})}}));
}

// The queue is overfilled by calls that carry no token. Starting a card throws away what was
// waiting, so the page later gets the three calls of the new start and none of the old feeds.
TEST_F(CardTest, ANewCardAfterAnEndedAnswerWaitsAloneForThePage) {
  for (std::size_t i = 0; i < tw::kCardQueueLimit + 5; ++i)
    tw::send_to_card(app_, "feed", Json::array({std::to_string(i)}));
  ASSERT_TRUE(tw::start_card(app_, std::nullopt, "next?"));
  ready();
  const auto sent = calls();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["fn"], "reset");
  EXPECT_EQ(sent[2]["args"][0], "next?");
}

TEST_F(CardTest, StartingACardGivesANewTokenAndOnlyTheNewestFeeds) {
  ready();
  card().sample = "f35";
  // The first card has a mark and the second has none, so the empty mark checked below shows that
  // a new start replaces the earlier mark instead of keeping it.
  auto first = tw::start_card(app_, tw::MarkRect{800, 400, 200, 100}, "Explain this");
  auto second = tw::start_card(app_, std::nullopt, "What is it?");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(tw::is_current_card_request(app_, *first));
  EXPECT_TRUE(tw::is_current_card_request(app_, *second));
  // Starting a card for a question ends the sample that was playing.
  EXPECT_FALSE(card().sample);
  EXPECT_FALSE(card().mark_rect);

  // Drops the calls of the two starts, so that what follows is compared with the answers' calls
  // alone.
  app_.clear_events();
  tw::feed_whole_answer(app_, *first, "old");
  EXPECT_TRUE(calls().empty()) << "a stale answer sends neither feed nor end";
  tw::feed_whole_answer(app_, *second, "new");
  EXPECT_EQ(calls(), (std::vector<Json>{call("feed", Json::array({"new"})), call("end")}));
}

TEST_F(CardTest, StartCardResetsStartsAndShowsTheCard) {
  ready();
  auto token = tw::start_card(app_, std::nullopt, "Explain this");
  ASSERT_TRUE(token);
  EXPECT_EQ(calls(), (std::vector<Json>{call("reset"), call("setFollowup", Json::array({true})),
                                        call("start", Json::array({"Explain this"}))}));
  // No size known yet: shown where it was; the page's first "size" places it.
  EXPECT_EQ(window()->calls(), (std::vector<std::string>{"on-top", "show", "focus"}));
  // The card was shown but never placed, so there is no rectangle to give to the gesture code.
  EXPECT_FALSE(tw::card_rect_for_gesture());
}

TEST_F(CardTest, StartCardWithAKnownSizePlacesTheCardBesideTheMark) {
  ready();
  // The page's report supplies the size that the next start uses to place the card before showing
  // it.
  ASSERT_TRUE(event({{"type", "size"}, {"width", 700}, {"height", 600}}));
  window()->calls();
  auto token = tw::start_card(app_, tw::MarkRect{800, 400, 200, 100}, "q");
  ASSERT_TRUE(token);
  const auto seen = window()->calls();
  // Guards the iterator arithmetic below, which steps back five entries from the end.
  ASSERT_GE(seen.size(), 5u);
  // The last five calls belong to the start; placing done earlier for the size message may come
  // before them. The mark spans 800 to 1000 across and starts at 400 down, so the card begins 12
  // pixels left of the mark's right edge and 36 above its top. It ends at 1688 and 964, inside the
  // screen.
  EXPECT_EQ(std::vector<std::string>(seen.end() - 5, seen.end()),
            (std::vector<std::string>{"move 988,364", "size 700x600", "on-top", "show", "focus"}));
  // The gesture code is given the same rectangle that the window was moved to.
  EXPECT_EQ(tw::card_rect_for_gesture(), (tw::ScreenRect{988, 364, 700, 600}));
}

// A window that cannot be made gives no token, and the window's own message is passed on as the
// error.
TEST_F(CardTest, StartCardFailsWithTheWindowsError) {
  app_.fail_window("card", "no card for you");
  auto token = tw::start_card(app_, std::nullopt, "q");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "no card for you");
}

TEST_F(CardTest, ResetRaisesTheCounterButKeepsTheWindowAndTheSample) {
  ready();
  ASSERT_TRUE(tw::start_card(app_, std::nullopt, "q"));
  // Set after the start, because starting a card clears the sample.
  card().sample = "deltoid";
  card().snapshot = Json{{"title", "t"}};
  tw::set_card_rect_for_gesture(tw::ScreenRect{1, 2, 3, 4});
  // A pointer is put up so that the reset has one to take away; the null "pointer" event checked
  // below is how its removal is announced.
  app_.state<tw::PointerState>().spot = tw::PointerSpot{5, 6, "shown"};
  const auto before = card().request;
  app_.clear_events();
  tw::reset_card(app_);
  EXPECT_FALSE(tw::pointer_target(app_));
  // Raised by exactly one, which is what makes the tokens handed out earlier stale.
  EXPECT_EQ(card().request, before + 1);
  EXPECT_TRUE(window()->is_visible());
  // The sample has to survive a reset: it is what a retry plays again.
  EXPECT_EQ(card().sample, "deltoid");
  EXPECT_TRUE(card().snapshot);
  EXPECT_FALSE(tw::card_rect_for_gesture());
  ASSERT_EQ(app_.events_named("pointer").size(), 1u);
  EXPECT_TRUE(app_.events_named("pointer")[0].payload.is_null());
  EXPECT_EQ(fns(), std::vector<std::string>{"reset"});
}

TEST_F(CardTest, LevelListsComeInTheOrderKidNormalExpert) {
  ready();
  using tw::ExplainLevel;
  // Given out of order and with a duplicate: the list sent is "kid", "expert", each once.
  const ExplainLevel kept[] = {ExplainLevel::Expert, ExplainLevel::Kid, ExplainLevel::Expert};
  tw::send_card_level(app_, ExplainLevel::Normal, kept, true);
  tw::send_card_level(app_, std::nullopt, {}, false);
  // A missing level is sent as null, and an empty list as an empty array. It has to be spelled out
  // in the expectation, because empty braces would make a JSON null.
  EXPECT_EQ(calls(),
            (std::vector<Json>{call("level", Json::array({"normal", {"kid", "expert"}, true})),
                               call("level", Json::array({nullptr, Json::array(), false}))}));
}

TEST_F(CardTest, SizeIsKeptAndPlacesTheCardWithTheDefaultsWhenMissing) {
  ready();
  window();
  // The width is not a number and the height is missing, so both fall back to the defaults of 700
  // and 600. A malformed size still places the card, in the middle of the screen.
  ASSERT_TRUE(event({{"type", "size"}, {"width", "wide"}}));
  EXPECT_EQ(card().page_size, (tw::PageSize{700, 600}));
  EXPECT_EQ(window()->calls(), (std::vector<std::string>{"move 610,240", "size 700x600"}));
  // A width written as a floating-point number is accepted and kept as 520.
  ASSERT_TRUE(event({{"type", "size"}, {"width", 520.0}, {"height", 400}, {"margin", 26}}));
  EXPECT_EQ(card().page_size, (tw::PageSize{520, 400}));
}

TEST_F(CardTest, SnapshotIsKeptWhole) {
  const Json snap = {{"type", "snapshot"}, {"title", "x"},      {"steps", Json::array()},
                     {"index", 0},         {"streaming", true}, {"skipped", 1}};
  ASSERT_TRUE(event(snap));
  // The message is stored as it came, its "type" field included, and unknown or extra fields are
  // not stripped.
  EXPECT_EQ(tw::card_snapshot(app_), snap);
}

TEST_F(CardTest, CloseResetsAndHidesTheCard) {
  ready();
  ASSERT_TRUE(tw::start_card(app_, std::nullopt, "q"));
  const auto before = card().request;
  // Closing does what a reset does, raising the counter and telling the page, and then hides the
  // window, which a plain reset leaves visible.
  ASSERT_TRUE(event({{"type", "close"}}));
  EXPECT_FALSE(window()->is_visible());
  EXPECT_EQ(card().request, before + 1);
  EXPECT_EQ(fns().back(), "reset");
}

TEST_F(CardTest, SavingAnEmptySceneAsksToWaitForTheAnswer) {
  ready();
  // A scene of nothing but white space counts as empty. The page is answered with a "saved" call
  // of kind "none" and a message, so the button does not stay without a reply.
  ASSERT_TRUE(event({{"type", "save"}, {"scene", " \n\t "}, {"question", "q"}, {"title", ""}}));
  EXPECT_EQ(calls(),
            (std::vector<Json>{call(
                "saved", Json::array({"none", "Wait for the answer to finish, then save it."}))}));
}

TEST_F(CardTest, APointTakesTheRedPointerAwayWhileNoPictureIsKept) {
  // Two ways to the same result: a well-formed spot that has no picture to be mapped through, and
  // the null that the page sends for no spot.
  for (const Json& spot : {Json{{"x", 10}, {"y", 20}, {"label", "here"}}, Json(nullptr)}) {
    // Put back for each round, so that the second message also has a pointer to remove.
    app_.state<tw::PointerState>().spot = tw::PointerSpot{1, 1, "before"};
    app_.clear_events();
    ASSERT_TRUE(event({{"type", "point"}, {"point", spot}}));
    EXPECT_FALSE(tw::pointer_target(app_));
    ASSERT_EQ(app_.events_named("pointer").size(), 1u);
    EXPECT_TRUE(app_.events_named("pointer")[0].payload.is_null());
  }
}

// The marked picture is 200 x 100 pixels cut from (100, 50, 400, 200) on the screen: a spot's
// picture pixels are doubled onto the screen.
TEST_F(CardTest, APointIsMappedThroughTheMarkedPictureUnlessASamplePlays) {
  app_.state<tw::AskState>().picture = tw::KeptPicture{"png", 200, 100, {100, 50, 400, 200}};
  ASSERT_TRUE(event({{"type", "point"}, {"point", {{"x", 50}, {"y", 25}, {"label", "fan"}}}}));
  // The picture point (50, 25) doubles to (100, 50) and is moved by the cut's corner (100, 50),
  // which gives (200, 100).
  EXPECT_EQ(tw::pointer_target(app_), (tw::PointerSpot{200, 100, "fan"}));
  // The x is a string here. It is not converted, and the pointer from the step before is taken
  // away instead of being left where it was.
  ASSERT_TRUE(event({{"type", "point"}, {"point", {{"x", "50"}, {"y", 25}}}}));
  EXPECT_FALSE(tw::pointer_target(app_)) << "a spot without numbers takes the pointer away";

  // Puts a pointer up again; without it the check below would already hold from the malformed
  // spot.
  ASSERT_TRUE(event({{"type", "point"}, {"point", {{"x", 50}, {"y", 25}}}}));
  card().sample = "deltoid";
  ASSERT_TRUE(event({{"type", "point"}, {"point", {{"x", 50}, {"y", 25}}}}));
  EXPECT_FALSE(tw::pointer_target(app_)) << "a sample has no picture to point into";
}

TEST_F(CardTest, MalformedAndUnknownMessagesAnswerSuccessAndDoNothing) {
  ready();
  // Covers messages that are no object, a missing or non-string type, a type in the wrong case, a
  // field of the wrong kind and an unknown level. The page gets the same null answer for all of
  // them, so it cannot tell from the reply that a message was ignored.
  for (const Json& msg :
       {Json{{"type", 5}}, Json::array({1}), Json("ready"), Json{{"x", 1}},
        Json{{"type", "step"}, {"index", 0}}, Json{{"type", "Ready"}},
        Json{{"type", "followup"}, {"text", 3}}, Json{{"type", "level"}, {"level", "medium"}},
        Json{{"type", "error"}, {"message", "boom"}}, Json{{"type", "error"}}}) {
    EXPECT_EQ(event(msg), Json(nullptr)) << msg.dump();
  }
  EXPECT_TRUE(calls().empty());
  // No message in the list may leave a size behind.
  EXPECT_FALSE(card().page_size);
}

// The share button of an answer the card does not hold is refused on the card, at once.
TEST_F(CardTest, ShareOfAnUnfinishedAnswerIsRefusedOnTheCard) {
  ready();
  // White space alone counts as no scene, as it does for saving.
  ASSERT_EQ(event({{"type", "share"}, {"scene", " \n"}}), Json(nullptr));
  const Json refused{{"fn", "shared"}, {"args", {"none", tw::kWaitToShare}}};
  EXPECT_EQ(calls(), std::vector<Json>{refused});
}

// A download of an answer the card does not hold, or in a format it does not make, is refused
// at once; a second one while a download runs is dropped without a word.
TEST_F(CardTest, DownloadsAreRefusedOrDroppedBeforeAnyWindow) {
  ready();
  const std::string wait(tw::kWaitForAnswer);
  const Json refused{{"fn", "exported"}, {"args", {false, wait}}};
  // No scene at all, a blank scene, and a scene with a format that is not made. The three share
  // one refusal text.
  for (const Json& msg : {Json{{"type", "download"}, {"format", "png"}, {"index", 0}},
                          Json{{"type", "download"}, {"format", "png"}, {"scene", " \n\t"}},
                          Json{{"type", "download"}, {"format", "gif"}, {"scene", "{}"}}}) {
    app_.clear_events();
    ASSERT_EQ(event(msg), Json(nullptr)) << msg;
    EXPECT_EQ(calls(), std::vector<Json>{refused}) << msg;
    // The refusal is also kept as a failed export outcome, so code that waits for the result of a
    // download learns of it and not just the page.
    EXPECT_EQ(tw::take_export_result(app_), tw::ExportOutcome(std::unexpected(wait))) << msg;
  }
  app_.clear_events();
  // Stands for a download already under way. The request below is valid in itself, so being busy
  // is the sole reason for dropping it.
  app_.state<tw::ExportState>().busy = true;
  ASSERT_EQ(event({{"type", "download"}, {"format", "pdf"}, {"scene", "{}"}}), Json(nullptr));
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(tw::take_export_result(app_).has_value());
  // The refusals and the drop are decided before an export window is made.
  for (const auto& made : app_.created()) EXPECT_NE(made, "window export");
}

TEST_F(CardTest, WhileASamplePlaysDrawItDoesNothing) {
  ready();
  card().sample = "inflation";
  // The message is answered with success, yet no call reaches the page and no new card is started.
  EXPECT_EQ(event({{"type", "drawIt"}}), Json(nullptr));
  EXPECT_TRUE(calls().empty());
}

TEST_F(CardTest, RetryWhileASamplePlaysPlaysTheSampleAgain) {
  ready();
  card().sample = "inflation";
  // Read before the retry, because the replay starts a card of its own and raises the counter.
  const auto before = card().request;
  ASSERT_EQ(event({{"type", "retry"}}), Json(nullptr));
  // The replay streams on the blocking pool; wait for its end.
  for (int i = 0; i < 500 && (fns().empty() || fns().back() != "end"); ++i)
    std::this_thread::sleep_for(20ms);
  const auto names = fns();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "reset");
  EXPECT_EQ(names.back(), "end");
  // The whole replay counts as one new request, although it both resets and starts the card.
  EXPECT_EQ(card().request, before + 1);
  // The sample's name is still set after the replay, so a further retry would play it again.
  EXPECT_EQ(card().sample, "inflation");
}

// The states are fresh, so there is no last link and no saved file. Neither message may send an
// event, not even an error to the page.
TEST_F(CardTest, ShareOpenAndRevealWithNothingRememberedDoNothing) {
  EXPECT_EQ(event({{"type", "shareOpen"}}), Json(nullptr));
  EXPECT_EQ(event({{"type", "reveal"}}), Json(nullptr));
  EXPECT_TRUE(app_.events().empty());
}

struct LinkCase {
  const char* url;
  bool https;
};

// The rows have no name field, so a failure prints the link itself.
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.url;
}

class HttpsLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(HttpsLink, OnlyHttpsWithAHostIsOpened) {
  EXPECT_EQ(tw::is_https_link(GetParam().url), GetParam().https);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpsLink,
    ::testing::Values(LinkCase{"https://tidewick.app/s/abc", true},
                      LinkCase{"HTTPS://tidewick.app", true},
                      LinkCase{"https://tidewick.app:8443/s?x=1#y", true},
                      LinkCase{"http://tidewick.app/s/abc", false},
                      LinkCase{"file:///etc/passwd", false}, LinkCase{"javascript:alert(1)", false},
                      LinkCase{"x-scheme://https://a", false}, LinkCase{"https://", false},
                      LinkCase{"https:///path", false}, LinkCase{"https://a b", false},
                      LinkCase{"https://a\nb", false}, LinkCase{" https://a", false},
                      LinkCase{"https://user@evil.example", false}, LinkCase{"https://:443", false},
                      LinkCase{"", false}),
    tw_test::RowName());

// A default browser and file manager that write down what they were given.
class CardOpenerTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    // The home folder is shared by the whole test program. A record left by an earlier test would
    // end the wait in seen() at once with the wrong text.
    tw_test::XdgHome::clear();
    const fs::path folder = tw_test::XdgHome::data() / "probe";
    fs::create_directories(folder);
    record_ = folder / "seen";
    const fs::path probe = folder / "open-probe";
    // The script appends its first argument as a line, so a second launch shows up as a second
    // line instead of overwriting the first.
    std::ofstream(probe) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    // Without the execute permission the desktop entry's command could not be started.
    fs::permissions(probe, fs::perms::owner_all);
    fs::create_directories(tw_test::XdgHome::data() / "applications");
    std::ofstream(tw_test::XdgHome::data() / "applications/tidewick-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=probe\nExec="
        << shell::desktop_exec(probe, {}, "%u")
        << "\nMimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\n";
    // Plain http is routed to the probe as well, so a link that should have been refused would be
    // recorded here instead of vanishing unnoticed.
    std::ofstream(tw_test::XdgHome::config() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tidewick-probe.desktop\n"
           "x-scheme-handler/http=tidewick-probe.desktop\ninode/directory=tidewick-probe.desktop\n";
  }
  // Serves the main loop (the reveal asks the file manager there) until a line arrives.
  std::string seen() {
    // Waits up to 500 rounds of 20 ms, about ten seconds. If nothing is ever written the loop
    // still ends, and the comparison in the test then fails.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) {
      // Handles whatever is pending without blocking; FALSE makes the call return at once when
      // there is nothing to do, so the timeout of the outer loop keeps working.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);  // a second launch would have written by now
    return tw_test::slurp(record_);
  }
  fs::path record_;
};

// Whatever the server sent as the link, the browser gets only one of our share links.
TEST_F(CardOpenerTest, ShareOpenHandsOnlyOurShareLinksToTheBrowser) {
  // Each link breaks one rule: plain http, a foreign host, a user part, and an id of three
  // characters. The last one passes the general https check above, so this check is the stricter
  // of the two.
  for (const char* link : {"http://tidewick.app/s/plain1", "https://evil.example/s/abc123",
                           "https://user@tidewick.app/s/abc123", "https://tidewick.app/s/abc"}) {
    app_.state<tw::ShareState>().last_link = link;
    // A refused link still answers success; the refusal shows in what the browser received.
    ASSERT_EQ(event({{"type", "shareOpen"}}), Json(nullptr)) << link;
  }
  app_.state<tw::ShareState>().last_link = "https://tidewick.app/s/abc123";
  ASSERT_EQ(event({{"type", "shareOpen"}}), Json(nullptr));
  // Exactly one line: it shows that the good link was opened once and that none of the four before
  // it was.
  EXPECT_EQ(seen(), "https://tidewick.app/s/abc123\n");
}

TEST_F(CardOpenerTest, RevealOpensTheFolderOfTheLastDownload) {
  const fs::path folder = tw_test::XdgHome::data() / "Downloads";
  fs::create_directories(folder);
  std::ofstream(folder / "card.png") << "png";
  // The state keeps the path of the file, while the file manager is given the folder that holds
  // it.
  app_.state<tw::ExportState>().last_saved = folder / "card.png";
  ASSERT_EQ(event({{"type", "reveal"}}), Json(nullptr));
  // The test desktop has no file manager service on its bus: the folder itself is opened.
  EXPECT_EQ(seen(), folder.string() + "\n");
}

// The page's lists of the calls it takes are the core's list.
TEST(CardCalls, ThePagesListsAreTheCoresList) {
  // Reads the page's own source from the source tree, so a call added on one side and forgotten on
  // the other fails here.
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/web/src/pages/card/frame.ts");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Collects the single-quoted names between the list's opening bracket and the first closing one.
  // A list that is not found gives an empty result, which then fails the comparison. The lists
  // must therefore stay written with single quotes and exactly this opening text.
  const auto names_in = [&text](std::string_view list) {
    std::vector<std::string> names;
    const auto start = text.find(std::string("export const ") + std::string(list) + " = [");
    if (start == std::string::npos) return names;
    const auto end = text.find(']', start);
    // When no quote is left, find returns npos, which is larger than the end position, so the loop
    // stops.
    for (auto at = text.find('\'', start); at < end; at = text.find('\'', at + 1)) {
      const auto close = text.find('\'', at + 1);
      names.emplace_back(text.substr(at + 1, close - at - 1));
      // Moves to the closing quote, so the next search starts behind it. In 'a', 'b' it then finds
      // the quote that opens b; otherwise the closing quote of a would be taken for an opening
      // one.
      at = close;
    }
    return names;
  };
  // Generic so that both core lists can be turned into the type that names_in returns, whatever
  // containers they are.
  const auto as_strings = [](const auto& list) {
    return std::vector<std::string>(list.begin(), list.end());
  };
  // Vectors are compared, so the order of the names has to agree as well as the names themselves.
  EXPECT_EQ(names_in("PAGE_CALLS"), as_strings(tw::kCardEngineCalls));
  EXPECT_EQ(names_in("OWN_CALLS"), as_strings(tw::kCardPageCalls));
}

}  // namespace
