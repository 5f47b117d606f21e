// Calls an app command through the dispatcher the way the shell hands a page call over, and
// waits for its one answer (synchronous commands answer inside the call).
#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "src/dispatch.h"

namespace tw_test {

using Answer = std::expected<shell::Json, std::string>;

inline Answer call_command(shell::App& app, std::string window, std::string command,
                           shell::Json payload = shell::Json::object()) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  auto slot = std::make_shared<Slot>();
  shell::Invoke call{std::move(window), std::move(command), std::move(payload), std::nullopt,
                     shell::Responder([slot](Answer answer) {
                       std::lock_guard lock(slot->mutex);
                       slot->answer = std::move(answer);
                       slot->done.notify_all();
                     })};
  if (!tw::dispatch_command(app, call)) return std::unexpected(std::string("<not dispatched>"));
  std::unique_lock lock(slot->mutex);
  slot->done.wait(lock, [&] { return slot->answer.has_value(); });
  return *slot->answer;
}

}  // namespace tw_test
