// The one-time set-up, run when the event loop is ready.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace tw {

// Loads the stores, creates every window and the tray and starts the background work, in a fixed
// order; a window or the tray that cannot be made ends it with that error.
std::expected<void, std::string> setup_app(shell::App& app, const std::vector<std::string>& args);

// The stores, each loaded and registered before the next: history, notes (with the 30-day Trash
// purge), saved explanations, the empty share state, snippets, reminders. The explanations,
// snippets and reminders read their folders from the registered notes. `args` name the self-test
// folder, if any.
void load_stores(shell::App& app, const std::vector<std::string>& args);

// The app handle, once the set-up stored it; none before (tray refreshes then do nothing).
shell::App* app_handle_cell();

// Starts the "reminders" alert thread, stopped and joined at shutdown. A thread that cannot be
// started is logged and the app goes on without alerts.
using ThreadStarter = std::function<std::jthread(std::function<void(std::stop_token)>)>;
void start_reminder_thread(
    shell::App& app, const ThreadStarter& start = [](std::function<void(std::stop_token)> body) {
      return std::jthread(std::move(body));
    });

// Reads the settings and switches the Ctrl-drag gesture on when `markWithDrag` is true.
void apply_mark_with_drag_at_start(shell::App& app);

}  // namespace tw
