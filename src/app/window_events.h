// What the app does when a window is closed or focused.
#pragma once

#include <chrono>
#include <optional>

#include "shell/app.h"
#include "src/core/sync_requests.h"
#include "src/system/updater.h"

namespace tw {

// Closing any window only hides it (the card is reset, the marking window hidden, the panel
// closed); `main` gaining the focus asks for a sync and an update check by their time rules.
void on_window_event(shell::App& app, const shell::WindowEvent& event);

// A sync is asked for when sync is set up and on, and the latest run began more than 60 s ago
// or none ran yet.
bool sync_due_on_focus(bool set_up, bool switched_off, std::optional<SyncClock::time_point> last,
                       SyncClock::time_point now);

// Starts one update check as a runtime task; nobody waits for it.
void focus_update_check(shell::App& app);

}  // namespace tw
