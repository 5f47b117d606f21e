// The client of the Clerk sign-in service's Frontend API, used as a native client: the one
// request routine, the client token (kept in the credential store), the sign-in session with
// its session token, and the email-code and Google sign-in flows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "src/platform/credentials.h"

namespace tw {

struct ClerkError {
  std::string code;
  std::string message;  // shown to the user unchanged
  std::string detail;   // for the log only: what the network library said
  bool operator==(const ClerkError&) const = default;
};
ClerkError clerk_error(std::string_view code, std::string_view message);
// The message with the network library's detail after it, for the log.
std::string logged_text(const ClerkError& error);
// The message for the sign-in page; a network failure's detail goes to the log only.
std::string shown_message(const ClerkError& error);

// The signed-in user. In JSON: {"id", "email", "name", "photoUrl"}.
struct Person {
  std::string id;
  std::string email;
  std::string name;       // given and family name, or empty
  std::string photo_url;  // an "https://" address, or empty
  bool operator==(const Person&) const = default;
};
nlohmann::ordered_json person_json(const Person& person);

struct PendingSignIn {
  enum class Kind { EmailSignIn, EmailSignUp, Google };
  Kind kind;
  std::string id;  // the service's sign-in or sign-up id
  // Google only: the random value carried by the callback address this attempt asked for; a
  // callback without it was not started here.
  std::string state;
};

struct SignInSession {
  std::optional<PendingSignIn> pending_sign_in;
  std::optional<std::string> client_token;
  std::optional<std::string> session_id;
  std::optional<Person> person;  // present exactly when signed in
  std::optional<std::string> jwt;
  std::uint64_t jwt_exp = 0;  // Unix seconds; 0 when unknown
  bool loaded = false;        // the stored client token was read (or reading was skipped)
};

// Exclusive access to the process's one `SignInSession`; held only to read or write fields,
// never across a request.
class SessionStoreLock {
 public:
  SessionStoreLock(std::mutex& mutex, SignInSession& session) : lock_(mutex), session_(session) {}
  SignInSession* operator->() { return &session_; }
  SignInSession& operator*() { return session_; }

 private:
  std::unique_lock<std::mutex> lock_;
  SignInSession& session_;
};
SessionStoreLock lock_session_store();

// Where the client token is kept. Default: the Secret Service. None turns the store off for the
// rest of the process (the self-test does this): the token then lives in memory only.
void set_credential_store(std::shared_ptr<platform::CredentialStore> store);
// The store every secret of the app goes to (the client token, the Notion secret); none when
// it was turned off.
std::shared_ptr<platform::CredentialStore> credential_store();
void set_credential_store_off();

// Said once to each listener, when the store cannot keep the sign-in's client token (none
// answers, or it would not store it): the sign-in then lasts only as long as this process.
// `text` is for the user, "tidewick can't keep you signed in on this computer: …".
void set_sign_in_unkept_notice(std::function<void(const std::string& text)> notice);
std::string sign_in_unkept_text(std::string_view store_error);

// The self-test's mock: used unchanged as the base address (scheme included, no trailing "/").
void set_sign_in_base_override(std::optional<std::string> base);
// "https://" and the host the publishable key names.
std::string sign_in_base_url();

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Reads the stored client token on the first call in the process; later calls do nothing.
void load_client_token();
// Drops the client token from memory and from the credential store, so that the next request
// starts a new client at the service.
void forget_client_token();
// One request: the service's headers and the client token; keeps a new client token, applies
// the client snapshot of a successful answer, and turns failures into a `ClerkError`.
std::expected<nlohmann::json, ClerkError> clerk_request(std::string_view method,
                                                        std::string_view path,
                                                        const FormPairs& form = {},
                                                        const FormPairs& query = {});
// The answer's "response" member (null when it has none).
std::expected<nlohmann::json, ClerkError> clerk_call(std::string_view method, std::string_view path,
                                                     const FormPairs& form = {},
                                                     const FormPairs& query = {});

// A usable session token for the app's server: the self-test's override, then TIDEWICK_TOKEN,
// then the session's own token, refreshed when it has 10 s or less to live. None: nobody is
// signed in. The error is a sentence for the user.
std::expected<std::optional<std::string>, std::string> session_token();
// Without any request: whether `session_token` has something to give.
bool is_signed_in();
// The "exp" of a JWT's payload in Unix seconds, or 0.
std::uint64_t jwt_expiry(std::string_view token);

// Email-code sign-in (and sign-up for an address the service does not know).
std::expected<void, ClerkError> start_email_sign_in(std::string_view email);
std::expected<Person, ClerkError> verify_email_code(std::string_view code);
// Closes a successful attempt, given its "response" object.
std::expected<Person, ClerkError> finish_sign_in(const nlohmann::json& response);

// Google sign-in through the browser, back through the deep link.
inline constexpr std::string_view kSignInCallback = "app.tidewick.desktop://callback";
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view url)>;
// Opens the service's address for the attempt with `open` (never in self-test mode).
std::expected<void, std::string> start_google_sign_in(const UrlOpener& open);
// What the callback link makes of the pending Google attempt: the signed-in person or a failure.
std::expected<Person, ClerkError> google_sign_in_outcome(std::string_view url);
// The self-test's look at the production instance's own settings: a success or failure text.
std::expected<std::string, std::string> check_sign_in_environment();
std::expected<std::string, std::string> check_sign_in_environment_at(std::string_view base);

}  // namespace tw
