// The notch in the whole app on the test desktop: both windows at the top centre of the primary
// monitor (also when the primary monitor is the right one of two), the pointer resting on the notch
// opens the panel after the dwell and leaving closes it, and files dragged from another window
// and dropped on the notch become one note. Pictures of each state are kept in the build folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/app/lib.h"
#include "src/core/capture.h"
#include "src/core/config.h"
#include "src/notch/pill.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/system/updater.h"
#include "src/tray/tray.h"
#include "src/util/base64.h"
#include "src/util/files.h"
#include "src/util/time.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/keep_screen.h"
#include "tests/support/main_page.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/page_script.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/screen_pixels.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tw_test::keep_screen;

// The window's frame on the screen as the window system has it.
struct Placed {
  int x = -1, y = -1, width = 0, height = 0;
};

Placed placed(shell::App& app, std::string_view label) {
  Placed out;
  auto window = app.get_window(label);
  if (!window) return out;
  if (auto p = window->position()) out.x = p->x, out.y = p->y;
  if (auto s = window->size()) out.width = s->width, out.height = s->height;
  return out;
}

// A window of another program's kind that offers files for dragging.
struct DragSource {
  GtkWidget* window = nullptr;
  std::vector<std::string> uris;

  explicit DragSource(std::vector<std::string> offered) : uris(std::move(offered)) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 300, 500);
    static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(window, GDK_BUTTON1_MASK, kUriList, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer self) {
                       auto& offered = static_cast<DragSource*>(self)->uris;
                       std::vector<gchar*> list;
                       for (auto& uri : offered) list.push_back(uri.data());
                       list.push_back(nullptr);
                       gtk_selection_data_set_uris(data, list.data());
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~DragSource() { gtk_widget_destroy(window); }
};

class DesktopNotch : public tw_test::AppHomeTest {};

struct Seen {
  Placed pill, zone;
  bool opened = false, closed = false, dwell_respected = false;
  std::chrono::milliseconds open_after{0};
  std::string note_html;
  std::vector<std::string> attachments;
  std::size_t notes = 0;
};

