// The ask in progress.
#pragma once

#include <mutex>

#include "shell/app.h"
#include "src/mark_context.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct AskState {
  std::mutex mutex;
  MarkContext context;  // what is known about the screen at the current mark
};

// A copy of the current mark's context.
inline MarkContext current_mark_context(shell::App& app) {
  auto& state = app.state<AskState>();
  std::lock_guard lock(state.mutex);
  return state.context;
}

}  // namespace tw
