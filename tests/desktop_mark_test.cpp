// Marking on the test desktop with the whole app in this process: a test window of its own
// process in front (title, program, PRIMARY selection), `start_marking` from the main page, the
// marking window over the monitor showing the captured screen, a ring drawn with XTest, the
// marked picture that comes of it, Escape ending the mark, and the ring and the question box
// fading away on the screen after a question.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "shell/gtk_app.h"
#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/page_script.h"
#include "tests/support/screen_pixels.h"
#include "tests/support/test_window.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

[[maybe_unused]] const bool serving_window = tw_test::serve_test_window_if_asked();

using namespace std::chrono_literals;
using shell::Json;
using tw_test::move_pointer;
using tw_test::wait_until;

std::array<int, 3> screen_pixel(int x, int y) {
  auto picture = tw::platform::screen()->capture({x, y, 1, 1});
  if (!picture) return {-1, -1, -1};
  return {picture->pixels[0], picture->pixels[1], picture->pixels[2]};
}

std::array<int, 3> picture_pixel(const tw::RgbaImage& image, int x, int y) {
  const auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}

// What the scenario saw; checked on the test thread once the app has ended.
struct Seen {
  std::string failure;  // the step that did not happen
  std::optional<tw::platform::FrontWindow> front;
  pid_t helper_pid = 0;
  tw::MarkContext context;
  int x = -1, y = -1, width = -1, height = -1;
  bool screen_shows_picture = false;
  tw::SharedPicture picture;
  std::optional<tw::KeptPicture> marked;
  std::optional<tw::LastStroke> stroke;
  bool hidden_by_escape = false;
};

constexpr int kHelperLeft = 100, kHelperTop = 100;
constexpr std::uint32_t kHelperColour = 0xAA3300;

void scenario(shell::App& app, Seen& seen) {
  auto fail = [&](std::string step) { seen.failure = std::move(step); };
  if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
    return fail("the marking page never reported ready");

  auto helper =
      tw_test::TestWindow::start({"notes.txt — tidewick test", "selected words\r\nsecond line\n",
                                  kHelperColour, kHelperLeft, kHelperTop, 900, 700});
  if (!helper) return fail("the test window did not start");
  seen.helper_pid = helper->pid();
  auto screen = tw::platform::screen();
  if (!wait_until(
          [&] {
            auto front = screen->front_window();
            return front && front->id == helper->id();
          },
          5s))
    return fail("the test window never came to the front");
  seen.front = screen->front_window();

  move_pointer(700, 500);
  if (auto started = tw_test::call_command(app, "main", "start_marking"); !started)
    return fail("start_marking: " + started.error());
  if (!wait_until([&] { return tw::is_mark_window_visible(app); }, 5s))
    return fail("the marking window was not shown");
  {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    if (auto* picture = std::get_if<tw::SharedPicture>(&state.picture)) seen.picture = *picture;
  }
  if (!seen.picture) return fail("no screen picture was taken");
  {
    auto& ask = app.state<tw::AskState>();
    std::lock_guard lock(ask.mutex);
    seen.context = ask.context;
  }
  std::promise<void> measured;
  app.run_on_main([&] {
    auto* window = GTK_WINDOW(dynamic_cast<shell::GtkApp&>(app).native_window("mark"));
    gtk_window_get_position(window, &seen.x, &seen.y);
    gtk_window_get_size(window, &seen.width, &seen.height);
    measured.set_value();
  });
  measured.get_future().wait();

  // The page dims the still by #00000012: what shows is the picture times 237/255.
  const std::pair<int, int> samples[] = {{700, 500}, {150, 150}, {950, 780}, {1500, 900}};
  seen.screen_shows_picture = wait_until(
      [&] {
        for (auto [x, y] : samples) {
          const auto shown = screen_pixel(x, y);
          const auto taken = picture_pixel(seen.picture->image, x, y);
          for (int c = 0; c < 3; ++c)
            if (std::abs(shown[c] - int(std::lround(taken[c] * 237.0 / 255))) > 2) return false;
        }
        return true;
      },
      5s);

  // A ring around the test window's middle, drawn as a person would.
  tw_test::draw_ring(700, 450, 120, 80);
  if (!wait_until([&] { return tw::mark_count(app) == 1; }, 5s))
    return fail("the ring did not yield a marked picture");
  {
    auto& ask = app.state<tw::AskState>();
    std::lock_guard lock(ask.mutex);
    seen.marked = ask.picture;
  }
  {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    seen.stroke = state.last_stroke;
  }

  // What a person sees now, kept for a look in the build folder.
  std::this_thread::sleep_for(1s);
  if (auto shot = tw::platform::screen()->capture({0, 0, 1920, 1080})) {
    if (auto png = tw::png_bytes({std::move(shot->pixels), shot->width, shot->height})) {
      std::ofstream(std::filesystem::path(TW_BINARY_DIR) / "desktop_mark_screen.png",
                    std::ios::binary)
          << *png;
    }
  }
  if (std::system("xdotool key Escape") != 0) return fail("xdotool could not press Escape");
  seen.hidden_by_escape = wait_until([&] { return !tw::is_mark_window_visible(app); }, 3s);
}

