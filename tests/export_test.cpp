// The export window's page protocol against a recording app, the page's size and frame rules,
// and the PDF writer's document read back by a real PDF reader.
#include "src/export/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/card/card.h"
#include "src/export/capture.h"
#include "src/export/download.h"
#include "src/export/pdf.h"
#include "src/export/video.h"
#include "tests/support/eventually.h"
#include "tests/support/printed_pdf.h"

namespace {

using shell::Json;
using namespace std::chrono_literals;

// Tests that run into a limit wait it out in full, so the limits are short. The second one bounds
// the wait for the page's answer to a call.
const tw::ExportLimits kShort{200ms, 200ms, 200ms};

class ExportWindowTest : public ::testing::Test {
 protected:
  // The export functions look their state up in the app, so it has to be there before any of them
  // runs.
  void SetUp() override { app_.manage(std::make_shared<tw::ExportState>()); }

  // The calls sent to the page so far.
  std::vector<Json> page_calls() {
    std::vector<Json> calls;
    for (const auto& e : app_.events_named("export-call")) calls.push_back(e.payload);
    return calls;
  }
  // Waits until the page was sent its n-th call and gives that call's id.
  std::uint64_t wait_for_call(std::size_t n) {
    // Looks every 5 ms, up to 200 times, so it gives up after about one second. The result is then
    // 0, which cannot be mistaken for a call because their ids start at 1.
    for (int i = 0; i < 200 && page_calls().size() < n; ++i) std::this_thread::sleep_for(5ms);
    return page_calls().size() >= n ? page_calls()[n - 1]["id"].get<std::uint64_t>() : 0;
  }
  // Answers the page's ready message as soon as the window exists.
  std::thread page_ready() {
    // Opening the window blocks the calling thread until the ready message comes, so another
    // thread has to send it. The caller must join that thread before the test ends. Id 0 marks the
    // ready message, as distinct from the answer to a numbered call. It is sent once the window
    // exists, because one that comes with nobody waiting is dropped.
    return std::thread([this] {
      for (int i = 0; i < 200 && !app_.fake_window(tw::kExportLabel); ++i)
        std::this_thread::sleep_for(5ms);
      tw::export_reply(app_, 0, true, "ready");
    });
  }

  shell::testing::RecordingApp app_;
};

TEST_F(ExportWindowTest, OpensAnOffscreenWindowOnceThePageIsReadyAndEndsIt) {
  auto ready = page_ready();
  auto opened = tw::open_export_window(app_, kShort);
  // Joined before the ASSERT: if that returned early with the thread still joinable, its
  // destructor would end the whole program.
  ready.join();
  ASSERT_TRUE(opened) << opened.error();
  // The pointer keeps the fake window alive after the app has dropped it, which is how its last
  // call can still be read once end() has run.
  auto window = app_.fake_window(tw::kExportLabel);
  ASSERT_TRUE(window);
  const auto& config = window->config();
  EXPECT_EQ(config.url, "export.html");
  EXPECT_EQ(config.title, "tidewick export");
  EXPECT_EQ(config.width, 600);
  EXPECT_EQ(config.height, 560);
  EXPECT_TRUE(config.offscreen);
  EXPECT_FALSE(config.focus);
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.skip_taskbar);
  opened->end();
  EXPECT_EQ(app_.fake_window(tw::kExportLabel), nullptr);
  EXPECT_EQ(window->calls().back(), "destroy");
  // The lock is free again: the next job opens at once.
  auto again_ready = page_ready();
  auto again = tw::open_export_window(app_, kShort);
  again_ready.join();
  EXPECT_TRUE(again);
}

TEST_F(ExportWindowTest, AWindowLeftBehindIsDestroyedFirst) {
  // A window under the same label, as an unfinished job might leave it. Labels identify windows,
  // so this one has to go before a new one can take its place.
  ASSERT_TRUE(app_.create_window({.label = "export", .url = "old.html"}));
  auto old = app_.fake_window(tw::kExportLabel);
  auto ready = page_ready();
  auto opened = tw::open_export_window(app_, kShort);
  ready.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(old->calls().back(), "destroy");
  EXPECT_EQ(app_.fake_window(tw::kExportLabel)->config().url, "export.html");
}

