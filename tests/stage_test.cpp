// The 3D stage's core against a page played by the test: the twhq scheme, calls and replies,
// the page's messages, scene runs with their time limits and watchers, and stage pictures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "shell/testing/recording_app.h"
#include "src/card/explain.h"
#include "src/card/stage.h"
#include "src/diagrams/diagram_commands.h"
#include "src/diagrams/diagrams.h"
#include "src/util/base64.h"
#include "src/util/uuid.h"
#include "tests/support/fake_monitors.h"

namespace {

using shell::Json;
using namespace std::chrono_literals;

// --- The scheme ---

struct RouteCase {
  const char* name;
  // May carry a query or escapes; the test puts it behind the scheme and host to form the full
  // URL.
  const char* path;
  int status;
  const char* content_type;
};

class StageScheme : public testing::TestWithParam<RouteCase> {};

// The headers are checked for a 404 as well as for a page: they do not depend on the route.
TEST_P(StageScheme, AnswersTheRouteWithTheFixedHeaders) {
  const auto& c = GetParam();
  // The request holds the full URL, the path and the method.
  const auto response =
      tw::serve_stage_scheme({std::string("twhq://localhost") + c.path, c.path, "GET"});
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.content_type, c.content_type);
  if (c.status == 404) {
    EXPECT_EQ(response.body, "not found");
  }
  // Copied into a map to look headers up by name. A header that is missing reads as an empty text
  // and so fails its check.
  std::map<std::string, std::string> headers(response.headers.begin(), response.headers.end());
  EXPECT_EQ(headers["Cache-Control"], "no-store");
  EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
  // Fixes the length of the whole policy, so any edit to it shows up here and the number has to
  // change along with it.
  EXPECT_EQ(headers["Content-Security-Policy"].size(), 250u);
  EXPECT_TRUE(headers["Content-Security-Policy"].starts_with("default-src 'none'; "));
}

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJs = "text/javascript; charset=utf-8";
constexpr const char* kText = "text/plain";

// Found routes come first, then paths that must all give the same plain 404. A pack name of the
// right form with no pack behind it is answered like a malformed one, so the reply does not tell
// them apart. Escapes such as %2e%2e%2f are given as they would arrive, next to the same path in
// plain dots.
INSTANTIATE_TEST_SUITE_P(
    Routes, StageScheme,
    testing::Values(RouteCase{"Page", "/hq.html", 200, kHtml},
                    RouteCase{"PageWithQuery", "/hq.html?x", 200, kHtml},
                    RouteCase{"PageAfterTwoSlashes", "//hq.html", 200, kHtml},
                    RouteCase{"RoutesAreCaseSensitive", "/hq.HTML", 404, kText},
                    RouteCase{"Bridge", "/hq-before.js", 200, kJs},
                    RouteCase{"Engine", "/tidewick-hq.js", 200, kJs},
                    RouteCase{"EmptyPath", "/", 404, kText},
                    RouteCase{"PackWithoutName", "/packs/.js", 404, kText},
                    RouteCase{
                        "PackNameOf61",
                        "/packs/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.js",
                        404, kText},
                    RouteCase{"PackNameWithADot", "/packs/a.b.js", 404, kText},
                    RouteCase{"PackNameWithABlank", "/packs/a%20b.js", 404, kText},
                    RouteCase{"MissingPack", "/packs/a-1_B.js", 404, kText},
                    // Nothing outside the engine folder is ever served.
                    RouteCase{"ParentOfPacks", "/packs/../../index.html", 404, kText},
                    RouteCase{"EncodedParent", "/packs/%2e%2e%2findex.js", 404, kText},
                    RouteCase{"DotsInPackName", "/packs/...js", 404, kText},
                    RouteCase{"AppPage", "/index.html", 404, kText},
                    RouteCase{"EngineFolderByPath", "/engine/tidewick-hq.js", 404, kText},
                    RouteCase{"CardEngine", "/engine/tidewick-notebook.js", 404, kText},
                    RouteCase{"ParentOfPage", "/../hq.html", 404, kText}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain script tags without `async` or `defer` run in the order of the page, so the place of the
// two tags decides that the bridge is there when the engine starts.
TEST(StagePage, LoadsTheBridgeBeforeTheEngine) {
  const std::string_view page = tw::stage_page_html();
  const auto bridge = page.find("<script src=\"hq-before.js\"></script>");
  const auto engine = page.find("<script src=\"tidewick-hq.js\"></script>");
  ASSERT_NE(bridge, std::string_view::npos);
  ASSERT_NE(engine, std::string_view::npos);
  EXPECT_LT(bridge, engine);
  EXPECT_EQ(page.find('\r'), std::string_view::npos);
  const auto engine_script = tw::serve_stage_scheme({"", "/tidewick-hq.js", "GET"});
  // A lower bound, not an exact size: it fails if a stub or an empty text is served in place of
  // the bundled engine.
  EXPECT_GT(engine_script.body.size(), 100000u) << "the engine carries three.js";
}

// The name and the arguments are written as JSON, so a quote or a line break in them comes out
// escaped and cannot end the text early or break the script's line.
TEST(StageCallScript, WritesTheIdTheNameAsJsonAndCompactArguments) {
  EXPECT_EQ(tw::stage_call_script(7, "goto", Json::array({2})),
            "window.__twhqCall(7,\"goto\",[2])");
  // Id 0 marks a call that nobody waits for; the pages played further down send no reply to it.
  EXPECT_EQ(tw::stage_call_script(0, "run", Json::array({"a\"b\n"})),
            "window.__twhqCall(0,\"run\",[\"a\\\"b\\n\"])");
}

// --- A page played by the test ---

struct Call {
  // 0 when the caller wants no reply.
  std::uint64_t id;
  std::string method;
  Json args;
};

// The reverse of `stage_call_script`: `window.__twhqCall(7,"goto",[2])` gives id 7, method `goto`
// and the arguments `[2]`. Any other script gives nothing.
std::optional<Call> parse_call(std::string_view script) {
  // The dot does not match a line break, which is enough because JSON escapes those. Static, so
  // the expression is compiled once and not for each script.
  static const std::regex shape(R"(^window\.__twhqCall\((\d+),("[^"]*"),(.*)\)$)");
  // The usual `smatch` works on `std::string`; a view needs the results type for its own
  // iterators.
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(script.begin(), script.end(), m, shape)) return std::nullopt;
  return Call{std::stoull(m[1].str()), Json::parse(m[2].str()).get<std::string>(),
              Json::parse(m[3].str())};
}

