// The whole app on the test desktop with a small data folder (a saved answer, a reminder that
// is due, a snippet), its tray read as a tray host reads it: the menu over dbusmenu, the
// tooltip over the item's properties, and a click on a reminder's "Complete" sent as an event.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/tray.h"
#include "src/app/lib.h"
#include "src/stores/history.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/tray/tray.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/time.h"
#include "tests/support/dbusmenu_layout.h"
#include "tests/support/desktop_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The store names a reminder's file after its id, so the host check rebuilds the path from this
// same constant to see the completion saved.
constexpr const char* kReminderId = "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kSnippetId = "6e2d3c4b-5f60-4b7c-9d8e-0f1a2b3c4d5e";

// One menu item with the items under it, copied out of the D-Bus reply so that it outlives the
// reply. The defaults carry meaning: dbusmenu leaves out properties that have their default value,
// so an item sent without "enabled" counts as enabled.
struct MenuNode {
  int id = 0;
  std::string label, type, children_display;
  bool enabled = true;
  bool has_icon = false;
  std::vector<std::vector<std::string>> shortcut;
  // Empty when the item sent no toggle state, which keeps a plain item apart from a toggle that is
  // off (0).
  std::optional<int> toggle_state;
  std::vector<MenuNode> children;

  // Searches depth first: a child's whole submenu is looked through before the next sibling, and
  // the first match wins. The node itself is not compared. The pointer leads into this tree, so it
  // is good only while the root MenuNode lives unchanged.
  const MenuNode* find(std::string_view wanted) const {
    for (const auto& child : children) {
      if (child.label == wanted) return &child;
      if (auto* inside = child.find(wanted)) return inside;
    }
    return nullptr;
  }
  // Same walk as find, for labels whose end is not known beforehand, such as a reminder's title
  // followed by a dot and further text.
  const MenuNode* find_prefix(std::string_view prefix) const {
    for (const auto& child : children) {
      if (child.label.starts_with(prefix)) return &child;
      if (auto* inside = child.find_prefix(prefix)) return inside;
    }
    return nullptr;
  }
  // "-" for a separator, "(label)" when disabled, "label >" for a submenu.
  std::vector<std::string> outline() const {
    // Lists direct children only; a submenu's own lines come from calling outline on that child.
    std::vector<std::string> out;
    for (const auto& c : children) {
      // The order of the tests decides the form: a separator is "-" whatever its other properties,
      // and a disabled submenu shows as "(label)" without " >".
      if (c.type == "separator")
        out.push_back("-");
      else if (!c.enabled)
        out.push_back("(" + c.label + ")");
      else
        out.push_back(c.children_display == "submenu" ? c.label + " >" : c.label);
    }
    return out;
  }
};

// Unpacks one layout node, a tuple of id, property dictionary and child array, and calls itself
// for the children through dbusmenu_children. The "@" in the format hands out new references to
// the dictionary and the array, so both are released here; the caller keeps ownership of `node`.
MenuNode read_node(GVariant* node) {
  MenuNode out;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &properties, &children);
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, properties);
  // "&s" lends the key from the dictionary, while "v" gives a new reference on each pass. That is
  // why the value is released at the end of the loop body and the key is not; leaving the body
  // early would leak the value.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string_view name = key;
    if (name == "label") out.label = g_variant_get_string(value, nullptr);
    if (name == "type") out.type = g_variant_get_string(value, nullptr);
    if (name == "children-display") out.children_display = g_variant_get_string(value, nullptr);
    if (name == "enabled") out.enabled = g_variant_get_boolean(value);
    // The icon arrives as an array of bytes, so its child count is its length; an empty array
    // counts as no icon.
    if (name == "icon-data") out.has_icon = g_variant_n_children(value) > 0;
    if (name == "toggle-state") out.toggle_state = g_variant_get_int32(value);
    if (name == "shortcut") out.shortcut = tw_test::dbusmenu_shortcut(value);
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  out.children = tw_test::dbusmenu_children(children, read_node);
  g_variant_unref(children);
  return out;
}