// Two ways to fail, with different texts: the shell refuses the window, and its reason is quoted
// in brackets, or the window opens but its page stays silent. In the second case the window must
// be destroyed as well, so that it does not stay around unseen.
TEST_F(ExportWindowTest, FailsToOpenWithThePartsTexts) {
  app_.fail_next_window("no display");
  auto refused = tw::open_export_window(app_, kShort);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The card's copy could not be opened (no display).");

  auto silent = tw::open_export_window(app_, kShort);  // no ready message ever comes
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "The card's copy did not open.");
  EXPECT_EQ(app_.fake_window(tw::kExportLabel), nullptr);
  // Both released the lock.
  auto ready = page_ready();
  EXPECT_TRUE(tw::open_export_window(app_, kShort));
  ready.join();
}

// Neither message may be remembered. If the ready message were, the next window would count as
// ready before its page had loaded; if the answer were, the first real call, which also gets id 1,
// would finish with a value meant for nothing.
TEST_F(ExportWindowTest, AReadyMessageWithNobodyWaitingDoesNothing) {
  tw::export_reply(app_, 0, true, "ready");
  tw::export_reply(app_, 1, true, 1);  // nor does an answer to a call never made
  // The next window still waits for its own page, and the next call (id 1) for its own answer.
  auto opened = tw::open_export_window(app_, kShort);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The card's copy did not open.");
  EXPECT_EQ(tw::call_export_page(app_, "frame", Json::array(), kShort),
            tw::PageAnswer(std::unexpected(std::string("The card's copy stopped answering."))));
  EXPECT_EQ(page_calls().at(0)["id"], 1);
}

// A main loop that never gets to what is posted to it; its windows zoom their pages.
class StuckMainApp : public shell::testing::RecordingApp {
 public:
  // While running is false the work is kept and its caller gets no sign that it will not be done
  // soon, like a main loop that is busy. Once it is true, work goes straight to the normal
  // implementation. What was kept earlier stays in the list until the test runs it.
  void run_on_main(std::function<void()> work) override {
    if (running) return RecordingApp::run_on_main(std::move(work));
    std::lock_guard lock(mutex);
    held.push_back(std::move(work));
  }
  std::atomic<bool> running{false};
  std::mutex mutex;
  std::vector<std::function<void()>> held;
};

TEST(ExportViewScale, WaitsForTheZoomOnlyAsLongAsTheLimit) {
  StuckMainApp app;
  auto made = app.create_window({.label = "export"});
  ASSERT_TRUE(made);
  // The zoom is applied on the main loop, which does not run here, so the call has to come back by
  // itself when the limit is over.
  auto scaled = tw::set_export_view_scale(app, **made, 600, 560, 2.0, kShort);
  ASSERT_FALSE(scaled);
  EXPECT_EQ(scaled.error(), "the web view did not finish the scale");
  // The size may change only after the zoom has succeeded, otherwise the window would be scaled
  // and its page not. No recorded call may therefore begin with "size".
  const auto calls = app.fake_window("export")->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.starts_with("size"); }),
            0)
      << "the window keeps its size";
  // Once the main loop runs, the zoom's own failure comes back unchanged.
  app.running = true;
  scaled = tw::set_export_view_scale(app, **made, 600, 560, 2.0, kShort);
  ASSERT_FALSE(scaled);
  EXPECT_EQ(scaled.error(), "this window cannot zoom its page");
  std::lock_guard lock(app.mutex);
  // This work runs after the call that posted it has returned. Whatever it touches has to outlive
  // that call, so it must not refer to the caller's local variables.
  for (auto& work : app.held) work();  // a late zoom finds nobody waiting
}

