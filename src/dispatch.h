// Every page call that passed the shell's permission check arrives here.
#pragma once

#include "shell/app.h"

namespace tw {

// Reads the call's arguments by the command's table entry and runs its body: inside this call
// on the main thread for a synchronous command, as a runtime task for an asynchronous one.
// Returns false, leaving the call unanswered, when the command is not one of the app's.
bool dispatch_command(shell::App& app, shell::Invoke& call);

}  // namespace tw
