/*
 * Keeps the one status record of the sync, changes it under a mutex and sends each new version to
 * the main window. Changes go through update_sync_status, and the command reads a copy through
 * current_sync_status; while sync is inactive the first does nothing and the second gives the
 * default record.
 */
#include "src/sync/sync_status.h"

#include <mutex>

#include "src/core/commands.h"
#include "src/core/sync_requests.h"
#include "src/sync/note_text.h"

namespace tw::sync {
namespace {

std::mutex status_mutex;
SyncStatus status_value;

bool sync_active() {
  return sync_is_set_up() && !sync_switched_off();
}

}  // namespace

nlohmann::ordered_json sync_status_json(const SyncStatus& status) {
  nlohmann::ordered_json out;
  out["on"] = status.on;
  out["running"] = status.running;
  out["first"] = status.first;
  out["notesTotal"] = status.notes_total;
  out["notesDone"] = status.notes_done;
  out["syncedAt"] = status.synced_at ? nlohmann::ordered_json(*status.synced_at) : nullptr;
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nullptr;
  return out;
}

void update_sync_status(shell::App& app, const std::function<void(SyncStatus&)>& change) {
  if (!sync_active()) return;
  SyncStatus copy;
  {
    std::lock_guard lock(status_mutex);
    // Runs with status_mutex held, so the callback must not update or read the status through
    // these functions: the mutex is not recursive.
    change(status_value);
    copy = status_value;
  }
  // Sent from the copy after the unlock, so the emit does not hold up other users of the status.
  emit_sync_changed(app, copy);
}

void emit_sync_changed(shell::App& app, const SyncStatus& status) {
  app.emit_to("main", "sync-changed", sync_status_json(status));
}

SyncStatus current_sync_status() {
  if (!sync_active()) return SyncStatus{};
  std::lock_guard lock(status_mutex);
  return status_value;
}

void bump_notes_done(shell::App& app) {
  update_sync_status(app, [](SyncStatus& status) {
    if (status.notes_done < status.notes_total) ++status.notes_done;
  });
}

void register_sync_commands() {
  register_command("sync_status", [](CommandCall&) -> CommandResult {
    return sync_status_json(current_sync_status());
  });
  register_note_text_commands();
}

}  // namespace tw::sync