TEST_F(DesktopNotch, SitsAtTheTopCentreOpensOnHoverClosesOnLeaveAndTakesDroppedFiles) {
  if (IsSkipped()) return;
  const fs::path in = home_ / "to-drop";
  fs::create_directories(in);
  {
    tw::RgbaImage red{std::vector<std::uint8_t>(64 * 48 * 4, 0), 64, 48};
    for (std::size_t i = 0; i < red.pixels.size(); i += 4)
      red.pixels[i] = 220, red.pixels[i + 3] = 255;
    std::string png;
    ASSERT_TRUE(tw::encode_png(red, png));
    std::ofstream(in / "red.png", std::ios::binary) << png;
    std::ofstream(in / "plan.txt") << "the plan";
  }
  Seen seen;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(90s, [&app] { app.exit(99); });
    auto* source = new DragSource(
        {"file://" + (in / "red.png").string(), "file://" + (in / "plan.txt").string()});
    std::thread([&app, &seen, source] {
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::move_pointer(100, 900);
      // The closed notch: both windows at the top centre of the 1920-wide screen.
      tw_test::wait_until([&] { return placed(app, "pill-zone").width == 198; }, 10s);
      std::this_thread::sleep_for(1500ms);  // the page draws the closed notch
      seen.pill = placed(app, "pill");
      seen.zone = placed(app, "pill-zone");
      keep_screen("desktop-notch-closed.png");

      // Resting on the notch opens it once the 1 s dwell has passed.
      const auto moved = std::chrono::steady_clock::now();
      tw_test::move_pointer(960, 3);
      seen.dwell_respected = !tw_test::wait_until([] { return tw::pill_is_open(); }, 800ms);
      seen.opened = tw_test::wait_until([] { return tw::pill_is_open(); }, 5s);
      seen.open_after = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - moved);
      tw_test::move_pointer(960, 200);  // into the panel
      std::this_thread::sleep_for(1200ms);
      keep_screen("desktop-notch-open.png");
      tw_test::move_pointer(100, 900);
      seen.closed = tw_test::wait_until([] { return !tw::pill_is_open(); }, 5s);
      std::this_thread::sleep_for(600ms);

      // Two files dragged from another window and dropped on the notch.
      tw_test::move_pointer(400, 600);
      std::this_thread::sleep_for(200ms);
      tw_test::press_button(true);
      for (int i = 1; i <= 30; ++i) {
        tw_test::move_pointer(400 + (960 - 400) * i / 30.0, 600 - (600 - 4) * i / 30.0);
        std::this_thread::sleep_for(20ms);
      }
      for (int i = 0; i < 10; ++i) {
        tw_test::move_pointer(958 + i % 3, 4);
        std::this_thread::sleep_for(40ms);
      }
      std::this_thread::sleep_for(400ms);
      keep_screen("desktop-notch-drag.png");
      tw_test::press_button(false);
      auto& notes = app.state<tw::NotesState>();
      tw_test::wait_until(
          [&] {
            std::lock_guard lock(notes.mutex);
            return !notes.notes.empty() && notes.notes.back().has_rich_text;
          },
          10s);
      std::this_thread::sleep_for(1500ms);
      keep_screen("desktop-notch-dropped.png");
      {
        std::lock_guard lock(notes.mutex);
        seen.notes = notes.notes.size();
        if (!notes.notes.empty()) {
          seen.attachments = notes.notes.back().attachment_names;
          seen.note_html = tw::read_note_html(notes, notes.notes.back().id).value_or("");
        }
      }
      app.run_on_main([source] { delete source; });
      app.exit(0);
    }).detach();
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);

  EXPECT_EQ(seen.pill.x, 960 - 296);
  EXPECT_EQ(seen.pill.y, 0);
  EXPECT_EQ(seen.pill.width, 592);
  EXPECT_EQ(seen.pill.height, 476);
  EXPECT_EQ(seen.zone.x, 960 - 99);
  EXPECT_EQ(seen.zone.y, 0);
  EXPECT_EQ(seen.zone.height, 8);
  EXPECT_TRUE(seen.dwell_respected) << "opened before the dwell of 1 s";
  EXPECT_TRUE(seen.opened) << "resting on the notch did not open it";
  EXPECT_LT(seen.open_after, 2s);
  EXPECT_TRUE(seen.closed) << "leaving the panel did not close it";
  EXPECT_EQ(seen.notes, 1u);
  EXPECT_EQ(seen.attachments, std::vector<std::string>{"plan.txt"});
  EXPECT_NE(seen.note_html.find("<img src=\"data:image/png;base64,"), std::string::npos)
      << seen.note_html.substr(0, 200);
  EXPECT_NE(seen.note_html.find("plan.txt</a>"), std::string::npos);
}

