// Starts another program beside this one.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct _GAppLaunchContext;

namespace shell {

// Starts `args` (the program first) with this process's environment plus `extra` (name, value)
// and does not wait for it. The error is the system's reason. What the app set for its own web
// processes (shell/memory.h) is left out.
std::expected<void, std::string> spawn_detached(
    std::span<const std::string> args, std::span<const std::pair<std::string, std::string>> extra);

// A new launch context (the caller unrefs it) for programs the app opens through GIO: the
// environment without what the app set for its own web processes.
_GAppLaunchContext* new_launch_context();

// This process's own arguments, the program first, as it was started.
std::expected<std::vector<std::string>, std::string> own_arguments();

// Replaces this process by `program` started with `args` (its first being the name it sees):
// on success it does not return. Descriptors opened close-on-exec (locks, the bus, sockets) are
// let go on the way. The error is the system's reason.
std::string replace_process(const std::string& program, std::span<const std::string> args);

}  // namespace shell
