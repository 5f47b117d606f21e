// Marking the screen.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct MarkState {
  std::mutex mutex;
};

// The full-screen marking window `mark`, created hidden (800 × 600 until it is placed over a
// monitor) when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_mark_window(shell::App& app);

// Without a run number: hides `mark` whatever mark is running. Never fails.
void hide_mark_window(shell::App& app, std::optional<std::uint64_t> run);

// The body of the Ctrl-drag hook thread.
void run_mouse_hook(shell::App& app);

}  // namespace tw
