#include "src/account/login.h"

#include "shell/desktop_entry.h"
#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/switches.h"
#include "src/core/version.h"

namespace tw {
namespace {

auto log() {
  return shell::logger("login");
}

std::expected<void, std::string> switch_entry(bool on) {
  auto entry = login_autostart();
  if (!entry) return std::unexpected(entry.error());
  return on ? entry->enable() : entry->disable();
}

}  // namespace

std::expected<shell::Autostart, std::string> login_autostart() {
  auto program = shell::program_path();
  if (!program) return std::unexpected(program.error());
  return shell::Autostart(std::string(kAppIdentifierName), std::string(kProductName), *program,
                          {std::string(kAtLoginSwitch)});
}

std::expected<bool, std::string> login_entry_state() {
  if (selftest_fault("autostart-unreadable"))
    return std::unexpected(std::string("the file could not be read"));
  auto entry = login_autostart();
  if (!entry) return std::unexpected(entry.error());
  return entry->is_enabled();
}

bool login_item() {
  return login_entry_state().value_or(false);
}

std::expected<bool, std::string> set_login_item(shell::App& app, bool on) {
  if (auto switched = switch_entry(on); !switched)
    return std::unexpected("The system did not allow it: " + switched.error());
  update_settings(app, [](Settings& settings) { settings.login_item_set = true; });
  log()->info("login: start at login {}", on ? "on" : "off");
  return login_entry_state().value_or(on);
}

bool launched_at_login(std::span<const std::string> args) {
  // Any position counts, the program path included: the entry passes the switch as given.
  for (const auto& arg : args)
    if (arg == kAtLoginSwitch) return true;
  return false;
}

void sync_login_item(shell::App&, SettingsStore& store) {
  if (selftest_mode()) return;
  if (store.load().login_item_set) return;
  // A settings file that did not read says nothing of the user's choice: nothing changes.
  if (store.file_unread_at_load()) {
    log()->info("login: settings.json did not read; starting at login is left as it is");
    return;
  }
  if (auto switched = switch_entry(true); !switched)
    log()->warn("login: could not switch on ({})", switched.error());
  else
    log()->info("login: tidewick starts at login (first start)");
  store.update([](Settings& settings) { settings.login_item_set = true; });
}

void register_login_commands() {
  register_command("login_item", [](CommandCall&) -> CommandResult { return login_item(); });
  register_command("set_login_item", [](CommandCall& call) -> CommandResult {
    auto state = set_login_item(call.app, call.args.flag("on"));
    if (!state) return std::unexpected(state.error());
    return *state;
  });
}

}  // namespace tw
