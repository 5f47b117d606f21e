// Calls an app command through the dispatcher the way the shell hands a page call over, and
// waits for its one answer (synchronous commands answer inside the call).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "src/core/dispatch.h"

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

// The text a command's answer reaches the page with, for checks of what the page reads in it.
inline std::string call_command_text(shell::App& app, std::string window, std::string command,
                                     shell::Json payload = shell::Json::object()) {
  auto slot = std::make_shared<std::promise<std::string>>();
  auto text = slot->get_future();
  shell::Invoke call{std::move(window), std::move(command), std::move(payload), std::nullopt,
                     shell::Responder([slot](std::expected<shell::Payload, std::string> answer) {
                       slot->set_value(shell::answer_text(answer));
                     })};
  if (!tw::dispatch_command(app, call)) return "<not dispatched>";
  return text.get();
}

// A synchronous command called from the "main" window: it must be dispatched and answered inside
// the call.
inline Answer call_main_sync(shell::App& app, std::string command,
                             shell::Json payload = shell::Json::object()) {
  std::optional<Answer> answer;
  shell::Invoke invoke{"main", std::move(command), std::move(payload), std::nullopt,
                       shell::Responder([&](Answer result) { answer = std::move(result); })};
  EXPECT_TRUE(tw::dispatch_command(app, invoke));
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(std::unexpected(std::string("no answer")));
}

// The answer of a call that must succeed (null after a failure, which the test reports).
inline shell::Json main_ok(shell::App& app, std::string command,
                           shell::Json payload = shell::Json::object()) {
  auto answer = call_main_sync(app, command, std::move(payload));
  EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
  return answer.value_or(shell::Json());
}

// The error text of a call that must fail (empty after a success, which the test reports).
inline std::string main_error(shell::App& app, std::string command,
                              shell::Json payload = shell::Json::object()) {
  auto answer = call_main_sync(app, command, std::move(payload));
  EXPECT_FALSE(answer.has_value()) << command << " answered " << answer->dump();
  return answer ? std::string() : answer.error();
}

}  // namespace tw_test