// A tray host's side: its own connection to the session bus, called from the test's thread
// while the app's loop serves the item.
class Host {
 public:
  explicit Host(std::string service) : service_(std::move(service)) {
    // A connection of its own rather than GLib's shared one, so the calls reach the app over the
    // bus as another program's would. The message bus flag makes GLib say hello to the bus and get
    // a name. A failed connection leaves null, which ok() reports.
    connection_ = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Host() {
    if (connection_) g_object_unref(connection_);
  }
  bool ok() const { return connection_ != nullptr; }

  std::optional<MenuNode> layout() {
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
    // properties, so one call brings the whole menu.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return std::nullopt;
    // The reply holds the layout's revision number first and the root node second.
    GVariant* root = g_variant_get_child_value(reply, 1);
    MenuNode menu = read_node(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return menu;
  }
  bool click(int id) {
    // The last two arguments are the event's data and its timestamp, of no use to a click. True
    // means the app answered the call, not that the action's effects are visible yet, so callers
    // poll for those.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  bool left_click() {
    // Activate takes the screen position of the click; any point serves here.
    GVariant* reply = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 10, 10));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  std::string tooltip_text() {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    // A text no real tooltip has, so a failed call shows up as a mismatch in the comparison.
    if (!reply) return "(no answer)";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const gchar *icon = nullptr, *title = nullptr, *text = nullptr;
    GVariant* pixmaps = nullptr;
    // The tooltip is an icon name, a list of pixmaps, a title and a text. The three strings are
    // borrowed from `value`, so the text has to be copied before the releases below.
    g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, &pixmaps, &title, &text);
    std::string out = text;
    g_variant_unref(pixmaps);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

 private:
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
    // Blocks the calling thread for up to 5 seconds, so it must not run on the thread whose loop
    // has to answer. Errors are dropped and come back as null. The call takes over the floating
    // `args`; the caller must release the reply.
    return g_dbus_connection_call_sync(connection_, service_.c_str(), path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  std::string service_;
  GDBusConnection* connection_ = nullptr;
};

// Tries `check` every 100 ms for up to 10 s; true once it held.
bool eventually(const std::function<bool()>& check) {
  // 100 tries with 100 ms between them make the 10 s, and the check after the loop covers the last
  // sleep. Time spent inside `check` comes on top, which counts when it makes D-Bus calls.
  for (int i = 0; i < 100; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

class DesktopTray : public tw_test::DesktopHomeSuite {
 public:
  // Public because check_menu_and_complete, a free function, needs the path too.
  static fs::path reminders_folder() { return data() / "Notes" / "reminders"; }

 protected:
  // Runs once for the suite, not before each test, so a test should not count on starting with an
  // empty data folder.
  static void SetUpTestSuite() { make_home("tw-desktop-tray"); }

  static fs::path data() { return home_ / "data" / "app.tidewick.desktop"; }

  // The data folder as the stores write it: one saved answer, one reminder due an hour ago
  // (overdue on any day), one snippet.
  static void write_fixture() {
    const tw::UtcTime now = tw::utc_now();
    tw::Reminder reminder;
    reminder.id = kReminderId;
    reminder.title = "Water the plants";
    reminder.due_at = tw::add_seconds(tw::whole_seconds(now), -3600);
    // Created two hours ago and due one hour ago, so the times stay in a believable order.
    reminder.created_at = reminder.updated_at = tw::add_seconds(tw::whole_seconds(now), -7200);
    fs::create_directories(reminders_folder());
    ASSERT_TRUE(tw::save_reminder_file(reminders_folder(), reminder));

    tw::Snippet snippet;
    snippet.id = kSnippetId;
    snippet.title = "Deploy script";
    snippet.code = "make deploy";
    snippet.created_at = snippet.updated_at = reminder.created_at;
    fs::create_directories(data() / "Notes" / "snippets");
    ASSERT_TRUE(tw::save_snippet_file(data() / "Notes" / "snippets", snippet));

    tw::HistoryState history;
    history.folder = data() / "history";
    fs::create_directories(history.folder);
    tw::AnswerRecord answer;
    answer.answer = "Light scatters: blue the most.";
    answer.step_count = 1;
    answer.question = "why is the sky blue";
    answer.title = "Why the sky is blue";
    ASSERT_TRUE(tw::save_answer_to_history(history, answer, tw::unix_millis(tw::wall_now())));
    // Written last, after the answer has been saved through the same state.
    tw::write_history_index(history);
  }
};

// What a host sees, checked from the host's thread while the app's loop runs.
void check_menu_and_complete(const std::string& service) {
  // Runs on the host thread. A failed ASSERT returns from this function only, and the thread's
  // lambda then still asks the app to exit.
  Host host(service);
  ASSERT_TRUE(host.ok());
  std::optional<MenuNode> menu;
  // The item may not answer at once, so the call is repeated; `menu` keeps the first layout that
  // arrives.
  ASSERT_TRUE(eventually([&] { return (menu = host.layout()).has_value(); }));

  const auto outline = menu->outline();
  // Fatal because fixed positions are read below: 3 to 11 are nine known lines, 12 is the
  // reminder, and 13 to 20 are the last eight, which makes 21 with the first three.
  ASSERT_EQ(outline.size(), 21u) << testing::PrintToString(outline);
  EXPECT_EQ(outline[0], "Open tidewick");
  EXPECT_TRUE(outline[2].starts_with("Ask about anything")) << outline[2];
  EXPECT_EQ((std::vector<std::string>(outline.begin() + 3, outline.begin() + 12)),
            (std::vector<std::string>{"Mark with Ctrl-drag", "Replay onboarding",
                                      "Recent explanations >", "Open the notch", "-", "New Note",
                                      "New Reminder", "-", "(Reminders \u00B7 1 overdue)"}));
  EXPECT_TRUE(outline[12].starts_with("Water the plants  \u00B7  ")) << outline[12];
  EXPECT_EQ((std::vector<std::string>(outline.begin() + 13, outline.end())),
            (std::vector<std::string>{"Notes >", "Snippets >", "-", "Sign in with Google\u2026",
                                      "About tidewick", "Check for Updates\u2026", "Settings\u2026",
                                      "Quit tidewick"}));

  // This and the pointers below lead into `menu`, which is why later layouts are read into a
  // separate variable.
  const auto* recent = menu->find("Recent explanations");
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->outline(),
            (std::vector<std::string>{"Why the sky is blue", "-", "History\u2026"}));
  const auto* snippets = menu->find("Snippets");
  ASSERT_TRUE(snippets);
  EXPECT_EQ(snippets->outline(),
            (std::vector<std::string>{"(Click one to copy it)", "Deploy script", "-",
                                      "New Snippet from Clipboard", "Manage Snippets\u2026"}));
  const auto* drag = menu->find("Mark with Ctrl-drag");
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->toggle_state, std::optional<int>(1));
  const auto* quit = menu->find("Quit tidewick");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->shortcut, (std::vector<std::vector<std::string>>{{"Control", "Q"}}));

  const auto* reminder = menu->find_prefix("Water the plants");
  ASSERT_TRUE(reminder);
  EXPECT_EQ(reminder->outline(),
            (std::vector<std::string>{"Complete", "Snooze 10 Minutes", "Snooze 1 Hour", "Open"}));
  // Searched from the reminder's node, so only an entry in its own submenu can match.
  const auto* complete = reminder->find("Complete");
  ASSERT_TRUE(complete);
  EXPECT_TRUE(complete->has_icon);
  EXPECT_EQ(host.tooltip_text(), "tidewick \u00B7 1 overdue");

  // The user picks Complete: the reminder's file records it, then the menu and the tooltip
  // drop it.
  ASSERT_TRUE(host.click(complete->id));
  const fs::path file = DesktopTray::reminders_folder() / (std::string(kReminderId) + ".json");
  EXPECT_TRUE(eventually([&] {
    auto text = tw::read_file(file);
    // With exceptions off, text that does not parse gives a discarded value, for which contains is
    // false; the check then simply tries again.
    return text && nlohmann::json::parse(*text, nullptr, false).contains("completedAt");
  })) << "the reminder's file never recorded the completion";
  // Each try reads a fresh layout, and the menu and the tooltip must both be right in the same
  // try.
  EXPECT_TRUE(eventually([&] {
    auto now = host.layout();
    return now && !now->find_prefix("Water the plants") && host.tooltip_text() == "tidewick";
  })) << "the menu or the tooltip still shows the completed reminder";
}

TEST_F(DesktopTray, AHostReadsTheMenuAndCompletesAReminderFromIt) {
  write_fixture();
  // An ASSERT inside write_fixture leaves only that helper, so the test has to stop itself.
  if (HasFatalFailure()) return;
  std::thread host_thread;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    auto tray = app.find_tray("tidewick");
    ASSERT_TRUE(tray);
    // The host's calls block until the app's loop answers, so they need their own thread. The bus
    // name is worked out here, on the app's side, and moved into the thread.
    host_thread = std::thread([&app, service = shell::status_notifier_bus_name(*tray)] {
      check_menu_and_complete(service);
      // Exit is posted to the main thread, and it is reached whether or not the checks passed, so
      // run_app can return.
      app.run_on_main([&app] { app.exit(0); });
    });
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  // The thread exists only if the hook got as far as starting it; a std::thread destroyed while
  // still joinable would end the process.
  if (host_thread.joinable()) host_thread.join();
}

TEST_F(DesktopTray, ALeftClickOnTheIconBringsTheHiddenMainWindow) {
  std::thread host_thread;
  std::atomic<bool> hidden_first{false}, shown_after{false};
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    auto tray = app.find_tray("tidewick");
    ASSERT_TRUE(tray);
    host_thread = std::thread([&, service = shell::status_notifier_bus_name(*tray)] {
      Host host(service);
      // Read before the click, so that a window already visible cannot pass for one the click
      // brought up.
      hidden_first = !app.get_window("main")->is_visible();
      // The click is sent only once, so the item must be answering first.
      EXPECT_TRUE(eventually([&] { return host.layout().has_value(); }));
      EXPECT_TRUE(host.left_click());
      shown_after = eventually([&] { return app.get_window("main")->is_visible(); });
      app.run_on_main([&app] { app.exit(0); });
    });
  };
  // Started at login: main stays hidden until the icon is clicked.
  EXPECT_EQ(tw::run_app({"tidewick", "--at-login"}, hooks), 0);
  if (host_thread.joinable()) host_thread.join();
  EXPECT_TRUE(hidden_first);
  EXPECT_TRUE(shown_after);
}