// Holds an app with the stage's state and a page played by the test. Calls from the stage arrive
// as scripts, are recorded, and are answered through `hq_event`, the same way in which a real
// page's messages come in.
class StageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The app owns the state; the pointer kept here is for changing limits and reading fields, and
    // it holds as long as the app does.
    state_ = &app_.manage(std::make_shared<tw::StageState>());
    app_.manage(std::make_shared<tw::PanelState>());
    // Short limits, so that the tests in which a wait has to run out end in a fraction of a
    // second. They have to be set before a run starts its waits.
    auto& t = state_->timings;
    t.load_round = 1ms;
    t.load_rounds = 20;
    t.prepare_limit = 200ms;
    t.prepared_for = 300ms;
    t.prepared_pause = 5ms;
    t.run_limit = 300ms;
    t.alive_limit = 100ms;
    t.heartbeat = 20ms;
    t.picture_limit = 200ms;
    t.cursor_poll = 5ms;
    t.idle_close = 50ms;
  }

  // Makes the window and sets the page that answers each call with `answer` (none: no reply).
  void page(std::function<std::optional<Json>(const Call&)> answer, bool ready = true) {
    // Does nothing when the window exists already, so `page()` can also take over a window that a
    // run has just made.
    tw::open_stage_webview(app_);
    auto window = app_.fake_window("stage");
    ASSERT_TRUE(window);
    // The handler runs on whichever thread sends the script, so what it shares with the test needs
    // a lock. `answer` is copied in, as the handler outlives this call.
    window->on_script([this, answer](std::string_view script) -> shell::Result {
      auto call = parse_call(script);
      if (!call) return std::unexpected(std::string("not a call"));
      {
        // Held for the recording alone: `answer` may take other locks or start threads that call
        // `calls()`.
        std::lock_guard lock(calls_mutex_);
        calls_.push_back(call->method);
      }
      // An empty optional means silence, and the caller waits until its limit. A JSON null is a
      // value and is sent as a reply.
      if (auto value = answer(*call); value && call->id != 0)
        tw::hq_event(app_, {{"type", "reply"}, {"id", call->id}, {"value", *value}});
      return {};
    });
    // Sent after the handler is in place, because the stage may call the page as soon as it is
    // ready.
    if (ready) tw::hq_event(app_, {{"type", "ready"}});
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }

  // Reads or changes the state under its mutex and returns the result by value. `read` must not
  // call anything that takes the same mutex. The result type is written out at each use, as it
  // cannot be deduced from a lambda.
  template <class T>
  T locked(std::function<T(tw::StageState&)> read) {
    std::lock_guard lock(state_->mutex);
    return read(*state_);
  }

  // Polls for up to 400 × 5 ms, which is two seconds, and looks once more at the end. `check`
  // takes whatever locks it needs itself.
  static bool wait_for(std::function<bool()> check) {
    for (int i = 0; i < 400 && !check(); ++i) std::this_thread::sleep_for(5ms);
    return check();
  }

  // Declared before the app: its runtime's last heartbeat may still record a call while the
  // app ends, so the record must outlive it.
  std::mutex calls_mutex_;
  std::vector<std::string> calls_;
  shell::testing::RecordingApp app_;
  tw::StageState* state_ = nullptr;
};

// A page whose engine builds every scene.
std::optional<Json> good_engine(const Call& call) {
  // The page's `prepare` reply is a plain 0 and `prepared` answers whether the scene's needs are
  // loaded; here that is true at the first question.
  if (call.method == "prepare") return 0;
  if (call.method == "prepared") return true;
  // The result travels as JSON text inside a JSON string, hence the `dump()`. An object sent
  // directly means something else: see the `thrown` cases below.
  if (call.method == "run")
    return Json(Json{{"ok", true},
                     {"title", "Gears"},
                     {"steps", Json::array({{{"title", "A"}, {"caption", "a"}}})},
                     {"parts", 2},
                     {"error", ""},
                     {"notes", Json::array()}}
                    .dump());
  if (call.method == "alive") return 1;
  // Other calls, such as `reset` and `clear`, get null.
  return Json();
}

// The generation is compared before and after: a second opening that replaced the window would
// move it.
TEST_F(StageTest, MakingTheWindowTwiceChangesNothing) {
  tw::open_stage_webview(app_);
  const auto generation = locked<std::uint64_t>([](auto& s) { return s.generation; });
  const auto config = app_.fake_window("stage")->config();
  EXPECT_EQ(config.url, "twhq://localhost/hq.html");
  EXPECT_EQ(config.context, shell::WebContextKind::Isolated);
  // The window starts hidden, lets clicks through and cannot take the focus, so making it does not
  // disturb what the user is doing.
  EXPECT_TRUE(config.click_through);
  EXPECT_FALSE(config.visible);
  EXPECT_FALSE(config.focusable);
  tw::open_stage_webview(app_);
  EXPECT_EQ(locked<std::uint64_t>([](auto& s) { return s.generation; }), generation);
}

// Two hundred rounds, because the wrong order of threads shows up just now and then. Several
// openers may find no window at the same moment, and the page may report ready while one of them
// is still busy.
TEST_F(StageTest, OpeningFromSeveralThreadsAtOnceMakesOneWindowAndKeepsItsPageLoaded) {
  for (int round = 0; round < 200; ++round) {
    // Each round has to start without a window.
    tw::close_stage(app_);
    // Four openers and one page.
    std::atomic<int> waiting{5};
    auto together = [&] {
      // Each thread counts itself in and then spins until the last has arrived, so all five go on
      // at nearly the same moment.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
    };
    // The page reports ready as soon as its window exists, as a fast page does.
    std::thread page([&] {
      // Waits for the window to be visible to others and reports at once, which can fall before
      // the opener that made it has returned.
      together();
      while (!app_.get_window("stage")) std::this_thread::yield();
      tw::hq_event(app_, {{"type", "ready"}});
    });
    std::vector<std::thread> openers;
    for (int i = 0; i < 4; ++i)
      openers.emplace_back([&] {
        together();
        tw::open_stage_webview(app_);
      });
    for (auto& opener : openers) opener.join();
    page.join();
    // An opener that came second must not leave an error behind for a window that exists.
    ASSERT_EQ(locked<std::optional<std::string>>([](auto& s) { return s.creation_error; }),
              std::nullopt)
        << "round " << round;
    // An opener that finishes late must not reset the flag that the page's report has set.
    ASSERT_TRUE(locked<bool>([](auto& s) { return s.loaded; }))
        << "round " << round << ": a loaded page was forgotten";
  }
}

TEST_F(StageTest, AFailedCreationIsKeptAndTheNextOneClearsIt) {
  // Makes the creation of this window fail with the given text, which ends up behind the stage's
  // own words.
  app_.fail_window("stage", "no display");
  tw::open_stage_webview(app_);
  EXPECT_EQ(locked<std::optional<std::string>>([](auto& s) { return s.creation_error; }),
            "The 3D stage could not be made: no display");
  EXPECT_FALSE(locked<bool>([](auto& s) { return s.loaded; }));
  tw::open_stage_webview(app_);
  EXPECT_FALSE(locked<std::optional<std::string>>([](auto& s) { return s.creation_error; }));
}

// Two calls wait at the same time and are answered in reverse, so the id alone can decide which
// caller gets which value.
TEST_F(StageTest, RepliesInTheOppositeOrderReachTheirOwnCallers) {
  std::mutex held_mutex;
  std::vector<Call> held;
  // Keeps each call and stays silent; the replies are sent by hand below.
  page([&](const Call& call) -> std::optional<Json> {
    std::lock_guard lock(held_mutex);
    held.push_back(call);
    return std::nullopt;
  });
  std::optional<Json> first, second;
  std::thread a([&] { first = tw::call_stage(app_, "info", Json::array(), 2s); });
  // The first call has to arrive before the second starts. That makes `held[0]` the call of thread
  // `a`.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard l(held_mutex);
    return held.size() == 1;
  }));
  std::thread b([&] { second = tw::call_stage(app_, "info", Json::array(), 2s); });
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard l(held_mutex);
    return held.size() == 2;
  }));
  EXPECT_NE(held[0].id, held[1].id);
  tw::hq_event(app_, {{"type", "reply"}, {"id", held[1].id}, {"value", "second"}});
  tw::hq_event(app_, {{"type", "reply"}, {"id", held[0].id}});  // no value: null
  // Both threads write their result before they end, so `first` and `second` may be read only
  // after the joins.
  a.join();
  b.join();
  // A reply without a value is still a reply: the optional holds null and is not empty.
  EXPECT_EQ(first, Json());
  EXPECT_EQ(second, Json("second"));
  // An answered call leaves the table of waiting calls.
  EXPECT_TRUE(locked<bool>([](auto& s) { return s.pending.empty(); }));
}

