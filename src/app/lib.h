// The process entry: switches, the shell with its services and state objects, and the run loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tw {

// Never returns: every way out ends the process with its exit code.
[[noreturn]] void run(int argc, char** argv);

// Observers for benchmarks and tests; the app itself passes none.
struct StartHooks {
  std::function<void(shell::App&, const shell::WindowEvent&)> on_window_event;
  // Runs on the main thread right after a successful set-up.
  std::function<void(shell::App&)> after_setup;
  // Runs with the exit code when the loop has ended, before the app is taken down.
  std::function<void(int)> after_loop;
  // Ends the process with the exit code when the app has not ended 750 ms after it was asked
  // to (after the pages' flush on a quit signal); none: no such budget.
  std::function<void(int)> stop_overrun;
};

// Hands the command bodies of the app core to the dispatcher.
void register_app_commands();

// Everything `run` does after the import check, up to the end of the event loop; returns the
// exit code.
int run_app(const std::vector<std::string>& args, StartHooks hooks = {});

// What the running instance does when the program is started again.
void single_instance_callback(shell::App& app, const std::vector<std::string>& args,
                              const std::string& cwd);

// Starts the thread that plays a built-in sample on the card 1.5 s from now.
void start_sample_player(shell::App& app, std::string name);

}  // namespace tw
