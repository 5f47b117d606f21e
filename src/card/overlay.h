// The drawing overlay window.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct OverlayState {
  std::mutex mutex;
};

// The click-through window `overlay`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_overlay_window(shell::App& app);

}  // namespace tw