// Goes through the reasons for an empty result one after another: no window, a page not loaded, a
// limit that passed, and a stage closed during the wait.
TEST_F(StageTest, CallsWithoutAnAnswerEndWithNoReply) {
  EXPECT_FALSE(tw::call_stage(app_, "alive", Json::array(), 1s)) << "no window";
  page([](const Call&) { return std::nullopt; }, /*ready=*/false);
  // The call may wait five seconds but has to return within one: for a page not loaded the limit
  // is not used up.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(tw::call_stage(app_, "alive", Json::array(), 5s)) << "not loaded";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "a page not loaded is not waited for";
  tw::hq_event(app_, {{"type", "ready"}});
  EXPECT_FALSE(tw::call_stage(app_, "alive", Json::array(), 30ms)) << "the limit passed";
  // A call that ran out of time is taken off the table too, so a reply that comes late finds
  // nobody.
  EXPECT_TRUE(locked<bool>([](auto& s) { return s.pending.empty(); }));

  // Starts with a value, so that the empty result at the end can come only from the call itself.
  std::optional<Json> answer = Json("unset");
  std::thread waiting([&] { answer = tw::call_stage(app_, "alive", Json::array(), 5s); });
  // Closing before the call is registered would test another case, the one without a window.
  ASSERT_TRUE(wait_for([&] { return locked<bool>([](auto& s) { return !s.pending.empty(); }); }));
  tw::close_stage(app_);
  waiting.join();
  EXPECT_FALSE(answer) << "closing the stage ends the waiting call";
  EXPECT_EQ(app_.get_window("stage"), nullptr);
}

struct MessageCase {
  const char* name;
  Json msg;
  // Empty when the message is expected to clear the card.
  std::optional<tw::StageRect> card;
};

class StageCardMessages : public StageTest, public testing::WithParamInterface<MessageCase> {};

TEST_P(StageCardMessages, StoreOrClearTheCard) {
  // Stores a known card first. Without it, a message that clears the card and one that is ignored
  // would leave the same state.
  tw::hq_event(app_, {{"type", "card"}, {"x", 9}, {"y", 9}, {"w", 9}, {"h", 9}});
  tw::hq_event(app_, GetParam().msg);
  EXPECT_EQ(locked<std::optional<tw::StageRect>>([](auto& s) { return s.card; }), GetParam().card);
}

// A position that is missing or not a number counts as 0, but a width or height that is not above
// 0 clears the card. Messages of another type, without a type, or that are no object leave it at
// 9, 9, 9, 9.
INSTANTIATE_TEST_SUITE_P(
    Cards, StageCardMessages,
    testing::Values(
        MessageCase{"Whole",
                    {{"type", "card"}, {"x", 1.5}, {"y", 2}, {"w", 300}, {"h", 200}},
                    tw::StageRect{1.5, 2, 300, 200}},
        MessageCase{"TextPositionCountsAsZero",
                    {{"type", "card"}, {"x", "1"}, {"w", 3}, {"h", 4}},
                    tw::StageRect{0, 0, 3, 4}},
        MessageCase{"ZeroWidthClears",
                    {{"type", "card"}, {"x", 1}, {"y", 1}, {"w", 0}, {"h", 4}},
                    std::nullopt},
        MessageCase{"NegativeHeightClears", {{"type", "card"}, {"w", 4}, {"h", -4}}, std::nullopt},
        MessageCase{"OtherTypesLeaveIt",
                    {{"type", "built"}, {"w", 1}, {"h", 1}},
                    tw::StageRect{9, 9, 9, 9}},
        MessageCase{"NoTypeLeavesIt", {{"w", 1}, {"h", 1}}, tw::StageRect{9, 9, 9, 9}},
        MessageCase{"NotAnObjectLeavesIt", Json::array({"card"}), tw::StageRect{9, 9, 9, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StageTest, RepliesWithOddIdsAreDropped) {
  std::mutex held_mutex;
  std::optional<std::uint64_t> id;
  page([&](const Call& call) -> std::optional<Json> {
    std::lock_guard lock(held_mutex);
    id = call.id;
    return std::nullopt;
  });
  std::optional<Json> answer;
  // The limit is short because the call is meant to run out; the odd replies are sent well before
  // that.
  std::thread waiting([&] { answer = tw::call_stage(app_, "info", Json::array(), 300ms); });
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard l(held_mutex);
    return id.has_value();
  }));
  // For an id of 1 these are -1, 1.5 and "1". An id has to match as a whole number: it is not made
  // positive, rounded or read out of a text.
  for (Json odd : {Json(-std::int64_t(*id)), Json(double(*id) + 0.5), Json(std::to_string(*id))})
    tw::hq_event(app_, {{"type", "reply"}, {"id", odd}, {"value", "odd"}});
  waiting.join();
  EXPECT_FALSE(answer);
}

TEST_F(StageTest, DragReadyAndProblemsUpdateTheState) {
  tw::hq_event(app_, {{"type", "drag"}, {"on", true}});
  EXPECT_TRUE(locked<bool>([](auto& s) { return s.dragging; }));
  // Anything but a true flag ends the drag, even a text that reads like a yes.
  tw::hq_event(app_, {{"type", "drag"}, {"on", "yes"}});
  EXPECT_FALSE(locked<bool>([](auto& s) { return s.dragging; }));

  page([](const Call&) { return std::nullopt; }, /*ready=*/false);
  // Set by hand as if a clear had been asked for before the page could take it; the page's next
  // ready message has to send it on.
  locked<int>([](auto& s) {
    s.clear_on_ready = true;
    return 0;
  });
  tw::hq_event(app_, {{"type", "ready"}});
  EXPECT_TRUE(locked<bool>([](auto& s) { return s.loaded; }));
  // Exactly one call: the waiting clear and nothing else.
  EXPECT_EQ(calls(), std::vector<std::string>{"clear"});

  // Ten characters over the limit of 300, to see the text cut.
  tw::hq_event(app_, {{"type", "problem"}, {"message", std::string(310, 'e')}});
  // A message that is no text is kept as an empty one and still takes a place.
  tw::hq_event(app_, {{"type", "problem"}, {"message", 5}});
  // With the two before it this makes 42 problems. The first 40 stay and the last two are dropped,
  // so the earliest, often the cause of the rest, is still there.
  for (int i = 0; i < 40; ++i) tw::hq_event(app_, {{"type", "problem"}, {"message", "more"}});
  auto problems = tw::take_stage_problems(app_);
  ASSERT_EQ(problems.size(), 40u);
  EXPECT_EQ(problems[0], std::string(300, 'e'));
  EXPECT_EQ(problems[1], "");
  // Taking the problems empties the list, so a later one is again the first.
  tw::hq_event(app_, {{"type", "problem"}, {"message", "after"}});
  EXPECT_EQ(tw::take_stage_problems(app_), std::vector<std::string>{"after"});
}