// The general menu opens 4 px under its button, wherever the pointer is on the button, and the
// panel stays open under it.
TEST_F(DesktopNotch, TheMoreMenuOpensUnderItsButtonAndThePanelStaysOpen) {
  if (IsSkipped()) return;
  struct {
    std::optional<shell::Json> button;
    std::optional<std::pair<int, int>> menu;  // its top left on the screen
    bool opened = false, open_under_menu = false;
  } seen;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(60s, [&app] { app.exit(99); });
    std::thread([&app, &seen] {
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::move_pointer(960, 3);
      seen.opened = tw_test::wait_until([] { return tw::pill_is_open(); }, 10s);
      std::this_thread::sleep_for(1200ms);  // the opening has ended
      seen.button = tw_test::page_value(app, "pill", R"(
        const box = document.querySelector('button[title="More"]').getBoundingClientRect();
        return {left: box.left, right: box.right, top: box.top, bottom: box.bottom};)");
      const Placed pill = placed(app, "pill");
      if (seen.button && seen.button->is_object()) {
        // The pointer on the button's lower right, away from where the menu belongs.
        tw_test::move_pointer(pill.x + (*seen.button)["right"].get<double>() - 3,
                              pill.y + (*seen.button)["bottom"].get<double>() - 3);
        std::this_thread::sleep_for(200ms);
        tw_test::press_button(true);
        tw_test::press_button(false);
        tw_test::wait_until(
            [&] {
              std::promise<std::optional<std::pair<int, int>>> found;
              app.run_on_main([&found] {
                std::optional<std::pair<int, int>> at;
                GList* toplevels = gtk_window_list_toplevels();
                for (GList* item = toplevels; item; item = item->next) {
                  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
                  if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) {
                    int x = 0, y = 0;
                    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(item->data)), &x, &y);
                    at.emplace(x, y);
                  }
                }
                g_list_free(toplevels);
                found.set_value(at);
              });
              seen.menu = found.get_future().get();
              return seen.menu.has_value();
            },
            5s);
        std::this_thread::sleep_for(800ms);
        seen.open_under_menu = tw::pill_is_open();
        keep_screen("desktop-notch-more-menu.png");
        app.run_on_main([] {
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* item = toplevels; item; item = item->next) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
            if (child && GTK_IS_MENU(child)) gtk_menu_shell_deactivate(GTK_MENU_SHELL(child));
          }
          g_list_free(toplevels);
        });
      }
      app.exit(0);
    }).detach();
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  ASSERT_TRUE(seen.opened);
  ASSERT_TRUE(seen.button && seen.button->is_object()) << "no More button on the panel";
  ASSERT_TRUE(seen.menu) << "no menu came up";
  const int pill_x = 960 - 296;
  EXPECT_NEAR(seen.menu->first, pill_x + (*seen.button)["left"].get<double>(), 1.0);
  EXPECT_NEAR(seen.menu->second, (*seen.button)["bottom"].get<double>() + 4, 1.0);
  EXPECT_TRUE(seen.open_under_menu) << "the panel closed when its menu opened";
}

// The notch's window stays up when its panel closes: what the panel showed must leave the screen.
TEST_F(DesktopNotch, AClosedPanelLeavesNothingOfItselfOnTheScreen) {
  if (IsSkipped()) return;
  bool opened = false, open_shown = false, closed = false;
  int left = -1;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(90s, [&app] { app.exit(99); });
    std::thread([&] {
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::move_pointer(100, 900);
      tw_test::wait_until([&] { return placed(app, "pill-zone").width == 198; }, 10s);
      const Placed pill = placed(app, "pill");
      const tw_test::PixelRect area{pill.x, pill.y, pill.width, pill.height};
      // The closed notch as first drawn (its black bar across the zone), once it stands still.
      const Placed zone = placed(app, "pill-zone");
      auto bar_drawn = [&](const tw::platform::RgbaPicture& picture) {
        int dark = 0;
        for (int y = zone.y; y < zone.y + zone.height; ++y)
          for (int x = zone.x; x < zone.x + zone.width; ++x)
            dark += picture.pixels[(std::size_t(y) * picture.width + x) * 4] < 0x20 ? 1 : 0;
        return dark > zone.width * zone.height / 2;
      };
      std::optional<tw::platform::RgbaPicture> before;
      tw_test::wait_until(
          [&] {
            auto last = std::move(before);
            before = tw_test::screen_picture();
            return last && before && bar_drawn(*before) &&
                   tw_test::changed_pixels(*last, *before, area) == 0;
          },
          10s);
      if (before) tw_test::keep_picture(*before, "desktop-notch-before-open.png");
      tw_test::move_pointer(960, 3);
      opened = tw_test::wait_until([] { return tw::pill_is_open(); }, 5s);
      tw_test::move_pointer(960, 200);  // into the panel
      open_shown = tw_test::wait_until(
          [&] {
            auto now = tw_test::screen_picture();
            return before && now && tw_test::changed_pixels(*before, *now, area) > 1000;
          },
          10s);
      keep_screen("desktop-notch-open-before-close.png");
      tw_test::move_pointer(100, 900);
      closed = tw_test::wait_until([] { return !tw::pill_is_open(); }, 5s);
      std::optional<tw::platform::RgbaPicture> now;
      tw_test::wait_until(
          [&] {
            now = tw_test::screen_picture();
            return before && now && (left = tw_test::changed_pixels(*before, *now, area)) == 0;
          },
          10s);
      if (now) tw_test::keep_picture(*now, "desktop-notch-after-close.png");
      app.exit(0);
    }).detach();
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  EXPECT_TRUE(opened) << "resting on the notch did not open it";
  EXPECT_TRUE(open_shown) << "the open panel never showed";
  EXPECT_TRUE(closed) << "leaving the panel did not close it";
  EXPECT_EQ(left, 0) << "pixels of the closed panel are still on the screen";
}

