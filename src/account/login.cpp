/*
 * Manages the entry that starts the app at login, building a shell::Autostart afresh for each
 * operation. A first start switches the entry on once, and the login_item_set setting then keeps
 * later starts from overriding the user. The entry carries a switch by which launched_at_login
 * recognises such a start. For self-tests, record_login_entry must run before the entry is changed
 * and put_back_login_entry afterwards, with a record file carrying the old state between them.
 */
#include "src/account/login.h"

#include "shell/desktop_entry.h"
#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/switches.h"
#include "src/core/version.h"
#include "src/util/files.h"
#include "src/util/paths.h"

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

// Fails when the program's own path cannot be found, since the entry has to name it.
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

// An entry that cannot be read counts as off.
bool login_item() {
  return login_entry_state().value_or(false);
}

// The entry is switched before the setting is saved. If switching fails, login_item_set keeps its
// value, so a first start that is still due can happen later.
std::expected<bool, std::string> set_login_item(shell::App& app, bool on) {
  if (auto switched = switch_entry(on); !switched)
    return std::unexpected("The system did not allow it: " + switched.error());
  // Records that a choice was made, not which one. It is set when switching off too, or the next
  // start would switch the entry on again.
  update_settings(app, [](Settings& settings) { settings.login_item_set = true; });
  log()->info("login: start at login {}", on ? "on" : "off");
  // Answers what the system now reports, and falls back to the requested value if that cannot be
  // read.
  return login_entry_state().value_or(on);
}

namespace {

// Its first byte says whether an entry existed ('1', its bytes follow) or not ('0').
std::expected<std::filesystem::path, std::string> login_entry_record() {
  auto data = app_data_dir();
  if (!data) return std::unexpected(std::string("no data folder"));
  return *data / "selftest-login-entry.record";
}

}  // namespace

std::expected<void, std::string> record_login_entry() {
  auto record = login_entry_record();
  if (!record) return std::unexpected(record.error());
  auto entry = login_autostart();
  if (!entry) return std::unexpected(entry.error());
  auto path = entry->entry_path();
  if (!path) return std::unexpected(path.error());
  // An older record holds the state before an earlier run that never put it back.
  std::error_code ec;
  if (std::filesystem::exists(*record, ec)) return {};
  // An empty entry file is recorded as "1" and a missing one as "0", so the two stay distinct.
  std::string kept = "0";
  // Looks at the link itself, so a dangling link counts as an entry. Reading it then fails and
  // stops the recording, where "0" would later have the link deleted.
  if (std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
    auto bytes = read_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    kept = "1" + *bytes;
  }
  if (auto made = make_private_folder(record->parent_path()); !made)
    return std::unexpected(made.error());
  return write_file_atomically(*record, kept);
}

// Gives false when there is no record and true once the old state is back.
std::expected<bool, std::string> put_back_login_entry() {
  auto record = login_entry_record();
  if (!record) return std::unexpected(record.error());
  std::error_code ec;
  if (!std::filesystem::exists(*record, ec)) return false;
  auto kept = read_file(*record);
  if (!kept) return std::unexpected(kept.error());
  // Checked before the entry is touched, so a damaged record changes nothing.
  if (kept->empty() || (kept->front() != '0' && kept->front() != '1'))
    return std::unexpected(record->string() + " is not a record of the entry");
  auto entry = login_autostart();
  if (!entry) return std::unexpected(entry.error());
  auto path = entry->entry_path();
  if (!path) return std::unexpected(path.error());
  if (kept->front() == '1') {
    if (auto made = make_private_folder(path->parent_path()); !made)
      return std::unexpected(made.error());
    if (auto written = write_file_atomically(*path, std::string_view(*kept).substr(1)); !written)
      return std::unexpected(written.error());
  } else {
    // An entry that is already gone is no error here.
    std::filesystem::remove(*path, ec);
    if (ec) return std::unexpected(path->string() + ": " + ec.message());
  }
  // Removed last, so a failure in any earlier step leaves the record for another try.
  std::filesystem::remove(*record, ec);
  if (ec) return std::unexpected(record->string() + ": " + ec.message());
  log()->info("login: the start-at-login entry is as it was before the self-test");
  return true;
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
  // Set even when switching on failed, so the automatic attempt is made once and not at every
  // start.
  store.update([](Settings& settings) { settings.login_item_set = true; });
}

void register_login_commands() {
  register_command("login_item", [](CommandCall&) -> CommandResult { return login_item(); });
  // The page gets the state read back after the change, which may differ from the one it asked
  // for.
  register_command("set_login_item", [](CommandCall& call) -> CommandResult {
    auto state = set_login_item(call.app, call.args.flag("on"));
    if (!state) return std::unexpected(state.error());
    return *state;
  });
}

}  // namespace tw
