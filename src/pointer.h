// The red pointer.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct PointerState {
  std::mutex mutex;
};

// The click-through window `pointer`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app);

// Takes the arrow away (the event "pointer" with null).
void hide_pointer(shell::App& app);

}  // namespace tw