struct ReplyCase {
  const char* name;
  bool ok;
  Json value;
  tw::PageAnswer expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in Test a second time.
class PageReplies : public ExportWindowTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PageReplies, CompleteTheCall) {
  // The call blocks until it is answered, so it runs on a thread of its own while the test plays
  // the page. If an ASSERT below ends the test early, the future's destructor waits for the call,
  // which the short limit keeps brief.
  auto call = std::async(std::launch::async, [this] {
    return tw::call_export_page(app_, "step", Json::array({2, false}), kShort);
  });
  const auto id = wait_for_call(1);
  ASSERT_EQ(id, 1u) << "the first call has id 1";
  EXPECT_EQ(page_calls()[0], (Json{{"id", 1}, {"fn", "step"}, {"args", {2, false}}}));
  tw::export_reply(app_, id, GetParam().ok, GetParam().value);
  EXPECT_EQ(call.get(), GetParam().expected);
  // A finished call must leave no entry behind, or the table would grow with each call and a
  // second answer to the same id would still find a receiver.
  EXPECT_TRUE(app_.state<tw::ExportState>().pending_calls.empty());
}

// A successful answer passes through unchanged, null included. A failure passes through when it is
// a text; an object or a number says nothing readable to the user and is replaced by a fixed
// sentence.
INSTANTIATE_TEST_SUITE_P(
    Table, PageReplies,
    ::testing::Values(ReplyCase{"a value", true, Json{{"duration", 3000}},
                                Json{{"duration", 3000}}},
                      ReplyCase{"nothing", true, nullptr, Json(nullptr)},
                      ReplyCase{"a failure text", false, "Error: no export call print",
                                std::unexpected(std::string("Error: no export call print"))},
                      ReplyCase{"a failure object", false, Json{{"why", 1}},
                                std::unexpected(std::string("the card could not do it"))},
                      ReplyCase{"a failure number", false, 3,
                                std::unexpected(std::string("the card could not do it"))}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest does not allow spaces in parameter names, so "a failure text" becomes
      // "a_failure_text".
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(ExportWindowTest, ACallThatCannotReachThePageFailsAtOnceWithTheShellsReason) {
  // Makes sending to the page fail. The reason must come back word for word, and the call
  // registered for it must be removed although no answer will arrive.
  app_.fail_page(std::string(tw::kExportLabel), "no window labelled export");
  // Far longer than the test takes: only the failed send can end the call.
  const tw::ExportLimits patient{200ms, 20s, 200ms};
  auto answer = tw::call_export_page(app_, "frame", Json::array(), patient);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no window labelled export");
  EXPECT_TRUE(app_.state<tw::ExportState>().pending_calls.empty());
}

// An id is not used again after its call has timed out. The late answer to call 1 therefore cannot
// complete the next call, which has id 2.
TEST_F(ExportWindowTest, ACallWithNoAnswerStopsAndALateAnswerIsDropped) {
  auto answer = tw::call_export_page(app_, "frame", Json::array(), kShort);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The card's copy stopped answering.");
  tw::export_reply(app_, 1, true, true);  // late: nothing waits for it
  EXPECT_TRUE(app_.state<tw::ExportState>().pending_calls.empty());
  // The next call has the next id.
  auto next = std::async(std::launch::async, [this] {
    return tw::call_export_page(app_, "frame", Json::array(), kShort);
  });
  EXPECT_EQ(wait_for_call(2), 2u);
  tw::export_reply(app_, 2, true, true);
  EXPECT_EQ(next.get(), tw::PageAnswer(Json(true)));
}

// Constructing a call sends it and wait() collects the answer, so several can be under way
// together. The two answers differ, true and false, and arrive in reverse order, which would
// expose a mix-up. Destroying a call without waiting removes its entry, leaving 2 of 3.
TEST_F(ExportWindowTest, CallsInFlightGetTheirOwnAnswersAndADroppedOneIsForgotten) {
  tw::PendingPageCall first(app_, "seek", Json::array({0.0}));
  tw::PendingPageCall second(app_, "seek", Json::array({33.3}));
  { tw::PendingPageCall dropped(app_, "seek", Json::array({66.7})); }
  ASSERT_EQ(page_calls().size(), 3u) << "each call is sent when made, before any answer";
  EXPECT_EQ(page_calls()[1]["args"], Json::array({33.3}));
  EXPECT_EQ(app_.state<tw::ExportState>().pending_calls.size(), 2u);
  tw::export_reply(app_, 2, true, true);  // answered out of order
  tw::export_reply(app_, 1, true, false);
  tw::export_reply(app_, 3, true, true);  // nobody waits for the dropped call
  EXPECT_EQ(second.wait(kShort), tw::PageAnswer(Json(true)));
  EXPECT_EQ(first.wait(kShort), tw::PageAnswer(Json(false)));
  EXPECT_TRUE(app_.state<tw::ExportState>().pending_calls.empty());
}

// The export window's jobs against a pool of one blocking thread: a job waiting on the page
// leaves that thread to other work, and the jobs take turns at the window.
class ShuttingApp : public shell::testing::RecordingApp {
 public:
  // One worker and one blocking thread make the rule testable: a single job that held its thread
  // while waiting would bring all other pool work to a stop.
  ShuttingApp() : RecordingApp(shell::RuntimeOptions{.workers = 1, .blocking_threads = 1}) {}
  void shut() { stop_runtime(); }  // what the app's end does first
};

class ExportJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::ExportState>());
    // Sends downloads to the temporary directory instead of a folder of the person running the
    // tests.
    tw::set_export_folder_override(app_, std::filesystem::temp_directory_path());
  }
  std::vector<Json> page_calls() {
    std::vector<Json> calls;
    for (const auto& e : app_.events_named("export-call")) calls.push_back(e.payload);
    return calls;
  }
  // Waits for the n-th export window to be made and tells it its page is ready.
  bool page_ready(std::size_t n) {
    // The list of created windows keeps those that have since been destroyed, so n counts all
    // export windows of the test so far. Waiting for the second one is how a test sees that the
    // next job has taken its turn.
    const bool made = tw::testing::eventually([&] {
      const auto created = app_.created();
      return std::count(created.begin(), created.end(), "window export") >= std::ptrdiff_t(n);
    });
    if (made) tw::export_reply(app_, 0, true, "ready");
    return made;
  }
  // Waits for the page's n-th call and gives it.
  Json page_call(std::size_t n) {
    // On a timeout this records a failure and gives a null value, so the test goes on to its own
    // checks instead of reading past the end of the list.
    EXPECT_TRUE(tw::testing::eventually([&] { return page_calls().size() >= n; })) << n;
    return page_calls().size() >= n ? page_calls()[n - 1] : Json();
  }
  void start_download() {
    tw::download_card(app_, "png", 0, tw::DownloadJob{"{\"say\":\"a\"}", "Why?", "Lift"});
  }

  ShuttingApp app_;
};

