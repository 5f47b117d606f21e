// Requests typed into the mark box on the test desktop, with the whole app in this process and
// the mock server: an open request starts the installed app it names, a task opens the task card
// beside the mark, and a question still reaches the ask.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "shell/gtk_app.h"
#include "src/agent/taskcard.h"
#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/core/capture.h"
#include "src/mark/mark.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/mark_box.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw_test::mark_and_type;
using tw_test::move_pointer;
using tw_test::wait_until;

// Asks, not task plans.
std::size_t relay_requests(const tw::MockServer& server) {
  // The log covers every request since the server started, so the result is a running total and
  // callers compare readings taken at different moments. A query string after the path still
  // matches the prefix, and one holding kind=task_plan leaves the request out.
  std::size_t count = 0;
  for (const auto& request : server.request_log()->snapshot())
    count += request.path.starts_with("/v1/claude/messages") &&
                     request.path.find("kind=task_plan") == std::string::npos
                 ? 1
                 : 0;
  return count;
}

// Filled in by the scenario while the app runs and checked by the test once the app has ended. An
// empty failure means that no step gave up early.
struct Seen {
  std::string failure;
  bool app_started = false;
  bool mark_hidden_after_open = false;
  std::size_t relay_after_open = 0;
  std::optional<tw::TaskView> task_view;
  std::optional<tw::ScreenRect> task_anchor, mark_rect;
  bool task_from_mark = false;
  int card_x = 0, card_y = 0, card_width = 0, card_height = 0;
  double reported_height = 0;
  std::size_t relay_after_task = 0, relay_after_question = 0;
  std::string asked;
};

class DesktopAgent : public tw_test::AppHomeTest {
 protected:
  // Must not run on the GTK main thread: it sleeps, and it blocks on work handed to that thread. A
  // step the later ones depend on ends the scenario through fail, while other results are just
  // recorded for the test to judge.
  void scenario(shell::App& app, tw::MockServer& server, Seen& seen) {
    auto fail = [&](std::string step) { seen.failure = std::move(step); };
    if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
      return fail("the marking page never reported ready");

    // An open request: the installed test app starts, the mark goes, nothing is asked.
    if (auto step = mark_and_type(app, "open tidewick probe"); !step.empty()) return fail(step);
    // The probe's own file is the evidence, so this proves the entry's command ran and not merely
    // that a launch was tried.
    seen.app_started = wait_until([&] { return fs::exists(started_file()); }, 10s);
    seen.mark_hidden_after_open = wait_until([&] { return !tw::is_mark_window_visible(app); }, 3s);
    seen.relay_after_open = relay_requests(server);

    // A task: the task card opens beside the mark.
    if (auto step = mark_and_type(app, "write a reply to this"); !step.empty()) return fail(step);
    if (!wait_until([&] { return app.get_window("task") && app.get_window("task")->is_visible(); },
                    5s))
      return fail("the task card was not shown");
    std::this_thread::sleep_for(1500ms);  // the page draws and reports its size
    {
      // This block ends before the main thread is waited for below. Holding the lock across that
      // wait could hang both threads if main-thread code wanted the task state.
      auto& state = app.state<tw::TaskState>();
      auto lock = tw::lock_task_state(state);
      seen.task_view = state.view;
      seen.task_anchor = state.anchor;
      seen.task_from_mark = state.from_mark;
      seen.reported_height = state.height;
    }
    seen.mark_rect = tw::current_mark_rect(app);
    // GTK windows may be touched only from the main thread. The promise holds this thread until
    // the four numbers are written, since the lambda refers to locals here and the values are read
    // later.
    std::promise<void> measured;
    app.run_on_main([&] {
      auto* window = GTK_WINDOW(dynamic_cast<shell::GtkApp&>(app).native_window("task"));
      gtk_window_get_position(window, &seen.card_x, &seen.card_y);
      gtk_window_get_size(window, &seen.card_width, &seen.card_height);
      measured.set_value();
    });
    measured.get_future().wait();
    // The picture is only an aid for a person looking at the result: a failed capture or encoding
    // is skipped and changes no expectation.
    if (auto shot = tw::platform::screen()->capture({0, 0, 1920, 1080})) {
      if (auto png = tw::png_bytes({std::move(shot->pixels), shot->width, shot->height}))
        std::ofstream(fs::path(TW_BINARY_DIR) / "desktop_task_card.png", std::ios::binary) << *png;
    }
    // Also the baseline for the question below, whose arrival is seen as the count rising above
    // this number.
    seen.relay_after_task = relay_requests(server);
    tw::hide_task_window(app);
    (void)wait_until([&] { return !tw::is_mark_window_visible(app); }, 5s);

    // A question goes to the ask.
    if (auto step = mark_and_type(app, "why is the sky blue"); !step.empty()) return fail(step);
    if (!wait_until([&] { return relay_requests(server) > seen.relay_after_task; }, 10s))
      return fail("the question never reached the relay");
    seen.relay_after_question = relay_requests(server);
    // The question is copied under the ask's mutex because the app is still running and may use
    // the same state.
    auto& ask = app.state<tw::AskState>();
    std::lock_guard lock(ask.mutex);
    seen.asked = ask.question;
  }