TEST_F(StageTest, SnapshotsReachThePanelOnlyWhileASceneIsShown) {
  // Five steps more than the panel takes.
  Json steps = Json::array();
  for (int i = 0; i < 25; ++i)
    steps.push_back({{"title", "t" + std::to_string(i)}, {"caption", "c"}});
  const Json snapshot{
      {"type", "snapshot"}, {"title", std::string(200, 'T')}, {"index", 3}, {"steps", steps}};
  // Sent while nothing is shown, so it must leave no trace, not even an event.
  tw::hq_event(app_, snapshot);
  EXPECT_TRUE(tw::panel_content(app_).steps.empty());
  // Sets the flag directly, without the cost of running a scene.
  locked<int>([](auto& s) {
    s.shown = true;
    return 0;
  });
  tw::hq_event(app_, snapshot);
  const auto panel = tw::panel_content(app_);
  EXPECT_EQ(panel.title, std::string(160, 'T'));
  EXPECT_EQ(panel.index, 3);
  EXPECT_EQ(panel.steps.size(), 20u);
  // Two snapshots were sent and one event went out: the ignored one was not announced.
  EXPECT_EQ(app_.events_named("panel").size(), 1u);
  tw::hq_event(app_, {{"type", "snapshot"}, {"index", -2}});
  // Indexes below -1 are raised to -1.
  EXPECT_EQ(tw::panel_content(app_).index, -1);
}

// --- Scene results ---

TEST(SceneResult, KeepsWhatThePageSaysWithinItsLimits) {
  // Each part of this answer is over its limit: 25 steps for 20, step titles of 130 characters for
  // 120, captions of 410 for 400, and a title of 200 for 160.
  Json steps = Json::array();
  for (int i = 0; i < 25; ++i)
    steps.push_back({{"title", std::string(130, 'a')}, {"caption", std::string(410, 'b')}});
  // A step that is no object becomes an empty step. It keeps its place, so the numbers of the
  // steps after it still match the scene.
  steps[1] = 7;
  const auto result = tw::parse_scene_result({{"ok", true},
                                              {"title", std::string(200, 'x')},
                                              {"steps", steps},
                                              {"parts", 4},
                                              {"error", ""},
                                              {"notes", Json::array({"one", 2, "three"})}});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.title.size(), 160u);
  ASSERT_EQ(result.steps.size(), 20u);
  EXPECT_EQ(result.steps[0].title.size(), 120u);
  EXPECT_EQ(result.steps[0].caption.size(), 400u);
  EXPECT_EQ(result.steps[1], tw::SceneStep{});
  EXPECT_EQ(result.parts, 4u);
  // Notes are treated differently from steps: one that is no text is left out, and the list closes
  // up.
  EXPECT_EQ(result.notes, (std::vector<std::string>{"one", "three"}));

  // Wrong types give the defaults and no error, and a negative count of parts becomes 0 and does
  // not wrap to a huge number.
  const auto odd = tw::parse_scene_result({{"ok", "yes"}, {"parts", -1}, {"title", 5}});
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.parts, 0u);
  EXPECT_EQ(odd.title, "");
  EXPECT_FALSE(tw::parse_scene_result(42).ok);
  // Fixes the length of the message, so a change of its wording is noticed.
  EXPECT_EQ(tw::kSceneTooLong.size(), 122u);
}

struct RunCase {
  const char* name;
  // The page for this case; it answers the preparing calls too, as a run does not reach `run`
  // without them.
  std::function<std::optional<Json>(const Call&)> engine;
  bool ok;
  // Compared as a whole. It may be empty even for a failed run.
  std::string error;
};

class StageRuns : public StageTest, public testing::WithParamInterface<RunCase> {};

// Runs one scene against the case's page and compares the result, then checks that the run has
// cleaned up after itself.
TEST_P(StageRuns, TurnTheRunAnswerIntoAResult) {
  page(GetParam().engine);
  const auto result = tw::run_stage_scene(app_, "tw.step({});", {10, 20, 300, 200});
  EXPECT_EQ(result.ok, GetParam().ok);
  EXPECT_EQ(result.error, GetParam().error);
  // The count of runs in progress has to come back to 0 on the failing paths as well.
  EXPECT_EQ(locked<std::uint32_t>([](auto& s) { return s.busy; }), 0u);
  // After a run without an answer the window is closed, so there is no page left that could have
  // been reset.
  if (!result.ok && app_.get_window("stage")) {
    const auto c = calls();
    EXPECT_EQ(c.back(), "reset") << "a failed run takes its scene away";
  }
}

// A good page except for its `run` answer; an empty optional makes it silent there. The answer is
// captured by value, as the returned function lives on in the table of cases.
std::function<std::optional<Json>(const Call&)> run_answers(std::optional<Json> run) {
  return [run](const Call& call) -> std::optional<Json> {
    if (call.method == "run") return run;
    return good_engine(call);
  };
}

// The shape of the answer decides. Text that parses to an object is the result; text that parses
// to something else, such as "42", gives a failed result without a message. Text that does not
// parse, null and a bare number count as no answer. An object with `thrown` carries the page's
// exception, or a general message when that is no text.
INSTANTIATE_TEST_SUITE_P(
    Answers, StageRuns,
    testing::Values(
        RunCase{"Built", good_engine, true, ""},
        RunCase{"Thrown", run_answers(Json{{"thrown", "boom"}}), false, "boom"},
        RunCase{"ThrownNotText", run_answers(Json{{"thrown", 3}}), false, "The 3D stage failed."},
        RunCase{"JsonNotAnObject", run_answers(Json("42")), false, ""},
        RunCase{"NotJson", run_answers(Json("{")), false, "The 3D stage gave no answer."},
        RunCase{"Null", run_answers(Json()), false, "The 3D stage gave no answer."},
        RunCase{"Number", run_answers(Json(1)), false, "The 3D stage gave no answer."},
        RunCase{
            "PageError",
            run_answers(Json(Json{{"ok", false}, {"error", "x is not defined (line 2)"}}.dump())),
            false, "x is not defined (line 2)"},
        RunCase{"NoAnswer", run_answers(std::nullopt), false, std::string(tw::kSceneTooLong)}),
    [](const auto& info) { return std::string(info.param.name); });

// At a scale of 2 the area (20, 40, 600, 400) in screen pixels becomes a window at 10, 20 of the
// size 300 × 200.
TEST_F(StageTest, ABuiltSceneIsShownAndPlacedOverItsArea) {
  // Replaces the monitors while it is in scope, so the scale does not depend on the machine.
  tw_test::MonitorsInstalled installed;
  installed->set_window_scale(2);
  page(good_engine);
  // The area is in screen pixels; the window is placed in window units.
  const auto result = tw::run_stage_scene(app_, "code", {20, 40, 600, 400});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.title, "Gears");
  EXPECT_EQ(result.parts, 2u);
  EXPECT_TRUE(locked<bool>([](auto& s) { return s.shown; }));
  const auto window = app_.fake_window("stage");
  EXPECT_TRUE(window->is_visible());
  const auto c = window->calls();
  EXPECT_NE(std::find(c.begin(), c.end(), "move 10,20"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "size 300x200"), c.end());
  const auto made = calls();
  // A lower bound, because heartbeat calls may follow once the scene is shown.
  ASSERT_GE(made.size(), 3u);
  EXPECT_EQ(made[0], "prepare");
  EXPECT_EQ(made[1], "prepared");
  EXPECT_EQ(made[2], "run");
}

