/*
 * Brings the app up in one pass: it loads the notes, creates the main window, registers the
 * deep-link schemes, handles a link given at start and then shows the window. AppContext has to be
 * in the app's state beforehand. A main window that is not configured or cannot be made ends the
 * set-up with an error, while a failed scheme registration is only logged.
 */
#include "src/setup.h"

#include <sys/utsname.h>

#include "shell/deep_link.h"
#include "shell/desktop_entry.h"
#include "shell/log.h"
#include "src/account.h"
#include "src/config.h"
#include "src/lib.h"
#include "src/notes.h"
#include "src/selftest_flag.h"
#include "src/switches.h"
#include "src/util/paths.h"
#include "src/version.h"

namespace tw {
namespace {

std::string machine_architecture() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

}  // namespace

std::expected<void, std::string> setup_app(shell::App& app, const std::vector<std::string>& args) {
  const auto& context = app.state<AppContext>();
  auto log = shell::logger("");
  log->info("tidewick {} on Linux {} starting", context.config.version, machine_architecture());

  // Stores, before any window (and so any page) exists.
  const auto selftest_folder = selftest_mode() ? selftest_arg(args) : std::nullopt;
  // The arguments can name a folder only in self-test mode; otherwise the choice is made without
  // one.
  load_notes(app, choose_notes_folder(selftest_folder));

  // The main window, hidden until the end of the set-up decides.
  const shell::WindowConfig* main_entry = configured_window(context.config, "main");
  if (!main_entry) return std::unexpected(std::string("the configuration has no main window"));
  if (auto made = app.create_window(*main_entry); !made) return std::unexpected(made.error());

  // Deep links: the scheme registered with the desktop, then the links given at start.
  auto program = shell::program_path();
  auto registered = program ? shell::register_url_schemes({.identifier = context.config.identifier,
                                                            .name = context.config.product_name,
                                                            .program = *program,
                                                            .schemes = context.config.deep_link.schemes})
                            : std::unexpected(program.error());
  if (!registered) log->warn("deep link: {}", registered.error());
  // Runs even when the registration failed, since the link comes from the arguments.
  if (auto link = shell::deep_link_from_args(args, context.config.deep_link.schemes))
    handle_sign_in_link(app, *link);

  if (!has_switch(args, "--at-login")) show_main_window(app);

  if (!selftest_mode()) {
    // The switch needs a value after it: as the last argument it is ignored, which also keeps the
    // index in range.
    if (auto at = play_sample_arg(args); at && *at + 1 < args.size())
      start_sample_player(app, args[*at + 1]);
  }
  return {};
}

}  // namespace tw