  fs::path started_file() const { return home_ / "probe-started"; }

  // The typed request is in lower case while the entry's Name has capitals, so the app has to
  // match names regardless of case. The redirection sits inside sh -c because an Exec line is not
  // itself run by a shell. The temporary stream closes at the end of its statement, so the entry
  // is complete on disk when this returns.
  void write_probe_entry() {
    const fs::path apps = home_ / "data" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "tw-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Tidewick Probe\nExec=sh -c 'echo started > "
        << started_file().string() << "'\n";
  }
};

TEST_F(DesktopAgent, OpenRequestsTasksAndQuestionsEachGoTheirWay) {
  // Written before the app starts, so the entry is there however early the installed apps are
  // read.
  write_probe_entry();
  auto server = tw::MockServer::start().value();
  tw::set_server_base_override(server->base_url());
  tw::set_token_override(std::string("tok-desktop"));
  Seen seen;
  const int code = run_scenario(90s, [&](shell::App& app) { scenario(app, *server, seen); });
  // The overrides outlive the app, so they are cleared before the first ASSERT, which would return
  // from the test and leave them set for the next one.
  tw::set_server_base_override(std::nullopt);
  tw::set_token_override(std::nullopt);
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");

  EXPECT_TRUE(seen.app_started) << "the probe's desktop entry did not run";
  EXPECT_TRUE(seen.mark_hidden_after_open);
  EXPECT_EQ(seen.relay_after_open, 0u) << "the open request was asked";

  ASSERT_TRUE(seen.task_view);
  EXPECT_NE(seen.task_view->phase, "failed") << seen.task_view->result;
  EXPECT_EQ(seen.task_view->typed, "write a reply to this");
  EXPECT_TRUE(seen.task_from_mark);
  ASSERT_TRUE(seen.mark_rect);
  // The card must have been placed from the mark's actual rectangle, and the mark must still be
  // there while the card is open.
  EXPECT_EQ(seen.task_anchor, seen.mark_rect);
  EXPECT_EQ(seen.relay_after_task, 0u) << "the task was asked as a question";
  // Beside the ring (x 840 to 1080): right of it, overlapping it by 12 px.
  EXPECT_EQ(seen.card_width, 514);
  // As high as the page's card says, not the first guess.
  EXPECT_GT(seen.reported_height, 120);
  // The page may report a fraction but a window has whole pixels: 412.6 reported means a window
  // 413 high.
  EXPECT_EQ(seen.card_height, int(std::lround(seen.reported_height)));
  // With the ring's right edge at 1080, the card's left edge is 1068.
  EXPECT_EQ(seen.card_x, int(std::lround(seen.mark_rect->x + seen.mark_rect->width)) - 12);

  EXPECT_EQ(seen.asked, "why is the sky blue");
  // The count runs from the server's start, so 1 means the question was sent once and neither
  // earlier request added to it.
  EXPECT_EQ(seen.relay_after_question, 1u);
}

}  // namespace