TEST_F(StageTest, RunsOverlapOnTheOnePage) {
  // The first scene's page answers "run" only once the second run has begun on it.
  std::vector<std::thread> late;
  // Guards the list of threads, which is filled from whichever thread sends the script.
  std::mutex late_mutex;
  page([&](const Call& call) -> std::optional<Json> {
    if (call.method == "run" && call.args[0] == "first") {
      std::lock_guard lock(late_mutex);
      // The id is copied into the thread: `call` is a reference that ends when the handler
      // returns.
      late.emplace_back([this, id = call.id] {
        // A second `prepare` shows that the other run has started on the page while this one is
        // still unanswered.
        wait_for([&] {
          const auto c = calls();
          return std::count(c.begin(), c.end(), "prepare") >= 2;
        });
        tw::hq_event(app_,
                     {{"type", "reply"}, {"id", id}, {"value", *good_engine({0, "run", {}})}});
      });
      return std::nullopt;
    }
    return good_engine(call);
  });
  auto first = std::async(std::launch::async, [&] {
    return tw::run_stage_scene(app_, "first", {0, 0, 10, 10});
  });
  // The second run must not begin before the first is counted as busy, or the two might not
  // overlap.
  ASSERT_TRUE(wait_for([&] { return locked<std::uint32_t>([](auto& s) { return s.busy; }) == 1; }));
  const auto second = tw::run_stage_scene(app_, "second", {0, 0, 10, 10});
  // Waiting for the first result before joining matters: that run cannot end before its thread was
  // added to `late`, so the loop below sees it.
  const auto first_result = first.get();
  for (auto& thread : late) thread.join();
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_TRUE(first_result.ok) << first_result.error;
  // Each of the two runs has taken back its own count.
  EXPECT_EQ(locked<std::uint32_t>([](auto& s) { return s.busy; }), 0u);
}

// Two ends of a run before the page is asked anything: a window whose page stays silent, and a
// window that cannot be made.
TEST_F(StageTest, APageThatNeverLoadsOrWasNeverMadeEndsTheRun) {
  page([](const Call&) { return std::nullopt; }, /*ready=*/false);
  EXPECT_EQ(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).error, "The 3D stage did not load.");
  // Not even `prepare` is sent to a page that has not reported ready.
  EXPECT_TRUE(calls().empty());
  // The window from the first half has to go, or the run would use it and no creation could fail.
  tw::close_stage(app_);
  app_.fail_window("stage", "no display");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).error,
            "The 3D stage could not be made: no display");
  // A failed creation ends the run at once; it does not wait for a page that cannot come.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(StageTest, ModelsStillLoadingHoldTheRunBackOnlyForAWhile) {
  page([](const Call& call) -> std::optional<Json> {
    // Says "not yet" for ever. The run asks again until `prepared_for` is over and then goes ahead
    // all the same.
    if (call.method == "prepared") return false;
    return good_engine(call);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  // Shows that the scene did wait for its models and did not skip the question.
  EXPECT_GE(std::chrono::steady_clock::now() - started, state_->timings.prepared_for);
}

// A script that loops for ever leaves the page unable to answer anything more, so the stage is
// given up and not reset.
TEST_F(StageTest, ARunThatNeverAnswersMarksTheStageStuckAndClosesIt) {
  page(run_answers(std::nullopt));
  EXPECT_EQ(tw::run_stage_scene(app_, "while (true) {}", {0, 0, 10, 10}).error, tw::kSceneTooLong);
  EXPECT_TRUE(locked<bool>([](auto& s) { return s.stuck; }));
  EXPECT_EQ(app_.get_window("stage"), nullptr);
  // The next run makes a new window, which is not stuck.
  app_.clear_events();
  // The run makes its own new window, and this thread gives it a page as soon as it appears.
  // `page()` finds the window there and does not make another.
  std::thread ready([this] {
    wait_for([this] { return app_.get_window("stage") != nullptr; });
    page(good_engine);
  });
  EXPECT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  ready.join();
  EXPECT_FALSE(locked<bool>([](auto& s) { return s.stuck; }));
}

TEST_F(StageTest, TheHeartbeatClosesAStageThatStopsAnsweringTwiceInARow) {
  // The number of heartbeats still to be answered. It is atomic because the page runs on the
  // stage's threads while the test changes it.
  std::atomic<int> alive_answers{1000};
  page([&](const Call& call) -> std::optional<Json> {
    if (call.method == "alive") {
      if (alive_answers-- > 0) return 1;
      return std::nullopt;
    }
    return good_engine(call);
  });
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  // Waits for two answered heartbeats first, to show that checking alone does not close the stage.
  ASSERT_TRUE(wait_for([&] {
    const auto c = calls();
    return std::count(c.begin(), c.end(), "alive") >= 2;
  }));
  EXPECT_TRUE(app_.get_window("stage")) << "answered heartbeats keep the stage";
  // From here on the page is silent to `alive` while it would still answer other calls.
  alive_answers = 0;
  ASSERT_TRUE(wait_for([&] { return app_.get_window("stage") == nullptr; }));
  const auto panel = tw::panel_content(app_);
  // Nobody is waiting for a result at this time, so the panel is where the failure is shown.
  EXPECT_EQ(panel.status, "failed");
  EXPECT_EQ(panel.failure, std::string(tw::kSceneNotResponding));
}

TEST_F(StageTest, ResetHidesTheSceneAndAnIdleStageIsClosedLater) {
  // Called before any window exists.
  tw::reset_stage(app_);
  EXPECT_EQ(app_.get_window("stage"), nullptr) << "nothing to reset makes no window";
  // The generation is counted even though no window was made or closed.
  EXPECT_EQ(locked<std::uint64_t>([](auto& s) { return s.generation; }), 1u);

  page(good_engine);
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  // Gives the reset a card to take away.
  tw::hq_event(app_, {{"type", "card"}, {"w", 5}, {"h", 5}});
  tw::reset_stage(app_);
  EXPECT_FALSE(locked<bool>([](auto& s) { return s.shown; }));
  EXPECT_FALSE(locked<std::optional<tw::StageRect>>([](auto& s) { return s.card; }));
  EXPECT_FALSE(app_.fake_window("stage")->is_visible());
  EXPECT_EQ(calls().back(), "reset");
  // The reset hides the window at once; the closing follows after `idle_close`, here 50 ms.
  EXPECT_TRUE(wait_for([&] { return app_.get_window("stage") == nullptr; }));
}

TEST_F(StageTest, ASceneShownAgainBeforeTheIdleTimeKeepsTheStage) {
  // Longer than in the fixture, so that the second run can begin before the time is over.
  state_->timings.idle_close = 200ms;
  page(good_engine);
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  tw::reset_stage(app_);
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  // Twice the idle time: a closing left over from the reset would have happened by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(app_.get_window("stage"));
}

// The last of the window's click-through switches, once it has settled.
std::string last_switch(const shell::testing::FakeWindow& window) {
  // Stays empty until the window has been switched for the first time. The record also holds
  // moves, sizes and shows, which are passed over.
  std::string last;
  for (const auto& call : window.calls())
    if (call == "click-through" || call == "clickable") last = call;
  return last;
}

TEST_F(StageTest, TheStageTakesTheMouseOnlyOverTheCardOrWhileADragFromItGoesOn) {
  tw_test::MonitorsInstalled installed;
  auto& monitors = *installed;
  monitors.set_window_scale(2);
  // Starts outside the card, so the first switch to "clickable" has to come from a later move.
  monitors.set_cursor(tw::platform::PixelPoint{0, 0});
  page(good_engine);
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {200, 100, 800, 600}).ok);
  // The card at page (10, 10) 100 × 50; the area at (200, 100) in screen pixels puts the window
  // at (100, 50) in window units, and a page pixel is two screen pixels.
  tw::hq_event(app_, {{"type", "card"}, {"x", 10}, {"y", 10}, {"w", 100}, {"h", 50}});
  const auto window = app_.fake_window("stage");
  // Polls, because the watcher looks at the cursor on its own rhythm and the switch follows a
  // moment later.
  auto settles_on = [&](const char* expected) {
    return wait_for([&] { return last_switch(*window) == expected; });
  };
  // Page pixel (110, 60) lies at (420, 220) on the screen. The edge itself still belongs to the
  // card.
  monitors.set_cursor(tw::platform::PixelPoint{200 + 2 * 110, 100 + 2 * 60});  // the far corner
  EXPECT_TRUE(settles_on("clickable"));
  // One page pixel further right, at 422, is outside.
  monitors.set_cursor(tw::platform::PixelPoint{200 + 2 * 111, 100 + 2 * 60});
  EXPECT_TRUE(settles_on("click-through"));
  // Back over the card, at (240, 140), so that the drag begins there.
  monitors.set_cursor(tw::platform::PixelPoint{200 + 2 * 20, 100 + 2 * 20});
  ASSERT_TRUE(settles_on("clickable"));
  tw::hq_event(app_, {{"type", "drag"}, {"on", true}});
  monitors.set_cursor(tw::platform::PixelPoint{0, 0});
  // About ten looks at the cursor, time enough for a wrong switch to show. Nothing can be waited
  // for here, since the right outcome is that nothing happens.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(last_switch(*window), "clickable") << "a drag that began on the card keeps the mouse";
  tw::hq_event(app_, {{"type", "drag"}, {"on", false}});
  EXPECT_TRUE(settles_on("click-through"));
  // A drag that begins outside the card does not take the mouse.
  tw::hq_event(app_, {{"type", "drag"}, {"on", true}});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(last_switch(*window), "click-through");
}

