/*
 * Keeps one rebuild callback and runs it on a short-lived detached thread 300 ms after the first
 * request, so a burst of changes costs one run.
 */
#include "src/tray_refresh.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tw {
namespace {

constexpr auto kCoalesce = std::chrono::milliseconds(300);

std::mutex rebuild_mutex;
std::shared_ptr<const std::function<void()>> tray_rebuild;
std::atomic<bool> refresh_pending{false};

// Copies the pointer under the lock; the callback then runs unlocked and stays alive even if it is
// replaced meanwhile.
std::shared_ptr<const std::function<void()>> current_rebuild() {
  std::lock_guard lock(rebuild_mutex);
  return tray_rebuild;
}

}  // namespace

void set_tray_rebuild(std::function<void()> rebuild) {
  std::shared_ptr<const std::function<void()>> next;
  if (rebuild) next = std::make_shared<const std::function<void()>>(std::move(rebuild));
  std::lock_guard lock(rebuild_mutex);
  tray_rebuild = std::move(next);
}

void schedule_tray_refresh() {
  if (!current_rebuild()) return;
  // The exchange lets just one of several simultaneous callers start the thread.
  if (refresh_pending.exchange(true)) return;
  std::thread([] {
    std::this_thread::sleep_for(kCoalesce);
    // Cleared before the rebuild so a change that arrives during it schedules one more.
    refresh_pending.store(false);
    if (auto rebuild = current_rebuild()) (*rebuild)();
  }).detach();
}

}  // namespace tw