// Where the screen does not show `picture` under the page's dim (#00000012: the picture times
// 237/255) at one of `points`, with what it shows there; empty when it does at every one.
std::string unlike_dimmed_picture(const tw::RgbaImage& picture,
                                  const std::vector<std::pair<int, int>>& points) {
  for (auto [x, y] : points) {
    const auto shown = screen_pixel(x, y);
    const auto taken = picture_pixel(picture, x, y);
    for (int c = 0; c < 3; ++c)
      if (std::abs(shown[c] - int(std::lround(taken[c] * 237.0 / 255))) > 2)
        return fmt::format("({}, {}) shows {} {} {} over {} {} {}", x, y, shown[0], shown[1],
                           shown[2], taken[0], taken[1], taken[2]);
  }
  return {};
}

struct SeenTwice {
  std::string failure;
  bool first_ring_shown = false;  // the first mark's ring was on the screen
  std::string second_unlike;      // where the second mark shows more than its dimmed still
  std::vector<std::pair<int, int>> checked;
};

// Two marks one after the other: the second marking window shows its own still under one dim,
// with nothing left of the first mark's ring.
void scenario_twice(shell::App& app, SeenTwice& seen) {
  auto fail = [&](std::string step) { seen.failure = std::move(step); };
  if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
    return fail("the marking page never reported ready");
  auto helper = tw_test::TestWindow::start(
      {"twice.txt — tidewick test", "words\n", kHelperColour, kHelperLeft, kHelperTop, 900, 700});
  if (!helper) return fail("the test window did not start");
  auto still = [&app]() -> tw::SharedPicture {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    auto* picture = std::get_if<tw::SharedPicture>(&state.picture);
    return picture ? *picture : nullptr;
  };
  auto mark_once = [&]() -> bool {
    move_pointer(700, 500);
    if (auto started = tw_test::call_command(app, "main", "start_marking"); !started) {
      fail("start_marking: " + started.error());
      return false;
    }
    if (!wait_until([&] { return tw::is_mark_window_visible(app) && still(); }, 5s)) {
      fail("the marking window was not shown");
      return false;
    }
    return true;
  };
  if (!mark_once()) return;
  tw_test::draw_ring(700, 450, 120, 80);
  if (!wait_until([&] { return tw::mark_count(app) == 1; }, 5s))
    return fail("the ring did not yield a marked picture");
  std::optional<tw::LastStroke> stroke;
  {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    stroke = state.last_stroke;
  }
  if (!stroke || stroke->points.size() < 8) return fail("no stroke was kept");
  // Points on the ring, and points of the test window and the desktop away from it.
  for (std::size_t i = 0; i < stroke->points.size(); i += stroke->points.size() / 8)
    seen.checked.emplace_back(int(std::floor(stroke->points[i].x)),
                              int(std::floor(stroke->points[i].y)));
  seen.checked.insert(seen.checked.end(), {{700, 450}, {150, 150}, {1500, 900}});
  const auto first = still();
  seen.first_ring_shown = wait_until(
      [&] { return first && !unlike_dimmed_picture(first->image, seen.checked).empty(); }, 3s);
  if (std::system("xdotool key Escape") != 0) return fail("xdotool could not press Escape");
  if (!wait_until([&] { return !tw::is_mark_window_visible(app); }, 3s))
    return fail("Escape did not end the first mark");
  // Let the compositor take the window away before the next still is taken.
  std::this_thread::sleep_for(300ms);
  if (!mark_once()) return;
  const auto second = still();
  if (second == first) return fail("the second mark kept the first still");
  std::this_thread::sleep_for(1s);
  // The screen under the window is as the first mark found it: the first still, taken before any
  // marking window was up, is what the second window must show.
  seen.second_unlike = unlike_dimmed_picture(first->image, seen.checked);
  if (auto shot = tw::platform::screen()->capture({0, 0, 1920, 1080})) {
    if (auto png = tw::png_bytes({std::move(shot->pixels), shot->width, shot->height}))
      std::ofstream(std::filesystem::path(TW_BINARY_DIR) / "desktop_mark_twice.png",
                    std::ios::binary)
          << *png;
  }
  (void)std::system("xdotool key Escape");
  (void)wait_until([&] { return !tw::is_mark_window_visible(app); }, 3s);
}

