/*
 * Shows a tray icon over the session bus as a StatusNotifierItem, with its menu served by
 * libdbusmenu. The factory decodes the PNG, builds the tray and runs start(), which exports the
 * item, builds the menu, watches for the watcher and asks for a bus name. Those two answers arrive
 * later, in either order, and register_with_watcher() acts once both are in. The host then reads
 * property(), and clicks come back through on_method(), on_item() or on_about(). Callbacks come
 * from GLib's main loop and no field is locked, so calls belong on that loop's thread.
 */
#include "shell/tray.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "shell/glib_ptr.h"
#include "shell/log.h"

namespace shell {
namespace {

auto log() {
  return logger("tray");
}

// The path where hosts look for an item that registers by bus name alone, as
// register_with_watcher() does.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice, for the menu server and for the item's Menu property; a host finds the menu only
// while the two agree.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Must stay in step with the code: start() looks the interface up by kItemInterface, property()
// has to return the type declared here for each property, and on_method() unpacks arguments by
// these signatures.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct Pixmap {
  int width = 0, height = 0;
  std::string argb;  // ARGB32 in network byte order, rows from the top
};

// Turns PNG bytes into the pixel layout that the IconPixmap property carries. Empty input, a
// failed decode and samples that are not 8 bits wide all come back as errors.
std::expected<Pixmap, std::string> decode_icon(std::string_view png) {
  if (png.empty()) return std::unexpected(std::string("the tray icon is empty"));
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GErrorSlot error;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), error.out());
  GErrorSlot closing;
  // Closing finishes the decode, so an image cut short can fail here although the write went
  // through. The loader has to be closed before it is released, even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), closing.out());
  if (!written || !closed)
    return std::unexpected("the tray icon could not be decoded: " +
                           (error ? error.message() : closing.message()));
  // Borrowed from the loader, so the pixels are copied out before the loader goes.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::unexpected(std::string("the tray icon could not be decoded"));
  Pixmap out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    // Rows may be padded, so the step is the stride and not width times channels: 5 pixels of 3
    // channels fill 15 bytes, while the stride may be 16.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < out.width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Alpha moves from last to first, and a picture without alpha counts as opaque: the RGB
      // pixel 10, 20, 30 becomes the bytes 255, 10, 20, 30. Writing single bytes keeps the order
      // right on any machine.
      out.argb += static_cast<char>(alpha ? p[3] : 255);
      out.argb += static_cast<char>(p[0]);
      out.argb += static_cast<char>(p[1]);
      out.argb += static_cast<char>(p[2]);
    }
  }
  return out;
}

// Returns a floating variant that the receiver takes over. Null gives an empty list, which still
// has the declared type, for pictures the item does not have.
GVariant* pixmaps_variant(const Pixmap* pixmap) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (pixmap) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap->argb.data(), pixmap->argb.size(), 1);
    // The @ passes the ready byte array in as it is, and the builder takes its floating reference.
    g_variant_builder_add(&list, "(ii@ay)", pixmap->width, pixmap->height, bytes);
  }
  return g_variant_builder_end(&list);
}

// Shared by all trays of the process, so that two of them never ask for the same bus name.
std::atomic<int> next_item_number{1};

// "CmdOrCtrl+Q" as dbusmenu's shortcut property: one key combination of modifier names and
// the key.
GVariant* shortcut_variant(std::string_view accelerator) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  std::size_t start = 0;
  // Searching from start + 1 keeps each part at least one character long. "CmdOrCtrl+Q" finds the
  // plus at 9, giving "Control", then starts at 10, finds none and takes "Q". "Ctrl++" finds 4,
  // then starts at 5 and takes "+".
  while (start < accelerator.size()) {
    // A "+" that ends the text is the key itself ("Ctrl++").
    std::size_t plus = accelerator.find('+', start + 1);
    if (plus == std::string_view::npos) plus = accelerator.size();
    const std::string part(accelerator.substr(start, plus - start));
    const bool control =
        part == "CmdOrCtrl" || part == "Ctrl" || part == "Control" || part == "CommandOrControl";
    g_variant_builder_add(&keys, "s", control ? "Control" : part.c_str());
    start = plus + 1;
  }
  GVariantBuilder combos;
  g_variant_builder_init(&combos, G_VARIANT_TYPE("aas"));
  // The property is a list of combinations, each a list of keys, so the single combination is
  // wrapped once more: [["Control", "Q"]].
  g_variant_builder_add_value(&combos, g_variant_builder_end(&keys));
  return g_variant_builder_end(&combos);
}

