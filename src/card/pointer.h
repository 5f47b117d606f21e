// The red pointer.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; the spot and monitor fields come with the module's own work.
struct PointerState {
  std::mutex mutex;
  bool page_ready = false;  // set by `pointer_page_ready`
};

// The click-through window `pointer`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app);

// Takes the arrow away (the event "pointer" with null).
void hide_pointer(shell::App& app);

bool is_pointer_page_ready(shell::App& app);

// `pointer_page_ready`.
void register_pointer_commands();

}  // namespace tw
