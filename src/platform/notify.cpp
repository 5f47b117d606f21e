/*
 * Shows desktop notifications through libnotify from one dedicated GLib thread. A show request
 * blocks its caller while the work runs on that thread, and comes back as a handle or as the
 * reason it failed. Notifier and handles share ownership of the thread, so it stays while one of
 * them is left. Button clicks and the server's closed signal arrive on the same thread; the closed
 * flag is atomic so that other threads can read it.
 */
#include "src/platform/notify.h"

#include <libnotify/notify.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "src/util/paths.h"

namespace tw::platform {
namespace {

// Windows' "long" toast stays about this long; the daemon may keep it in its history after.
constexpr int kTimeoutMs = 25'000;

// Destroy callback for objects handed to GLib with release(): the temporary unique_ptr takes the
// object and deletes it at the end of the statement.
template <class T>
void take_back(gpointer data) {
  std::unique_ptr<T>(static_cast<T*>(data));
}

// A thread running a GLib main context of its own: every libnotify call and callback happens
// there, since libnotify is not thread-safe and delivers actions in the context its bus proxy
// was made in.
class LoopThread {
 public:
  // Waits until notify_init has answered, so initialised_ is settled before another thread can
  // read it and needs no lock.
  explicit LoopThread(std::string app_name) : context_(g_main_context_new()) {
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started, app_name = std::move(app_name)] {
      pthread_setname_np(pthread_self(), "notifications");
      // Has to come before notify_init: a bus proxy delivers its signals to the context that was
      // the thread's default when it was made.
      g_main_context_push_thread_default(context_);
      initialised_ = notify_init(app_name.c_str());
      started.set_value();
      g_main_loop_run(loop_);
      if (initialised_) notify_uninit();
      g_main_context_pop_thread_default(context_);
    });
    ready.wait();
  }

  ~LoopThread() {
    g_main_loop_quit(loop_);
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();  // its loop ends when this callback returns; the context stays with it
      return;
    }
    // The thread still uses the loop and pops the context on its way out, so both are released
    // only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  bool initialised() const { return initialised_; }

