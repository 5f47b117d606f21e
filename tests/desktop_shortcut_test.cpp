// Global shortcuts on the test desktop with the whole app in this process: a combination that
// another X client grabbed first is reported, the ask combination pressed with xdotool starts a
// mark, a changed ask combination frees the old one while the new one works, and a burst of
// tray refresh requests makes one rebuild on the main thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/core/tray_refresh.h"
#include "src/mark/mark.h"
#include "tests/support/app_home.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/x_other_client.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#undef Bool
#undef None
#undef Status

namespace {

using namespace std::chrono_literals;
using shell::Json;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool press(const char* keys) {
  return std::system((std::string("xdotool key ") + keys).c_str()) == 0;
}

struct Seen {
  std::string failure;
  Json list_at_start;
  std::optional<std::string> held_change_error;
  bool ask_press_marked = false;
  std::optional<std::string> change;
  bool old_combination_free = false;
  bool old_press_marked = true;
  bool new_press_marked = false;
  int rebuilds = 0;
  bool rebuilt_on_main = true;
};

bool mark_follows(shell::App& app, const char* keys, std::chrono::milliseconds limit) {
  // A repeated press of the step before can still open a mark late: close it first.
  if (tw::is_mark_window_visible(app)) {
    tw::hide_mark_window(app, std::nullopt);
    if (!wait_until([&] { return !tw::is_mark_window_visible(app); }, 10s)) return false;
  }
  // On a busy machine a press can come before the new grab is in place: press again, as a
  // person would, until the limit.
  bool shown = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (!press(keys)) return false;
    const auto step = std::min<std::chrono::milliseconds>(
        3s, std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()));
    shown = wait_until([&] { return tw::is_mark_window_visible(app); }, step);
  } while (!shown && std::chrono::steady_clock::now() < end);
  // Hidden again, so that the next press is judged on its own.
  tw::hide_mark_window(app, std::nullopt);
  wait_until([&] { return !tw::is_mark_window_visible(app); }, 10s);
  return shown;
}

void scenario(shell::App& app, Seen& seen, tw_test::OtherXClient& other) {
  auto fail = [&](std::string step) { seen.failure = std::move(step); };
  if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
    return fail("the marking page never reported ready");
  auto list = tw_test::call_command(app, "main", "shortcuts_list");
  if (!list) return fail("shortcuts_list: " + list.error());
  seen.list_at_start = *list;

  if (!other.grab("j", ControlMask | Mod1Mask)) return fail("the other client could not grab");
  auto held = tw_test::call_command(app, "main", "set_shortcut",
                                    {{"kind", "ask"}, {"keys", "Control+Alt+KeyJ"}});
  if (!held) seen.held_change_error = held.error();

  seen.ask_press_marked = mark_follows(app, "alt+shift+e", 15s);

  auto changed = tw_test::call_command(app, "main", "set_shortcut",
                                       {{"kind", "ask"}, {"keys", "Control+Alt+KeyK"}});
  if (!changed) return fail("set_shortcut: " + changed.error());
  seen.change = changed->get<std::string>();
  seen.old_press_marked = mark_follows(app, "alt+shift+e", 1500ms);
  seen.new_press_marked = mark_follows(app, "ctrl+alt+k", 15s);
  // Freed for good: another client may now take it.
  seen.old_combination_free = other.grab("e", ShiftMask | Mod1Mask);

  // Ten refresh requests within 100 ms: one rebuild, on the main thread.
  std::atomic<int> rebuilds{0};
  std::atomic<bool> on_main{true};
  tw::set_tray_rebuild([&app, &rebuilds, &on_main] {
    app.run_on_main([&app, &rebuilds, &on_main] {
      if (!app.on_main_thread()) on_main = false;
      ++rebuilds;
    });
  });
  for (int i = 0; i < 10; ++i) {
    tw::schedule_tray_refresh();
    std::this_thread::sleep_for(9ms);
  }
  std::this_thread::sleep_for(1s);
  tw::set_tray_rebuild(nullptr);
  seen.rebuilds = rebuilds;
  seen.rebuilt_on_main = on_main;
}

class DesktopShortcut : public tw_test::AppHomeTest {};

TEST_F(DesktopShortcut, GrabsPressesAndChangesOnARealDisplay) {
  tw_test::OtherXClient other;
  // Held before the app starts: the new-note combination.
  ASSERT_TRUE(other.grab("n", ControlMask | Mod1Mask));

  Seen seen;
  const int code = run_scenario(60s, [&](shell::App& app) { scenario(app, seen, other); });
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");

  ASSERT_EQ(seen.list_at_start.size(), 4u);
  EXPECT_EQ(seen.list_at_start[0]["ok"], true);
  EXPECT_EQ(seen.list_at_start[1]["kind"], "newNote");
  EXPECT_EQ(seen.list_at_start[1]["ok"], false);
  EXPECT_EQ(seen.list_at_start[1]["error"],
            "the key combination is already taken by another program");
  EXPECT_EQ(seen.list_at_start[2]["ok"], true);

  EXPECT_EQ(seen.held_change_error,
            "Ctrl+Alt+J could not be used: another app may have it. Alt+Shift+E stays.");
  EXPECT_TRUE(seen.ask_press_marked);
  EXPECT_EQ(seen.change, "Ctrl+Alt+K");
  EXPECT_FALSE(seen.old_press_marked);
  EXPECT_TRUE(seen.new_press_marked);
  EXPECT_TRUE(seen.old_combination_free);
  EXPECT_EQ(seen.rebuilds, 1);
  EXPECT_TRUE(seen.rebuilt_on_main);
}

}  // namespace
