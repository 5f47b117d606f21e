/*
 * Checks that a refresh request is dropped while no rebuild callback is set, and that a burst of
 * requests ends in one call. The test thread blocks while it waits, so the callback comes on
 * another thread and counts under a mutex.
 */
#include "src/core/tray_refresh.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tw {
namespace {

struct Rebuilds {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  // Waits for at least `wanted` calls, up to ten seconds. The predicate is tested first, so a call
  // made before the wait is not missed.
  bool wait_for(int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= wanted; });
  }
};

TEST(TrayRefresh, NothingHappensBeforeTheTrayIsSetUp) {
  set_tray_rebuild(nullptr);
  schedule_tray_refresh();  // dropped: it must not leave the pending flag set
  // Shared with the callback, so the counter lives as long as either holds it.
  auto rebuilds = std::make_shared<Rebuilds>();
  set_tray_rebuild([rebuilds] {
    std::lock_guard lock(rebuilds->mutex);
    ++rebuilds->count;
    rebuilds->changed.notify_all();
  });
  schedule_tray_refresh();
  ASSERT_TRUE(rebuilds->wait_for(1));
  set_tray_rebuild(nullptr);
}

TEST(TrayRefresh, ABurstOfRequestsGivesOneRebuild) {
  auto rebuilds = std::make_shared<Rebuilds>();
  set_tray_rebuild([rebuilds] {
    std::lock_guard lock(rebuilds->mutex);
    ++rebuilds->count;
    rebuilds->changed.notify_all();
  });
  for (int i = 0; i < 10; ++i) schedule_tray_refresh();
  ASSERT_TRUE(rebuilds->wait_for(1));
  // A request after the rebuild began schedules the next one.
  schedule_tray_refresh();
  ASSERT_TRUE(rebuilds->wait_for(2));
  {
    std::lock_guard lock(rebuilds->mutex);
    EXPECT_EQ(rebuilds->count, 2);
  }
  set_tray_rebuild(nullptr);
}

}  // namespace
}  // namespace tw
