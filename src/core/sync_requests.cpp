/*
 * Keeps the current sync set-up in one shared cell and turns requests into a deadline plus a
 * wake-up for whoever waits on it. cell_mutex guards only which set-up is current; the deadline
 * inside it has its own mutex, taken after cell_mutex is released. The functions here hold a
 * shared_ptr while they work, so a set-up replaced meanwhile stays alive until they finish. The
 * start time of the latest run is separate and works without a set-up.
 */
#include "src/core/sync_requests.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw {
namespace {

constexpr auto kSoonDelay = std::chrono::seconds(5);

std::mutex cell_mutex;
std::shared_ptr<SyncSetup> cell;

std::mutex started_mutex;
std::optional<SyncClock::time_point> started;

std::shared_ptr<SyncSetup> current() {
  std::lock_guard lock(cell_mutex);
  return cell;
}

void ask_for_run(SyncClock::time_point when) {
  auto setup = current();
  if (!setup || sync_switched_off()) return;
  {
    std::lock_guard lock(setup->mutex);
    // The newest request wins even when it is later: sync_now at 0 s followed by sync_soon at 1 s,
    // with no run between, leaves the deadline at 6 s.
    setup->pending = when;
    setup->woken = true;
  }
  // Notified after the unlock, so a woken thread does not run straight into a held mutex.
  setup->wake.notify_all();
}

}  // namespace

bool fill_sync_setup(std::filesystem::path folder) {
  std::lock_guard lock(cell_mutex);
  if (cell) return false;
  cell = std::make_shared<SyncSetup>();
  cell->folder = std::move(folder);
  return true;
}

void set_up_sync(std::optional<std::filesystem::path> sync_folder) {
  std::shared_ptr<SyncSetup> replacement;
  if (sync_folder) {
    replacement = std::make_shared<SyncSetup>();
    replacement->folder = std::move(*sync_folder);
  }
  std::lock_guard lock(cell_mutex);
  cell = std::move(replacement);
}

SyncSetup* sync_setup() {
  return current().get();
}

bool sync_is_set_up() {
  return current() != nullptr;
}

std::optional<std::filesystem::path> sync_folder() {
  auto setup = current();
  if (!setup) return std::nullopt;
  return setup->folder;
}

bool sync_switched_off() {
  const char* value = std::getenv("TIDEWICK_SYNC");
  // "OFF" counts, but "off" with a trailing space has four characters and does not.
  return value && std::strlen(value) == 3 && equal_ignoring_ascii_case(value, "off");
}

void sync_soon() {
  ask_for_run(monotonic_now() + kSoonDelay);
}

void sync_now() {
  ask_for_run(monotonic_now());
}

std::optional<SyncClock::time_point> pending_sync_deadline() {
  auto setup = current();
  if (!setup) return std::nullopt;
  std::lock_guard lock(setup->mutex);
  return setup->pending;
}

std::optional<SyncClock::time_point> last_sync_started() {
  std::lock_guard lock(started_mutex);
  return started;
}

void set_last_sync_started(SyncClock::time_point when) {
  std::lock_guard lock(started_mutex);
  started = when;
}

}  // namespace tw
