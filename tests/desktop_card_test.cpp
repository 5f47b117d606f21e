// The card in the whole app on the test desktop: what is sent before its page is ready arrives
// in order, an answer for an old request token never reaches the page, and `--play-sample`
// shows a sample 1.5 s after the start.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/card/card.h"
#include "src/card/sample.h"
#include "src/mark/gesture.h"
#include "src/platform/platform.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/keep_screen.h"
#include "tests/support/main_loop_poll.h"
#include "tests/support/main_page.h"
#include "tests/support/page_script.h"

using tw_test::every_100ms;

namespace {

using shell::Json;
using Clock = std::chrono::steady_clock;

// The page's last report once it finished drawing the card with this title.
std::optional<Json> finished_card(shell::App& app, std::string_view title) {
  auto snapshot = tw::card_snapshot(app);
  if (!snapshot || snapshot->value("title", "") != title || snapshot->value("streaming", true))
    return std::nullopt;
  return snapshot;
}

std::vector<std::string> step_titles(const Json& snapshot) {
  std::vector<std::string> titles;
  for (const auto& step : snapshot["steps"]) titles.push_back(step.value("title", ""));
  return titles;
}

constexpr const char* kQuestionLine =
    "return document.querySelector('.nb-question')?.textContent ?? ''";

class DesktopCard : public tw_test::AppHomeTest {
 protected:
  // The whole app, given up after 60 s (exit code 99), with the pointer mid-screen as on a fresh
  // desktop. The suite's desktop tests share one display: a pointer an earlier test left on the
  // notch opens the notch's panel, which lies over the card's strip and takes the clicks meant
  // for its buttons until the pointer leaves the panel.
  int run(std::vector<std::string> args, std::function<void(shell::App&)> after_setup) {
    auto screen = tw::platform::virtual_screen();
    if (!screen) {
      ADD_FAILURE() << "no screen: " << screen.error();
      return 98;
    }
    const int mid_x = screen->left + screen->width / 2, mid_y = screen->top + screen->height / 2;
    tw_test::move_pointer(mid_x, mid_y);
    const bool moved = tw_test::wait_until(
        [&] {
          auto at = tw::platform::monitors()->cursor();
          return at && std::abs(at->x - mid_x) <= 1 && std::abs(at->y - mid_y) <= 1;
        },
        std::chrono::seconds(30));
    if (!moved) {
      ADD_FAILURE() << "the pointer never reached the middle of the screen";
      return 97;
    }
    tw::StartHooks hooks;
    hooks.after_setup = [after_setup](shell::App& app) {
      app.runtime().after(std::chrono::seconds(60), [&app] { app.exit(99); });
      after_setup(app);
    };
    return tw::run_app(args, hooks);
  }
};

TEST_F(DesktopCard, QueuedMessagesArriveInOrderAndAStaleAnswerIsDropped) {
  const std::string script =
      "{\"t\":\"card\",\"title\":\"in order\"}\n"
      "{\"t\":\"step\",\"title\":\"first\",\"say\":\"one\",\"point\":{\"x\":1,\"y\":1}}\n"
      "{\"t\":\"box\",\"id\":\"b\",\"x\":40,\"y\":40,\"text\":\"a box\"}\n"
      "{\"t\":\"step\",\"title\":\"second\",\"say\":\"two\"}\n";
  const std::string old_answer =
      "{\"t\":\"card\",\"title\":\"old answer\"}\n{\"t\":\"step\",\"title\":\"stale\"}\n";
  const std::string new_answer =
      "{\"t\":\"card\",\"title\":\"new answer\"}\n{\"t\":\"step\",\"title\":\"fresh\"}\n"
      "{\"t\":\"step\",\"title\":\"fresher\"}\n";

  bool queued_before_ready = false;
  std::optional<Json> in_order, fresh;
  std::string question_line;
  std::optional<tw::ScreenRect> placed;
  std::optional<shell::Point> window_at;
  const int code = run({"tidewick"}, [&](shell::App& app) {
    {
      auto& card = app.state<tw::CardState>();
      std::lock_guard lock(card.mutex);
      queued_before_ready = !card.ready;
    }
    tw::send_to_card(app, "reset");
    tw::send_to_card(app, "setFollowup", Json::array({false}));
    tw::send_to_card(app, "start", Json::array({"in order?"}));
    // Pieces that cut lines in two: out of order they would not read as this card.
    for (std::size_t at = 0; at < script.size(); at += 23)
      tw::send_to_card(app, "feed", Json::array({script.substr(at, 23)}));
    tw::send_to_card(app, "end");

    every_100ms([&] {
      in_order = finished_card(app, "in order");
      if (!in_order) return true;
      auto stale = tw::start_card(app, std::nullopt, "old question");
      auto current = tw::start_card(app, std::nullopt, "new question");
      if (!stale || !current) {
        app.exit(2);
        return false;
      }
      tw::feed_whole_answer(app, *stale, old_answer);
      tw::feed_whole_answer(app, *current, new_answer);
      every_100ms([&] {
        fresh = finished_card(app, "new answer");
        // The page's size report, which places the card, comes with its next frame.
        placed = tw::card_rect_for_gesture();
        if (!fresh || !placed) return true;
        if (auto at = app.get_window("card")->position()) window_at = *at;
        dynamic_cast<shell::GtkApp&>(app).evaluate_script(
            "card", kQuestionLine, [&](std::expected<std::string, std::string> text) {
              question_line = text ? Json::parse(*text).get<std::string>() : text.error();
              app.exit(0);
            });
        return false;
      });
      return false;
    });
  });
  ASSERT_EQ(code, 0) << "the card never finished drawing";

  EXPECT_TRUE(queued_before_ready) << "the page was ready before anything was sent";
  ASSERT_TRUE(in_order);
  EXPECT_EQ(step_titles(*in_order), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ((*in_order)["skipped"], 0);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(step_titles(*fresh), (std::vector<std::string>{"fresh", "fresher"}));
  EXPECT_EQ((*fresh)["skipped"], 0);
  EXPECT_EQ(question_line, "new question");
  // No mark: centred on the monitor under the pointer (the whole test screen, no panels).
  auto screen = tw::platform::virtual_screen();
  ASSERT_TRUE(screen && placed);
  EXPECT_NEAR(placed->x + placed->width / 2, screen->width / 2.0, 1);
  EXPECT_NEAR(placed->y + placed->height / 2, screen->height / 2.0, 1);
  ASSERT_TRUE(window_at);
  EXPECT_EQ(window_at->x, static_cast<int>(std::lround(placed->x)));
  EXPECT_EQ(window_at->y, static_cast<int>(std::lround(placed->y)));
}

TEST_F(DesktopCard, TheDesktopsMonitorsAndPointerComeFromGdk) {
  auto source = tw::platform::monitors();
  auto monitors = source->list();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  const auto& only = monitors->front();
  auto screen = tw::platform::virtual_screen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(only.frame, (tw::platform::PixelRect{0, 0, screen->width, screen->height}));
  EXPECT_EQ(only.work_area, only.frame);
  EXPECT_EQ(only.scale, 1);
  EXPECT_TRUE(only.primary);
  auto cursor = source->cursor();
  ASSERT_TRUE(cursor) << cursor.error();
  EXPECT_TRUE(cursor->x >= 0 && cursor->x < screen->width && cursor->y >= 0 &&
              cursor->y < screen->height);
  EXPECT_EQ(source->window_scale(), 1);
}

// The stage's cursor watcher sleeps on these: a wait far longer than the test ends only by a move
// of the pointer or a wake from another thread.
TEST_F(DesktopCard, APointerMotionWaitEndsWhenThePointerMovesOrIsWoken) {
  using namespace std::chrono_literals;
  auto motion = tw::platform::monitors()->watch_pointer_motion();
  ASSERT_TRUE(motion) << "the desktop's pointer moves cannot be followed";
  for (auto [x, y, by_move] : {std::tuple{300, 200, true}, std::tuple{0, 0, false}}) {
    std::thread other([&motion, x, y, by_move] {
      std::this_thread::sleep_for(200ms);
      if (by_move)
        tw_test::move_pointer(x, y);
      else
        motion->wake();
    });
    const auto start = std::chrono::steady_clock::now();
    motion->wait(60s);
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s)
        << (by_move ? "the move" : "the wake") << " did not end the wait";
  }
}

TEST_F(DesktopCard, PlaySampleShowsTheSampleOneAndAHalfSecondsAfterTheStart) {
  Clock::time_point set_up, shown;
  bool hidden_at_start = false, visible_at_end = false;
  std::optional<Json> finished;
  std::string question_line;
  std::optional<std::string> sample;
  const int code = run({"tidewick", "--play-sample", "deltoid"}, [&](shell::App& app) {
    set_up = Clock::now();
    hidden_at_start = !app.get_window("card")->is_visible();
    every_100ms([&] {
      if (shown == Clock::time_point{} && app.get_window("card")->is_visible())
        shown = Clock::now();
      finished = finished_card(app, "muscles of the shoulder");
      if (!finished) return true;
      visible_at_end = app.get_window("card")->is_visible();
      {
        auto& card = app.state<tw::CardState>();
        std::lock_guard lock(card.mutex);
        sample = card.sample;
      }
      dynamic_cast<shell::GtkApp&>(app).evaluate_script(
          "card", kQuestionLine, [&](std::expected<std::string, std::string> text) {
            question_line = text ? Json::parse(*text).get<std::string>() : text.error();
            app.exit(0);
          });
      return false;
    });
  });
  ASSERT_EQ(code, 0) << "the sample never finished drawing";

  EXPECT_TRUE(hidden_at_start);
  EXPECT_TRUE(visible_at_end);
  ASSERT_NE(shown, Clock::time_point{});
  EXPECT_GE(shown - set_up, std::chrono::milliseconds(1500)) << "shown before its 1.5 s wait";
  ASSERT_TRUE(finished);
  EXPECT_EQ(
      step_titles(*finished),
      (std::vector<std::string>{"This is the deltoid", "It lifts the arm out to the side",
                                "Beside it: the big chest muscle", "Down the arm: the biceps"}));
  EXPECT_EQ((*finished)["skipped"], 0);
  EXPECT_EQ(question_line, "Which muscles move the shoulder?");
  EXPECT_EQ(sample, "deltoid");
}

// Counts the frames the page asks for from now on; the running animations and that count are read
// together.
constexpr const char* kCountFrames = R"(
  if (!window.__frames) {
    window.__frames = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (run) => { window.__frames++; return ask(run); };
  }
  return 0;)";
