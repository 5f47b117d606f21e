// The panel ask in the whole app on the test desktop against the mock relay: a quick drawing on
// the real overlay page with its steps on the panel, a 3D scene built on the stage with its steps,
// the same 3D answer opened again from History with no request, and the daily 3D limit's notice
// over the quick drawing that replaces it; and a drawing reported from under a 3D scene, which
// leaves the scene's steps on the panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/ask/ask_history.h"
#include "src/ask/explain.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/history.h"
#include "src/util/clock.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/page_script.h"
#include "tests/support/screen_pixels.h"

namespace {

using namespace std::chrono_literals;

// Counts the message requests the mock server has logged so far. The log keeps growing over the
// whole sequence, so one ask's cost is the difference between a count taken before it and one
// taken after.
std::size_t relay_requests(const tw::MockServer& server) {
  std::size_t count = 0;
  for (const auto& request : server.request_log()->snapshot())
    count += request.path.starts_with("/v1/claude/messages") ? 1 : 0;
  return count;
}

// Runs work on the main thread and blocks the caller until it has finished, so the next line of a
// sequence sees its effects. It is meant for the sequence threads: the main thread has to stay
// free to run the work. The lambda refers to work and done in this frame, and the wait keeps both
// alive until set_value.
template <class Work>
void on_main(shell::App& app, Work work) {
  std::promise<void> done;
  app.run_on_main([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// Polls every 100 ms until the panel has an answer record, and gives an empty optional when the
// limit passes without one. It takes whatever record is there, so a caller with an earlier answer
// on the panel must clear it first.
std::optional<tw::PanelAnswerRecord> wait_answer(shell::App& app, std::chrono::seconds limit) {
  const auto until = tw::monotonic_now() + limit;
  while (tw::monotonic_now() < until) {
    if (auto record = tw::panel_answer(app)) return record;
    std::this_thread::sleep_for(100ms);
  }
  // One more look after the deadline catches an answer that came during the last sleep.
  return tw::panel_answer(app);
}

// A window that does not exist counts as not visible, so false means either hidden or never made.
bool visible(shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  return window && window->is_visible();
}

// What the sequence thread saw, stage by stage. The thread writes it without a lock, and the test
// reads it only after joining the thread.
struct Seen {
  std::optional<tw::PanelAnswerRecord> flat, scene, reopened, limited;
  tw::PanelPayload flat_panel, scene_panel, reopened_panel, limited_panel;
  // Each flag starts at the value that fails its check: overlay_under_scene is expected to end
  // false, so it starts true, and a sequence that never reached that point cannot pass by default.
  bool overlay_up = false, stage_up = false, overlay_under_scene = true;
  std::size_t requests_before_reopen = 0, requests_after_reopen = 0;
  std::size_t requests_before_limit = 0, requests_after_limit = 0;
};

// Runs on its own thread and takes four answers in order: flat, 3D, reopened, limited. Each stage
// waits for its answer and then copies the panel's content before the next one replaces it. The
// order matters, since the reopening needs the entry that the 3D answer leaves in History.
void run_sequence(shell::App& app, const tw::MockServer& server, Seen& seen) {
  on_main(app, [&] {
    tw::show_answer_panel(app, tw::PanelQuestion{.question = "How does TCP connect?"});
    tw::start_panel_ask(app, false);
  });
  seen.flat = wait_answer(app, 40s);
  seen.flat_panel = tw::panel_content(app);
  seen.overlay_up = visible(app, "overlay");
  if (const char* shots = std::getenv("TW_PANEL_SCREENSHOT")) {
    std::this_thread::sleep_for(1500ms);
    std::system(("import -window root " + std::string(shots) + "-flat.png").c_str());
  }

  // Without this, the next wait_answer would return at once with the flat answer's record.
  tw::clear_panel_answer(app);
  on_main(app, [&] {
    tw::ask_on_panel(app, tw::PanelQuestion{.question = "How does DNA copy itself?"});
  });
  seen.scene = wait_answer(app, 60s);
  seen.scene_panel = tw::panel_content(app);
  seen.stage_up = visible(app, "stage");
  seen.overlay_under_scene = visible(app, "overlay");
  // Pictures for whoever looks at the panel and the stage by eye.
  if (const char* shots = std::getenv("TW_PANEL_SCREENSHOT")) {
    std::this_thread::sleep_for(4s);
    std::system(("import -window root " + std::string(shots) + "-3d.png").c_str());
  }

  // Stays empty when History holds no 3D entry outside a notebook. Nothing is opened then, and the
  // missing record shows up in the test as an answer that did not reopen.
  std::string id;
  {
    auto& history = tw::history_state(app);
    // The lock ends with this block, before on_main waits for the main thread. Held across that
    // wait, it would deadlock if the work there took the same mutex.
    std::lock_guard lock(history.mutex);
    for (const auto& entry : history.entries)
      if (entry.high_quality && !entry.notebook) id = entry.id;
  }
  // Counted after the 3D answer is complete and before the reopening, so a request made in between
  // can only belong to the reopening.
  seen.requests_before_reopen = relay_requests(server);
  tw::clear_panel_answer(app);
  if (!id.empty()) on_main(app, [&] { (void)tw::open_saved_answer(app, id); });
  seen.reopened = wait_answer(app, 60s);
  seen.reopened_panel = tw::panel_content(app);
  seen.requests_after_reopen = relay_requests(server);

  seen.requests_before_limit = relay_requests(server);
  tw::clear_panel_answer(app);
  on_main(app, [&] {
    tw::ask_on_panel(app, tw::PanelQuestion{.question = "[3d-limit] Once more in 3D"});
  });
  seen.limited = wait_answer(app, 40s);
  seen.limited_panel = tw::panel_content(app);
  seen.requests_after_limit = relay_requests(server);

  // A worked drawing of the panel's prompt, played on the overlay, for whoever looks by eye.
  if (const char* shots = std::getenv("TW_PANEL_SCREENSHOT")) {
    std::ifstream file(std::string(TW_SOURCE_DIR) + "/src/ai/prompts/diagram.txt");
    std::string line, script;
    bool in_example = false;
    while (std::getline(file, line)) {
      // Each heading sets the flag anew: "EXAMPLE 5" turns it on and the next heading, such as
      // "EXAMPLE 6", turns it off. Of the lines between them only those that begin with a brace
      // are kept, so the prose around the drawing stays out of the script.
      if (line.starts_with("EXAMPLE ")) in_example = line.starts_with("EXAMPLE 5");
      if (in_example && line.starts_with("{")) script += line + "\n";
    }
    tw::clear_panel_answer(app);
    on_main(app, [&] {
      // The last argument is false for this flat drawing; the replays of the DNA scene pass true.
      tw::replay_on_panel(app, "What happens when I open this page?", script, false);
    });
    (void)wait_answer(app, 40s);
    std::this_thread::sleep_for(8s);  // the steps play one after another
    std::system(("import -window root " + std::string(shots) + "-example.png").c_str());
  }
}

class DesktopPanel : public tw_test::AppHomeTest {};

TEST_F(DesktopPanel, DrawsAQuickAnswerBuildsAThreeDSceneReopensItAndFallsBackAtTheDailyLimit) {
  auto server = tw::MockServer::start().value();
  // Neither override belongs to an app object, so both are set before run_app and outlast it. They
  // are taken back below before the first ASSERT, which could otherwise leave the test early with
  // them still in place.
  tw::set_server_base_override(server->base_url());
  tw::set_token_override(std::string("tok-desktop"));

  Seen seen;
  // Declared outside the hook so that it can be joined after run_app returns. It is not joinable
  // if the hook never ran.
  std::thread sequence;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    // The waits in run_sequence may add up to 200 s (40 + 60 + 60 + 40), so this timer is the
    // tighter limit. Code 99 tells its exit from the 0 at the end of the sequence.
    app.runtime().after(std::chrono::seconds(110), [&app] { app.exit(99); });
    sequence = std::thread([&app, &server, &seen] {
      run_sequence(app, *server, seen);
      app.run_on_main([&app] { app.exit(0); });
    });
  };
  const int code = tw::run_app({"tidewick"}, hooks);
  // The thread uses both seen and the server, so it has to be over before the checks read the one
  // and the test's end destroys the other.
  if (sequence.joinable()) sequence.join();
  tw::set_server_base_override(std::nullopt);
  tw::set_token_override(std::nullopt);
  ASSERT_EQ(code, 0) << "the sequence did not finish in time";

  ASSERT_TRUE(seen.flat);
  // The mode names are easy to mix up: "scene" is the quick flat drawing, "hq" the 3D answer and
  // "saved" one opened from History.
  EXPECT_EQ(seen.flat->mode, "scene");
  EXPECT_TRUE(seen.flat->drawn) << seen.flat->failure.value_or("");
  EXPECT_EQ(seen.flat->title, "tcp three-way handshake");
  // The record and the panel must agree on the number of steps; the exact number is left open
  // here, while the canned 3D scene has a fixed five.
  EXPECT_EQ(seen.flat_panel.steps.size(), seen.flat->steps);
  EXPECT_GE(seen.flat->steps, 2u);
  EXPECT_EQ(seen.flat_panel.status, "idle");
  EXPECT_TRUE(seen.overlay_up);

  ASSERT_TRUE(seen.scene);
  EXPECT_EQ(seen.scene->mode, "hq");
  EXPECT_TRUE(seen.scene->drawn) << seen.scene->failure.value_or("");
  EXPECT_EQ(seen.scene->title, "How DNA copies itself");
  EXPECT_EQ(seen.scene_panel.steps.size(), seen.scene->steps);
  EXPECT_EQ(seen.scene->steps, 5u);
  EXPECT_EQ(seen.scene_panel.index, 0);
  EXPECT_TRUE(seen.stage_up);
  EXPECT_FALSE(seen.overlay_under_scene) << "the last drawing's sheet stays around the 3D card";

  ASSERT_TRUE(seen.reopened) << "no 3D answer was saved, or it did not reopen";
  EXPECT_EQ(seen.reopened->mode, "saved");
  EXPECT_TRUE(seen.reopened->drawn) << seen.reopened->failure.value_or("");
  EXPECT_EQ(seen.reopened->steps, 5u);
  EXPECT_TRUE(seen.reopened_panel.saved_at);
  EXPECT_EQ(seen.requests_after_reopen, seen.requests_before_reopen) << "History asked again";

  ASSERT_TRUE(seen.limited);
  EXPECT_EQ(seen.limited->mode, "scene");
  EXPECT_TRUE(seen.limited->drawn) << seen.limited->failure.value_or("");
  EXPECT_EQ(seen.limited_panel.notice,
            "You've used today's 3D ask. It resets at midnight. Here's the quick drawing.");
  // One ask costs two requests here: the 3D one that meets the limit, and the quick drawing that
  // takes its place.
  EXPECT_EQ(seen.requests_after_limit - seen.requests_before_limit, 2u);
}

// One JSON object to a line, as the overlay is fed. It has two steps, which the wait below looks
// for, and titles unlike the DNA scene's, so any that reached the panel would show in the
// comparison.
constexpr std::string_view kDrawing =
    "{\"t\":\"card\",\"title\":\"How a lift fan lifts\"}\n"
    "{\"t\":\"step\",\"title\":\"Air in\",\"say\":\"The fan pulls air in from above.\"}\n"
    "{\"t\":\"box\",\"id\":\"fan\",\"x\":60,\"y\":60,\"w\":200,\"text\":\"lift fan\"}\n"
    "{\"t\":\"step\",\"title\":\"Up\",\"say\":\"The push down lifts the plane.\"}\n";

// An item's textContent runs its number and title together, which is why the expected strings look
// like "1Two strands, one helix". With no list on the page the result is an empty array.
constexpr const char* kPanelSteps =
    "return [...document.querySelectorAll('.steps li')].map(li => li.textContent)";

// Reads the panel's steps before and after a flat drawing is fed to the overlay, and expects the
// same five both times. The drawing's own snapshot is checked too, since unchanged steps would
// prove nothing if the overlay had never drawn.
TEST_F(DesktopPanel, ADrawingReportedUnderAThreeDSceneLeavesTheScenesStepsOnThePanel) {
  std::optional<tw::PanelAnswerRecord> scene;
  std::optional<shell::Json> before, drawing, after;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(std::chrono::seconds(90), [&app] { app.exit(99); });
    std::thread([&] {
      on_main(app, [&] {
        tw::replay_on_panel(app, "How does DNA copy itself?",
                            std::string(tw::canned_answer(tw::CannedAnswer::DnaScene)), true);
      });
      scene = wait_answer(app, 60s);
      // The answer record can be there before the page shows its list, so the page itself is
      // polled until all five items stand.
      tw_test::wait_until(
          [&] {
            before = tw_test::page_value(app, "panel", kPanelSteps);
            return before && before->size() == 5;
          },
          10s);
      // The overlay's page draws under the scene and reports its drawing.
      if (auto layout = tw::panel_layout()) tw::show_overlay_over(app, layout->stage);
      tw::send_overlay_feed(app, kDrawing);
      tw::send_to_overlay(app, "end");
      tw_test::wait_until(
          [&] {
            drawing = tw::overlay_snapshot(app);
            // A snapshot without a "streaming" field counts as still streaming, so only a drawing
            // reported as ended, with both steps, stops the wait.
            return drawing && !drawing->value("streaming", true) && (*drawing)["steps"].size() == 2;
          },
          20s);
      // The test expects nothing to change, and that cannot be polled for; a fixed pause gives a
      // wrong update the time to arrive.
      std::this_thread::sleep_for(500ms);  // the panel page gets what the core last sent
      after = tw_test::page_value(app, "panel", kPanelSteps);
      app.run_on_main([&app] { app.exit(0); });
    }).detach();
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the sequence did not finish in time";

  ASSERT_TRUE(scene);
  ASSERT_TRUE(scene->drawn) << scene->failure.value_or("");
  const shell::Json steps = {"1Two strands, one helix", "2The rungs are base pairs",
                             "3Helicase unzips it", "4Each side is a template",
                             "5Two identical copies"};
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, steps);
  ASSERT_TRUE(drawing) << "the overlay page never reported its drawing";
  EXPECT_EQ((*drawing)["title"], "How a lift fan lifts");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, steps);
}

// A missing element reads as an empty string instead of raising an error, so the script can be
// polled while the page is still being built.
constexpr const char* kPanelShows =
    "return {box: document.querySelector('.ask textarea')?.value ?? '', "
    "focused: document.activeElement === document.querySelector('.ask textarea'), "
    "count: document.querySelector('.keys .count')?.textContent ?? '', "
    "current: document.querySelector('.steps .current')?.textContent ?? '', "
    "caption: document.querySelector('.caption')?.textContent ?? ''}";

// Pixels of the helicase's violet (#9b6bc9, lit or shaded) left of the panel; the helix's blues,
// reds, greens and yellows are none of them.
int helicase_pixels(const tw::platform::RgbaPicture& screen) {
  int found = 0;
  for (std::uint32_t y = 0; y < screen.height; ++y)
    for (std::uint32_t x = 0; x < screen.width * 3 / 4; ++x) {
      const std::uint8_t* p = &screen.pixels[(std::size_t(y) * screen.width + x) * 4];
      const int r = p[0], g = p[1], b = p[2];
      // The full violet (155, 107, 201) passes, as 155 > 137 and 201 > 167. Shaded to about 70
      // percent, (108, 74, 140), it still passes, as 108 > 104 and 140 > 134. A blue such as (60,
      // 120, 220) fails on its red.
      found += r > 90 && b > 130 && r > g + 30 && b > g + 60 ? 1 : 0;
    }
  return found;
}

// Sends real key presses to the desktop while the question box has the focus. The box must keep
// its text while the count, the caption and the core's index all move to the third step.
TEST_F(DesktopPanel, TheArrowKeysStepAThreeDAnswerWhileTheBoxHoldsItsQuestion) {
  std::optional<tw::PanelAnswerRecord> scene;
  std::optional<shell::Json> shown, stepped;
  std::int64_t index = -1;
  int helicase = 0;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(std::chrono::seconds(90), [&app] { app.exit(99); });
    std::thread([&] {
      // Hidden, the main window cannot cover the scene whose pixels are counted later.
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::move_pointer(900, 500);
      on_main(app, [&] {
        tw::replay_on_panel(app, "How does DNA copy itself?",
                            std::string(tw::canned_answer(tw::CannedAnswer::DnaScene)), true);
      });
      scene = wait_answer(app, 60s);
      tw_test::wait_until(
          [&] {
            // The box takes the question just after the steps are drawn.
            shown = tw_test::page_value(app, "panel", kPanelShows);
            // Keys pressed before the box has the focus could go elsewhere, and the count must
            // start from the first step for two presses to end on the third.
            return shown && (*shown)["focused"] == true && (*shown)["count"] == "1 of 5" &&
                   (*shown)["box"] != "";
          },
          10s);
      for (int press = 0; press < 2; ++press) {
        (void)std::system("xdotool key --clearmodifiers Right");
        std::this_thread::sleep_for(300ms);
      }
      tw_test::wait_until(
          [&] {
            // Keeps the last reading even when the wait runs out, so a failed check prints what
            // the panel really showed.
            stepped = tw_test::page_value(app, "panel", kPanelShows);
            return stepped && (*stepped)["count"] == "3 of 5";
          },
          10s);
      // The core counts from 0 and the page from 1, so index 2 goes with "3 of 5".
      index = tw::panel_content(app).index;
      std::this_thread::sleep_for(4s);  // the step's motion and fades play out for the picture
      // If no picture can be taken, helicase stays 0 and the last check fails instead of being
      // passed over.
      if (auto screen = tw_test::screen_picture()) {
        helicase = helicase_pixels(*screen);
        tw_test::keep_picture(*screen, "desktop-panel-3d-step3.png");
      }
      app.run_on_main([&app] { app.exit(0); });
    }).detach();
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the sequence did not finish in time";

  ASSERT_TRUE(scene);
  ASSERT_TRUE(scene->drawn) << scene->failure.value_or("");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["box"], "How does DNA copy itself?");
  EXPECT_EQ((*shown)["focused"], true);
  EXPECT_EQ((*shown)["caption"], "DNA is two long strands wound around each other.");
  ASSERT_TRUE(stepped);
  EXPECT_EQ((*stepped)["count"], "3 of 5") << "the arrow keys did not step the scene";
  EXPECT_EQ((*stepped)["box"], "How does DNA copy itself?");
  EXPECT_EQ((*stepped)["caption"],
            "An enzyme travels up the helix and pulls the two strands apart.");
  EXPECT_EQ(index, 2);
  EXPECT_GT(helicase, 500) << "the step's focused part is out of sight once it has moved";
}

