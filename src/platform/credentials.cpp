/*
 * Keeps secrets in the desktop's Secret Service through libsecret, filed under a service and a
 * user name. Reading, writing and removing each get the session service first, then build the
 * lookup attributes and make one blocking call. The store object holds no connection or secret of
 * its own between calls. When the service cannot be reached the error is kNoKeychain; failures
 * after that carry the message from libsecret.
 */
#include "src/platform/credentials.h"

#include <libsecret/secret.h>

#include <memory>

#include "shell/glib_ptr.h"
#include "src/util/blocking_check.h"

namespace tw::platform {
namespace {

// The schema name and both attributes identify stored items, so changing one would leave earlier
// entries unfound. The null entry ends the list.
const SecretSchema kSchema = {
    "app.tidewick.desktop.Credential",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ServicePtr = shell::GObjectPtr<SecretService>;
using AttributesPtr = shell::GHashTablePtr;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ErrorSlot = shell::GErrorSlot;

// Opening a session is a real call: it fails when nobody owns the Secret Service name and no
// activatable service provides it (or when there is no session bus at all).
std::expected<ServicePtr, std::string> connect() {
  note_blocking_call("the keyring");
  ErrorSlot error;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  // A service that came together with an error is released here, since no ServicePtr owns it yet.
  if (!service || error) {
    if (service) g_object_unref(service);
    return std::unexpected(std::string(kNoKeychain));
  }
  return ServicePtr(service);
}

AttributesPtr attributes(std::string_view service, std::string_view user) {
  // The views need not end in a zero byte, which the C call relies on. libsecret copies the texts
  // into the table, so these strings may go afterwards.
  const std::string service_text(service), user_text(user);
  return AttributesPtr(secret_attributes_build(&kSchema, "service", service_text.c_str(), "user",
                                               user_text.c_str(), nullptr));
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Only tries the connection, so a caller can learn beforehand whether a keyring answers.
  std::expected<void, std::string> open() override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    return {};
  }

  std::expected<std::optional<std::string>, std::string> read(std::string_view service_name,
                                                              std::string_view user) override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto attrs = attributes(service_name, user);
    ErrorSlot error;
    ValuePtr value(
        secret_service_lookup_sync(service->get(), &kSchema, attrs.get(), nullptr, error.out()));
    if (error) return std::unexpected(error.message());
    // No error and no value means nothing is stored under this pair: a success with an empty
    // optional.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length is passed along, so a secret holding zero bytes comes back whole.
    return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
  }

  std::expected<void, std::string> write(std::string_view service_name, std::string_view user,
                                         std::string_view secret) override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto attrs = attributes(service_name, user);
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = std::string(service_name) + " (" + std::string(user) + ")";
    ErrorSlot error;
    // An item with the same attributes in the default collection is updated, so writing twice
    // leaves one entry.
    const gboolean stored =
        secret_service_store_sync(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, error.out());
    if (error || !stored) return std::unexpected(error.message());
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service_name,
                                          std::string_view user) override {
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto attrs = attributes(service_name, user);
    ErrorSlot error;
    // FALSE without an error means there was nothing to remove.
    secret_service_clear_sync(service->get(), &kSchema, attrs.get(), nullptr, error.out());
    if (error) return std::unexpected(error.message());
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  // Made on first use, then shared by later callers; a static local is initialised once even when
  // threads race for it.
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace tw::platform
