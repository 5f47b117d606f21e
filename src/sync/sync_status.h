// What the sync is doing, for the main window: one process-wide record behind a plain lock,
// pushed to `main` as "sync-changed" after every change and read by the command `sync_status`.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tw::sync {

struct SyncStatus {
  bool on = false;       // an account's sync state is loaded
  bool running = false;  // a run is going
  bool first = false;    // the running run is the account's first
  std::uint32_t notes_total = 0;
  std::uint32_t notes_done = 0;  // never above notes_total
  std::optional<std::int64_t> synced_at;
  std::optional<std::string> error;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// {"on","running","first","notesTotal","notesDone","syncedAt","error"} in that order.
nlohmann::ordered_json sync_status_json(const SyncStatus& status);

// Lock, change, copy, unlock, then emit the copy: the one way writers change the status.
// Nothing happens while sync is not set up or is switched off.
void update_sync_status(shell::App& app, const std::function<void(SyncStatus&)>& change);
// "sync-changed" to `main` only; a failed emit is dropped.
void emit_sync_changed(shell::App& app, const SyncStatus& status);
// The current record; the all-off record while sync is not set up or is switched off.
SyncStatus current_sync_status();

// Raises notesDone by one, never above notesTotal, and emits.
void bump_notes_done(shell::App& app);

void register_sync_commands();

}  // namespace tw::sync
