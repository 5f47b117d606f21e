// A small freedesktop notification daemon for tests: it owns org.freedesktop.Notifications on
// the session bus, records what it is asked to show and close, and sends action signals on
// request. Tests run it on a private bus (GTestDBus), so no desktop's daemon is touched.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw_test {

// A thread with its own GLib main context holds a bus connection and answers the notification
// calls there, while the test reads copies of the records and sends signals from its own thread.
// The constructor returns once the bus name is won or refused, so a test checks owns_name() before
// it goes on. One mutex guards the records and the id counter, and each recorded call wakes
// wait_until(). The destructor hands the teardown to the daemon's thread and then joins it.
class FakeNotificationDaemon {
 public:
  // One Notify call as it arrived, with the id it was answered with. A replacement is a further
  // entry with the same id, not a change to the earlier one.
  struct Shown {
    std::uint32_t id = 0;
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, …
    // Only hints whose value is a string; a byte such as "urgency" is left out.
    std::map<std::string, std::string> text_hints;
  };

  FakeNotificationDaemon() : context_(g_main_context_new()) {
    loop_ = g_main_loop_new(context_, FALSE);
    // The thread gets a reference to this local promise, which holds because get() below waits for
    // the answer. The same hand-over makes connection_, set before it, visible to the test's
    // thread.
    std::promise<bool> owned;
    auto result = owned.get_future();
    thread_ = std::thread([this, &owned] { run(owned); });
    owned_ = result.get();
  }

  ~FakeNotificationDaemon() {
    // While the loop runs, this queues stop() on the daemon's thread, so it cannot cut into a
    // method call being answered. If no connection was made, run() ends by itself and stop() has
    // nothing to release.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          static_cast<FakeNotificationDaemon*>(data)->stop();
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  FakeNotificationDaemon(const FakeNotificationDaemon&) = delete;
  FakeNotificationDaemon& operator=(const FakeNotificationDaemon&) = delete;

  bool owns_name() const { return owned_; }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Ids from CloseNotification calls in order of arrival, whether or not they were ever shown;
  // expire() adds nothing here.
  std::vector<std::uint32_t> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The user picks an action (the key "default" is a click on the body).
  void invoke_action(std::uint32_t id, const std::string& key) {
    // Broadcast to every subscriber (null destination), with no check that the id was shown or
    // offered this key. It needs the connection, so owns_name() must be true.
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
  }

  // The notification's time is up: the daemon takes it off and says so (reason 1, expired).
  void expire(std::uint32_t id) {
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "NotificationClosed",
                                  g_variant_new("(uu)", id, 1u), nullptr);
  }

  // Waits until the condition holds, at most `limit`; it is checked whenever the daemon is
  // called and every 20 ms.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::seconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition runs without the mutex, so it may call shown() and closed(), which lock it. A
    // notify that falls between this check and the wait is missed, and the 20 ms timeout makes up
    // for it.
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  // GDBus checks the arguments of incoming calls against these signatures before on_method() runs,
  // so the format strings used there and in record() must change together with them.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/></method>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "</interface></node>";

  void run(std::promise<bool>& owned) {
    // Must come before the connection and the registrations: GDBus delivers their callbacks to the
    // context that is the thread's default when they are made.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own rather than the process-wide one from g_bus_get, so closing it in
    // stop() leaves code under test in the same process connected.
    if (address)
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    g_free(address);
    if (!connection_) {
      owned.set_value(false);
      g_main_context_pop_thread_default(context_);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Set before the name is asked for; the callbacks that read it run only inside the loop below.
    owned_promise_ = &owned;
    name_ = g_bus_own_name_on_connection(
        connection_, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeNotificationDaemon*>(data)->settle_name(true);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeNotificationDaemon*>(data)->settle_name(false);
        },
        this, nullptr);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // Only the first answer counts. The pointer is cleared because the promise is gone once the
  // constructor returns, and the name can still be lost later.
  void settle_name(bool acquired) {
    if (owned_promise_) owned_promise_->set_value(acquired);
    owned_promise_ = nullptr;
  }

  void stop() {
    if (!connection_) return;
    if (name_) g_bus_unown_name(name_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    // Sends what is still queued, such as a last signal or reply, before the connection closes.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_quit(loop_);
  }

  static void on_method(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationDaemon*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "tidewick tests", "1", "1.2"));
    } else if (name == "Notify") {
      // record() runs before the reply is sent, so a caller that has its id already finds the
      // entry in shown().
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u)", self->record(parameters)));
    } else if (name == "CloseNotification") {
      std::uint32_t id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard lock(self->mutex_);
        self->closed_.push_back(id);
      }
      // Reason 3 means closed by a CloseNotification call; the signal goes out ahead of the
      // method's reply.
      g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, "NotificationClosed",
                                    g_variant_new("(uu)", id, 3u), nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->changed_.notify_all();
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  std::uint32_t record(GVariant* parameters) {
    Shown shown;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" strings point into `parameters` and are not freed; the two iterators are allocated
    // and are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    shown.app_name = app;
    shown.icon = icon;
    shown.summary = summary;
    shown.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) shown.actions.emplace_back(action);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        shown.text_hints[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard lock(mutex_);
      // A replacement keeps its id and leaves the counter alone: a new one gets 1, a replacement
      // of 1 gets 1 again, and the next new one gets 2.
      shown.id = replaces ? replaces : ++last_id_;
      shown_.push_back(shown);
    }
    changed_.notify_all();
    return shown.id;
  }

  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint name_ = 0;
  bool owned_ = false;
  std::promise<bool>* owned_promise_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Shown> shown_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t last_id_ = 0;
};

}  // namespace tw_test
