// The whole app started in this process on the test desktop: every window of the set-up exists
// with its size and flags, `main` is shown (hidden when started at login), closing `main` only
// hides it, and the tray item registers with the session's StatusNotifierWatcher.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk_app.h"
#include "shell/single_instance.h"
#include "src/app/lib.h"
#include "src/core/settings.h"
#include "src/core/version.h"
#include "src/mark/gesture.h"
#include "tests/support/desktop_home.h"
#include "tests/support/main_loop_poll.h"
#include "tests/support/thread_names.h"

namespace {

namespace fs = std::filesystem;

// Plays the desktop's side of tray registration and runs the real app against it, so window flags,
// closing and shutdown can be checked in one process. A test hands run_app a hook; once the
// windows exist the hook compares them with a table or starts a main-loop timer, and that timer
// ends the app. As run_app blocks until then, the locals that hooks and checks capture by
// reference stay alive. A poll that times out also exits with 0, so the tests set a flag in the
// check and assert it after the run.
class Watcher {
 public:
  Watcher() {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection_) return;
    static const char* xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Captureless lambdas turn into the plain function pointers GDBus takes, so the object travels
    // as the user data given at registration.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          // "&s" borrows the string from `parameters`; push_back makes the copy that outlives the
          // call.
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<Watcher*>(data)->registered.push_back(service);
          // A null value replies with an empty tuple. The reply also uses up the invocation, so
          // nothing may touch it afterwards.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is exported before the name is requested, so a client that sees the name appear
    // finds the method behind it. Calls arrive on the main context, the one the app's loop runs,
    // so `registered` needs no lock.
    object_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  // Undone in reverse: the name goes first, so no one is led to an object already gone. Without a
  // connection nothing was registered and both ids are still 0.
  ~Watcher() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, object_);
    g_object_unref(connection_);
  }
  bool ok() const { return connection_ != nullptr; }
  // One entry per call, repeats kept, so a size of 1 also shows that the item did not register
  // twice.
  std::vector<std::string> registered;

 private:
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0, owner_ = 0;
};

// Runs `check` every 50 ms on the main loop until it returns true or 15 s have passed, then
// ends the app with 0.
void poll_then_exit(shell::App& app, std::function<bool(bool last_try)> check) {
  // Lives on the heap because poll_then_exit returns before the first tick.
  struct Poll {
    shell::App* app;
    std::function<bool(bool)> check;
    std::chrono::steady_clock::time_point end;
  };
  auto* poll =
      new Poll{&app, std::move(check), std::chrono::steady_clock::now() + std::chrono::seconds(15)};
  // The full form takes a destroy callback, which frees the Poll whenever the source is removed,
  // not just when the check succeeds.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        // Taken before the check runs, so the check gets one call past the deadline with true and
        // can record what is still wrong. After that call the app ends whatever the check
        // returned.
        const bool last = std::chrono::steady_clock::now() > p->end;
        if (!p->check(last) && !last) return G_SOURCE_CONTINUE;
        p->app->exit(0);
        return G_SOURCE_REMOVE;
      },
      poll, [](gpointer data) { delete static_cast<Poll*>(data); });
}

// A label without a window gives null, which the cast passes through, so callers test the result.
// The reference dynamic_cast throws if the app is not the GTK one.
GtkWindow* native(shell::App& app, const char* label) {
  return GTK_WINDOW(
      static_cast<GtkWidget*>(dynamic_cast<shell::GtkApp&>(app).native_window(label)));
}

// Width and height are the default size asked for, not what the window manager granted; `rgba`
// means the window uses the screen's visual with an alpha channel.
struct Expected {
  const char* label;
  const char* title;
  int width, height;
  bool decorated, resizable, skip_taskbar, accept_focus, rgba;
};

// `main` is the one ordinary window: decorated, in the taskbar and without alpha. The rest are the
// reverse on all three, and overlay, pill-zone and pointer also refuse the focus.
constexpr Expected kWindows[] = {
    {"main", "tidewick", 1000, 680, true, true, false, true, false},
    {"card", "tidewick", 700, 600, false, false, true, true, true},
    {"task", "tidewick", 514, 260, false, true, true, true, true},
    {"overlay", "tidewick drawing", 800, 600, false, false, true, false, true},
    {"panel", "tidewick", 376, 160, false, false, true, true, true},
    {"pill", "tidewick", 592, 476, false, false, true, true, true},
    {"pill-zone", "tidewick notch", 190, 8, false, true, true, false, true},
    {"mark", "tidewick marking", 800, 600, false, false, true, true, true},
    {"pointer", "tidewick pointer", 480, 120, false, false, true, false, true},
};

// The home is made once for the suite, so settings written by one test are still there in the
// next.
class DesktopSetup : public tw_test::DesktopHomeSuite {
 protected:
  static void SetUpTestSuite() {
    make_home("tw-desktop-setup");
    // Not a first start: the tour is no window of the set-up.
    tw::update_settings([](tw::Settings& settings) { settings.tour_shown = true; });
  }
};