TEST_F(DesktopNotch, WithThePrimaryMonitorOnTheRightTheNotchIsAtItsTopCentre) {
  if (IsSkipped()) return;
  auto monitors = std::make_shared<tw_test::FakeMonitors>();
  monitors->set({{.name = "left",
                  .frame = {0, 0, 800, 1080},
                  .work_area = {0, 0, 800, 1080},
                  .scale = 1,
                  .primary = false},
                 {.name = "right",
                  .frame = {800, 0, 1120, 900},
                  .work_area = {800, 0, 1120, 900},
                  .scale = 1,
                  .primary = true}});
  monitors->set_cursor(tw::platform::PixelPoint{100, 900});
  tw::platform::use_monitors(monitors);
  Placed pill, zone;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(30s, [&app] { app.exit(99); });
    std::thread([&] {
      tw_test::wait_until([&] { return placed(app, "pill-zone").x > 800; }, 10s);
      pill = placed(app, "pill");
      zone = placed(app, "pill-zone");
      app.exit(0);
    }).detach();
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  tw::platform::use_monitors(nullptr);
  // The right monitor's centre is 800 + 560.
  EXPECT_EQ(pill.x, 1360 - 296);
  EXPECT_EQ(pill.y, 0);
  EXPECT_EQ(zone.x, 1360 - 99);
  EXPECT_EQ(zone.width, 198);
}

// The window of another program, by its class, as xdotool finds it; 0 when there is none.
std::uint32_t window_of_class(const std::string& name) {
  const std::string command = "xdotool search --class " + name + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return 0;
  unsigned long id = 0;
  if (std::fscanf(out, "%lu", &id) != 1) id = 0;
  pclose(out);
  return std::uint32_t(id);
}

std::uint32_t front_id() {
  auto front = tw::platform::screen()->front_window();
  return front ? front->id : 0;
}

TEST_F(DesktopNotch, ClosingAfterTheShortcutGivesTheFocusBackToTheOtherProgram) {
  if (IsSkipped()) return;
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    execlp("xmessage", "xmessage", "-geometry", "+300+600", "another program", nullptr);
    _exit(127);
  }
  std::uint32_t other_window = 0, focused_while_open = 0, focused_after = 0;
  bool opened = false;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(40s, [&app] { app.exit(99); });
    std::thread([&] {
      if (auto main = app.get_window("main")) (void)main->hide();
      tw_test::move_pointer(100, 900);  // away from the notch, which would open by itself
      tw_test::wait_until([&] { return (other_window = window_of_class("xmessage")) != 0; }, 10s);
      std::this_thread::sleep_for(1s);  // the notch's page loads
      // The window manager gives a new window the focus.
      tw_test::wait_until([&] { return front_id() == other_window; }, 5s);
      tw::pill_command(app, "toggle");  // the notch shortcut
      opened = tw::pill_is_open();
      tw_test::wait_until([&] { return front_id() != other_window && front_id() != 0; }, 5s);
      focused_while_open = front_id();
      tw::pill_command(app, "toggle");
      tw_test::wait_until([&] { return front_id() == other_window; }, 5s);
      focused_after = front_id();
      app.exit(0);
    }).detach();
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  ::kill(other, SIGTERM);
  ::waitpid(other, nullptr, 0);
  ASSERT_NE(other_window, 0u) << "xmessage did not come up";
  EXPECT_TRUE(opened);
  EXPECT_NE(focused_while_open, other_window) << "the panel did not take the focus";
  EXPECT_EQ(focused_after, other_window) << "the focus did not go back";
}

