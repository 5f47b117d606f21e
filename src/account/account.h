// Who is signed in, as the rest of the app and the pages see it: the account state and its
// publication, start-up restore, sign-out, the computer's registration with the server, the
// account photo, the Google sign-in link that comes back through the deep link, and the
// account, sign-in and plan commands.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/ai/clerk.h"

namespace tw {

// The stored `Person`, or none.
std::optional<Person> account_snapshot();
// The person of the session held in memory, without reading the keyring: none until the
// session is restored or signed in (which publishes the account and asks for a tray rebuild).
std::optional<Person> signed_in_person();
// {"signedIn", "person", "error"}.
nlohmann::ordered_json account_payload(const std::optional<Person>& person,
                                       const std::optional<std::string>& error = std::nullopt);
// "account-changed" to the `main` window only.
void emit_account_changed(shell::App& app, const nlohmann::ordered_json& payload);
// Logs the state, tells the main page, the sync and the tray.
void publish_account_state(shell::App& app, const std::optional<std::string>& error = std::nullopt);

// What the sync does when the account changes; the sync hands these in when it starts.
struct AccountSyncHooks {
  // Starts the sync's account-change task with the signed-in user's id; never waits for it.
  std::function<void(shell::App&, std::optional<std::string> user_id)> account_changed;
  // Forgets the account's synced data; `wipe` also removes the server's items from here.
  std::function<void(shell::App&, bool wipe)> forget_synced_items;
};
void set_account_sync_hooks(AccountSyncHooks hooks);

// The start-up task: signs in again with the stored client token when its session still lives.
void restore_session(shell::App& app);
// Starts `restore_session` on the runtime and returns at once.
void account_refresh_task(shell::App& app);
// Ends the session at the service and forgets it here, the client token included, whatever the
// service answered; gives the service's failure.
std::expected<void, ClerkError> end_sign_in_session();
// The `sign_out` command's body: answers the (signed-out) payload.
nlohmann::ordered_json sign_out(shell::App& app, bool wipe);

// What the server is told about this computer.
struct DeviceFacts {
  std::string name;
  std::string platform;
  std::string os_version;
  std::optional<std::string> time_zone;  // IANA name
};
DeviceFacts current_device_facts();
// Tells the server about this computer and the user's time zone; failures are only logged, and
// without a session token nothing happens.
void register_device();
void register_device_with(const DeviceFacts& facts);

// The `account_photo` command's body: the photo as a data URL, or none.
std::optional<std::string> account_photo();
// The same for one photo address, cached in `account-photo.json` in `data_folder` when given.
std::optional<std::string> account_photo_for(
    const std::string& photo_url, const std::optional<std::filesystem::path>& data_folder);
// The addresses tried for a photo, in order (a small variant first where the image host has one).
std::vector<std::string> account_photo_addresses(std::string_view photo_url);

// Called for every deep link the app receives: at start, while running, and from second starts.
void handle_sign_in_link(shell::App& app, std::string_view url);
// Finishes the Google sign-in a callback link belongs to, and publishes the outcome.
void complete_google_sign_in(shell::App& app, std::string_view url);

// The bodies of the account, sign-in and plan commands.
void register_account_commands();

}  // namespace tw
