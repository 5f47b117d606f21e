// The user's credential store: one secret per service and user name. On Linux it is the
// freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) reached through libsecret; the
// core talks to this interface so that tests can choose an in-memory store instead.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The failure when no credential store answers at all.
inline constexpr std::string_view kNoKeychain = "This computer has no keychain tidewick can use.";
// Why a store that answers may still not store a secret, for the user (the store's own text
// names D-Bus objects).
inline constexpr std::string_view kKeychainRefusalWhy =
    "it may be locked or have no default collection";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Whether a store answers; the error is kNoKeychain.
  virtual std::expected<void, std::string> open() = 0;
  // None: there is no such entry.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                      std::string_view user) = 0;
  // Replaces the entry's secret, or makes the entry.
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                 std::string_view secret) = 0;
  // A missing entry counts as removed.
  virtual std::expected<void, std::string> remove(std::string_view service,
                                                  std::string_view user) = 0;
};

// The Secret Service on the session bus; entries go to the default collection (the user's login
// keyring), so they outlive the session.
std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace tw::platform