constexpr const char* kDrawingNow = R"(
  return {running: document.getAnimations().filter((a) => a.playState === 'running').length,
          frames: window.__frames};)";

// A card with nothing left to draw draws nothing: on the last step of the sample with flowing
// arrows, every animation comes to rest and no frame is asked for, so the web process idles.
TEST_F(DesktopCard, AFinishedCardComesToRest) {
  std::optional<Json> last_reading;
  int quiet_readings = 0;
  const int code = run({"tidewick", "--play-sample", "f35"}, [&](shell::App& app) {
    auto& gtk = dynamic_cast<shell::GtkApp&>(app);
    every_100ms([&] {
      auto finished = finished_card(app, "how the f-35b hovers");
      if (!finished) return true;
      tw::send_to_card(app, "goto", Json::array({(*finished)["steps"].size() - 1}));
      gtk.evaluate_script("card", kCountFrames, [](auto) {});
      const auto until = Clock::now() + std::chrono::seconds(25);
      // Set once the app is told to end: the readings stop then, and never run on in the main
      // loop of the next test in this process, where `app` is gone.
      auto ended = std::make_shared<bool>(false);
      tw_test::later(500, [&, until, ended] {
        every_100ms([&, until, ended, tick = 0]() mutable {
          if (*ended) return false;
          if (++tick % 5 != 0) return true;  // one reading every half second
          if (Clock::now() > until) {
            app.exit(3);
            return false;
          }
          gtk.evaluate_script("card", kDrawingNow,
                              [&, ended](std::expected<std::string, std::string> got) {
                                if (!got || *ended) return;
                                const Json reading = Json::parse(*got);
                                const bool quiet = reading["running"] == 0 && last_reading &&
                                                   (*last_reading)["frames"] == reading["frames"];
                                quiet_readings = quiet ? quiet_readings + 1 : 0;
                                last_reading = reading;
                                // Two seconds without a running animation or a frame asked for.
                                if (quiet_readings == 4) {
                                  *ended = true;
                                  app.exit(0);
                                }
                              });
          return true;
        });
      });
      return false;
    });
  });
  ASSERT_NE(code, 99) << "the sample never finished drawing";
  EXPECT_EQ(code, 0) << "the card still draws 25 s after its last step: "
                     << (last_reading ? last_reading->dump() : "no reading");
}