// ---- the notch's notes and reminders beside the main window ----

// A page script's answer (the script may await); null when the page gave none.
shell::Json page(shell::App& app, std::string_view label, std::string_view body) {
  return tw_test::page_value(app, label, std::string(tw_test::kPagePrelude) + std::string(body))
      .value_or(shell::Json());
}

// Polls a page script until it answers true.
bool page_until(shell::App& app, std::string_view label, std::string_view test,
                std::chrono::milliseconds limit) {
  return tw_test::wait_until(
      [&] { return page(app, label, "return !!(" + std::string(test) + ");") == true; }, limit);
}

bool xdotool(const std::string& args) {
  return std::system(("xdotool " + args).c_str()) == 0;
}

// The main window on one of its pages, and the notch's page loaded.
bool main_on_page(shell::App& app, const std::string& name, const std::string& shown) {
  tw_test::move_pointer(100, 900);  // away from the notch, which would open by itself
  if (!page_until(app, "main", "shell()", 20s)) return ADD_FAILURE() << "no main page", false;
  // The sidebar's row, as the user goes there.
  const std::string go = "document.querySelector('" + shown +
                         "') || document.querySelector('.nav-row[data-page=\"" + name +
                         "\"]')?.click()";
  if (!page_until(app, "main", go, 10s)) return ADD_FAILURE() << "not on " << name, false;
  if (!tw_test::wait_until([&] { return placed(app, "pill-zone").width == 198; }, 10s))
    return ADD_FAILURE() << "the notch is not placed", false;
  return page_until(app, "pill", "document.querySelector('.pill-root')", 10s);
}

std::optional<tw::Note> only_note(shell::App& app) {
  auto& notes = app.state<tw::NotesState>();
  std::lock_guard lock(notes.mutex);
  if (notes.notes.size() != 1) return std::nullopt;
  return notes.notes.front();
}

// "New note (from any app)", then a title and a first line typed as the user types them: false
// when the shortcut made no note in the notch.
bool type_a_new_note(shell::App& app) {
  xdotool("key ctrl+alt+n");
  if (!tw_test::wait_until([&] { return only_note(app).has_value(); }, 10s) ||
      !page_until(app, "pill", "document.querySelector('.pill-note-title-field')", 10s))
    return false;
  std::this_thread::sleep_for(300ms);
  xdotool("type --delay 40 Groceries");
  xdotool("key Return");
  xdotool("type --delay 40 'oat milk'");
  return true;
}

