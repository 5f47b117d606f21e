// Starts another program beside this one.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <utility>

namespace shell {

// Starts `args` (the program first) with this process's environment plus `extra` (name, value)
// and does not wait for it. The error is the system's reason.
std::expected<void, std::string> spawn_detached(
    std::span<const std::string> args, std::span<const std::pair<std::string, std::string>> extra);

}  // namespace shell
