// The ask in progress.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "src/capture.h"
#include "src/mark.h"

#include "shell/app.h"
#include "src/blocking_task.h"
#include "src/mark_context.h"

namespace tw {

// App-wide state. The marking fills the mark's part; the turns, the answer and the readings
// come with the ask's own work.
struct AskState {
  std::mutex mutex;
  std::optional<AskPicture> picture;
  std::optional<MarkRect> mark_rect;
  MarkContext context;
  // The project scan of the current mark, when one was started: the ask waits for it.
  std::optional<BlockingTask<MarkContext>> project_scan;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
};

// A copy of the current mark's context.
inline MarkContext current_mark_context(shell::App& app) {
  auto& state = app.state<AskState>();
  std::lock_guard lock(state.mutex);
  return state.context;
}

}  // namespace tw
