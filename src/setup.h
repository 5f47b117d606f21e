// The one-time set-up, run when the event loop is ready.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tw {

std::expected<void, std::string> setup_app(shell::App& app, const std::vector<std::string>& args);

}  // namespace tw
