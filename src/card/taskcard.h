// The task card of agent tasks.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct TaskState {
  std::mutex mutex;
};

// The window `task`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> build_task_window(shell::App& app);

}  // namespace tw