// "New Snippet from Clipboard": white space alone makes nothing; text becomes a snippet's code.
TEST_F(DesktopTray, NewSnippetFromTheClipboard) {
  std::vector<std::string> codes_after_blank, codes_after_text;
  tw::StartHooks hooks;
  hooks.after_setup = [&](shell::App& app) {
    // Copies the codes under the lock and lets go of it on return, so the mutex is not held while
    // the menu event below runs.
    auto codes = [&app] {
      std::vector<std::string> out;
      auto& state = app.state<tw::SnippetsState>();
      std::lock_guard lock(state.mutex);
      for (const auto& snippet : state.snippets) out.push_back(snippet.code);
      return out;
    };
    const auto before = codes();
    ASSERT_TRUE(shell::clipboard::write_text(" \n\t "));
    // Calls the menu handler directly with the item's id; this test needs no tray host and no
    // second thread.
    tw::on_tray_menu_event(app, "snip-new");
    codes_after_blank = codes();
    EXPECT_EQ(codes_after_blank, before);
    ASSERT_TRUE(shell::clipboard::write_text("git log --oneline\n"));
    tw::on_tray_menu_event(app, "snip-new");
    codes_after_text = codes();
    app.exit(0);
  };
  EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0);
  // Fatal because back() on an empty vector is undefined; the list is also empty if the hook
  // stopped early.
  ASSERT_FALSE(codes_after_text.empty());
  // The final line break is part of the expected code: the clipboard text is kept whole, not
  // trimmed.
  EXPECT_EQ(codes_after_text.back(), "git log --oneline\n");
  EXPECT_EQ(codes_after_text.size(), codes_after_blank.size() + 1);
}

}  // namespace