// How far the screen at `points` is from the still toward what the page showed when asked:
// 1 while the ink and the box are fully there, 0 once they are gone.
double shown_fraction(const tw::RgbaImage& still, const tw::platform::RgbaPicture& asked,
                      const tw::platform::RgbaPicture& now,
                      const std::vector<std::pair<int, int>>& points) {
  double full = 0, left = 0;
  for (auto [x, y] : points) {
    const auto taken = picture_pixel(still, x, y);
    const std::uint8_t* a = &asked.pixels[(std::size_t(y) * asked.width + x) * 4];
    const std::uint8_t* n = &now.pixels[(std::size_t(y) * now.width + x) * 4];
    for (int c = 0; c < 3; ++c) {
      full += std::abs(int(a[c]) - taken[c]);
      left += std::abs(int(n[c]) - taken[c]);
    }
  }
  return full > 0 ? left / full : 0;
}

struct SeenFade {
  std::string failure;
  double ring_asked = 0;   // how far the asked page's ring stands out from the still, per channel
  int bottom_samples = 0;  // readings of the screen's bottom row while the page repaints afresh
  int bottom_bare = 0;     // of them, those where the row showed the still without the dim
  std::vector<std::pair<double, double>> fading;  // ring and box, screen after screen
};

// A ring, a question asked from it, then the screen read again and again until the window goes:
// the page fades its ink and question box out 2.5 s after the question, and closes 0.75 s later.
void scenario_fade(shell::App& app, SeenFade& seen) {
  auto fail = [&](std::string step) { seen.failure = std::move(step); };
  if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
    return fail("the marking page never reported ready");
  move_pointer(700, 500);
  if (auto started = tw_test::call_command(app, "main", "start_marking"); !started)
    return fail("start_marking: " + started.error());
  if (!wait_until([&] { return tw::is_mark_window_visible(app); }, 5s))
    return fail("the marking window was not shown");
  tw::SharedPicture shown_still;
  {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    if (auto* picture = std::get_if<tw::SharedPicture>(&state.picture)) shown_still = *picture;
  }
  // The page repaints from clear for a while after the show: its view's size changes by a pixel,
  // and the window's bottom row must show the dim whenever the row above it does.
  auto dimmed = [&](const tw::platform::RgbaPicture& rows, int row, int y) {
    int bare = 0;
    for (int x = 0; x < 1920; ++x) {
      const auto taken = picture_pixel(shown_still->image, x, y);
      const std::uint8_t* p = &rows.pixels[(std::size_t(row) * rows.width + x) * 4];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(std::lround(taken[c] * 237.0 / 255))) > 2) {
          ++bare;
          break;
        }
    }
    return bare < 960;
  };
  const auto sampling_until = std::chrono::steady_clock::now() + 600ms;
  while (shown_still && std::chrono::steady_clock::now() < sampling_until) {
    auto rows = tw::platform::screen()->capture({0, 1078, 1920, 2});
    if (!rows || !dimmed(*rows, 0, 1078)) continue;
    ++seen.bottom_samples;
    seen.bottom_bare += dimmed(*rows, 1, 1079) ? 0 : 1;
  }
  tw_test::draw_ring(700, 450, 120, 80);
  if (!wait_until([&] { return tw::mark_count(app) == 1; }, 5s))
    return fail("the ring did not yield a marked picture");
  tw::SharedPicture still;
  std::optional<tw::LastStroke> stroke;
  {
    auto& state = app.state<tw::MarkState>();
    std::lock_guard lock(state.mutex);
    if (auto* picture = std::get_if<tw::SharedPicture>(&state.picture)) still = *picture;
    stroke = state.last_stroke;
  }
  if (!still || !stroke) return fail("no still or no stroke was kept");
  const auto box =
      tw_test::page_value(app, "mark",
                          "const r = document.querySelector('.question')?.getBoundingClientRect(); "
                          "return r ? [r.left, r.top, r.width, r.height] : null");
  if (!box || !box->is_array()) return fail("the question box is not on the page");
  // The left halves only: the card for the question opens beside the mark.
  std::vector<std::pair<int, int>> ring, inside;
  for (const auto& point : stroke->points)
    if (point.x < 690) ring.emplace_back(int(std::floor(point.x)), int(std::floor(point.y)));
  const double bx = (*box)[0], by = (*box)[1], bw = (*box)[2], bh = (*box)[3];
  for (double y = by + 8; y < by + bh - 8; y += 6)
    for (double x = bx + 8; x < bx + bw * 0.4; x += 6) inside.emplace_back(int(x), int(y));

  app.emit_to("mark", "selftest-submit", nullptr);
  // Asked: the dim has faded away, the ink and the box stay.
  if (!wait_until(
          [&] {
            auto page = tw_test::page_value(
                app, "mark",
                "return document.querySelector('.page').classList.contains('asked') && "
                "document.getAnimations().length === 0");
            return page && *page == true;
          },
          10s))
    return fail("the page never settled as asked");
  const auto asked = tw_test::still_screen({0, 0, 1920, 1080});
  if (!asked) return fail("no screen picture");
  tw_test::keep_picture(*asked, "desktop_mark_asked.png");
  for (auto [x, y] : ring) {
    const auto taken = picture_pixel(still->image, x, y);
    const std::uint8_t* a = &asked->pixels[(std::size_t(y) * asked->width + x) * 4];
    for (int c = 0; c < 3; ++c) seen.ring_asked += std::abs(int(a[c]) - taken[c]);
  }
  seen.ring_asked /= 3.0 * double(std::max<std::size_t>(ring.size(), 1));

  std::optional<tw::platform::RgbaPicture> midway;
  double midway_off = 2;
  wait_until(
      [&] {
        auto now = tw_test::screen_picture();
        if (!now) return false;
        const double r = shown_fraction(still->image, *asked, *now, ring);
        const double b = shown_fraction(still->image, *asked, *now, inside);
        seen.fading.emplace_back(r, b);
        if (std::abs(r - 0.5) < midway_off) {
          midway_off = std::abs(r - 0.5);
          midway = std::move(now);
        }
        return !tw::is_mark_window_visible(app) && r < 0.05 && b < 0.05;
      },
      15s);
  if (midway) tw_test::keep_picture(*midway, "desktop_mark_fading.png");
}