// Settled: for a second the window unchanged at the size the page last reported. A loaded
// machine can report the page's last size late, so a window that never takes it is judged
// after 15 s. Call every 100 ms; `window_size` and `page` hold the last reading.
struct CardSettle {
  int steady = 0;
  int ticks = 0;
  std::optional<shell::Size> window_size;
  std::optional<tw::PageSize> page;

  bool operator()(shell::App& app, shell::Window& window) {
    auto size = window.size();
    {
      auto& card = app.state<tw::CardState>();
      std::lock_guard lock(card.mutex);
      page = card.page_size;
    }
    const bool matches = size && page && size->width == page->width && size->height == page->height;
    const bool unchanged = size && window_size && size->width == window_size->width &&
                           size->height == window_size->height;
    steady = matches && unchanged ? steady + 1 : 0;
    window_size = size ? std::optional(*size) : std::nullopt;
    return steady >= 10 || ++ticks >= 150;
  }
};

// The card's strip buttons, each with its centre in the page and what the page finds there.
// Clicks are caught before any button acts on them, so Close or Download change nothing.
constexpr const char* kStripButtons = R"(
  if (!window.__clicked) {
    window.__clicked = [];
    for (const type of ['mousedown', 'mouseup', 'click'])
      addEventListener(type, (event) => {
        if (type === 'click') {
          const button = event.target.closest && event.target.closest('button');
          window.__clicked.push(button ? button.title || button.getAttribute('aria-label') : event.target.className);
        }
        event.stopPropagation();
        event.preventDefault();
      }, true);
  }
  const card = document.querySelector('.nb-card').getBoundingClientRect();
  const buttons = [...document.querySelectorAll('.nb-strip button')]
    .filter((b) => b.getClientRects().length > 0)
    .map((b) => {
      const r = b.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      return {name: b.title || b.getAttribute('aria-label'), x, y, disabled: b.disabled,
              hit: document.elementFromPoint(x, y) !== null && b.contains(document.elementFromPoint(x, y))};
    });
  return {card: {width: card.width, height: card.height}, buttons};)";

