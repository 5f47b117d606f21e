// Start at login: the XDG autostart entry that starts the program with "--at-login".
#pragma once

#include <expected>
#include <span>
#include <string>

#include "shell/app.h"
#include "shell/autostart.h"
#include "src/core/settings.h"

namespace tw {

// The entry of this program ($XDG_CONFIG_HOME/autostart/app.tidewick.desktop.desktop).
std::expected<shell::Autostart, std::string> login_autostart();

// Reads the entry itself: whether the app starts at login, or why that cannot be told.
std::expected<bool, std::string> login_entry_state();
// Whether the app starts at login; false when that cannot be read.
bool login_item();
// Switches start at login on or off and answers the state now in effect, or
// "The system did not allow it: " and the reason.
std::expected<bool, std::string> set_login_item(shell::App& app, bool on);

// The self-test switches the user's real entry and puts it back. Before the switch it records
// the entry as it is (its bytes, or that there is none) in the app's data folder; putting it
// back restores exactly that and drops the record. Every start puts back a record that a run
// ended part-way left behind. `put_back_login_entry` answers whether there was a record.
std::expected<void, std::string> record_login_entry();
std::expected<bool, std::string> put_back_login_entry();

// "--at-login" is among the arguments.
bool launched_at_login(std::span<const std::string> args);

// The first start switches start at login on once (not in self-test mode) and records that it
// did, also when switching on failed.
void sync_login_item(shell::App& app, SettingsStore& store = settings_store());

void register_login_commands();

}  // namespace tw
