// `GtkApp` itself: start and end, the main loop and work posted to it, the windows and tray icons
// by label. Its other parts live in the gtk_*.cpp files beside it (see gtk_internal.h).
#include "shell/gtk_app.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/glib_ptr.h"
#include "shell/gtk_internal.h"
#include "src/util/blocking_check.h"

namespace shell {
namespace {

// Sets up GTK, runs its main loop and takes the app down, all on the thread that constructed it.
// Work from other threads travels through `post` as a source on the default main context; making
// or destroying windows and trays waits for that work through `on_main_sync`, while lookups lock
// `windows_mutex` and hand out shared pointers. `loop_ended` decides whether queued work still
// runs or is dropped. The order is `create`, `run`, then destruction.
std::string random_key() {
  GCharPtr a(g_uuid_string_random());
  GCharPtr b(g_uuid_string_random());
  std::string key = std::string(a.get()) + b.get();
  // Two 36-character UUIDs lose four dashes each, so 72 characters become 64 hex digits.
  std::erase(key, '-');
  return key;
}

}  // namespace

GtkApp::GtkApp(ShellOptions options) : App(options.runtime), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
  impl_->main_thread = std::this_thread::get_id();
  impl_->invoke_key = random_key();
}

GtkApp::~GtkApp() {
  // Both flags go up before the runtime stops: page calls are then refused, and a worker in
  // `on_main_sync` gets the closing error instead of waiting for work that will not run.
  impl_->closing = true;
  *impl_->loop_ended = true;
  if (impl_->quit_flush) impl_->quit_flush->app = nullptr;
  // A task may be waiting for the main thread while the runtime joins it: keep the loop turning.
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    stop_runtime();
    stopped = true;
  });
  // Each round drains the ready sources without blocking, then sleeps 5 ms. Posts drained here see
  // `loop_ended` and are dropped, which releases their waiters.
  while (!stopped) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    // With the map emptied first, a callback raised by the destruction below can look up a label
    // without locking the mutex twice; the local map keeps the handles alive meanwhile.
    windows.swap(impl_->windows);
  }
  for (auto& [label, window] : windows) gtk_widget_destroy(window->widget());
  {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->trays.clear();
  }
  impl_->related_view.reset();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (!impl_->filter_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->filter_dir, ignored);
  }
}

std::expected<std::unique_ptr<GtkApp>, std::string> GtkApp::create(ShellOptions options) {
  // WebKit's DMA-BUF renderer probes the graphics devices when the first web context is made:
  // 60 to 160 ms of every start. The app's pages draw without acceleration, and the stage's WebGL
  // shows as well through WebKit's other path on X11. Set before any thread of ours reads the
  // environment; a value the user set wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(
        std::string("cannot open the display (is DISPLAY set to an X11 server?)"));
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(options)));
  Impl& impl = *app->impl_;

  impl.make_app_context();

  if (impl.options.icon_rgba && impl.options.icon_width > 0 && impl.options.icon_height > 0) {
    // The pixbuf points at the caller's pixels without copying them, so they stay in `options`.
    // Rows are packed at four bytes a pixel: a 32 by 32 icon needs 4096 bytes.
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
        impl.options.icon_rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, impl.options.icon_width,
        impl.options.icon_height, impl.options.icon_width * 4, nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
  }
  return app;
}

int GtkApp::run() {
  impl_->watch_quit_signals();
  // Default priority puts the set-up ahead of ordinary idle work. It runs inside `gtk_main`, so a
  // failed set-up can end the loop through `exit`.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkApp*>(data);
        if (self->impl_->options.setup) {
          if (auto done = self->impl_->options.setup(*self); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            std::fflush(stderr);
            self->exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  impl_->loop_running = true;
  const auto role = tw::thread_role();
  tw::set_thread_role(tw::ThreadRole::Main);
  // An `exit` called on this thread before now found no loop to quit and left only this flag;
  // without the test the loop would start and stay.
  if (!impl_->exit_requested) gtk_main();
  tw::set_thread_role(role);
  *impl_->loop_ended = true;
  impl_->loop_running = false;
  impl_->unwatch_quit_signals();
  return impl_->exit_code;
}

// The shared pointer keeps the handle alive for the caller even if the window is destroyed right
// after the lock is released.
std::shared_ptr<GtkWindowHandle> GtkApp::Impl::find_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) const {
  return impl_->find_window(label);
}

std::vector<std::string> GtkApp::window_labels() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  return labels;
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(
    const WindowConfig& config) {
  // Capturing by reference works because `on_main_sync` returns only after the work has run or
  // been dropped.
  return impl_->on_main_sync([&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (impl_->windows.contains(config.label))
        return std::unexpected(
            fmt::format("a window with label `{}` already exists", config.label));
    }
    auto window = std::make_shared<GtkWindowHandle>(*impl_, config);
    window->build();
    std::lock_guard lock(impl_->windows_mutex);
    // The lock is not held during `build`, so code it triggers can look up labels. Other threads
    // find the window only from here on, already built.
    impl_->windows.emplace(config.label, window);
    return window;
  });
}