class DesktopMark : public tw_test::AppHomeTest {};

TEST_F(DesktopMark, AfterAQuestionTheRingAndTheQuestionBoxFadeOnTheScreen) {
  // Signed in against the mock server: a signed-out ask takes the screen over for the sign-in.
  auto server = tw::MockServer::start().value();
  tw::set_server_base_override(server->base_url());
  tw::set_token_override(std::string("tok-desktop"));
  SeenFade seen;
  const int code = run_scenario(60s, [&](shell::App& app) { scenario_fade(app, seen); });
  tw::set_server_base_override(std::nullopt);
  tw::set_token_override(std::nullopt);
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");
  EXPECT_GT(seen.bottom_samples, 0);
  EXPECT_EQ(seen.bottom_bare, 0) << "the bottom row lost the dim in " << seen.bottom_bare << " of "
                                 << seen.bottom_samples << " readings";
  ASSERT_GT(seen.ring_asked, 30) << "the ring did not stand out from the still";
  // Between fully there and gone, some screens show each of them part way.
  auto part_way = [&](auto pick) {
    return std::any_of(seen.fading.begin(), seen.fading.end(),
                       [&](const auto& f) { return pick(f) > 0.1 && pick(f) < 0.9; });
  };
  std::string trace;
  for (const auto& [r, b] : seen.fading) trace += fmt::format("{:.2f}/{:.2f} ", r, b);
  EXPECT_TRUE(part_way([](const auto& f) { return f.first; }))
      << "the ring went with the window instead of fading: " << trace;
  EXPECT_TRUE(part_way([](const auto& f) { return f.second; }))
      << "the question box went with the window instead of fading: " << trace;
  ASSERT_FALSE(seen.fading.empty());
  EXPECT_LT(seen.fading.back().first, 0.05) << "the ring stayed on the screen";
}

