// Every page call that passed the shell's permission check arrives here.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tw {

// What the shell hands over: the calling window's label, the command, its arguments and the
// answer channel.
using CommandRequest = shell::Invoke;

enum class ArgKind {
  Text,
  OptText,
  Flag,
  OptFlag,
  Whole32,  // a non-negative integer that fits 32 bits
  Whole64,
  OptWhole,  // optional, 64 bits
  Value,     // any JSON value, null included
  Record,
  OptRecord,
  Points,  // [[x, y], ...]
  Size,    // [width, height]
  OptTextList,
};

enum class Runs { Sync, Async };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::string_view record = {};  // for the record kinds: the name its reader is registered under
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;  // in the order they are read
  // The name the body is registered under; another command's when two names share one body.
  std::string_view body;
};

// All app commands, in the order of their subsystems.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command_spec(std::string_view name);

// Reads one argument out of a call's payload (`raw_body`: the call sent bytes, not JSON).
// The error is the whole text the page receives. Never throws.
std::expected<void, std::string> read_argument(std::string_view command, const ArgSpec& arg,
                                               const shell::Json& payload, bool raw_body);

// Reads the call's arguments by the command's table entry and runs its body: inside this call
// on the main thread for a synchronous command, as a runtime task for an asynchronous one.
// Returns false, leaving the call unanswered, when the command is not one of the app's.
bool dispatch_command(shell::App& app, shell::Invoke& call);

}  // namespace tw
