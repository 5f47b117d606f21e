// Quitting on SIGTERM, SIGINT or SIGHUP: every app page is asked to finish its pending saves,
// and the app ends once all have, or after `quit_flush_limit`.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "shell/gtk_internal.h"

namespace shell {
namespace {

gboolean on_quit_signal(gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  log()->info("asked to end: pending saves first");
  app->flush_pages_then_exit(0);
  return G_SOURCE_CONTINUE;
}

// Runs in every page; settles once its pending saves have.
constexpr const char* kFlushPendingScript =
    "if (typeof window.__tidewickFlushPending === 'function') "
    "await window.__tidewickFlushPending(); return true;";

}  // namespace

namespace {

// One request for the pages' pending saves (main thread).
struct PageFlush {
  std::function<void()> done;
  std::size_t waiting = 0;
  guint timer = 0;
  void finish() {
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    if (auto ending = std::exchange(done, nullptr)) ending();
  }
};

}  // namespace

void GtkApp::Impl::watch_quit_signals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    quit_signals.push_back(g_unix_signal_add(signal, on_quit_signal, self));
}

void GtkApp::Impl::unwatch_quit_signals() {
  for (guint source : std::exchange(quit_signals, {})) g_source_remove(source);
}

void GtkApp::flush_pages(std::function<void()> done) {
  run_on_main([this, done = std::move(done)]() mutable {
    auto flush = std::make_shared<PageFlush>();
    flush->done = std::move(done);
    std::vector<std::string> labels;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (const auto& [label, window] : impl_->windows)
        if (window->config().context == WebContextKind::App) labels.push_back(label);
    }
    flush->waiting = labels.size();
    if (labels.empty()) return flush->finish();
    auto* timed_out = new std::shared_ptr<PageFlush>(flush);
    flush->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(impl_->options.quit_flush_limit.count()),
        [](gpointer data) -> gboolean {
          auto& flush = **static_cast<std::shared_ptr<PageFlush>*>(data);
          flush.timer = 0;
          if (flush.done) log()->warn("the pages did not finish their saves in time");
          flush.finish();
          return G_SOURCE_REMOVE;
        },
        timed_out, [](gpointer data) { delete static_cast<std::shared_ptr<PageFlush>*>(data); });
    for (const auto& label : labels) {
      evaluate_script(label, kFlushPendingScript,
                      [flush](const std::expected<std::string, std::string>&) {
                        if (flush->waiting > 0 && --flush->waiting == 0) flush->finish();
                      });
    }
  });
}

void GtkApp::arm_stop_budget(int code, std::chrono::milliseconds grace) {
  const auto& options = impl_->options;
  if (options.stop_budget.count() <= 0 || !options.stop_overrun) return;
  if (impl_->stop_budget_armed.exchange(true)) return;
  try {
    // Holds nothing of the app but what the ended loop leaves standing: the process ends with
    // the loop, or this thread ends it.
    std::thread([ended = impl_->loop_ended, overrun = options.stop_overrun, code,
                 budget = grace + options.stop_budget] {
      const auto until = std::chrono::steady_clock::now() + budget;
      while (!*ended && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (*ended) return;
      log()->warn("the app did not end within {} ms of being asked to: ending it now",
                  std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
      overrun(code);
    }).detach();
  } catch (const std::system_error& error) {
    log()->warn("no stop budget: {}", error.what());
  }
}

bool GtkApp::ending() const {
  return impl_->exit_requested || *impl_->loop_ended;
}

void GtkApp::flush_pages_then_exit(int code) {
  run_on_main([this, code] {
    // A second request while the pages flush ends the app at once.
    if (impl_->quit_flush) {
      if (auto* app = std::exchange(impl_->quit_flush->app, nullptr)) app->exit(code);
      return;
    }
    arm_stop_budget(code, impl_->options.quit_flush_limit);
    auto flush = std::make_shared<Impl::QuitFlush>();
    impl_->quit_flush = flush;
    flush->app = this;
    flush->code = code;
    flush_pages([flush] {
      if (auto* app = std::exchange(flush->app, nullptr)) app->exit(flush->code);
    });
  });
}

}  // namespace shell
