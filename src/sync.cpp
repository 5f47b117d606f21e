/*
 * Holds two process-wide values, each behind its own mutex: the set-up cell and the time the last
 * sync began. fill_sync_setup must run before sync_now can do anything. sync_now then stores the
 * present moment as the due time and wakes whoever waits on the cell.
 */
#include "src/sync.h"

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tw {
namespace {

std::mutex cell_mutex;
std::unique_ptr<SyncSetup> cell;

std::mutex started_mutex;
std::optional<SyncClock::time_point> started;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool fill_sync_setup(std::filesystem::path folder) {
  std::lock_guard lock(cell_mutex);
  if (cell) return false;
  cell = std::make_unique<SyncSetup>();
  cell->folder = std::move(folder);
  return true;
}

SyncSetup* sync_setup() {
  // The pointer stays good after the lock ends, since a filled cell is not replaced or reset here.
  std::lock_guard lock(cell_mutex);
  return cell.get();
}

bool sync_switched_off() {
  const char* value = std::getenv("TIDEWICK_SYNC");
  return value && equals_ignoring_case(value, "off");
}

std::optional<SyncClock::time_point> last_sync_started() {
  std::lock_guard lock(started_mutex);
  return started;
}

void set_last_sync_started(SyncClock::time_point when) {
  std::lock_guard lock(started_mutex);
  started = when;
}

void sync_now() {
  SyncSetup* setup = sync_setup();
  if (!setup || sync_switched_off()) return;
  {
    // Set under the mutex the waiter uses, so the change cannot fall between its check and its
    // wait.
    std::lock_guard lock(setup->mutex);
    setup->pending = SyncClock::now();
  }
  setup->wake.notify_all();
}

}  // namespace tw