// An app whose main thread is the test's: work posted there waits until the test runs it, and
// window calls from any other thread are noted, as each of them would wait for that thread.
class BusyMainApp : public shell::testing::RecordingApp {
 public:
  // Passes each call on to the real fake window and counts those made from another thread.
  // `fake_window()` gives the inner window without this wrapper, so the test's own checks are not
  // counted.
  class Window : public shell::Window {
   public:
    // Shares the inner window but holds the app by reference, so a wrapper must not outlive its
    // app.
    Window(BusyMainApp& app, std::shared_ptr<shell::Window> inner) : app_(app), inner_(inner) {}
    const std::string& label() const override { return inner_->label(); }
    // The comma runs `note()` first and returns the value of the call after it; the other methods
    // do the same.
    shell::Result show() override { return note(), inner_->show(); }
    shell::Result hide() override { return note(), inner_->hide(); }
    shell::Result set_focus() override { return note(), inner_->set_focus(); }
    shell::Result unminimize() override { return note(), inner_->unminimize(); }
    shell::Result minimize() override { return note(), inner_->minimize(); }
    bool is_visible() const override { return note(), inner_->is_visible(); }
    bool is_minimized() const override { return note(), inner_->is_minimized(); }
    bool is_focused() const override { return note(), inner_->is_focused(); }
    shell::Result set_position(shell::Point p) override { return note(), inner_->set_position(p); }
    shell::Result set_size(shell::Size s) override { return note(), inner_->set_size(s); }
    std::expected<shell::Point, std::string> position() const override {
      return note(), inner_->position();
    }
    std::expected<shell::Size, std::string> size() const override { return note(), inner_->size(); }
    shell::Result set_always_on_top(bool on) override {
      return note(), inner_->set_always_on_top(on);
    }
    shell::Result set_click_through(bool on) override {
      return note(), inner_->set_click_through(on);
    }
    shell::Result set_title(std::string_view t) override { return note(), inner_->set_title(t); }
    shell::Result navigate(std::string_view url) override { return note(), inner_->navigate(url); }
    shell::Result start_dragging() override { return note(), inner_->start_dragging(); }
    shell::Result set_backdrop(std::optional<shell::Backdrop> b) override {
      return note(), inner_->set_backdrop(std::move(b));
    }
    shell::Result run_script(std::string_view script) override {
      return inner_->run_script(script);  // the page's calls are not the watcher's business
    }

   private:
    // Const, so that the const methods can count as well; it changes the app's counter and not the
    // window.
    void note() const {
      if (!app_.on_main_thread()) app_.off_main.fetch_add(1);
    }
    BusyMainApp& app_;
    std::shared_ptr<shell::Window> inner_;
  };

  // A new wrapper at each call. The cast is needed because this method is const while the wrapper
  // has to change a counter in the app; the tests' app objects are not const themselves.
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override {
    auto inner = RecordingApp::get_window(label);
    return inner ? std::make_shared<Window>(const_cast<BusyMainApp&>(*this), inner) : nullptr;
  }
  // Queues even when called on the main thread itself: nothing runs before `run_posted()`.
  void run_on_main(std::function<void()> work) override {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(work));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  // Runs what was posted so far on this thread, as the main loop would.
  void run_posted() {
    // The queue is swapped out under the lock and run without it. Work that posts more work does
    // not block itself, and what it posts waits for the next call.
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard lock(queue_mutex_);
      posted.swap(queue_);
    }
    for (auto& work : posted) work();
  }

  // Public so that a test can set it back to zero before the stretch it measures.
  std::atomic<int> off_main{0};

 private:
  // The thread that constructs the app counts as its main thread, so the app has to be made on the
  // test's own thread.
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex queue_mutex_;
  std::vector<std::function<void()>> queue_;
};

// A scene on the stage with its card at (10, 10), 100 × 50, and the cursor watcher looking
// every millisecond.
void show_scene_with_card(BusyMainApp& app) {
  auto& state = app.manage(std::make_shared<tw::StageState>());
  app.manage(std::make_shared<tw::PanelState>());
  state.timings.cursor_poll = 1ms;
  // Long enough that no heartbeat falls into a test and mixes its calls with those of the watcher.
  state.timings.heartbeat = 10min;
  state.timings.prepared_pause = 1ms;
  tw::open_stage_webview(app);
  // The window is made in posted work, so it has to be run before the window is used on the next
  // line.
  app.run_posted();
  app.fake_window("stage")->on_script([&app](std::string_view script) -> shell::Result {
    if (auto call = parse_call(script); call && call->id != 0)
      tw::hq_event(app, {{"type", "reply"}, {"id", call->id}, {"value", *good_engine(*call)}});
    return {};
  });
  tw::hq_event(app, {{"type", "ready"}});
  // A failed ASSERT leaves just this function. The callers wrap it in `ASSERT_NO_FATAL_FAILURE` so
  // that they stop as well.
  ASSERT_TRUE(tw::run_stage_scene(app, "code", {0, 0, 400, 300}).ok);
  tw::hq_event(app, {{"type", "card"}, {"x", 10}, {"y", 10}, {"w", 100}, {"h", 50}});
}