  // Runs `work` on the thread, never inline (a callback may drop what it runs in).
  void post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<std::function<void()>>(std::move(work)).release(),
        take_back<std::function<void()>>);
    g_source_attach(source, context_);
    // The context holds its own reference since the attach.
    g_source_unref(source);
  }

  // Runs `work` on the loop's thread and blocks until its result is there; an exception it throws
  // in the posted case reaches the caller through the future. On the loop's own thread it runs
  // inline, because posting and then waiting would block the very loop that has to run it, as when
  // an action handler shows another notification.
  template <class T>
  T call(std::function<T()> work) {
    if (g_main_context_is_owner(context_)) return work();
    std::packaged_task<T()> task(std::move(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  bool initialised_ = false;
  std::thread thread_;
};

// One per button, owned by the notification, which frees it through take_back; the buttons of a
// notification share one handler.
struct ActionTarget {
  std::string key;
  std::shared_ptr<const ActionHandler> handler;
};

// Runs on the loop's thread, so a slow handler holds up the other notification calls and
// callbacks.
void on_action(NotifyNotification*, char*, gpointer data) {
  const auto* target = static_cast<const ActionTarget*>(data);
  (*target->handler)(target->key);
}

void add_action(NotifyNotification* notification, const std::string& action,
                const std::string& label, ActionTarget target) {
  notify_notification_add_action(notification, action.c_str(), label.c_str(), on_action,
                                 std::make_unique<ActionTarget>(std::move(target)).release(),
                                 take_back<ActionTarget>);
}

// A daemon that takes markup in the body would read "<", ">" and "&" as markup.
bool body_takes_markup() {
  // Without an answer the list is null, which reads as no markup and is fine to free.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next)
    markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

// For a daemon with markup "a < b" is sent as "a &lt; b"; one without it would show the escape
// literally, so it gets the body unchanged.
std::string body_text(const std::string& body) {
  if (!body_takes_markup()) return body;
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string text = escaped;
  g_free(escaped);
  return text;
}

// A path that is not absolute, for one, cannot be converted; the empty result makes show() go on
// without an icon instead of failing.
std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string text = uri;
  g_free(uri);
  return text;
}

class LibnotifyShown : public ShownNotification {
 public:
  // Made on the loop's thread right after the server took the notification.
  LibnotifyShown(std::shared_ptr<LoopThread> loop, NotifyNotification* notification)
      : loop_(std::move(loop)), notification_(notification) {
    gint id = 0;
    g_object_get(notification_, "id", &id, nullptr);
    server_id_ = id > 0 ? std::uint32_t(id) : 0;
    // libnotify hears the server's NotificationClosed for this id and says so with "closed".
    g_signal_connect_data(
        notification_, "closed", G_CALLBACK(+[](NotifyNotification*, gpointer data) {
          static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->store(true);
        }),
        new std::shared_ptr<std::atomic<bool>>(closed_),
        [](gpointer data, GClosure*) {
          delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
        },
        GConnectFlags(0));
  }
  ~LibnotifyShown() override {
    // Posted even from the loop's thread: a handler that drops its own handle would otherwise free
    // the ActionTarget it was called with while still running.
    loop_->post([notification = notification_] { g_object_unref(notification); });
  }
  // Returns before the daemon is asked. closed_by_server() turns true only when the "closed"
  // signal comes in, not here.
  void close() override {
    loop_->post([notification = notification_] {
      GError* error = nullptr;
      notify_notification_close(notification, &error);
      g_clear_error(&error);
    });
  }
  std::uint32_t server_id() const override { return server_id_; }
  bool closed_by_server() const override { return closed_->load(); }

 private:
  std::shared_ptr<LoopThread> loop_;
  NotifyNotification* notification_;  // owned; unreferenced on the loop's thread
  std::uint32_t server_id_ = 0;
  // Shared with the signal's closure, which can still run after this handle is gone because the
  // unref is only posted.
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name)
      : loop_(std::make_shared<LoopThread>(std::move(app_name))) {}

  std::expected<std::shared_ptr<ShownNotification>, std::string> show(
      const Notification& notification, ActionHandler on_action) override {
    using Result = std::expected<std::shared_ptr<ShownNotification>, std::string>;
    if (!loop_->initialised())
      return std::unexpected(std::string("the notification service could not be set up"));
    auto handler = std::make_shared<const ActionHandler>(std::move(on_action));
    // Capturing by reference works because call() does not return before the lambda has produced
    // its result.
    return loop_->call<Result>([&]() -> Result {
      const std::string icon = notification.icon.empty() ? "" : file_uri(notification.icon);
      const std::string body = body_text(notification.body);
      NotifyNotification* shown = notify_notification_new(notification.title.c_str(), body.c_str(),
                                                          icon.empty() ? nullptr : icon.c_str());
      notify_notification_set_timeout(shown, kTimeoutMs);
      notify_notification_set_hint(shown, "desktop-entry", g_variant_new_string(kAppIdentifier));
      // "default" is the key the notification service reserves for a click on the notification
      // itself. The handler never sees it: on_action passes the key stored in the target, here
      // default_action.
      if (!notification.default_action.empty())
        add_action(shown, "default", "Open", {notification.default_action, handler});
      for (const auto& action : notification.actions)
        add_action(shown, action.key, action.label, {action.key, handler});
      GError* error = nullptr;
      if (!notify_notification_show(shown, &error)) {
        std::string reason = error ? error->message : "the notification service did not answer";
        g_clear_error(&error);
        // No handle exists yet, so the only reference is dropped here, directly, as this already
        // is the loop's thread.
        g_object_unref(shown);
        return std::unexpected(std::move(reason));
      }
      // The handle takes over the reference from notify_notification_new.
      return std::make_shared<LibnotifyShown>(loop_, shown);
    });
  }

 private:
  std::shared_ptr<LoopThread> loop_;
};

}  // namespace

// Later calls get the first notifier and their app_name is ignored. A failed notify_init is not
// retried: show() then returns an error for the life of the process.
std::shared_ptr<Notifier> desktop_notifier(std::string_view app_name) {
  static std::once_flag made;
  static std::shared_ptr<Notifier> notifier;
  std::call_once(made,
                 [&] { notifier = std::make_shared<LibnotifyNotifier>(std::string(app_name)); });
  return notifier;
}

}  // namespace tw::platform