struct WidthCase {
  const char* name;
  const char* sample;
  const char* title;
};

class DesktopCardWidths : public DesktopCard, public testing::WithParamInterface<WidthCase> {};

// Every button on the card's top strip works, however wide the card is: the window is the card
// and its margins (no invisible band beside it), and nothing lies over a button. f35 draws the
// narrowest card, tensors the widest, inflation is a card in words.
TEST_P(DesktopCardWidths, EveryStripButtonTakesItsClick) {
  const WidthCase& c = GetParam();
  std::optional<shell::Size> window_size;
  std::optional<tw::PageSize> reported;
  Json page;
  std::vector<std::string> clicked;
  const int code = run({"tidewick", "--play-sample", c.sample}, [&](shell::App& app) {
    auto& gtk = dynamic_cast<shell::GtkApp&>(app);
    auto window = app.get_window("card");
    // Finished and settled.
    every_100ms([&, window, settle = CardSettle()]() mutable {
      if (!finished_card(app, c.title)) return true;
      if (!settle(app, *window)) return true;
      window_size = settle.window_size;
      reported = settle.page;
      gtk.evaluate_script(
          "card", kStripButtons, [&, window](std::expected<std::string, std::string> got) {
            if (!got) {
              app.exit(4);
              return;
            }
            page = Json::parse(*got);
            auto at = window->position();
            if (!at) {
              app.exit(5);
              return;
            }
            // One real click through the X server on each button that takes clicks.
            std::vector<std::pair<double, double>> points;
            for (const auto& button : page["buttons"])
              if (!button["disabled"].get<bool>())
                points.emplace_back(at->x + button["x"].get<double>(),
                                    at->y + button["y"].get<double>());
            auto step = std::make_shared<std::function<void(std::size_t)>>();
            *step = [&, points, step](std::size_t i) {
              if (i == points.size()) {
                // Clicks reach the page through the X server and the web process: read until
                // all have arrived, or for 5 s.
                auto done = std::make_shared<bool>(false);
                every_100ms([&, done, expected = points.size(), ticks = 0]() mutable {
                  if (*done) return false;
                  if (++ticks % 3 != 0) return true;
                  const bool last_try = ticks >= 48;
                  gtk.evaluate_script(
                      "card", "return window.__clicked",
                      [&, done, expected, last_try](std::expected<std::string, std::string> list) {
                        if (*done) return;
                        if (list) clicked = Json::parse(*list).get<std::vector<std::string>>();
                        if (clicked.size() < expected && !last_try) return;
                        *done = true;
                        app.exit(0);
                      });
                  return !last_try;
                });
                return;
              }
              tw_test::move_pointer(points[i].first, points[i].second);
              tw_test::later(150, [&, step, i] {
                tw_test::press_button(true);
                tw_test::press_button(false);
                tw_test::later(150, [step, i] { (*step)(i + 1); });
              });
            };
            (*step)(0);
          });
      return false;
    });
  });
  ASSERT_EQ(code, 0) << "the sample never finished drawing or its window never settled";
  ASSERT_TRUE(window_size && reported);

  const double card_width = page["card"]["width"].get<double>();
  EXPECT_EQ(reported->width, std::ceil(card_width) + 2 * 26);
  EXPECT_EQ(window_size->width, reported->width) << "card " << card_width << " px wide";
  EXPECT_EQ(window_size->height, reported->height);

  std::vector<std::string> expected_clicks;
  ASSERT_GE(page["buttons"].size(), 4u) << page.dump();
  for (const auto& button : page["buttons"]) {
    const auto name = button["name"].get<std::string>();
    EXPECT_TRUE(button["hit"].get<bool>()) << name << " lies under something else";
    if (!button["disabled"].get<bool>()) expected_clicks.push_back(name);
  }
  EXPECT_EQ(clicked, expected_clicks);
}