TEST(StageCursorWatcher, AsksNothingOfABusyMainThreadAndSwitchesWhenItRuns) {
  tw_test::MonitorsInstalled installed;
  installed->set_window_scale(1);
  installed->set_cursor(tw::platform::PixelPoint{0, 0});
  BusyMainApp app;
  ASSERT_NO_FATAL_FAILURE(show_scene_with_card(app));
  // Over the card, which covers 10 to 110 across and 10 to 60 down at a scale of 1.
  installed->set_cursor(tw::platform::PixelPoint{50, 30});
  // The main thread is busy: the watcher's rounds wait for it and hold no worker meanwhile.
  app.off_main = 0;
  // Time for many looks at the cursor while no posted work is run.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.off_main.load(), 0) << "window calls made off the main thread";
  const auto window = app.fake_window("stage");
  bool taken = false;
  for (int i = 0; i < 400 && !taken; ++i) {
    // Run again and again because one turn may not be enough: reading the window's place and
    // switching it can be posted one after the other.
    app.run_posted();
    taken = last_switch(*window) == "clickable";
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(taken);
  tw::reset_stage(app);
  // Runs what the reset has posted while the app still exists.
  app.run_posted();
}

TEST(StageCursorWatcher, AStillPointerWakesNothingAndAMoveOrANewCardIsLookedAtAtOnce) {
  tw_test::MonitorsInstalled installed;
  // Shared between the test, which reports moves, and the monitors, which hand it to the watcher.
  auto motion = std::make_shared<tw_test::FakePointerMotion>();
  // Set before the scene is shown, as that starts the watcher.
  installed->set_pointer_motion(motion);
  installed->set_window_scale(1);
  installed->set_cursor(tw::platform::PixelPoint{0, 0});
  BusyMainApp app;
  ASSERT_NO_FATAL_FAILURE(show_scene_with_card(app));
  const auto window = app.fake_window("stage");
  // Plays the main loop while it waits, for about two seconds at most.
  auto settles_on = [&](const char* expected) {
    for (int i = 0; i < 1000; ++i) {
      app.run_posted();  // the window's place, then the switch
      if (last_switch(*window) == expected) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  installed->set_cursor(tw::platform::PixelPoint{50, 30});
  ASSERT_TRUE(settles_on("clickable"));

  // The pointer stays where it is: the watcher sleeps until it moves.
  ASSERT_TRUE(motion->waiting());
  // Compared with the count after a pause: a watcher that went on polling every millisecond would
  // have raised it.
  const int reads = installed->cursor_reads();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(installed->cursor_reads(), reads) << "a still pointer is read again and again";

  installed->set_cursor(tw::platform::PixelPoint{300, 200});
  // A new cursor position alone is not noticed by a sleeping watcher; this report is what wakes
  // it.
  motion->move();
  EXPECT_TRUE(settles_on("click-through")) << "a move off the card";
  // Placed without reporting a move, so the card message below is the one thing that can wake the
  // watcher.
  installed->set_cursor(tw::platform::PixelPoint{330, 210});
  ASSERT_TRUE(motion->waiting());
  // Covers 320 to 360 across and 200 to 240 down, so the pointer at (330, 210) is now inside.
  tw::hq_event(app, {{"type", "card"}, {"x", 320}, {"y", 200}, {"w", 40}, {"h", 40}});
  EXPECT_TRUE(settles_on("clickable")) << "the card came under a still pointer";
  tw::reset_stage(app);
  EXPECT_TRUE(settles_on("click-through"));
}

// --- Pictures ---

std::string jpeg_data_url(int width, int height) {
  // An even grey with three bytes for each pixel. The width is converted first, so the product is
  // worked out in `size_t` and not in `int`.
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 128);
  std::string bytes;
  // The encoder hands over its output in pieces, and the callback adds each of them to `bytes`.
  stbi_write_jpg_to_func(
      [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<char*>(data), size);
      },
      &bytes, width, height, 3, pixels.data(), 90);
  return "data:image/jpeg;base64," + tw::base64_encode(bytes);
}

struct PictureCase {
  const char* name;
  Json answer;
  int width = 0, height = 0;  // of the JPEG made
  // Empty for a case that is expected to give a picture; the size is compared only then.
  std::string failure;
};

class StagePictures : public testing::TestWithParam<PictureCase> {};

TEST_P(StagePictures, CheckThePagesAnswer) {
  const auto made = tw::picture_from_page(GetParam().answer);
  // A failure ends the test here, as there is no picture to open.
  if (!GetParam().failure.empty()) {
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), GetParam().failure);
    return;
  }
  ASSERT_TRUE(made) << made.error();
  int width = 0, height = 0, channels = 0;
  // Decoded again with another call to prove that the result is a whole JPEG and not just bytes of
  // a likely length.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(made->data()),
                                          int(made->size()), &width, &height, &channels, 3);
  ASSERT_NE(pixels, nullptr);
  // Freed at once, since the checks below need the size alone.
  stbi_image_free(pixels);
  EXPECT_EQ(width, GetParam().width);
  EXPECT_EQ(height, GetParam().height);
}

// Wide pictures are brought to 640 across, with the height divided in whole numbers: 16 × 640 /
// 1282 is 7.98 and gives 7. The minimum of 8 applies to the picture as sent, so 1282 × 16 passes
// although its result is 7 high, and 641 × 3 is refused. The size limit counts the base64 text. In
// text thrown by the page the quotes, the slash and the "é" are dropped, and the two blanks around
// the slash remain.
INSTANTIATE_TEST_SUITE_P(
    Answers, StagePictures,
    testing::Values(
        PictureCase{"SmallKeepsItsSize", jpeg_data_url(320, 200), 320, 200, ""},
        PictureCase{"WideIsScaledTo640", jpeg_data_url(1280, 720), 640, 360, ""},
        PictureCase{"ScaledHeightIsAWholeNumberDivision", jpeg_data_url(1282, 16), 640, 7, ""},
        PictureCase{"BelowEightIsRefusedBeforeScaling", jpeg_data_url(641, 3), 0, 0,
                    "the picture is 641x3"},
        PictureCase{"Png", "data:image/png;base64,iVBORw0KGgo=", 0, 0,
                    "the page's picture is not a JPEG"},
        PictureCase{"NotBase64", "data:image/jpeg;base64,@@@", 0, 0, "the picture is not base64"},
        PictureCase{"NotAJpeg", "data:image/jpeg;base64,aGVsbG8=", 0, 0,
                    "unreadable JPEG (unknown image type)"},
        PictureCase{"TooBig", "data:image/jpeg;base64," + std::string(4000001, 'A'), 0, 0,
                    "the picture is too big (4000001 bytes)"},
        PictureCase{"None", Json{{"none", "the card is 5x300"}}, 0, 0, "the card is 5x300"},
        PictureCase{"Thrown", Json{{"thrown", "Bad \"quote\" / é-x: y, 'z'."}}, 0, 0,
                    "the page failed: Bad quote  -x: y, 'z'."},
        PictureCase{"ThrownNotText", Json{{"thrown", 1}}, 0, 0, "the page failed: "},
        PictureCase{"Null", Json(), 0, 0, "the page answered nothing"},
        PictureCase{"Other", Json(3), 0, 0, "the page answered something else"}),
    [](const auto& info) { return std::string(info.param.name); });

// A small real JPEG whose frame header claims another size: decoding it would allocate what the
// header claims and fill it from a few bytes of data.
std::string jpeg_claiming(int channels, int width, int height) {
  // The real picture is 8 × 8, so the data stays tiny whatever the header is made to say.
  std::vector<std::uint8_t> pixels(8 * 8 * std::size_t(channels), 128);
  std::string bytes;
  stbi_write_jpg_to_func(
      [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<char*>(data), size);
      },
      &bytes, 8, 8, channels, pixels.data(), 90);
  // FF C0 marks the frame header of a baseline JPEG. After the marker come two bytes of length and
  // one of precision, so the height starts at offset 5 and the width at 7.
  const auto frame = bytes.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  // JPEG stores these numbers with the high byte first: 60000 is EA60 in hex and is written as EA,
  // 60.
  bytes[frame + 5] = char(height >> 8);
  bytes[frame + 6] = char(height & 0xFF);
  bytes[frame + 7] = char(width >> 8);
  bytes[frame + 8] = char(width & 0xFF);
  return "data:image/jpeg;base64," + tw::base64_encode(bytes);
}