// Quitting while a saved 3D answer replays: whatever the replay was doing (the stage's window
// about to be made, its page loading, the scene playing), the app ends with its code, nothing is
// made off the main thread, and the quit is over at once. Each of the 20 quits comes at another
// moment of the replay; their times are printed for bench/quit_during_replay.sh.
TEST_F(DesktopPanel, QuittingDuringAThreeDReplayEndsCleanlyEveryTime) {
  using Clock = std::chrono::steady_clock;
  std::vector<long long> quits_ms;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    // The moment the quit was asked for, in clock ticks; 0 means the timer's callback never ran.
    // It is atomic because the callback sets it and the test's own thread reads it.
    std::atomic<Clock::rep> asked{0};
    tw::StartHooks hooks;
    hooks.after_setup = [&, run](shell::App& app) {
      app.runtime().after(90s, [&app] { app.exit(99); });
      tw::replay_on_panel(app, "How does DNA copy itself?",
                          std::string(tw::canned_answer(tw::CannedAnswer::DnaScene)), true);
      // The quits come 0, 40, 80 and so on up to 760 ms after the replay is started.
      app.runtime().after(std::chrono::milliseconds(run * 40), [&app, &asked] {
        asked = Clock::now().time_since_epoch().count();
        app.exit(0);
      });
    };
    ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0);
    ASSERT_NE(asked.load(), 0);
    // Turns the stored ticks back into a time point. The span runs from just before exit is called
    // until run_app has returned, so it includes the whole shutdown.
    const auto took = Clock::now() - Clock::time_point(Clock::duration(asked.load()));
    quits_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  std::string line;
  for (auto ms : quits_ms) line += std::to_string(ms) + " ";
  std::printf("quit during replay (ms): %s\n", line.c_str());
  // The budget a user sees is the bench's; this only catches a quit that waits on something.
  for (auto ms : quits_ms) EXPECT_LT(ms, 5000) << line;
}

}  // namespace
