// Window events: closing only hides (with the card, mark and panel steps), and focusing `main`
// asks for a sync and an update check by their time rules.
#include "src/app/window_events.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/card/card.h"
#include "src/card/explain.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/pointer.h"
#include "src/card/stage.h"
#include "src/core/assets.h"
#include "src/core/config.h"
#include "src/core/sync_requests.h"
#include "src/mark/mark.h"
#include "src/system/updater.h"
#include "tests/support/row_name.h"

namespace {

using namespace std::chrono_literals;
using shell::WindowEventKind;

// The two switches, the time since the last sync began, and whether a focus must then ask for a
// sync.
struct SyncCase {
  bool set_up, switched_off;
  std::optional<std::chrono::milliseconds> since;  // none: no sync ran yet
  bool asks;
};

void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << (c.set_up ? "" : "not set up ") << (c.switched_off ? "switched off " : "")
      << (c.since ? std::to_string(c.since->count()) + "ms" : "none");
}

class SyncOnFocus : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncOnFocus, MoreThanSixtySecondsOrNoneYet) {
  const auto& c = GetParam();
  // The clock is read once and the last start is counted back from it, so the elapsed time is
  // exactly the row's value and the limit can be tested to the millisecond without waiting.
  const auto now = tw::SyncClock::now();
  std::optional<tw::SyncClock::time_point> last;
  if (c.since) last = now - *c.since;
  EXPECT_EQ(tw::sync_due_on_focus(c.set_up, c.switched_off, last, now), c.asks);
}

// The limit itself is still too early: 60 s asks for nothing, 60,001 ms does. With no sync so far
// one is due at once, but only if sync is set up and not switched off; those two conditions
// outrank any elapsed time.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncOnFocus,
    ::testing::Values(SyncCase{true, false, 59s, false}, SyncCase{true, false, 60s, false},
                      SyncCase{true, false, 60'001ms, true}, SyncCase{true, false, 61s, true},
                      SyncCase{true, false, std::nullopt, true},
                      SyncCase{false, false, std::nullopt, false},
                      SyncCase{true, true, std::nullopt, false}, SyncCase{true, true, 61s, false}),
    tw_test::RowName());

// An empty since stands for no check so far, which makes one due.
struct UpdateCase {
  std::optional<std::chrono::milliseconds> since;
  bool due;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << (c.since ? std::to_string(c.since->count()) + "ms" : "none");
}

class UpdateOnFocus : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateOnFocus, NineHundredWholeSecondsOrNoneYet) {
  const auto now = tw::UpdateClock::now();
  std::optional<tw::UpdateClock::time_point> last;
  if (GetParam().since) last = now - *GetParam().since;
  EXPECT_EQ(tw::update_check_due_at(last, now, 900s), GetParam().due);
}

// Here the limit counts as reached, unlike the sync rule: 899,999 ms is not due and 900 s is.
INSTANTIATE_TEST_SUITE_P(Table, UpdateOnFocus,
                         ::testing::Values(UpdateCase{899s, false}, UpdateCase{899'999ms, false},
                                           UpdateCase{900s, true}, UpdateCase{901s, true},
                                           UpdateCase{std::nullopt, true}),
                         tw_test::RowName());

// Gives each test a recording app with new state objects, so window calls and events start empty.
// The sync setup and the update check's start time live outside the app and carry over from one
// test to the next in the same process.
class WindowEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::PointerState>());
    app_.manage(std::make_shared<tw::MarkState>());
    app_.manage(std::make_shared<tw::OverlayState>());
    app_.manage(std::make_shared<tw::PanelState>());
    app_.manage(std::make_shared<tw::ExplainState>());
    app_.manage(std::make_shared<tw::StageState>());
    // The focus rule's update pass goes to a port on this computer that nothing listens on.
    app_.manage(std::make_shared<tw::UpdateState>());
    auto context = std::make_shared<tw::AppContext>(tw::build_context(tw::embedded_asset_index()));
    // The endpoints are replaced before the context is handed to the app, so a check started
    // through the app does not see the configured ones.
    context->config.updater.endpoints = {"http://127.0.0.1:9/linux/latest.json"};
    app_.manage(context);
  }
  // Returns the fake already made for this label, or creates it first, so a test and its later
  // calls look at the same window.
  std::shared_ptr<shell::testing::FakeWindow> window(std::string label) {
    if (auto existing = app_.fake_window(label)) return existing;
    (void)app_.create_window({.label = label, .url = label + ".html"});
    return app_.fake_window(label);
  }
  // Sends a close request and returns what the handler wrote to the flag. It starts false, so true
  // means the handler itself stopped the real close.
  bool close(std::string label) {
    bool prevent = false;
    tw::on_window_event(app_, {std::move(label), WindowEventKind::CloseRequested, &prevent});
    return prevent;
  }
  shell::testing::RecordingApp app_;
};

TEST_F(WindowEventsTest, ClosingAnyWindowOnlyHidesIt) {
  for (auto label : {"main", "pill", "pill-zone", "task", "overlay", "pointer", "export"}) {
    auto w = window(label);
    EXPECT_TRUE(close(label)) << label;
    // The whole call list is compared, so any further call on the window would fail too. These
    // labels also emit no events, unlike the card and the panel below.
    EXPECT_EQ(w->calls(), std::vector<std::string>{"hide"}) << label;
  }
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(WindowEventsTest, ClosingTheCardResetsIt) {
  auto card = window("card");
  tw::card_page_ready(app_);  // the reset then goes straight to the page
  // A spot is set beforehand so that closing the card has a pointer to clear; the null pointer
  // event checked below is that clearing.
  app_.state<tw::PointerState>().spot = tw::PointerSpot{10, 10, "shown"};
  EXPECT_TRUE(close("card"));
  EXPECT_FALSE(card->is_visible());
  EXPECT_EQ(app_.state<tw::CardState>().request, 1u);
  auto reset = app_.events_named("nb");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].target, "card");
  EXPECT_EQ(reset[0].payload["fn"], "reset");
  auto pointer = app_.events_named("pointer");
  ASSERT_EQ(pointer.size(), 1u);
  EXPECT_TRUE(pointer[0].payload.is_null());
}