// The highest memory use of the process so far, which Linux gives in KiB. It does not fall again,
// so a difference shows growth beyond everything that came before.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ClaimCase {
  const char* name;
  // `channels` is that of the real picture, 1 for grey and 3 for colour; width and height are
  // merely claimed.
  int channels, width, height;
  const char* failure;
};

class StagePictureClaims : public testing::TestWithParam<ClaimCase> {};

TEST_P(StagePictureClaims, AreRefusedBeforeAnythingOfTheirSizeIsAllocated) {
  const auto& c = GetParam();
  const auto answer = jpeg_claiming(c.channels, c.width, c.height);
  // Taken after the picture was built, so the memory for building it is not counted.
  const long before = peak_kib();
  const auto made = tw::picture_from_page(answer);
  // The limit is 64 MiB. Decoding 60000 × 60000 pixels at three bytes each would take 10.8 GB.
  EXPECT_LT(peak_kib() - before, 64 * 1024) << "KiB of peak memory";
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), c.failure);
}

// Both the sides and the area are limited. 9000 × 1000 has few pixels but is too wide, while 6000
// × 6000 is narrower and fails on its 36 million pixels. The grey case would need 1.6 GB, a size
// that still fits a signed 32-bit number, whereas 60000 × 60000 is beyond it.
INSTANTIATE_TEST_SUITE_P(
    Headers, StagePictureClaims,
    testing::Values(ClaimCase{"SixtyThousandSquare", 3, 60000, 60000, "the picture is 60000x60000"},
                    ClaimCase{"FortyThousandSquareGrey", 1, 40000, 40000,
                              "the picture is 40000x40000"},
                    ClaimCase{"WiderThanAnyScreen", 3, 9000, 1000, "the picture is 9000x1000"},
                    ClaimCase{"TooManyPixels", 3, 6000, 6000, "the picture is 6000x6000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is cut to 120 characters, and characters outside the permitted set are dropped without
// a replacement.
TEST(StagePictureText, KeepsAtMost120AllowedCharacters) {
  EXPECT_EQ(tw::picture_failure_text(std::string(130, 'a')), std::string(120, 'a'));
  EXPECT_EQ(tw::picture_failure_text("a<b>\n"), "ab");
}

TEST_F(StageTest, APictureNeedsAShownSceneAndAFailureStaysUntilTheNext) {
  page([](const Call& call) -> std::optional<Json> {
    if (call.method == "picture") return Json{{"none", "no 3D card"}};
    return good_engine(call);
  });
  // The page is ready but no scene is shown, so the attempt ends with a description of the state.
  EXPECT_FALSE(tw::stage_card_picture(app_));
  EXPECT_EQ(tw::last_picture_failure(), "stage shown false, ready true, stuck false");
  EXPECT_TRUE(calls().empty()) << "the page is not asked";
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  EXPECT_FALSE(tw::stage_card_picture(app_));
  EXPECT_EQ(tw::last_picture_failure(), "no 3D card");
  // Replaces the page's handler: from here on `picture` gets a real JPEG and the other calls get
  // no reply.
  app_.fake_window("stage")->on_script([this](std::string_view script) -> shell::Result {
    auto call = parse_call(script);
    if (call && call->method == "picture")
      tw::hq_event(app_, {{"type", "reply"}, {"id", call->id}, {"value", jpeg_data_url(16, 16)}});
    return {};
  });
  EXPECT_TRUE(tw::stage_card_picture(app_));
  // A picture that succeeds does not clear the last failure; the text stays until another failure
  // replaces it.
  EXPECT_EQ(tw::last_picture_failure(), "no 3D card");
}

// The tile picture of a kept 3D answer, taken once its scene has settled on the stage.
class DiagramTilePicture : public StageTest {
 protected:
  void SetUp() override {
    // The base part comes first: it puts the stage's state into the app and sets the short limits.
    StageTest::SetUp();
    notes_ = std::filesystem::temp_directory_path() / ("tw-tiles-" + tw::new_uuid_v4());
    explain_ = &app_.manage(std::make_shared<tw::ExplainState>());
    tw::load_diagrams(app_, notes_, true);
    // Catches the delayed work and does not start a clock. A test sees the delay that was asked
    // for and runs the task itself, after changing whatever it wants to change in between.
    tw::set_diagram_timer(
        [this](shell::App&, std::chrono::milliseconds delay, std::function<void()> task) {
          delays_.push_back(delay);
          tasks_.push_back(std::move(task));
        });
    // Adds a picture to the good page, so a missing picture can come only from the stage not being
    // asked.
    page([](const Call& call) -> std::optional<Json> {
      if (call.method == "picture") return Json(jpeg_data_url(16, 16));
      return good_engine(call);
    });
  }
  void TearDown() override {
    // The hook captured `this` and has to go before the fixture does.
    tw::set_diagram_timer(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(notes_, ignored);
  }
  // Plays a newer question: the token tells which ask is the latest.
  void set_token(std::uint64_t token) {
    std::lock_guard lock(explain_->mutex);
    explain_->token = token;
  }
  // Keeps a 3D answer asked under `token`; the kept diagram's id.
  std::string keep(std::string question, std::uint64_t token) {
    // The diagram is found again by its question, so a test needs a different question for each
    // one it keeps.
    tw::keep_3d_diagram(app_, {question, "Gears", {"Mesh"}, "stage.title('Gears');", false, token});
    auto& state = tw::diagrams_state(app_);
    std::lock_guard lock(state.mutex);
    for (const auto& diagram : state.diagrams)
      if (diagram.question == question) return diagram.id;
    // Empty when nothing was kept under that question.
    return "";
  }
  // Counts the questions that reached the page, whether or not a picture came of them.
  std::size_t picture_calls() { return std::ranges::count(calls(), std::string("picture")); }

  std::filesystem::path notes_;
  tw::ExplainState* explain_ = nullptr;
  // Filled together with `tasks_`: the same index belongs to the same request.
  std::vector<std::chrono::milliseconds> delays_;
  std::vector<std::function<void()>> tasks_;
};

TEST_F(DiagramTilePicture, ANewerAskWithinTheWaitMeansNoPictureForTheOlderAnswer) {
  ASSERT_TRUE(tw::run_stage_scene(app_, "code", {0, 0, 10, 10}).ok);
  // The same token as the answer kept next, so that answer is the latest when its picture is
  // planned.
  set_token(5);
  const std::string older = keep("How do gears mesh?", 5);
  ASSERT_FALSE(older.empty());
  ASSERT_EQ(tasks_.size(), 1u);
  EXPECT_EQ(delays_[0], 1800ms);
  // A newer ask arrives between the planning and the task. The token is compared when the task
  // runs, not when it is planned.
  set_token(6);
  tasks_[0]();
  EXPECT_EQ(picture_calls(), 0u) << "the stage is not asked for a picture of an older answer";
  EXPECT_FALSE(tw::diagram_has_picture(app_, older));
  EXPECT_TRUE(app_.events_named("diagram-picture").empty());

  const std::string newest = keep("How does a clutch work?", 6);
  ASSERT_EQ(tasks_.size(), 2u);
  // The token is still 6 here, as it was when this answer was kept, so the picture is taken.
  tasks_[1]();
  // One in total: the older task did not add a call.
  EXPECT_EQ(picture_calls(), 1u);
  EXPECT_TRUE(tw::diagram_has_picture(app_, newest));
  EXPECT_FALSE(tw::diagram_has_picture(app_, older));
  const auto events = app_.events_named("diagram-picture");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the id of the diagram whose picture is new.
  EXPECT_EQ(events[0].payload, Json(newest));
}

}  // namespace
