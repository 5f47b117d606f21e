// The answer panel of 3D answers.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct PanelState {
  std::mutex mutex;
};

// The window `panel`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_panel_window(shell::App& app);

// Hides the panel and the drawing overlay. Never fails.
void close_panel(shell::App& app);

}  // namespace tw