TEST_F(DesktopMark, ASecondMarkShowsItsOwnStillOnceDimmedWithoutTheFirstRing) {
  SeenTwice seen;
  const int code = run_scenario(60s, [&](shell::App& app) { scenario_twice(app, seen); });
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");
  EXPECT_TRUE(seen.first_ring_shown) << "the first mark's ring never showed";
  EXPECT_EQ(seen.second_unlike, "")
      << "the second marking window shows more than its still under one dim";
}

TEST_F(DesktopMark, StartMarkingShowsTheScreenAndARingYieldsTheMarkedPicture) {
  Seen seen;
  const int code = run_scenario(60s, [&](shell::App& app) { scenario(app, seen); });
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");

  // The front window, as openbox reports it, with the program behind it.
  ASSERT_TRUE(seen.front);
  EXPECT_EQ(seen.front->title, "notes.txt — tidewick test");
  EXPECT_EQ(seen.front->pid, seen.helper_pid);
  EXPECT_EQ(seen.context.app, "desktop_mark_test");
  EXPECT_EQ(seen.context.window, "notes.txt — tidewick test");
  EXPECT_EQ(seen.context.selection, "selected words\nsecond line");

  // Over the whole monitor, showing what was captured.
  EXPECT_EQ(seen.x, 0);
  EXPECT_EQ(seen.y, 0);
  EXPECT_EQ(seen.width, 1920);
  EXPECT_EQ(seen.height, 1080);
  ASSERT_TRUE(seen.picture);
  EXPECT_EQ(seen.picture->image.width, 1920u);
  EXPECT_EQ(picture_pixel(seen.picture->image, 700, 500), (std::array<int, 3>{0xAA, 0x33, 0x00}));
  EXPECT_TRUE(seen.screen_shows_picture);

  // The marked picture: the crop of the capture around the ring, with the ring painted in.
  ASSERT_TRUE(seen.marked);
  ASSERT_TRUE(seen.stroke);
  ASSERT_GE(seen.stroke->points.size(), 20u);
  int width = 0, height = 0, channels = 0;
  unsigned char* png =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(seen.marked->png.data()),
                            int(seen.marked->png.size()), &width, &height, &channels, 4);
  ASSERT_NE(png, nullptr);
  const auto crop = seen.marked->crop;
  EXPECT_EQ(width, int(crop.width));
  EXPECT_EQ(height, int(crop.height));
  auto decoded = [&](int x, int y) {
    const unsigned char* p = png + (std::size_t(y) * width + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Away from the ring the crop is the screen as captured.
  EXPECT_EQ(decoded(2, 2), picture_pixel(seen.picture->image, int(crop.x) + 2, int(crop.y) + 2));
  // On the ring, the blue at 148 of 255 over what was there.
  const auto on = seen.stroke->points[seen.stroke->points.size() / 2];
  const int px = int(std::floor(on.x)), py = int(std::floor(on.y));
  const auto under = picture_pixel(seen.picture->image, px, py);
  const std::array<int, 3> blue{108, 178, 255};
  const double a = 148.0 / 255;
  std::array<int, 3> expected;
  for (int c = 0; c < 3; ++c) expected[c] = int(std::lround(blue[c] * a + under[c] * (1 - a)));
  EXPECT_EQ(decoded(px - int(crop.x), py - int(crop.y)), expected);
  stbi_image_free(png);

  EXPECT_TRUE(seen.hidden_by_escape);
}

}  // namespace
