#include "src/sync.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "src/util/text.h"

namespace tw {
namespace {

constexpr auto kSoonDelay = std::chrono::seconds(5);

// A wake-up that is kept (at most one) when nobody waits, for the sync timer to consume.
class Wake {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      kept_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool kept_ = false;
};

struct SyncShared {
  std::filesystem::path folder;
  Wake wake;
  std::mutex pending_mutex;
  std::optional<std::chrono::steady_clock::time_point> pending;
};

std::mutex shared_mutex;
std::shared_ptr<SyncShared> shared_record;

std::shared_ptr<SyncShared> shared() {
  std::lock_guard lock(shared_mutex);
  return shared_record;
}

}  // namespace

void set_up_sync(std::optional<std::filesystem::path> sync_folder) {
  std::shared_ptr<SyncShared> record;
  if (sync_folder) {
    record = std::make_shared<SyncShared>();
    record->folder = std::move(*sync_folder);
  }
  std::lock_guard lock(shared_mutex);
  shared_record = std::move(record);
}

bool sync_is_set_up() {
  return shared() != nullptr;
}

std::optional<std::filesystem::path> sync_folder() {
  auto record = shared();
  if (!record) return std::nullopt;
  return record->folder;
}

bool sync_switched_off() {
  const char* value = std::getenv("TIDEWICK_SYNC");
  return value && std::strlen(value) == 3 && equal_ignoring_ascii_case(value, "off");
}

void sync_soon() {
  auto record = shared();
  if (!record || sync_switched_off()) return;
  {
    std::lock_guard lock(record->pending_mutex);
    record->pending = std::chrono::steady_clock::now() + kSoonDelay;
  }
  record->wake.notify();
}

std::optional<std::chrono::steady_clock::time_point> pending_sync_deadline() {
  auto record = shared();
  if (!record) return std::nullopt;
  std::lock_guard lock(record->pending_mutex);
  return record->pending;
}

}  // namespace tw