Result GtkApp::destroy_window(std::string_view label) {
  return impl_->on_main_sync([&]() -> Result {
    std::shared_ptr<GtkWindowHandle> window;
    {
      std::lock_guard lock(impl_->windows_mutex);
      auto it = impl_->windows.find(label);
      if (it == impl_->windows.end()) return std::unexpected(std::string("no such window"));
      window = it->second;
      // Erased before the teardown, so lookups miss a half-dismantled window; the local pointer
      // keeps its handle alive.
      impl_->windows.erase(it);
    }
    window->tear_down();
    return {};
  });
}

std::expected<std::shared_ptr<Tray>, std::string> GtkApp::create_tray(TrayConfig config) {
  return impl_->on_main_sync([&]() -> std::expected<std::shared_ptr<Tray>, std::string> {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (impl_->trays.contains(config.id))
        return std::unexpected(fmt::format("a tray icon with id `{}` already exists", config.id));
    }
    const std::string id = config.id;
    auto tray = create_status_notifier_tray(std::move(config));
    if (!tray) return tray;
    std::lock_guard lock(impl_->windows_mutex);
    impl_->trays.emplace(id, *tray);
    return tray;
  });
}

std::shared_ptr<Tray> GtkApp::find_tray(std::string_view id) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->trays.find(id);
  return it == impl_->trays.end() ? nullptr : it->second;
}

void* GtkApp::native_window(std::string_view label) const {
  auto window = impl_->find_window(label);
  return window ? window->widget() : nullptr;
}

void GtkApp::Impl::post(std::function<void()> work, std::function<void()> dropped) {
  if (std::this_thread::get_id() == main_thread) return work();
  if (*loop_ended) {
    if (dropped) dropped();
    return;
  }
  // Not g_main_context_invoke: with nobody owning the context (the loop has ended, or is between
  // the turns the app's end makes) it runs the work at once on the calling thread.
  struct Posted {
    std::shared_ptr<std::atomic<bool>> loop_ended;
    std::function<void()> work;
    std::function<void()> dropped;
  };
  auto* posted = new Posted{loop_ended, std::move(work), std::move(dropped)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& posted = *static_cast<Posted*>(data);
        // Checked again because the loop may have ended after the work was queued. Only the shared
        // flag is read, since the app itself may be gone.
        if (!*posted.loop_ended) {
          // Cleared before the work runs, so the destroy callback below does not also report it as
          // dropped.
          posted.dropped = nullptr;
          std::exchange(posted.work, nullptr)();
        }
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer data) {
        // Runs when the source is destroyed. A `dropped` still set means the work never ran;
        // freeing `work` also breaks the promise an `on_main_sync` caller waits on, which ends its
        // wait.
        std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
        if (posted->dropped) posted->dropped();
      });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkApp::run_on_main(std::function<void()> work) {
  impl_->post(std::move(work));
}

bool GtkApp::on_main_thread() const {
  return std::this_thread::get_id() == impl_->main_thread;
}

// The code is stored before the loop is told to quit, as `run` reads it afterwards. A later call
// replaces it: `exit(1)` then `exit(0)` before the loop ends returns 0.
void GtkApp::exit(int code) {
  impl_->exit_code = code;
  impl_->exit_requested = true;
  arm_stop_budget(code, std::chrono::milliseconds(0));
  run_on_main([] {
    // GTK complains when asked to quit with no loop running.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace shell