// The download is held at its load call while the picture is requested. The picture may not send
// anything until the download has ended, here by a failed load, and then it opens a window of its
// own. A failure of the first job must not affect the second: each one gets its own result.
TEST_F(ExportJobsTest, AJobWaitingOnThePageLeavesThePoolFreeAndTheNextJobWaitsItsTurn) {
  start_download();
  ASSERT_TRUE(page_ready(1));
  const Json load = page_call(1);
  ASSERT_EQ(load["fn"], "load");

  // The download waits for its page's answer; the pool's one thread still runs other work.
  std::promise<void> ran;
  auto pooled = ran.get_future();
  app_.runtime().spawn_blocking([&ran] { ran.set_value(); });
  EXPECT_EQ(pooled.wait_for(5s), std::future_status::ready) << "the pool is held by the export";

  std::promise<tw::CardPicture> picture;
  auto pictured = picture.get_future();
  tw::capture_card_pictures(app_, "{\"say\":\"b\"}", "How?", [&picture](tw::CardPicture made) {
    picture.set_value(std::move(made));
  });
  EXPECT_EQ(page_calls().size(), 1u) << "the picture started before the download ended";

  tw::export_reply(app_, load["id"], false, "Error: not drawn");
  ASSERT_TRUE(page_ready(2)) << "the picture never took its turn";
  const Json second = page_call(2);
  EXPECT_EQ(second["fn"], "load");
  EXPECT_EQ(second["args"], Json::array({"{\"say\":\"b\"}", "How?", false}));
  // Zero steps leave nothing to draw, so the picture ends with a short error of its own. That is
  // enough to show that its turn came and went without drawing a card.
  tw::export_reply(app_, second["id"], true, Json{{"steps", 0}});
  ASSERT_EQ(pictured.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pictured.get(), tw::CardPicture(std::unexpected(std::string("no steps"))));
  EXPECT_EQ(tw::take_export_result(app_),
            tw::ExportOutcome(std::unexpected(std::string("Error: not drawn"))));
}