INSTANTIATE_TEST_SUITE_P(Samples, DesktopCardWidths,
                         testing::Values(WidthCase{"narrowest", "f35", "how the f-35b hovers"},
                                         WidthCase{"widest", "tensors", "tensors and targets"},
                                         WidthCase{"in_words", "inflation", "inflation kya hai"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether GTK shows a tooltip window (the web view's own tooltips are GTK's).
bool gtk_tooltip_shown() {
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* at = windows; at; at = at->next)
    shown =
        shown || (gtk_window_get_type_hint(GTK_WINDOW(at->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
                  gtk_widget_get_mapped(GTK_WIDGET(at->data)));
  g_list_free(windows);
  return shown;
}

constexpr const char* kDownloadTip = R"(
  const b = document.querySelector('.nb-tool[title="Download"]');
  const r = b?.getBoundingClientRect();
  const tip = document.querySelector('.tw-tip');
  return {x: r ? r.left + r.width / 2 : null, y: r ? r.top + r.height / 2 : null,
          tip: tip && tip.style.display !== 'none' ? tip.textContent : '',
          menu: document.querySelector('.nb-menu')?.hasAttribute('data-on') ?? false};)";

// The pointer resting on a strip button shows the page's own tip and never the web view's, which
// would stay over the menu the button opens; a real press takes the page's tip away.
TEST_F(DesktopCard, ARestingPointerShowsThePagesOwnTipAndAPressTakesItAway) {
  struct Look {
    std::string tip;
    bool menu = false;
    bool gtk_tip = false;
  };
  std::optional<Look> resting, pressed;
  bool gtk_tip_ever = false;
  const int code = run({"tidewick", "--play-sample", "f35"}, [&](shell::App& app) {
    auto& gtk = dynamic_cast<shell::GtkApp&>(app);
    auto window = app.get_window("card");
    enum class Phase { Drawing, Resting, Pressed } phase = Phase::Drawing;
    auto ticks = std::make_shared<int>(0);
    auto look = std::make_shared<Look>();
    every_100ms([&, window, ticks, look, phase, settle = CardSettle()]() mutable {
      gtk_tip_ever = gtk_tip_ever || gtk_tooltip_shown();
      if (phase == Phase::Drawing) {
        if (!finished_card(app, "how the f-35b hovers") || !settle(app, *window)) return true;
        phase = Phase::Resting;
        gtk.evaluate_script("card", kDownloadTip, [&, window](auto got) {
          const Json at = got ? Json::parse(*got) : Json();
          const auto place = window->position();
          if (!at.is_object() || !at["x"].is_number() || !place) return app.exit(4);
          // Two moves, as a hand gives: the second is a motion inside the button.
          const double x = place->x + at["x"].get<double>(), y = place->y + at["y"].get<double>();
          tw_test::move_pointer(x - 3, y - 2);
          tw_test::later(100, [x, y] { tw_test::move_pointer(x, y); });
        });
        return true;
      }
      ++*ticks;
      gtk.evaluate_script("card", kDownloadTip, [look](auto got) {
        const Json now = got ? Json::parse(*got) : Json();
        if (!now.is_object()) return;
        look->tip = now["tip"].get<std::string>();
        look->menu = now["menu"].get<bool>();
      });
      look->gtk_tip = gtk_tooltip_shown();
      if (phase == Phase::Resting) {
        // GTK shows a widget's tooltip half a second after the pointer stops: the page's tip
        // has had time to show, and the web view's would have, 2 s after the pointer came.
        if (*ticks < 20 || (look->tip.empty() && *ticks < 80)) return true;
        resting = *look;
        tw_test::keep_screen("desktop-card-own-tip.png");
        phase = Phase::Pressed;
        *ticks = 0;
        tw_test::press_button(true);
        tw_test::press_button(false);
        return true;
      }
      if (!look->menu && *ticks < 50) return true;
      if (*ticks < 10) return true;  // a second for any tip to come back over the open menu
      pressed = *look;
      tw_test::keep_screen("desktop-card-menu-without-tip.png");
      app.exit(0);
      return false;
    });
  });
  ASSERT_EQ(code, 0) << "the sample never finished drawing or its Download button was not found";
  ASSERT_TRUE(resting && pressed);
  EXPECT_EQ(resting->tip, "Download") << "the page's own tip shows on a rest";
  EXPECT_FALSE(gtk_tip_ever) << "the web view showed its own tooltip";
  EXPECT_TRUE(pressed->menu) << "the press did not open the Download menu";
  EXPECT_EQ(pressed->tip, "") << "the tip stays over the open menu";
}

}  // namespace

// The same card window shows the widest card and then the narrowest: it shrinks to the narrow
// card instead of keeping the wide one's size with an invisible band beside it.
TEST_F(DesktopCard, AfterAWideCardANarrowOneTakesTheWindowsSizeToo) {
  struct Seen {
    shell::Size window;
    tw::PageSize page;
  };
  std::vector<Seen> seen;
  const int code = run({"tidewick", "--play-sample", "tensors"}, [&](shell::App& app) {
    auto window = app.get_window("card");
    const std::vector<std::string> titles = {"tensors and targets", "how the f-35b hovers"};
    // Each card finished and settled.
    every_100ms([&, window, titles, settle = CardSettle()]() mutable {
      const std::size_t i = seen.size();
      if (!finished_card(app, titles[i])) return true;
      if (!settle(app, *window)) return true;
      if (!settle.page || !settle.window_size) return true;
      seen.push_back({*settle.window_size, *settle.page});
      settle = CardSettle();
      if (seen.size() == titles.size()) {
        app.exit(0);
        return false;
      }
      app.runtime().spawn_blocking([&app] { (void)tw::play_demo_card(app, "f35"); });
      return true;
    });
  });
  ASSERT_EQ(code, 0) << "a sample never finished drawing or its window never settled";
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GT(seen[0].page.width, seen[1].page.width) << "the second card is the narrower";
  for (const Seen& s : seen) {
    EXPECT_EQ(s.window.width, s.page.width);
    EXPECT_EQ(s.window.height, s.page.height);
  }
}

// A card left over the main window must not take the clicks meant for it: once the user clicks
// the main window, the sidebar row the card lay over answers the next click.
TEST_F(DesktopCard, ACardOverTheMainWindowMakesWayWhenTheUserTurnsToIt) {
  using namespace std::chrono_literals;
  auto main_value = [](shell::App& app, std::string_view body) {
    return tw_test::page_value(app, "main", std::string(tw_test::kPagePrelude) + std::string(body))
        .value_or(shell::Json());
  };
  bool ready = false, covered = false;
  shell::Json page_after;
  const int code = run_scenario(90s, [&](shell::App& app) {
    auto main = app.get_window("main");
    if (!main) return;
    if (!tw_test::wait_until([&] { return main_value(app, "return !!shell();") == true; }, 20s))
      return;
    // Where the page's top-left corner is on the screen, from a pointer move over it.
    const auto at = main->position();
    const auto size = main->size();
    if (!at || !size) return;
    (void)main_value(app,
                     "addEventListener('mousemove', (e) => { window.__offset = "
                     "[e.screenX - e.clientX, e.screenY - e.clientY]; }); return true;");
    tw_test::move_pointer(at->x + size->width - 100, at->y + size->height / 2);
    std::this_thread::sleep_for(100ms);
    tw_test::move_pointer(at->x + size->width - 120, at->y + size->height / 2 + 10);
    shell::Json row;
    tw_test::wait_until(
        [&] {
          row = main_value(app, R"(
            const r = document.querySelector('.nav-row[data-page="notes"]')?.getBoundingClientRect();
            return window.__offset && r ? [window.__offset[0] + r.x + r.width / 2,
                                           window.__offset[1] + r.y + r.height / 2] : null;)");
          return row.is_array();
        },
        10s);
    if (!row.is_array()) return;
    const double row_x = row[0].get<double>(), row_y = row[1].get<double>();
    ready = true;

    (void)tw::play_demo_card(app, "f35", {.pause = 0ms, .interval = 1ms});
    auto card = app.get_window("card");
    std::this_thread::sleep_for(1500ms);  // the card settles at its size
    // The card over the sidebar's Notes row, the right part of the main window left clear.
    (void)card->set_position({int(row_x) - 40, int(row_y) - 120});
    std::this_thread::sleep_for(500ms);
    const auto card_at = card->position();
    const auto card_size = card->size();
    covered = card->is_visible() && card_at && card_size && card_at->x < row_x &&
              row_x < card_at->x + card_size->width && card_at->y < row_y &&
              row_y < card_at->y + card_size->height;
    tw_test::keep_screen("desktop-card-over-main.png");
    // The user clicks the main window where it shows, then the Notes row.
    tw_test::move_pointer(at->x + size->width - 60, at->y + size->height - 60);
    std::this_thread::sleep_for(100ms);
    tw_test::press_button(true);
    tw_test::press_button(false);
    std::this_thread::sleep_for(700ms);
    tw_test::move_pointer(row_x, row_y);
    std::this_thread::sleep_for(100ms);
    tw_test::press_button(true);
    tw_test::press_button(false);
    tw_test::wait_until(
        [&] { return (page_after = main_value(app, "return pageOf();")) == "notes"; }, 3s);
    tw_test::keep_screen("desktop-card-main-forward.png");
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(ready) << "the main page or its sidebar did not come up";
  ASSERT_TRUE(covered) << "the card did not lie over the sidebar's Notes row";
  EXPECT_EQ(page_after, "notes") << "the click on the Notes row went to the card";
}
