// The permission flow of the pages: on this system there is nothing to allow.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tw {

// {"asked": {"ax": false, "screen": false}, "ax": true, "screen": true}
nlohmann::json permission_status();

struct HelperSize {
  double width = 444;
  double height = 132;
  friend bool operator==(const HelperSize&, const HelperSize&) = default;
};
HelperSize helper_last_size();

// The program and its arguments to start anew; the process start reads its own by default.
using Relaunch = std::function<std::expected<void, std::string>()>;
std::expected<void, std::string> relaunch_this_program();

// Records `permResume`, starts the program anew and asks the shell to exit with 0. When the new
// process cannot be started the app keeps running and the reason is logged.
void restart_for_permissions(shell::App& app, const Relaunch& relaunch = relaunch_this_program);

// The environment variable through which a restarted process learns which one to wait for.
inline constexpr const char* kRestartWaitVariable = "TIDEWICK_RESTART_WAIT_PID";

void register_permission_commands();

}  // namespace tw