// The overlay is shown first, since a window that was hidden all along would prove nothing.
TEST_F(WindowEventsTest, ClosingThePanelAlsoHidesTheDrawingOverlay) {
  auto panel = window("panel");
  auto overlay = window("overlay");
  (void)overlay->show();
  EXPECT_TRUE(close("panel"));
  EXPECT_FALSE(panel->is_visible());
  EXPECT_FALSE(overlay->is_visible());
  auto payload = app_.events_named("panel");
  // Closing may send more than one panel event, and only the last must say idle. The check for an
  // empty list has to stop the test before back() is used.
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(payload.back().payload["status"], "idle");
}

TEST_F(WindowEventsTest, ClosingTheMarkingWindowHidesIt) {
  auto mark = window("mark");
  (void)mark->show();
  EXPECT_TRUE(close("mark"));
  EXPECT_FALSE(mark->is_visible());
}

// These events carry no prevent flag, so the handler must not write through the null pointer. The
// last check reads a process-wide cell and holds only if no earlier test in this process has
// focused main.
TEST_F(WindowEventsTest, OtherEventsAndOtherWindowsChangeNothing) {
  auto main = window("main");
  for (auto kind : {WindowEventKind::Unfocused, WindowEventKind::PageLoaded})
    tw::on_window_event(app_, {"main", kind, nullptr});
  tw::on_window_event(app_, {"card", WindowEventKind::Focused, nullptr});
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(tw::last_update_check_began());
}

// The cells are process-wide: this one test walks them from empty to filled.
TEST_F(WindowEventsTest, FocusOfMainAsksForSyncAndUpdateByTheirRules) {
  // A value inherited from the environment could switch sync off and hide what the focus decides.
  unsetenv("TIDEWICK_SYNC");
  auto focus = [&] { tw::on_window_event(app_, {"main", WindowEventKind::Focused, nullptr}); };
  // The focus counts the check as begun before it returns, so a later focus decides on it
  // whatever the pool has done by then.
  auto pass_ended = [&] {
    // Polls for at most 2000 times 5 ms, about ten seconds, until a status other than checking
    // appears; then it gives up with false.
    for (int i = 0; i < 2000; ++i) {
      for (const auto& event : app_.events_named("update-status"))
        if (event.payload.value("state", "") != "checking") return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };

  // Sync not set up yet: no sync, but the update check starts. The pool is kept busy meanwhile,
  // so what the focus decided is all there is to see when it returns.
  std::promise<void> release;
  // Both jobs hold a copy of the shared future, so a single set_value lets them both go.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> busy{0};
  for (int i = 0; i < 2; ++i)
    app_.runtime().spawn_blocking([&busy, released] {
      // Each job counts itself before it blocks. Waiting for a count of two therefore shows both
      // are running at once, which needs a pool that can run two jobs side by side, or the wait
      // would not end.
      ++busy;
      released.wait();
    });
  while (busy < 2) std::this_thread::yield();
  focus();
  ASSERT_EQ(tw::sync_setup(), nullptr);
  // The result is read while the jobs still block the pool, and they are released before it is
  // asserted, so a failing ASSERT does not leave the test with jobs still waiting.
  const bool counted = tw::last_update_check_began().has_value();
  release.set_value();
  ASSERT_TRUE(counted) << "the check was not counted as begun when the focus returned";
  // The pass itself (the feed cannot be reached) ends before the next focus.
  ASSERT_TRUE(pass_ended());
  const auto first_check = tw::last_update_check_began();

  // The setup can be filled once: the second call returns false and the first folder stays.
  ASSERT_TRUE(tw::fill_sync_setup("/tmp/sync"));
  EXPECT_FALSE(tw::fill_sync_setup("/tmp/other"));
  EXPECT_EQ(tw::sync_setup()->folder, "/tmp/sync");
  // The flag is shared state, so it is read under the setup's own mutex.
  auto pending = [] {
    std::lock_guard lock(tw::sync_setup()->mutex);
    return tw::sync_setup()->pending;
  };

  // This test has set no start time yet, so by the table above a sync would be due; only the
  // switch, here in capitals, keeps pending false.
  setenv("TIDEWICK_SYNC", "OFF", 1);
  focus();
  EXPECT_FALSE(pending());

  unsetenv("TIDEWICK_SYNC");
  // With the switch cleared, the 59 seconds alone hold the sync back; 61 seconds then let it
  // through.
  tw::set_last_sync_started(tw::SyncClock::now() - 59s);
  focus();
  EXPECT_FALSE(pending());

  tw::set_last_sync_started(tw::SyncClock::now() - 61s);
  focus();
  EXPECT_TRUE(pending());
  // Within 900 s of the first check no second one began.
  EXPECT_EQ(tw::last_update_check_began(), first_check);
  EXPECT_EQ(app_.events_named("update-status").front().payload["state"], "checking");
  // Four focuses of main in this test led to a single checking event.
  EXPECT_EQ(std::ranges::count_if(app_.events_named("update-status"),
                                  [](const auto& e) { return e.payload["state"] == "checking"; }),
            1);
}

}  // namespace
