// The tray item on a private session bus: registered with a (fake) StatusNotifierWatcher, its
// properties, the host's left click, its dbusmenu menu and hiding.
#include "shell/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "tests/support/dbusmenu_layout.h"

namespace {

using namespace std::chrono_literals;

// Opened as binary so that no byte is changed on the way. A file that cannot be opened gives an
// empty string.
std::string read_icon() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/icons/32x32.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The tray answers D-Bus calls on this thread's main context, so waiting has to keep that context
// running; a plain sleep would leave the calls unanswered. The condition is tested before the time
// limit, and it may itself spin, as the GetLayout calls below do.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A watcher on its own connection, as a tray host would run it.
class FakeWatcher {
 public:
  explicit FakeWatcher(const char* address) {
    // A separate connection, not GIO's shared one, gives the watcher a bus name of its own. The
    // message-bus flag makes GIO say Hello to the daemon, which is needed to get that name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Plain function pointers capture nothing, so `this` travels as the user data, and the watcher
    // must not move while it is registered. The handler runs when the main context is spun, on the
    // test's own thread, so `registered` needs no lock.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          // "&s" lends the string from `parameters`; push_back makes the copy that outlasts the
          // call.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<FakeWatcher*>(data)->registered.push_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
    // The name is asked for after the object is in place, so an item that sees the name appear
    // finds something to call.
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  // The name is given up while the connection is still open; closing then takes the watcher off
  // the bus before the next test starts its own.
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The item's side is served by the test's main context, so the call is asynchronous and the
  // test spins that context until the answer is in.
  GVariant* call_spinning(const std::string& service, const char* path, const char* interface,
                          const char* method, GVariant* args) {
    // Stays null if the call fails or is answered with an error. Otherwise the caller owns the
    // reply and must unref it. A floating `args` is taken over by the call.
    GVariant* result = nullptr;
    bool done = false;
    g_dbus_connection_call(
        connection_, service.c_str(), path, interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // The pair was allocated for this callback, which takes it over and frees it on return.
          std::unique_ptr<std::pair<GVariant**, bool*>> out(
              static_cast<std::pair<GVariant**, bool*>*>(data));
          *out->first = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          *out->second = true;
        },
        new std::pair<GVariant**, bool*>(&result, &done));
    spin_until([&] { return done; });
    return result;
  }
  // Get answers with a variant inside a tuple. The value is unpacked and returned as a reference
  // the caller must release, or null if the call failed.
  GVariant* property(const std::string& service, const char* name) {
    GVariant* reply =
        call_spinning(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  bool has_owner(const std::string& name) {
    GVariant* reply =
        call_spinning("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // Has to be a gboolean: g_variant_get writes a whole int for "b", which is more than a bool
    // holds.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // Registrations in order of arrival, repeats included, so the size tells how often an item has
  // registered.
  std::vector<std::string> registered;

 private:
  GDBusConnection* connection_ = nullptr;
  guint owner_ = 0;
};

class TrayTest : public ::testing::Test {
 protected:
  // g_test_dbus_up starts a private daemon and sets DBUS_SESSION_BUS_ADDRESS to it, so the tray's
  // session bus is this one and not the desktop's. All tests of the suite share it.
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  shell::TrayConfig config() {
    shell::TrayConfig c;
    c.id = "tidewick";
    c.title = "tidewick";
    c.tooltip = "tidewick";
    c.icon_png = read_icon();
    // The empty entry is a separator. It is exported too, without a label, so Quit is the third
    // child and not the second.
    c.menu = {{"open", "Open tidewick"}, {}, {"quit", "Quit tidewick", true, false}};
    // Both callbacks hold `this`. Each tray is a local of its test and so is gone before the
    // fixture.
    c.on_menu = [this](const std::string& id) { chosen.push_back(id); };
    c.on_activate = [this](int x, int y) { clicks.emplace_back(x, y); };
    return c;
  }
  static GTestDBus* bus_;
  std::vector<std::string> chosen;
  std::vector<std::pair<int, int>> clicks;
};
GTestDBus* TrayTest::bus_ = nullptr;

TEST_F(TrayTest, RegistersWithTheWatcherAndAnswersAsATrayHostAsks) {
  FakeWatcher watcher(g_test_dbus_get_bus_address(bus_));
  auto tray = shell::create_status_notifier_tray(config());
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = shell::status_notifier_bus_name(**tray);
  // The registration is handled only while the context spins, so the list cannot be read straight
  // after the tray is made.
  ASSERT_TRUE(spin_until([&] { return !watcher.registered.empty(); }));
  EXPECT_EQ(watcher.registered, std::vector<std::string>{name});

  GVariant* id = watcher.property(name, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "tidewick");
  g_variant_unref(id);

  GVariant* pixmaps = watcher.property(name, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands the pixel array over as a GVariant of its own, without unpacking it, so it needs
  // its own unref.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  ASSERT_TRUE((*tray)->set_tooltip("2 reminders due"));
  GVariant* tooltip = watcher.property(name, "ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar *title = nullptr, *text = nullptr;
  // ToolTip is a tuple of icon name, pixmaps, title and text, hence children 2 and 3. "&s" only
  // lends the strings, so the tuple is released after the checks. The title stays as configured;
  // set_tooltip changes the text.
  g_variant_get_child(tooltip, 2, "&s", &title);
  g_variant_get_child(tooltip, 3, "&s", &text);
  EXPECT_STREQ(title, "tidewick");
  EXPECT_STREQ(text, "2 reminders due");
  g_variant_unref(tooltip);

  GVariant* menu = watcher.property(name, "Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);

  GVariant* activated =
      watcher.call_spinning(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                            g_variant_new("(ii)", 12, 34));
  ASSERT_TRUE(activated);
  g_variant_unref(activated);
  // Read without more spinning: the click has to have reached on_activate by the time the reply is
  // in.
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{12, 34}}));
}

TEST_F(TrayTest, MenuItemsAreExportedAndClicksReachTheirIds) {
  FakeWatcher watcher(g_test_dbus_get_bus_address(bus_));
  auto tray = shell::create_status_notifier_tray(config());
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = shell::status_notifier_bus_name(**tray);
  ASSERT_TRUE(spin_until([&] { return !watcher.registered.empty(); }));

  GVariant* layout = nullptr;
  // Asked again until it succeeds, as a call that fails gives null. The arguments mean: from the
  // root (0), to any depth (-1), with all properties (the empty list).
  ASSERT_TRUE(spin_until([&] {
    layout = watcher.call_spinning(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return layout != nullptr;
  }));
  // The reply is a revision and the root node; a node is its id, its properties and its children.
  // So child 1 is the root and child 2 of that its entries.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 3u);
  std::vector<std::string> labels;
  std::vector<gint32> ids;
  for (gsize i = 0; i < 3; ++i) {
    // Children come as an array of variants, so each has to be unboxed before its id and
    // properties can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 item_id = 0;
    g_variant_get_child(item, 0, "i", &item_id);
    ids.push_back(item_id);
    GVariant* props = g_variant_get_child_value(item, 1);
    const gchar* label = nullptr;
    // A separator has no label property; the failed lookup becomes "". The lent string is copied
    // before `props` is released.
    labels.emplace_back(g_variant_lookup(props, "label", "&s", &label) ? label : "");
    g_variant_unref(props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open tidewick", "", "Quit tidewick"}));
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);

  // The host knows entries only by number. The tray has to turn the number of the third child back
  // into the id "quit" for on_menu.
  GVariant* clicked =
      watcher.call_spinning(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", ids[2], "clicked", g_variant_new_int32(0), 0u));
  if (clicked) g_variant_unref(clicked);
  ASSERT_TRUE(spin_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

// One exported menu entry as a host reads it.
struct Entry {
  gint32 id = 0;
  // icon_start keeps at most the first four bytes of the picture, enough to tell a PNG by its
  // signature; empty means there was none.
  std::string label, children_display, icon_start;
  // dbusmenu leaves out properties that have their default value, and a missing "enabled" means
  // true.
  bool enabled = true;
  std::vector<std::vector<std::string>> shortcut;
  std::vector<Entry> children;
};

// Reads a node and, by passing itself to dbusmenu_children, everything below it. `node` is only
// borrowed. The strings are lent by `props`, so they are copied into the entry before it is
// released.
Entry read_entry(GVariant* node) {
  Entry out;
  g_variant_get_child(node, 0, "i", &out.id);
  GVariant* props = g_variant_get_child_value(node, 1);
  const gchar* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text)) out.label = text;
  if (g_variant_lookup(props, "children-display", "&s", &text)) out.children_display = text;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) out.enabled = enabled;
  if (GVariant* icon = g_variant_lookup_value(props, "icon-data", G_VARIANT_TYPE("ay"))) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(icon, &size, 1));
    out.icon_start.assign(bytes, std::min<gsize>(size, 4));
    g_variant_unref(icon);
  }
  if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
    out.shortcut = tw_test::dbusmenu_shortcut(keys);
    g_variant_unref(keys);
  }
  g_variant_unref(props);
  GVariant* children = g_variant_get_child_value(node, 2);
  out.children = tw_test::dbusmenu_children(children, read_entry);
  g_variant_unref(children);
  return out;
}

TEST_F(TrayTest, SubmenusPicturesShortcutsAndTheHostsOpeningReachTheHost) {
  FakeWatcher watcher(g_test_dbus_get_bus_address(bus_));
  auto c = config();
  shell::TrayMenuItem sub{.id = "sub", .label = "More"};
  shell::TrayMenuItem info{.id = "off:Note", .label = "Note", .enabled = false};
  sub.children = {{.id = "sub:inside", .label = "Inside"}, info};
  shell::TrayMenuItem settings{.id = "settings", .label = "Settings", .accelerator = "CmdOrCtrl+,"};
  shell::TrayMenuItem pictured{.id = "pic", .label = "Pictured"};
  // Two pixels of four bytes, red and half-transparent blue. The length is given because the data
  // holds zero bytes, at which a plain literal would end.
  pictured.icon = shell::TrayIcon{2, 1, std::string("\xff\x00\x00\xff\x00\x00\xff\x80", 8)};
  shell::TrayMenuItem broken{.id = "broken", .label = "Broken picture"};
  // A 2 by 2 picture needs 16 bytes and this has 5. The entry must still be exported, only without
  // its picture.
  broken.icon = shell::TrayIcon{2, 2, "short"};
  // Has no id, yet must come out as an entry with a label and not as a separator.
  shell::TrayMenuItem about{.label = "About"};
  about.about = shell::TrayAbout{"tidewick", "1.0", "a line"};
  c.menu = {sub, settings, pictured, broken, about};
  int openings = 0;
  c.on_menu_opening = [&] { ++openings; };
  auto tray = shell::create_status_notifier_tray(c);
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = shell::status_notifier_bus_name(**tray);

  GVariant* layout = nullptr;
  ASSERT_TRUE(spin_until([&] {
    layout = watcher.call_spinning(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return layout != nullptr;
  }));
  GVariant* root_node = g_variant_get_child_value(layout, 1);
  const Entry root = read_entry(root_node);
  g_variant_unref(root_node);
  g_variant_unref(layout);

  ASSERT_EQ(root.children.size(), 5u);
  const Entry& more = root.children[0];
  EXPECT_EQ(more.label, "More");
  EXPECT_EQ(more.children_display, "submenu");
  ASSERT_EQ(more.children.size(), 2u);
  EXPECT_EQ(more.children[0].label, "Inside");
  EXPECT_EQ(more.children[1].label, "Note");
  EXPECT_FALSE(more.children[1].enabled);
  // "CmdOrCtrl" becomes "Control", the name dbusmenu uses for that key.
  EXPECT_EQ(root.children[1].shortcut, (std::vector<std::vector<std::string>>{{"Control", ","}}));
  // The raw pixels reach the host encoded as PNG, so the data begins with that format's signature.
  EXPECT_EQ(root.children[2].icon_start, "\x89PNG");
  EXPECT_EQ(root.children[3].icon_start, "");  // a picture that cannot be made: none
  EXPECT_EQ(root.children[4].label, "About");

  auto click = [&](gint32 id) {
    GVariant* clicked =
        watcher.call_spinning(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (clicked) g_variant_unref(clicked);
  };
  // The submenu itself and the disabled line send nothing; the item inside does.
  click(more.id);
  click(more.children[1].id);
  click(more.children[0].id);
  ASSERT_TRUE(spin_until([&] { return !chosen.empty(); }));
  // The condition never holds, so this simply spins for 100 ms. An id wrongly sent by the submenu
  // or the disabled line would have arrived by then and spoil the exact comparison.
  spin_until([] { return false; }, 100ms);
  EXPECT_EQ(chosen, std::vector<std::string>{"sub:inside"});

  // Opening the root menu, entry 0, has to call on_menu_opening once. The layout request and the
  // clicks before it must not have counted.
  GVariant* shown = watcher.call_spinning(name, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                                          g_variant_new("(i)", 0));
  ASSERT_TRUE(shown);
  g_variant_unref(shown);
  EXPECT_EQ(openings, 1);
}

TEST_F(TrayTest, HidingTakesTheItemOffTheBusAndShowingRegistersItAgain) {
  FakeWatcher watcher(g_test_dbus_get_bus_address(bus_));
  auto tray = shell::create_status_notifier_tray(config());
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = shell::status_notifier_bus_name(**tray);
  ASSERT_TRUE(spin_until([&] { return watcher.registered.size() == 1; }));
  ASSERT_TRUE((*tray)->set_visible(false));
  EXPECT_FALSE((*tray)->is_visible());
  // Hiding gives up the item's bus name, which hosts take as the item leaving. The bus itself is
  // asked, not the tray.
  EXPECT_TRUE(spin_until([&] { return !watcher.has_owner(name); }));
  ASSERT_TRUE((*tray)->set_visible(true));
  // The first registration stays in the list, so a size of two means the item has registered anew.
  EXPECT_TRUE(spin_until([&] { return watcher.registered.size() == 2; }));
}

TEST_F(TrayTest, WithoutAWatcherTheItemStaysExportedAndRegistersWhenOneAppears) {
  auto tray = shell::create_status_notifier_tray(config());
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = shell::status_notifier_bus_name(**tray);
  // Started only after the tray exists, so the item has to notice the watcher's name appear.
  // Comparing the whole list also checks that it registers with its own name and just once.
  FakeWatcher late(g_test_dbus_get_bus_address(bus_));
  EXPECT_TRUE(spin_until([&] { return late.registered == std::vector<std::string>{name}; }));
}

TEST_F(TrayTest, AnIconThatIsNotAPictureIsAnError) {
  auto c = config();
  c.icon_png = "not a png";
  auto tray = shell::create_status_notifier_tray(c);
  ASSERT_FALSE(tray);
  // Only the start of the message is compared, as the rest may hold detail from the decoder.
  EXPECT_TRUE(tray.error().starts_with("the tray icon could not be decoded")) << tray.error();
}

}  // namespace
