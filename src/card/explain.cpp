/*
 * Stops the panel's running ask: the token is raised under the lock, making older holders stale,
 * and the task is cancelled after unlocking.
 */
#include "src/card/explain.h"

namespace tw {

void cancel_explain_task(shell::App& app) {
  std::shared_ptr<shell::CancelToken> task;
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    ++state.token;
    task = std::move(state.task);
  }
  if (task) task->cancel();
}

bool is_current_explain(shell::App& app, std::uint64_t token) {
  auto& state = app.state<ExplainState>();
  std::lock_guard lock(state.mutex);
  return state.token == token;
}

}  // namespace tw