TEST_F(DesktopNotch, TheNewNoteShortcutTakesWhatIsTypedAndTheNoteShowsOnTheOpenNotesPage) {
  if (IsSkipped()) return;
  bool ready = false, made = false, listed = false;
  std::optional<tw::Note> note;
  const int code = run_scenario(90s, [&](shell::App& app) {
    if (!(ready = main_on_page(app, "notes", ".notes-page"))) return;
    if (!(made = type_a_new_note(app))) return;
    tw_test::wait_until(
        [&] {
          note = only_note(app);
          return note && note->title == "Groceries" && note->body.find("oat milk") == 0;
        },
        10s);
    keep_screen("desktop-notch-new-note.png");
    listed =
        page_until(app, "main", "texts('.notes-item').some((t) => t.includes('Groceries'))", 10s);
    keep_screen("desktop-notch-new-note-main.png");
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(ready) << "the Notes page or the notch did not come up";
  ASSERT_TRUE(made) << "the shortcut made no note in the notch";
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title, "Groceries") << "the typing did not reach the new note's title";
  EXPECT_EQ(note->body.substr(0, 8), "oat milk") << "Enter in the title did not lead to the text";
  EXPECT_TRUE(listed) << "the open Notes page does not list the note made in the notch";
}

TEST_F(DesktopNotch, AReminderTypedInTheNotchKeepsItsTimeAndShowsOnTheRemindersPage) {
  if (IsSkipped()) return;
  tw_test::ScopedTz zone("UTC");
  bool ready = false;
  std::optional<tw::Reminder> stored;
  shell::Json row;
  bool in_notch = false, focused = false;
  const int code = run_scenario(90s, [&](shell::App& app) {
    if (!(ready = main_on_page(app, "reminders", ".rem-page"))) return;
    tw::pill_command(app, "reminders");  // the new-reminder shortcut with the notch on
    // Keys go where the focused window has its focus: both must be the reminder field.
    focused = page_until(
        app, "pill", "document.hasFocus() && document.activeElement?.closest('.pill-reminders')",
        10s);
    if (!focused) return keep_screen("desktop-notch-reminder-unfocused.png");
    xdotool("type --delay 30 'call mom on 2031-05-04 at 6pm'");
    xdotool("key Return");
    auto& reminders = app.state<tw::RemindersState>();
    tw_test::wait_until(
        [&] {
          std::lock_guard lock(reminders.mutex);
          if (reminders.reminders.size() == 1) stored = reminders.reminders.front();
          return stored.has_value();
        },
        10s);
    row = page(app, "main", R"(
      [...document.querySelectorAll('.rem-tab')].find((b) => b.textContent.startsWith('Upcoming'))?.click();
      const found = await until(() => [...document.querySelectorAll('.rem-row')].find(
          (r) => r.textContent.includes('call mom')));
      return found ? found.textContent : null;)");
    in_notch = page_until(app, "pill",
                          "texts('.pill-reminder-row').some((t) => t.includes('call mom'))", 5s);
    keep_screen("desktop-notch-reminder.png");
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(ready) << "the Reminders page or the notch did not come up";
  ASSERT_TRUE(focused) << "the new-reminder shortcut left the notch's reminder field unfocused";
  ASSERT_TRUE(stored) << "no reminder was made";
  EXPECT_EQ(stored->title, "call mom");
  ASSERT_TRUE(stored->due_at) << "saved under No date";
  EXPECT_EQ(tw::format_rfc3339(*stored->due_at), "2031-05-04T18:00:00Z");
  ASSERT_TRUE(row.is_string()) << "the Reminders page does not list it: " << row.dump();
  EXPECT_NE(row.get<std::string>().find("6:00 PM"), std::string::npos) << row.dump();
  EXPECT_TRUE(in_notch) << "the notch does not list the reminder it made";
}

// An edit typed in the notch's note and not yet saved (its save waits for a pause in the typing)
// when the update is installed from Settings ("Restart to update") or from the tray's update item:
// the new program must find it on disk. The restart is the updater's own, with a test copy of the
// program and, in place of replacing the process, a read of the notes folder as the new process
// would read it.
struct RestartTrigger {
  const char* name;
  bool tray;  // the tray's item, else the Settings button's page call
};

class DesktopNotchRestart : public tw_test::AppHomeTest,
                            public ::testing::WithParamInterface<RestartTrigger> {
 protected:
  void SetUp() override {
    AppHomeTest::SetUp();
    if (const char* url = std::getenv("TIDEWICK_UPDATE_URL")) desktop_feed_ = url;
  }
  void TearDown() override {
    // The test desktop's feed (a closed port) again for the tests after this one.
    if (desktop_feed_)
      ::setenv("TIDEWICK_UPDATE_URL", desktop_feed_->c_str(), 1);
    else
      ::unsetenv("TIDEWICK_UPDATE_URL");
    AppHomeTest::TearDown();
  }

  // The feed on this computer, the test's key trusted and the program a copy in the home folder.
  bool offer_update(shell::App& app) {
    tw::MockRoutes routes;
    routes.update_feed = tw::mock_update_feed_route(feed_);
    auto server = tw::MockServer::start(std::move(routes));
    if (!server) return ADD_FAILURE() << server.error(), false;
    server_ = std::move(*server);
    {
      std::lock_guard lock(feed_->mutex);
      feed_->feed = nlohmann::json{{"version", kNext},
                                   {"url", server_->base_url() + "/linux/tidewick-next"},
                                   {"signature",
                                    tw::base64_encode(signer_.sign_release(kNextProgram, kNext))}}
                        .dump();
      feed_->files["/linux/tidewick-next"] = kNextProgram;
    }
    ::setenv("TIDEWICK_UPDATE_URL", (server_->base_url() + "/linux/latest.json").c_str(), 1);
    app.state<tw::AppContext>().config.updater.pubkey = signer_.configured_key();
    const fs::path program = home_ / "tidewick";
    if (!tw::write_file_atomically(program, "#!/bin/sh\n")) return false;
    auto& update = app.state<tw::UpdateState>();
    {
      std::lock_guard lock(update.mutex);
      update.target = tw::UpdateTarget{
          program, [this](const fs::path&) -> std::expected<void, std::string> {
            // What the new process reads at its start.
            shell::testing::RecordingApp next;
            auto& notes = tw::load_notes(next, home_ / "data" / "app.tidewick.desktop" / "Notes");
            std::lock_guard lock(mutex_);
            restarted_ = notes.notes.size() == 1 ? notes.notes.front().body : "";
            return {};
          }};
    }
    const auto status = tw::run_update(app);
    if (status.value("state", "") != "ready") return ADD_FAILURE() << status.dump(), false;
    return true;
  }
  std::optional<std::string> restarted() {
    std::lock_guard lock(mutex_);
    return restarted_;
  }

  static constexpr const char* kNext = "99.0.0";
  static constexpr const char* kNextProgram = "#!/bin/sh\necho 'tidewick 99.0.0'\n";
  tw_test::MinisignSigner signer_{{0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98}};
  std::shared_ptr<tw::UpdateFeedMock> feed_ = std::make_shared<tw::UpdateFeedMock>();
  std::unique_ptr<tw::MockServer> server_;
  std::optional<std::string> desktop_feed_;
  std::mutex mutex_;
  std::optional<std::string> restarted_;
};

TEST_P(DesktopNotchRestart, AnEditTypedInTheNotchSurvivesTheUpdatersRestart) {
  if (IsSkipped()) return;
  bool ready = false, offered = false, made = false, pending = false, restart = false;
  std::string last_word;
  const int code = run_scenario(90s, [&](shell::App& app) {
    if (!(ready = main_on_page(app, "notes", ".notes-page"))) return;
    if (!(offered = offer_update(app))) return;
    if (!(made = type_a_new_note(app))) return;
    const auto body = [&] {
      auto note = only_note(app);
      return note ? note->body : std::string();
    };
    tw_test::wait_until([&] { return body().starts_with("oat milk"); }, 10s);
    // A word whose save is still waiting for the pause when the restart comes; on a machine too
    // slow to press the button within the pause, another word is typed.
    for (const char* word : {"bread", "apples", "tea", "rice", "figs"}) {
      last_word = word;
      xdotool(std::string("type --delay 20 ' ") + word + "'");
      if (!page_until(app, "pill",
                      "document.querySelector('.pill-open-note')?.textContent.includes('" +
                          last_word + "')",
                      5s))
        return;
      if (body().find(last_word) != std::string::npos) continue;
      if (GetParam().tray)
        app.run_on_main([&app] { tw::on_tray_menu_event(app, "updates"); });
      else
        page(app, "main",
             "webkit.messageHandlers.tidewick.postMessage({cmd: 'update_install', args: {}, "
             "key: __TIDEWICK__.key}); return true;");
      pending = true;
      break;
    }
    if (!pending) return;
    restart = tw_test::wait_until([&] { return restarted().has_value(); }, 10s);
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(ready) << "the Notes page or the notch did not come up";
  ASSERT_TRUE(offered) << "no update was ready to install";
  ASSERT_TRUE(made) << "the shortcut made no note in the notch";
  ASSERT_TRUE(pending) << "every word was saved before the restart could be asked for";
  ASSERT_TRUE(restart) << "the install did not restart";
  EXPECT_NE(restarted()->find("oat milk " + last_word), std::string::npos)
      << "the new process finds the note as: " << *restarted();
}

INSTANTIATE_TEST_SUITE_P(From, DesktopNotchRestart,
                         ::testing::Values(RestartTrigger{"TheSettingsButton", false},
                                           RestartTrigger{"TheTrayItem", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