// Empty when the picture cannot be made: the item then shows none.
std::string encode_png(const TrayIcon& icon) {
  // The signs are checked first because a negative side would turn huge in the cast. The size must
  // match exactly, as the pixbuf reads the buffer without knowing its length: 2 by 2 pixels need
  // 16 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return {};
  // The pixbuf only points at the icon's bytes and does not copy them; it is gone before this
  // function returns, while `icon` is still alive.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
      icon.height, icon.width * 4, nullptr, nullptr));
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr))
    return {};
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

class StatusNotifierTray final : public Tray {
 public:
  // Only fills fields; bus work waits for start(), which can report an error. In a process with id
  // 4242, the first tray is named org.kde.StatusNotifierItem-4242-1.
  explicit StatusNotifierTray(TrayConfig config, Pixmap icon)
      : config_(std::move(config)),
        icon_(std::move(icon)),
        bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), next_item_number++)) {}

  // The bus registrations hold a plain pointer to this tray, so they are withdrawn before its
  // fields go. An id of 0 means that step was never reached, which lets a tray whose start()
  // failed halfway be destroyed the same way.
  ~StatusNotifierTray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (owner_id_) g_bus_unown_name(owner_id_);
    if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
    if (root_) g_object_unref(root_);
  }

  std::expected<void, std::string> start() {
    GErrorSlot error;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection_)
      return std::unexpected("the session bus cannot be reached: " + error.message());
    GErrorSlot parse;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, parse.out());
    if (!node) return std::unexpected("tray interface: " + parse.message());
    static const GDBusInterfaceVTable vtable{
        &StatusNotifierTray::on_method, &StatusNotifierTray::on_get, nullptr, {}};
    GErrorSlot exported;
    object_id_ = g_dbus_connection_register_object(
        connection_.get(), kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
        &vtable, this, nullptr, exported.out());
    // The registered object keeps its own reference to the interface description, so the parsed
    // tree can go, whether or not the export worked.
    g_dbus_node_info_unref(node);
    if (!object_id_)
      return std::unexpected("the tray item could not be exported: " + exported.message());
    // The server must exist before set_menu(), which hands it the new root.
    menu_server_.reset(dbusmenu_server_new(kMenuPath));
    if (auto built = set_menu(config_.menu); !built) return built;
    // Watching and owning come last, so the item and its menu are in place before a host can be
    // told of them. Neither call waits: their results arrive through the callbacks.
    watch_id_ = g_bus_watch_name_on_connection(
        connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &StatusNotifierTray::on_watcher_appeared, &StatusNotifierTray::on_watcher_vanished, this,
        nullptr);
    own_name();
    return {};
  }

  const std::string& id() const override { return config_.id; }
  const std::string& bus_name() const { return bus_name_; }

  std::expected<void, std::string> set_visible(bool visible) override {
    // Asking for the current state does nothing, so the host sees no needless removal and return.
    if (visible == visible_) return {};
    visible_ = visible;
    // The watcher drops an item whose name leaves the bus and takes it again on registration.
    if (visible) {
      own_name();
    } else {
      if (owner_id_) g_bus_unown_name(owner_id_);
      // Cleared so that a later own_name() asks again instead of returning early. The exported
      // object and the menu stay in place while the tray is hidden.
      owner_id_ = 0;
      name_owned_ = false;
    }
    return {};
  }
  bool is_visible() const override { return visible_; }

  std::expected<void, std::string> set_tooltip(std::string_view tooltip) override {
    config_.tooltip = std::string(tooltip);
    // The signal carries no text; the host reads the ToolTip property again, so config_ has to be
    // updated first.
    emit("NewToolTip", nullptr);
    return {};
  }

  // Builds a whole new tree for each call instead of changing items in place, so handlers and item
  // data always belong to the current entries.
  std::expected<void, std::string> set_menu(std::vector<TrayMenuItem> menu) override {
    config_.menu = std::move(menu);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    append_items(root, config_.menu);
    // Connected on the root only, so opening a submenu does not ask the app for a refresh.
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(&StatusNotifierTray::on_about_to_show), this);
    dbusmenu_server_set_root(menu_server_.get(), root);
    // The server holds its own reference to the root it was given. Ours to the old root is dropped
    // only after the new one is installed.
    if (root_) g_object_unref(root_);
    root_ = root;
    return {};
  }

 private:
  void append_items(DbusmenuMenuitem* parent, const std::vector<TrayMenuItem>& entries) {
    for (const auto& entry : entries) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      // No id and no about record means a separator, whatever else the entry holds; a submenu
      // therefore needs an id too, or its children are not shown.
      if (entry.id.empty() && !entry.about) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        describe(item, entry);
      }
      dbusmenu_menuitem_child_append(parent, item);
      // The parent now holds the item, so the reference from its creation is given up.
      g_object_unref(item);
    }
  }

  // Sets the look first, then picks one behaviour in a fixed order: children make a submenu, an
  // about record opens the dialog, and otherwise an enabled entry reports its id. The early
  // returns keep a submenu heading from also acting as a clickable entry.
  void describe(DbusmenuMenuitem* item, const TrayMenuItem& entry) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    // An absent value means no check mark at all, while a present false shows an empty box.
    if (entry.checked) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         *entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                        : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (!entry.accelerator.empty())
      dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                             shortcut_variant(entry.accelerator));
    if (entry.icon) {
      if (auto png = encode_png(*entry.icon); !png.empty())
        dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                  reinterpret_cast<const guchar*>(png.data()),
                                                  png.size());
    }
    if (!entry.children.empty()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      append_items(item, entry.children);
      return;
    }
    if (entry.about) {
      // The item gets its own copy, freed along with it, so the dialog does not depend on
      // config_.menu. The handler gets no tray pointer because this copy is all it needs.
      auto* about = new TrayAbout(*entry.about);
      g_object_set_data_full(G_OBJECT(item), "tw-about", about,
                             [](gpointer data) { delete static_cast<TrayAbout*>(data); });
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&StatusNotifierTray::on_about), nullptr);
      return;
    }
    // A disabled entry gets neither an id nor a handler, so an activation sent by a host anyway
    // has no effect.
    if (!entry.enabled) return;
    g_object_set_data_full(G_OBJECT(item), "tw-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(&StatusNotifierTray::on_item), this);
  }

  static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    if (self->config_.on_menu_opening) self->config_.on_menu_opening();
    return FALSE;  // the layout changes, if at all, once the refresh has run
  }

  static void on_about(DbusmenuMenuitem* item, guint, gpointer) {
    const auto* about =
        static_cast<const TrayAbout*>(g_object_get_data(G_OBJECT(item), "tw-about"));
    if (!about) return;
    gtk_show_about_dialog(nullptr, "program-name", about->name.c_str(), "version",
                          about->version.c_str(), "comments", about->comments.c_str(), nullptr);
  }

  void own_name() {
    // One request at a time: a second would overwrite the id needed to give up the first.
    if (owner_id_) return;
    owner_id_ = g_bus_own_name_on_connection(
        connection_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        &StatusNotifierTray::on_name_acquired, &StatusNotifierTray::on_name_lost, this, nullptr);
  }

  void register_with_watcher() {
    // Called from both the name and the watcher callbacks, whichever comes last finding all
    // conditions met. Registering before the name is held would point the host at a name it cannot
    // reach.
    if (!name_owned_ || !watcher_present_ || !visible_) return;
    // Does not block; the reply, or the failure after 5000 ms, goes to on_registered(). That gets
    // no tray pointer, so it may arrive after the tray is gone.
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           &StatusNotifierTray::on_registered, nullptr);
  }

  void emit(const char* signal, GVariant* args) {
    // No destination makes it a broadcast, so any host that listens gets it. A failure to send is
    // ignored.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, signal,
                                  args, nullptr);
  }

  // Answers from the current fields at each read, so nothing needs to be pushed ahead. A property
  // added to kItemXml with a type other than string needs its own branch, as the last line answers
  // with a string.
  GVariant* property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(config_.id.c_str());
    if (name == "Title") return g_variant_new_string(config_.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps_variant(&icon_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      return pixmaps_variant(nullptr);
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant(nullptr), config_.title.c_str(),
                           config_.tooltip.c_str());
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon, overlay and attention names and theme path
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError**, gpointer data) {
    return static_cast<StatusNotifierTray*>(data)->property(name);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Each path answers exactly once, since the host would otherwise wait for its timeout.
    // Answering also uses up `invocation`, so it must not be touched afterwards.
    if (std::string_view(method) == "Activate") {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      // Answer first: the handler may open a window, and the host waits for the reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (self->config_.on_activate) self->config_.on_activate(x, y);
      return;
    }
    // The host shows the exported menu itself; the other gestures mean nothing here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_item(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tw-id"));
    if (id && self->config_.on_menu) self->config_.on_menu(id);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Set before the registration attempt, which checks it.
    self->name_owned_ = true;
    self->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // A lost name is worth a warning only while the tray is asking for one; after hiding,
    // owner_id_ is 0.
    if (self->owner_id_) log()->warn("tray: the bus name {} could not be held", name);
    self->name_owned_ = false;
  }
  // Runs again when a watcher returns, so the icon registers anew after the tray host restarts,
  // without a call from the app.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->watcher_present_ = false;
    // GLib also reports a name as vanished when nobody owns it at the start of the watch, so a
    // desktop without a tray host ends up here. The warning is given once per tray, however often
    // the watcher comes and goes.
    if (!self->warned_no_watcher_) {
      self->warned_no_watcher_ = true;
      log()->warn(
          "tray: no StatusNotifierWatcher on the session bus; the icon shows once a tray host "
          "starts");
    }
  }
  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GErrorSlot error;
    GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) log()->warn("tray: the tray host refused the icon: {}", error.message());
  }

  // Kept for the tray's lifetime: it holds the callbacks as well as the current tooltip and menu.
  TrayConfig config_;
  Pixmap icon_;
  std::string bus_name_;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<DbusmenuServer> menu_server_;
  // Our own reference, beside the one the menu server holds.
  DbusmenuMenuitem* root_ = nullptr;
  // Zero stands for not registered; the destructor, own_name() and set_visible() rely on it.
  guint object_id_ = 0, owner_id_ = 0, watch_id_ = 0;
  // visible_ is what the app asked for, while name_owned_ and watcher_present_ follow the bus.
  // Starting visible is what lets the first registration through.
  bool visible_ = true, name_owned_ = false, watcher_present_ = false, warned_no_watcher_ = false;
};

}  // namespace

std::expected<std::shared_ptr<Tray>, std::string> create_status_notifier_tray(TrayConfig config) {
  // Decoded before `config` is moved from, and before any bus work, so a bad icon fails without a
  // trace on the bus.
  auto icon = decode_icon(config.icon_png);
  if (!icon) return std::unexpected(icon.error());
  auto tray = std::make_shared<StatusNotifierTray>(std::move(config), std::move(*icon));
  // Runs on the finished object, since it hands out the tray's address. On failure the last
  // reference goes here and the destructor undoes the steps that were done.
  if (auto started = tray->start(); !started) return std::unexpected(started.error());
  return tray;
}

std::string status_notifier_bus_name(const Tray& tray) {
  // A tray of another kind gives a null pointer here and so an empty name, not an exception.
  const auto* item = dynamic_cast<const StatusNotifierTray*>(&tray);
  return item ? item->bus_name() : std::string();
}

}  // namespace shell
