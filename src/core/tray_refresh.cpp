#include "src/core/tray_refresh.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/core/main_window.h"

namespace tw {
namespace {

constexpr auto kCoalesce = std::chrono::milliseconds(300);
constexpr auto kRefreshEvery = std::chrono::seconds(60);

std::mutex rebuild_mutex;
std::shared_ptr<const std::function<void()>> tray_rebuild;
std::atomic<bool> refresh_pending{false};
// Held while a rebuild runs, so that replacing the rebuild also waits for one in flight.
std::mutex running_mutex;

std::shared_ptr<const std::function<void()>> current_rebuild() {
  std::lock_guard lock(rebuild_mutex);
  return tray_rebuild;
}

}  // namespace

void set_tray_rebuild(std::function<void()> rebuild) {
  std::shared_ptr<const std::function<void()>> next;
  if (rebuild) next = std::make_shared<const std::function<void()>>(std::move(rebuild));
  {
    std::lock_guard lock(rebuild_mutex);
    tray_rebuild.swap(next);
  }
  std::lock_guard running(running_mutex);
}

void schedule_tray_refresh() {
  if (!current_rebuild()) return;
  if (refresh_pending.exchange(true)) return;
  try {
    std::thread([] {
      std::this_thread::sleep_for(kCoalesce);
      // Cleared before the rebuild so a change that arrives during it schedules one more.
      refresh_pending.store(false);
      std::lock_guard running(running_mutex);
      if (auto rebuild = current_rebuild()) (*rebuild)();
    }).detach();
  } catch (const std::system_error&) {
    // No thread now: the next request tries again rather than finding this one still pending.
    refresh_pending.store(false);
  }
}

void start_tray_refresh_loop(shell::App& app) {
  struct Stop {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
  };
  auto stop = std::make_shared<Stop>();
  app.on_shutdown([stop] {
    std::lock_guard lock(stop->mutex);
    stop->stopping = true;
    stop->wake.notify_all();
  });
  std::thread([stop] {
    std::unique_lock lock(stop->mutex);
    while (!stop->wake.wait_for(lock, kRefreshEvery, [&] { return stop->stopping; })) {
      lock.unlock();
      schedule_tray_refresh();
      lock.lock();
    }
  }).detach();
}

void show_page(shell::App& app, std::string_view page) {
  show_main_window(app);
  app.emit_to("main", "show-page", shell::Json(page));
}

}  // namespace tw
