// A page script run in one of the app's windows from a test's own thread, and its JSON answer.
#pragma once

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace tw_test {

// The script's body returns the value; none when the page did not answer within 5 s.
inline std::optional<shell::Json> page_value(shell::App& app, std::string_view label,
                                             std::string script) {
  auto answer = std::make_shared<std::promise<std::optional<shell::Json>>>();
  auto got = answer->get_future();
  app.evaluate_script(
      label, std::move(script), [answer](std::expected<std::string, std::string> r) {
        answer->set_value(r ? std::optional<shell::Json>(shell::Json::parse(*r, nullptr, false))
                            : std::nullopt);
      });
  if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return got.get();
}

}  // namespace tw_test