TEST_F(ExportJobsTest, TheAppsEndStopsTheRunningJobsWaitAndFailsTheQueuedOnes) {
  start_download();  // its page call would wait 20 s for an answer
  ASSERT_TRUE(page_ready(1));
  ASSERT_EQ(page_call(1)["fn"], "load");
  std::promise<tw::CardPicture> picture;
  auto pictured = picture.get_future();
  tw::capture_card_pictures(
      app_, "{}", "How?", [&picture](tw::CardPicture made) { picture.set_value(std::move(made)); });
  // Stopping the runtime has to end both jobs: the one waiting for its page, long before the 20
  // seconds are over, and the one still queued.
  app_.shut();
  EXPECT_EQ(tw::take_export_result(app_),
            tw::ExportOutcome(std::unexpected(std::string(tw::kExportClosing))));
  // Waiting for zero seconds means that the callback must have run by now. Nothing would be left
  // to run it after the shutdown.
  ASSERT_EQ(pictured.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(pictured.get(), tw::CardPicture(std::unexpected(std::string(tw::kExportClosing))));
  EXPECT_EQ(app_.created().size(), 1u) << "a window was opened while the app closed";
}

struct SizeCase {
  const char* name;
  Json answer;
  std::uint32_t steps;
  int width, height;
};

// The page's answer is not taken on trust. Sizes are cut to whole numbers and held within limits,
// so 150 wide becomes 200 and 3000 high becomes 2400, and a value that is missing or no number
// gives 600 by 560. Steps count only as a whole number that is not negative: 4.0 is 4, while 2.5,
// -1 and the text "3" give 0.
TEST(ExportPageSize, IsReadWithinItsLimits) {
  const SizeCase cases[] = {
      {"as given", {{"steps", 3}, {"width", 612.4}, {"height", 480}}, 3, 612, 480},
      {"clamped", {{"steps", 1}, {"width", 150}, {"height", 3000}}, 1, 200, 2400},
      {"missing", Json::object(), 0, 600, 560},
      {"not numbers", {{"steps", "3"}, {"width", "wide"}, {"height", nullptr}}, 0, 600, 560},
      {"a fraction of a step", {{"steps", 2.5}}, 0, 600, 560},
      {"a whole fraction", {{"steps", 4.0}}, 4, 600, 560},
      {"negative steps", {{"steps", -1}}, 0, 600, 560},
      {"not an object", Json::array({1, 2}), 0, 600, 560},
  };
  for (const auto& c : cases) {
    const auto size = tw::read_page_size(c.answer);
    EXPECT_EQ(size.steps, c.steps) << c.name;
    EXPECT_EQ(size.width, c.width) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
  }
}

// Thirty frames for each second, rounded up and held between 24 and 600: 1001 ms is 30.03 frames
// and gives 31, 100 ms would give 3 and is raised to 24, 60 seconds would give 1800 and is cut to
// 600. Without a usable duration three seconds are assumed, which is 90 frames.
TEST(VideoFramePlan, FollowsTheStepsDrawingTime) {
  const std::pair<Json, std::uint32_t> cases[] = {
      {Json{{"duration", 3000}}, 90}, {Json::object(), 90},
      {Json{{"duration", "x"}}, 90},  {Json{{"duration", 100}}, 24},
      {Json{{"duration", 800}}, 24},  {Json{{"duration", 60000}}, 600},
      {Json{{"duration", 1001}}, 31}, {Json(nullptr), 90},
  };
  for (const auto& [answer, frames] : cases) EXPECT_EQ(tw::step_frames(answer), frames) << answer;
}

// ---- PDF writer ----------------------------------------------------------------------------

std::string joined(const std::vector<std::string>& pages, std::string_view title = "A title") {
  // Returns an empty text when the writer fails. The failure is already recorded here, so the
  // caller need not check again.
  auto pdf = tw::write_export_pdf(pages, title);
  EXPECT_TRUE(pdf) << pdf.error();
  return pdf ? *pdf : std::string();
}

// What a command-line tool says about the document.
std::pair<int, std::string> tool(const std::string& command, const std::string& pdf,
                                 const std::string& after = "") {
  // The process id keeps test programs running at the same time from overwriting each other's
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tw-export-test-" + std::to_string(::getpid()) + ".pdf");
  // The stream is a temporary that closes at the end of this statement, so the whole document is
  // on disk before the tool starts.
  std::ofstream(path, std::ios::binary) << pdf;
  std::string output;
  // The extra text goes after the path, since pdftotext expects its output name there, and " -"
  // sends the text to standard output. Errors are merged into the same pipe so that a failed check
  // can show them.
  FILE* pipe = ::popen((command + " '" + path.string() + "'" + after + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The output is read to its end first, so the tool cannot be stuck on a full pipe. pclose gives
  // a wait status and not the plain exit code: 0 still means success, but other values are not the
  // tool's own numbers.
  const int code = ::pclose(pipe);
  std::filesystem::remove(path);
  return {code, output};
}

TEST(ExportPdf, WritesTheBytesOfAPdf17WithACrossReferenceStream) {
  const std::string pdf = joined({tw_test::printed_pdf({"step one"})}, "Hover: h\xC3\xA9las (1)");
  // The comment on the second line holds four bytes above 127, the customary sign to other
  // programs that the file is binary and must not be converted as text.
  EXPECT_TRUE(pdf.starts_with("%PDF-1.7\n%\xBB\xAD\xC0\xDE\n"));
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  // The field widths of a cross-reference entry in bytes: one for the kind, four for the offset
  // and two for the last field, seven in all. An offset therefore has to fit in 32 bits.
  EXPECT_NE(pdf.find("/W[1 4 2]"), std::string::npos);
  EXPECT_NE(pdf.find("/Type/XRef"), std::string::npos);
  EXPECT_EQ(pdf.find("/Filter", pdf.find("/Type/XRef")), std::string::npos) << "compressed xref";
  EXPECT_EQ(pdf.find("\nxref\n"), std::string::npos) << "a classic cross-reference table";
  // The offset after startxref points at the cross-reference stream object.
  const auto at = pdf.rfind("startxref\n") + 10;
  // The number ends at the line break, where stoul stops. The object's own number stands between
  // the offset and " 0 obj", so a short stretch is searched instead of comparing from its first
  // byte.
  const auto offset = std::stoul(pdf.substr(at));
  EXPECT_NE(pdf.substr(offset, 40).find(" 0 obj\n<</Type/XRef"), std::string::npos);

  QPDF reader;
  // QPDF reads from this memory without copying it. The text is declared before the reader and so
  // outlives it.
  reader.processMemoryFile("joined", pdf.data(), pdf.size());
  EXPECT_EQ(reader.getPDFVersion(), "1.7");
  auto info = reader.getTrailer().getKey("/Info");
  // Text strings are PDFDocEncoding or UTF-16BE with its byte-order mark, never raw UTF-8.
  EXPECT_TRUE(info.getKey("/Title").getStringValue().starts_with("\xFE\xFF"));
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Hover: h\xC3\xA9las (1)");
  EXPECT_EQ(info.getKey("/Creator").getStringValue(), "tidewick") << "ASCII stays as it is";
  EXPECT_EQ(info.getKey("/Producer").getUTF8Value(), "tidewick \xC2\xB7 tidewick.app");
  auto pages = reader.getAllPages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(reader.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1);
  auto [code, said] = tool("qpdf --check", pdf);
  EXPECT_EQ(code, 0) << said;
}

// Mixes accents, a dash, Devanagari and an emoji. The emoji, U+1F31E, lies beyond 16 bits and
// needs the surrogate pair D83C DF1E in UTF-16, so a writer that cuts characters to one unit fails
// here. The output encoding is named so that the machine's locale has no say.
TEST(ExportPdf, DocumentInformationReadsRightInPdfinfo) {
  const std::string pdf =
      joined({tw_test::printed_pdf({"step one"})},
             "Pourquoi l'\xC3\xA9t\xC3\xA9 \xE2\x80\x94 "
             "\xE0\xA4\x97\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\xAE\xE0\xA5\x80 (\xF0\x9F\x8C\x9E)");
  auto [code, said] = tool("pdfinfo -enc UTF-8", pdf);
  ASSERT_EQ(code, 0) << said;
  EXPECT_NE(
      said.find(
          "Title:           Pourquoi l'\xC3\xA9t\xC3\xA9 \xE2\x80\x94 "
          "\xE0\xA4\x97\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\xAE\xE0\xA5\x80 (\xF0\x9F\x8C\x9E)\n"),
      std::string::npos)
      << said;
  EXPECT_NE(said.find("Producer:        tidewick \xC2\xB7 tidewick.app\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("Creator:         tidewick\n"), std::string::npos) << said;
}

// Each printed document stands for one step, and a second page is overflow that is left out. A
// page may take its size from the page tree above it. Since the pages move into a new tree, such
// values have to be copied onto the page: the first one shows the inherited 450 by 420, the third
// its own 300 by 200.
TEST(ExportPdf, KeepsTheFirstPageOfEachStepInOrderWithWhatItInherits) {
  const std::string pdf =
      joined({tw_test::printed_pdf({"step one", "left out"}), tw_test::printed_pdf({"step two"}),
              tw_test::printed_pdf({"step three"}, false)});
  QPDF reader;
  reader.processMemoryFile("joined", pdf.data(), pdf.size());
  auto pages = reader.getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].getKey("/MediaBox").unparse(), "[ 0 0 450 420 ]") << "inherited";
  EXPECT_EQ(pages[2].getKey("/MediaBox").unparse(), "[ 0 0 300 200 ]") << "its own";
  EXPECT_TRUE(pages[1].getKey("/Resources").getKey("/Font").hasKey("/F1"));
  std::set<int> numbers;
  int catalogs = 0, outlines = 0, infos = 0;
  for (auto& object : reader.getAllObjects()) {
    numbers.insert(object.getObjectID());
    if (!object.isDictionary()) continue;
    auto type = object.getKey("/Type");
    // A bool adds 0 or 1. The name check comes first because many dictionaries have no /Type, and
    // asking such a value for its name is not valid.
    catalogs += type.isName() && type.getName() == "/Catalog";
    outlines += type.isName() && type.getName() == "/Outlines";
    // An information dictionary has no type to look for here, so it is recognised by its /Producer
    // key.
    infos += object.hasKey("/Producer");
  }
  // Each source brings its own catalog and information dictionary. The joined document must have
  // one of each, which means that copying starts from the pages and not from whole documents.
  EXPECT_EQ(catalogs, 1);
  EXPECT_EQ(outlines, 0);
  EXPECT_EQ(infos, 1) << "a printed information dictionary was kept";
  auto [checked, check_text] = tool("qpdf --check", pdf);
  EXPECT_EQ(checked, 0) << check_text;
  auto [code, text] = tool("pdftotext -layout", pdf, " -");
  ASSERT_EQ(code, 0) << text;
  const auto one = text.find("step one"), two = text.find("step two"),
             three = text.find("step three");
  ASSERT_NE(one, std::string::npos) << text;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_EQ(text.find("left out"), std::string::npos);
}

// Pages are counted from 1 in the messages: the unreadable text is second in its list, hence "page
// 2". The comparison covers the beginning alone, because the reader's own reason follows in
// brackets and is not fixed here. An empty list is an error too, not an empty document.
TEST(ExportPdf, FailsWithThePagesNumber) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{tw_test::printed_pdf({"one"}), "not a PDF at all"}, "page 2 could not be read ("},
      {{tw_test::printed_pdf({})}, "page 1 is empty."},
      {{}, "no pages"},
  };
  for (const auto& [pages, text] : cases) {
    auto pdf = tw::write_export_pdf(pages, "t");
    ASSERT_FALSE(pdf) << text;
    EXPECT_TRUE(pdf.error().starts_with(text)) << pdf.error();
  }
}

}  // namespace