TEST_F(DesktopSetup, EveryWindowMainShownClosingOnlyHidesAndTheTrayRegisters) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ok());
  bool checked = false;
  bool closed = false;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    for (const auto& e : kWindows) {
      SCOPED_TRACE(e.label);
      GtkWindow* window = native(app, e.label);
      ASSERT_TRUE(window);
      EXPECT_STREQ(gtk_window_get_title(window), e.title);
      int width = 0, height = 0;
      gtk_window_get_default_size(window, &width, &height);
      EXPECT_EQ(width, e.width);
      EXPECT_EQ(height, e.height);
      EXPECT_EQ(gtk_window_get_decorated(window), e.decorated);
      EXPECT_EQ(gtk_window_get_resizable(window), e.resizable);
      EXPECT_EQ(gtk_window_get_skip_taskbar_hint(window), e.skip_taskbar);
      EXPECT_EQ(gtk_window_get_accept_focus(window), e.accept_focus);
      // Null when the screen has no such visual; the comparison then counts as false and the
      // windows that expect alpha fail.
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)));
      EXPECT_EQ(rgba && gtk_widget_get_visual(GTK_WIDGET(window)) == rgba, e.rgba);
      // Shown means asked to show: main and the notch are mapped once their pages have loaded.
      const std::string_view label = e.label;
      const bool shown = label == "main" || label == "pill" || label == "pill-zone";
      EXPECT_EQ(app.get_window(e.label)->is_visible(), shown);
      if (!shown) {
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
      }
    }
    ASSERT_TRUE(app.find_tray("tidewick"));
    // `app` is bound anew because this check runs after the hook and its parameter are gone.
    poll_then_exit(app, [&, &app = app](bool last) {
      GtkWidget* main = GTK_WIDGET(native(app, "main"));
      // First phase: wait for `main` to come up, then close it. GTK carries out the close from the
      // loop, so the result is judged on a later tick. On the last try this returns true with
      // `checked` still false, which fails the test.
      if (!closed) {
        if (!gtk_widget_get_visible(main) && !last) return false;
        EXPECT_TRUE(gtk_widget_get_visible(main)) << "main never came up";
        gtk_window_close(GTK_WINDOW(main));
        closed = true;
        return last;
      }
      if (watcher.registered.empty() && !last) return false;
      EXPECT_EQ(watcher.registered.size(), 1u);
      // Closed, not destroyed: hidden, still there, and the loop goes on.
      EXPECT_FALSE(gtk_widget_get_visible(main));
      EXPECT_FALSE(app.get_window("main")->is_visible());
      EXPECT_TRUE(app.get_window("main"));
      checked = true;
      return true;
    });
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  EXPECT_TRUE(checked);
}

TEST_F(DesktopSetup, StartedAtLoginMainStaysHidden) {
  bool checked = false;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    // A single look, at the first tick about 50 ms after set-up: the check returns true at once.
    poll_then_exit(app, [&, &app = app](bool) {
      for (const auto& e : kWindows) EXPECT_TRUE(native(app, e.label)) << e.label;
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(native(app, "main"))));
      checked = true;
      return true;
    });
  };
  EXPECT_EQ(tw::run_app({"tidewick", "--at-login"}, hooks), 0);
  EXPECT_TRUE(checked);
}

// The Ctrl-drag hook's thread refers to the app: it has ended, its grab let go, by the time the
// app's run returns and the app goes.
TEST_F(DesktopSetup, TheCtrlDragHookThreadEndsWithTheApp) {
  tw::update_settings([](tw::Settings& settings) { settings.mark_with_drag = true; });
  bool grabbed = false;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    // The app is ended only once the grab is held, so the assertions after the run concern a hook
    // that really ran. On a timeout `grabbed` keeps its last value, false.
    poll_then_exit(app, [&](bool) {
      grabbed = tw::mouse_hook_installed();
      return grabbed;
    });
  };
  EXPECT_EQ(tw::run_app({"tidewick", "--at-login"}, hooks), 0);
  // Put back because the other tests of the suite share these settings.
  tw::update_settings([](tw::Settings& settings) { settings.mark_with_drag = false; });
  EXPECT_TRUE(grabbed) << "the hook never took its grab";
  // Linux keeps 15 characters of a thread name, and "tidewick-gestur" is exactly 15.
  EXPECT_EQ(tw_test::threads_named("tidewick-gestur"), 0);
  EXPECT_FALSE(tw::gesture_hook_running());
}

// While an instance runs, a second start of any kind only hands its arguments over and ends
// with 0; the refusals of a self-test folder belong to a start that would use it.
TEST_F(DesktopSetup, ASecondStartEndsWithZeroWhateverItsSwitches) {
  const fs::path app_data = home_ / "second-start-data";
  fs::create_directories(app_data);
  std::ofstream(app_data / "settings.json") << "{}";
  // An empty folder name, a folder that already holds settings, and a switch unrelated to
  // self-tests.
  const std::vector<std::vector<std::string>> starts = {
      {"tidewick", "--selftest", ""},
      {"tidewick", "--selftest", app_data.string()},
      {"tidewick", "--play-sample", "ocean"},
  };
  std::vector<std::vector<std::string>> received;
  // The test itself takes the primary role under the app's identifier, so each run_app below finds
  // an instance already running.
  auto running = shell::SingleInstance::acquire(
      {.identifier = std::string(tw::kAppIdentifierName), .args = {"tidewick"}, .working_dir = "/"},
      [&](std::vector<std::string> args, std::string) { received.push_back(std::move(args)); });
  ASSERT_TRUE(running) << running.error();
  ASSERT_EQ(running->role(), shell::SingleInstance::Role::Primary);

  for (const auto& args : starts) {
    // Starts at -1 so that a run that never set it cannot pass for 0.
    int code = -1;
    tw_test::beside_main_loop([&] { code = tw::run_app(args); });
    EXPECT_EQ(code, 0) << args[1] << " " << args[2];
  }
  // Compares whole argument lists in order, program name and empty string included, so a lost,
  // repeated or trimmed hand-over fails.
  EXPECT_EQ(received, starts);
}

}  // namespace
