/*
 * Signs a person in with an emailed code or through Google, and hands out the session token that
 * goes with later requests. Account calls pass through clerk_request, which sends the client
 * token, keeps a replacement from the answer's header and copies the answer's client object into
 * the shared session store. Both ways of signing in record a pending attempt first, complete it in
 * a later call and meet in finish_sign_in, which reads the person back from that store. The
 * session lock is held just to copy values in or out, not across a network or keyring call. The
 * environment check at the end stands apart: it sends its own request and leaves the store alone.
 */
#include "src/ai/clerk.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "shell/log.h"
#include "src/ai/http.h"
#include "src/ai/server.h"
#include "src/core/selftest_flag.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/utf8.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

using Json = nlohmann::json;

// The live key of the app's own instance: the prefix, then the frontend host and "$" in base64.
constexpr std::string_view kPublishableKey = "pk_live_Y2xlcmsudGlkZXdpY2suYXBwJA";
constexpr std::string_view kLiveKeyPrefix = "pk_live_";
constexpr std::string_view kTestKeyPrefix = "pk_test_";
// Used when the key yields no host, so that sign_in_base_url still returns a full address.
constexpr std::string_view kFallbackHost = "clerk.tidewick.app";
constexpr std::string_view kApiVersion = "2026-11-18";
constexpr std::string_view kBundleId = "app.tidewick.desktop";
// This and the user name below together name the one keyring entry. Changing either makes sign-ins
// stored earlier impossible to find at the next start.
constexpr std::string_view kCredentialService = "app.tidewick.desktop";
constexpr std::string_view kCredentialUser = "clerk-client";
// The callback query member that carries `PendingSignIn::state`.
constexpr std::string_view kStateName = "sign_in_state";
constexpr std::string_view kNoPendingLink =
    "This sign-in link has expired. Start again from tidewick.";

// The mutex is not recursive: code that holds the session lock must let it go before calling
// anything that takes it again, such as load_client_token or clerk_request.
struct SessionCell {
  std::mutex mutex;
  SignInSession session;
};

SessionCell& session_cell() {
  static SessionCell cell;
  return cell;
}

// `mutex` guards the store pointer and the notice fields and is held briefly; the other two are
// held across slow keyring work. The notice runs while persist_client_token still holds
// `write_mutex`, so a listener must not call back into anything that persists the token.
struct StoreCell {
  std::mutex mutex;
  std::shared_ptr<platform::CredentialStore> store = platform::secret_service_store();
  // Serialises writes so that the store ends with the token last kept in memory.
  std::mutex write_mutex;
  // One read of the stored token at a time, outside the session's lock: the session's readers
  // (the tray, page calls on the main thread) never wait for a slow keyring.
  std::mutex read_mutex;
  std::function<void(const std::string&)> unkept_notice;
  // Goes back to false when a new notice is set, so a listener that arrives after the first
  // failure is still told at the next one.
  bool unkept_said = false;
};

StoreCell& store_cell() {
  static StoreCell cell;
  return cell;
}

// No value means the host comes from the publishable key.
struct BaseCell {
  std::mutex mutex;
  std::optional<std::string> value;
};

BaseCell& base_override() {
  static BaseCell cell;
  return cell;
}

auto log() {
  return shell::logger("clerk");
}

// Completes the sentence that clerk_request begins, hence the small first letter. It is a plain
// pointer so that it can be joined to a std::string with +.
constexpr const char* kNoConnection = "there is no connection. Check that this computer is online.";

// Header values that can go back out in a request: printable ASCII and tabs, no line breaks.
bool is_visible_text(std::string_view text) {
  // An empty text passes, so callers that need a real token test for emptiness themselves.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

// Writes both query strings and form bodies. Spaces become "+", and other bytes outside the plain
// set become one escape each: "a b@c" gives "a+b%40c", and a character of two UTF-8 bytes gives
// two escapes.
std::string form_urlencode(const FormPairs& pairs) {
  auto encode = [](std::string& out, std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '*' ||
          u == '-' || u == '.' || u == '_') {
        out += c;
      } else if (u == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", u);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Testing `out` is enough even if the first name and value are empty, because that pair has
    // already added its "=".
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

// Gives null for a missing key and for a value that is not an object, so lookups can be chained on
// an answer of any shape. The pointer points into `value` and must not outlive it. A member that
// is JSON null still gives a pointer.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member of another type counts as missing, so a number or null where text is due does not
// throw.
std::optional<std::string> text_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string text_or_empty(const Json& value, std::string_view key) {
  return text_member(value, key).value_or("");
}

// An entry without a text id matches only a wanted id that is not a text either.
bool id_matches(const Json& entry, const Json* wanted) {
  const auto id = text_member(entry, "id");
  const bool wanted_text = wanted && wanted->is_string();
  // When the answer names no wanted id, entries that have an id do not match, and the caller falls
  // back to its own second choice.
  if (!id) return !wanted_text;
  return wanted_text && wanted->get_ref<const std::string&>() == *id;
}

bool is_https(const std::optional<std::string>& text) {
  return text && text->starts_with("https://");
}

// Does not fail on missing members: they leave their fields empty. Even a null `user` gives a
// Person, which is_signed_in then counts as signed in.
Person person_from(const Json& user) {
  Person person;
  person.id = text_or_empty(user, "id");

  if (const Json* emails = member(user, "email_addresses"); emails && emails->is_array()) {
    const Json* primary = member(user, "primary_email_address_id");
    const Json* chosen = nullptr;
    for (const auto& entry : *emails) {
      if (id_matches(entry, primary)) {
        chosen = &entry;
        break;
      }
    }
    // Without a match for the primary id, the first address listed is used.
    if (!chosen && !emails->empty()) chosen = &emails->front();
    if (chosen) person.email = text_or_empty(*chosen, "email_address");
  }

  // Empty parts are dropped before joining, so a last name alone gives "Lee" and not " Lee".
  std::vector<std::string> names;
  for (auto key : {"first_name", "last_name"})
    if (auto part = text_member(user, key); part && !part->empty()) names.push_back(*part);
  person.name = fmt::format("{}", fmt::join(names, " "));

  // Just an explicit false rules out the profile picture; a missing has_image does not. Once it is
  // ruled out or is not https, the linked accounts are searched in order, and the first https
  // picture wins.
  const Json* has_image = member(user, "has_image");
  const bool no_image = has_image && has_image->is_boolean() && !has_image->get<bool>();
  if (auto image = text_member(user, "image_url"); !no_image && is_https(image)) {
    person.photo_url = *image;
  } else if (const Json* accounts = member(user, "external_accounts");
             accounts && accounts->is_array()) {
    for (const auto& account : *accounts) {
      auto picture = text_member(account, "image_url");
      if (!is_https(picture)) picture = text_member(account, "avatar_url");
      if (is_https(picture)) {
        person.photo_url = *picture;
        break;
      }
    }
  }
  return person;
}

// The caller must hold the session lock. The client token and the pending attempt stay, so later
// calls still identify this client and a sign-in under way can finish.
void clear_signed_in(SignInSession& session) {
  session.session_id.reset();
  session.person.reset();
  session.jwt.reset();
  session.jwt_exp = 0;
}

// Keeps the session store in line with the client object of a successful answer.
void apply_client_snapshot(const Json& answer, bool client_get) {
  // Answers carry the client object beside "response"; for the plain client request, the response
  // itself is the client. A "client" that is not an object counts as absent.
  const Json* client = member(answer, "client");
  if (client && !client->is_object()) client = nullptr;
  if (!client && client_get) {
    client = member(answer, "response");
    if (client && !client->is_object()) client = nullptr;
  }
  // An answer without a client says nothing about the session, so the store stays as it is. That
  // differs from a client without a usable session, which clears it below.
  if (!client) return;

  const Json* chosen = nullptr;
  if (const Json* sessions = member(*client, "sessions"); sessions && sessions->is_array()) {
    const Json* last = member(*client, "last_active_session_id");
    for (const auto& entry : *sessions) {
      if (id_matches(entry, last)) {
        chosen = &entry;
        break;
      }
    }
    // The last active id matched nothing, so the first session marked active is taken.
    if (!chosen) {
      for (const auto& entry : *sessions) {
        if (text_member(entry, "status") == "active") {
          chosen = &entry;
          break;
        }
      }
    }
  }
  // A missing status counts as usable; a status other than "active" does not, even on the session
  // picked by its id.
  const Json* status = chosen ? member(*chosen, "status") : nullptr;
  const bool usable = chosen && (!status || (status->is_string() && *status == "active"));

  // Held to the end of the function, so readers see the session id, person and token change
  // together.
  auto session = lock_session_store();
  if (!usable) {
    clear_signed_in(*session);
    return;
  }
  const std::string id = text_or_empty(*chosen, "id");
  // The cached token belongs to the earlier session and must not be handed out under the new id.
  if (session->session_id != id) {
    session->jwt.reset();
    session->jwt_exp = 0;
  }
  // A token unfit for a header line is passed over. For an unchanged session, the token cached
  // before then stays in use.
  if (const Json* last_token = member(*chosen, "last_active_token")) {
    if (auto jwt = text_member(*last_token, "jwt"); jwt && is_visible_text(*jwt)) {
      session->jwt_exp = jwt_expiry(*jwt);
      session->jwt = std::move(*jwt);
    }
  }
  const Json* user = member(*chosen, "user");
  session->person = person_from(user ? *user : Json());
  session->session_id = id;
}

// Once per listener: a sign-in the store cannot keep ends with the process, and the user is to
// know before the next start finds it gone.
void say_sign_in_unkept(const std::string& store_error) {
  auto& cell = store_cell();
  std::function<void(const std::string&)> notice;
  {
    std::lock_guard lock(cell.mutex);
    if (cell.unkept_said) return;
    // Set even when no listener is there yet, which also limits the log line to one.
    cell.unkept_said = true;
    // Copied here and called after the lock is released, so a listener may set another notice
    // without blocking on this mutex.
    notice = cell.unkept_notice;
  }
  const auto text = sign_in_unkept_text(store_error);
  log()->warn("clerk: {}", text);
  if (notice) notice(text);
}

// Writes the client token now held in memory to the credential store, or removes the entry
// when there is none. A token the store cannot take stays in memory.
void persist_client_token() {
  auto& cell = store_cell();
  std::lock_guard write_lock(cell.write_mutex);
  auto store = credential_store();
  if (!store) return;
  // Read only once the write lock is held. If two threads put A and then B in memory, whichever
  // writes last reads B here, so an older token cannot end up in the keyring.
  const auto token = lock_session_store()->client_token;
  // The user is told only when there is a token to lose; failing to open the store for a removal
  // passes quietly.
  if (auto opened = store->open(); !opened) {
    if (token) say_sign_in_unkept(opened.error());
    return;
  }
  auto done = token ? store->write(kCredentialService, kCredentialUser, *token)
                    : store->remove(kCredentialService, kCredentialUser);
  if (done) return;
  log()->warn("clerk: keychain: {}", done.error());
  if (token) say_sign_in_unkept(done.error());
}

// The message comes from the first error listed: its long text, else its short one, else the
// status sentence, such as "The sign-in service answered with status 502." A body that was not
// JSON arrives as null and gets that sentence with the code "error".
ClerkError error_from_answer(std::uint16_t status, const Json& body) {
  const std::string status_sentence =
      fmt::format("The sign-in service answered with status {}.", status);
  ClerkError error{"error", status_sentence};
  if (const Json* errors = member(body, "errors");
      errors && errors->is_array() && !errors->empty()) {
    const Json& first = errors->front();
    if (auto code = text_member(first, "code")) error.code = *code;
    if (auto message = text_member(first, "long_message")) {
      error.message = *message;
    } else if (auto short_message = text_member(first, "message")) {
      error.message = *short_message;
    }
  }
  // Only the message is replaced. The code stays as the service sent it, because
  // start_email_sign_in and session_token branch on it.
  static const std::array<std::pair<std::string_view, std::string_view>, 5> replaced{{
      {"action_blocked",
       "Sign-up was blocked from this network. Try signing up from another network (a phone "
       "works), then sign in here."},
      {"too_many_requests", "Too many tries. Wait a minute, then try again."},
      {"form_code_incorrect", "That code isn't right. Check the email and try again."},
      {"verification_expired", "That code has expired. Send a new one."},
      {"form_identifier_not_found", "There is no account with that email."},
  }};
  for (const auto& [code, message] : replaced)
    if (error.code == code) error.message = message;
  return error;
}

// Either way the result is plain letters and digits. It therefore needs no escaping in the
// callback address, where query_value compares it without decoding.
std::string new_state() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without OpenSSL's generator the UUID generator's randomness still makes it unguessable.
    std::string id = new_uuid_v4();
    std::erase(id, '-');
    return id;
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// The value of the first query piece named exactly `name`, taken literally; none without "?"
// or without such a piece.
std::optional<std::string> query_value(std::string_view url, std::string_view name) {
  // For "x?a=1&sign_in_state=ab" the first piece "a=1" has another name and is cut off; the second
  // matches and gives "ab". Pieces without "=" are skipped.
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(question + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos && piece.substr(0, equals) == name)
      return std::string(piece.substr(equals + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// Nothing here is not yet a failure: start_google_sign_in then asks for the address in a second
// call.
std::optional<std::string> redirect_address(const Json& response) {
  const Json* verification = member(response, "first_factor_verification");
  if (!verification) return std::nullopt;
  return text_member(*verification, "external_verification_redirect_url");
}

std::optional<std::string> environment_token() {
  const char* value = std::getenv("TIDEWICK_TOKEN");
  if (!value) return std::nullopt;
  const std::string_view text(value);
  // Invalid UTF-8 is not white space: such a value is used as it is.
  const bool blank = is_valid_utf8(text) ? trim_white_space(text).empty() : text.empty();
  // White space only decides whether the variable counts as set; a value that does count is
  // returned untrimmed.
  if (blank) return std::nullopt;
  // A control character would end the header line it is sent in and add headers of its own.
  if (std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    log()->warn("TIDEWICK_TOKEN holds a control character and is not used");
    return std::nullopt;
  }
  return std::string(text);
}

// An empty override is the same as none, so session_token goes on to the environment variable.
std::optional<std::string> run_time_token() {
  auto token = token_override();
  if (token && token->empty()) return std::nullopt;
  return token;
}

std::string trimmed(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  return std::string(trim_white_space(text));
}

// Takes off the prefix and padding, decodes, then drops the closing "$": a decoded "a.b$" gives
// "a.b". A key that does not decode to valid UTF-8 gives an empty host, which the caller has to
// handle. With `strip_test_prefix` false, a test prefix is left in place.
std::string host_from_key(std::string_view key, bool strip_test_prefix) {
  if (key.starts_with(kLiveKeyPrefix)) key.remove_prefix(kLiveKeyPrefix.size());
  if (strip_test_prefix && key.starts_with(kTestKeyPrefix))
    key.remove_prefix(kTestKeyPrefix.size());
  while (key.ends_with('=')) key.remove_suffix(1);
  auto decoded = base64_decode(key, Base64Alphabet::Standard);
  if (!decoded || !is_valid_utf8(*decoded)) return {};
  std::string host = std::move(*decoded);
  while (host.ends_with('$')) host.pop_back();
  return host;
}

}  // namespace

std::string logged_text(const ClerkError& error) {
  return error.detail.empty() ? error.message : error.message + " (" + error.detail + ")";
}

// Returns only the text meant for the user. The technical detail goes to the log on the way, so
// call this once per error; an error without detail is not logged.
std::string shown_message(const ClerkError& error) {
  if (!error.detail.empty()) log()->warn("clerk: {}", logged_text(error));
  return error.message;
}

ClerkError clerk_error(std::string_view code, std::string_view message) {
  return ClerkError{std::string(code), std::string(message)};
}

nlohmann::ordered_json person_json(const Person& person) {
  nlohmann::ordered_json out;
  out["id"] = person.id;
  out["email"] = person.email;
  out["name"] = person.name;
  out["photoUrl"] = person.photo_url;
  return out;
}

// The lock lasts as long as the returned object. In `lock_session_store()->x` that is one
// expression, so two such expressions can see different states; keep a named lock when several
// fields must agree.
SessionStoreLock lock_session_store() {
  auto& cell = session_cell();
  return SessionStoreLock(cell.mutex, cell.session);
}

// Hands out a shared pointer, so a store replaced meanwhile stays alive until the work under way
// with it is done.
std::shared_ptr<platform::CredentialStore> credential_store() {
  auto& cell = store_cell();
  std::lock_guard lock(cell.mutex);
  return cell.store;
}

void set_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  auto& cell = store_cell();
  std::lock_guard lock(cell.mutex);
  cell.store = std::move(store);
}

// Without a store, nothing is read or written, and the client token lives in memory only.
void set_credential_store_off() {
  set_credential_store(nullptr);
}

void set_sign_in_unkept_notice(std::function<void(const std::string& text)> notice) {
  auto& cell = store_cell();
  std::lock_guard lock(cell.mutex);
  cell.unkept_notice = std::move(notice);
  cell.unkept_said = false;
}

// The store's error only chooses between the two reasons; its own wording does not reach the user.
std::string sign_in_unkept_text(std::string_view store_error) {
  const std::string why = store_error == platform::kNoKeychain
                              ? std::string("it has no keychain tidewick can use")
                              : fmt::format("its keychain would not store the sign-in ({})",
                                            platform::kKeychainRefusalWhy);
  return fmt::format(
      "tidewick can't keep you signed in on this computer: {}. You stay signed in until "
      "tidewick quits.",
      why);
}

void set_sign_in_base_override(std::optional<std::string> base) {
  auto& cell = base_override();
  std::lock_guard lock(cell.mutex);
  cell.value = std::move(base);
}

std::string sign_in_base_url() {
  {
    auto& cell = base_override();
    std::lock_guard lock(cell.mutex);
    // Returned as it stands. An override needs its own scheme and no closing slash, since paths
    // such as "/v1/client" are appended directly.
    if (cell.value) return *cell.value;
  }
  std::string host = host_from_key(kPublishableKey, true);
  if (host.empty()) host = kFallbackHost;
  return "https://" + host;
}

void load_client_token() {
  // Quick way out that does not wait for `read_mutex` once the token has been loaded.
  if (lock_session_store()->loaded) return;
  std::lock_guard reading(store_cell().read_mutex);
  // Asked again because another thread may have finished the load while this one waited for the
  // mutex.
  if (lock_session_store()->loaded) return;
  std::optional<std::string> token;
  auto store = credential_store();
  if (store && store->open()) {
    // A failed read, a missing entry and an empty entry all mean no token.
    if (auto read = store->read(kCredentialService, kCredentialUser);
        read && *read && !(*read)->empty())
      token = std::move(**read);
  }
  auto session = lock_session_store();
  // The session lock was free during the keyring read, so the flag is tested once more before the
  // token in memory is overwritten.
  if (session->loaded) return;
  // Set even when the store could not be opened or held nothing, so a failing keyring is not asked
  // again before each request.
  session->loaded = true;
  session->client_token = std::move(token);
}

void forget_client_token() {
  // Loading first marks the store as read. Without it, a later first load could bring the old
  // token back from the keyring.
  load_client_token();
  lock_session_store()->client_token.reset();
  persist_client_token();
}

std::expected<Json, ClerkError> clerk_request(std::string_view method, std::string_view path,
                                              const FormPairs& form, const FormPairs& query) {
  load_client_token();
  // One copy serves both the request header and the comparison after the answer, so a token
  // changed meanwhile by another call does not confuse the two.
  const auto sent_token = lock_session_store()->client_token;

  FormPairs query_pairs{{"_is_native", "true"}};
  query_pairs.insert(query_pairs.end(), query.begin(), query.end());
  HttpRequest request;
  request.method = std::string(method);
  request.url = sign_in_base_url() + std::string(path) + "?" + form_urlencode(query_pairs);
  request.headers = {{"clerk-api-version", std::string(kApiVersion)},
                     {"x-mobile", "0"},
                     {"x-app-version", app_version_string()},
                     {"x-bundle-id", std::string(kBundleId)}};
  if (sent_token) request.headers.emplace_back("Authorization", *sent_token);
  // For a GET, `form` is ignored; its values belong in `query`.
  if (method != "GET") {
    request.body = form_urlencode(form);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }

  auto response = sign_in_http_client().send(request);
  if (!response) {
    // The library's text ("Could not resolve host: …") is for the log, not for the user.
    const auto& failure = response.error();
    // The size case is tested first, so an answer that was too large is not reported as a missing
    // connection.
    auto error = clerk_error(
        "network", std::string("Couldn't reach the sign-in service: ") +
                       (failure.kind == HttpFailureKind::TooLarge ? "its answer was too large."
                        : failure.unreachable                     ? kNoConnection
                                              : "it did not answer. Try again in a moment."));
    error.detail = response.error().description;
    return std::unexpected(std::move(error));
  }

  // Done before the body and status are looked at, so a new client token is kept even when the
  // answer is an error or breaks off. An empty header leaves the current token in place.
  if (auto header = response->head.header("authorization"); header && is_visible_text(*header)) {
    std::string_view token = *header;
    while (token.starts_with("Bearer ")) token.remove_prefix(7);
    // The keyring is written only when the token differs from the one sent. If none was sent, the
    // first one received counts as different.
    if (!token.empty() && token != sent_token) {
      lock_session_store()->client_token = std::string(token);
      persist_client_token();
    }
  }

  // An answer cut short (a time-out while the service dripped it) says nothing about the
  // account: it is the failure it was.
  if (!response->body_complete) {
    auto error = clerk_error("network",
                             "Couldn't reach the sign-in service: its answer broke "
                             "off. Try again in a moment.");
    error.detail = response->broken_by;
    return std::unexpected(std::move(error));
  }
  Json body = parse_json_or_discarded(response->body);
  // A body that is not JSON becomes null. With a success status it is still a success, and the
  // callers find its members missing.
  if (body.is_discarded()) body = Json();
  const auto status = response->head.status;
  if (status >= 200 && status <= 299) {
    // Runs before the answer is returned, so callers can read the new session and person from the
    // store straight away.
    apply_client_snapshot(body, method == "GET" && path == "/v1/client");
    return body;
  }
  return std::unexpected(error_from_answer(status, body));
}

// Unwraps the "response" member and gives null when there is none, which the member helpers read
// as an empty answer. Use clerk_request where the top level matters, as session_token does.
std::expected<Json, ClerkError> clerk_call(std::string_view method, std::string_view path,
                                           const FormPairs& form, const FormPairs& query) {
  auto answer = clerk_request(method, path, form, query);
  if (!answer) return std::unexpected(answer.error());
  if (const Json* response = member(*answer, "response")) return *response;
  return Json();
}

// Gives 0 when no expiry can be read, which session_token takes as already expired. Only the
// middle part is decoded: "h.p.s" is cut to "p.s" and then to "p".
std::uint64_t jwt_expiry(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return 0;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = base64_decode(payload, Base64Alphabet::UrlSafe);
  if (!bytes) return 0;
  const Json claims = parse_json_or_discarded(*bytes);
  const Json* exp = member(claims, "exp");
  if (!exp) return 0;
  // A fractional, negative or non-numeric expiry falls through to 0.
  if (exp->is_number_unsigned()) return exp->get<std::uint64_t>();
  if (exp->is_number_integer() && exp->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(exp->get<std::int64_t>());
  return 0;
}

// Tries the run-time override, the environment variable, the cached token and then a refresh. An
// empty optional means nobody is signed in; an error means the refresh failed while the session
// may still be good.
std::expected<std::optional<std::string>, std::string> session_token() {
  if (auto token = run_time_token()) return token;
  if (auto token = environment_token()) return token;

  load_client_token();
  std::optional<std::string> session_id, jwt;
  std::uint64_t jwt_exp = 0;
  {
    // Copied under one lock so that id, token and expiry belong to the same session; the lock must
    // be gone before the request below.
    auto session = lock_session_store();
    session_id = session->session_id;
    jwt = session->jwt;
    jwt_exp = session->jwt_exp;
  }
  if (!session_id) return std::optional<std::string>();
  // A token is reused only with more than 10 seconds left. With expiry 1000, at 989 the test is
  // 999 < 1000 and the token is reused; at 990 it is 1000 < 1000 and a new one is fetched.
  if (jwt && static_cast<std::uint64_t>(unix_seconds(wall_now())) + 10 < jwt_exp) return jwt;

  auto answer = clerk_request("POST", "/v1/client/sessions/" + *session_id + "/tokens");
  if (!answer) {
    const auto& code = answer.error().code;
    // These codes mean that the service no longer accepts the session, so it is dropped and the
    // answer is "not signed in". Other failures, such as "network", keep the session for a later
    // try.
    if (code == "resource_not_found" || code == "authentication_invalid" ||
        code.starts_with("session")) {
      auto session = lock_session_store();
      // A sign-in that finished while the refresh ran keeps its own new session.
      if (session->session_id == session_id) clear_signed_in(*session);
      return std::optional<std::string>();
    }
    return std::unexpected(answer.error().message);
  }
  auto token = text_member(*answer, "jwt");
  // The token is looked for at the top level first, then inside "response".
  if (!token) {
    if (const Json* response = member(*answer, "response")) token = text_member(*response, "jwt");
  }
  // A token that could break the request's header is no token.
  if (!token || token->empty() || !is_visible_text(*token))
    return std::unexpected(std::string("The sign-in service sent no token."));
  {
    auto session = lock_session_store();
    // A sign-out or another session while the refresh ran: the token is not the store's.
    if (session->session_id == session_id) {
      session->jwt = *token;
      session->jwt_exp = jwt_expiry(*token);
    }
  }
  return token;
}

// Answers from memory, without reading the keyring or calling the service. An override or
// environment token counts even when no person is known.
bool is_signed_in() {
  if (run_time_token() || environment_token()) return true;
  return lock_session_store()->person.has_value();
}

// Tries a sign-in first and turns to a sign-up only when the service knows no such account. Either
// way the code is on its way when this succeeds, and verify_email_code completes the attempt.
std::expected<void, ClerkError> start_email_sign_in(std::string_view email) {
  const std::string address = trimmed(email);
  if (address.find('@') == std::string::npos)
    return std::unexpected(clerk_error("form_param_format_invalid", "Enter an email address."));

  auto sign_in = clerk_call("POST", "/v1/client/sign_ins", {{"identifier", address}});
  if (sign_in) {
    const std::string id = text_or_empty(*sign_in, "id");
    // Points into `sign_in`, which has to stay alive until the request below is built.
    const Json* factor = nullptr;
    if (const Json* factors = member(*sign_in, "supported_first_factors");
        factors && factors->is_array()) {
      for (const auto& entry : *factors) {
        if (text_member(entry, "strategy") == "email_code") {
          factor = &entry;
          break;
        }
      }
    }
    if (!factor) {
      return std::unexpected(
          clerk_error("strategy_unavailable", "Email codes are not turned on for this account."));
    }
    auto prepared = clerk_call("POST", "/v1/client/sign_ins/" + id + "/prepare_first_factor",
                               {{"strategy", "email_code"},
                                {"email_address_id", text_or_empty(*factor, "email_address_id")}});
    if (!prepared) return std::unexpected(prepared.error());
    // Recorded only after the code was requested successfully, so a failure up to here leaves an
    // earlier attempt usable. The state stays empty because only Google callbacks are matched by
    // it.
    lock_session_store()->pending_sign_in = PendingSignIn{PendingSignIn::Kind::EmailSignIn, id, {}};
    return {};
  }
  // Any other error, a network failure included, ends here and must not create an account.
  if (sign_in.error().code != "form_identifier_not_found") return std::unexpected(sign_in.error());

  auto sign_up = clerk_call("POST", "/v1/client/sign_ups", {{"email_address", address}});
  if (!sign_up) return std::unexpected(sign_up.error());
  const std::string id = text_or_empty(*sign_up, "id");
  auto prepared = clerk_call("POST", "/v1/client/sign_ups/" + id + "/prepare_verification",
                             {{"strategy", "email_code"}});
  if (!prepared) return std::unexpected(prepared.error());
  lock_session_store()->pending_sign_in = PendingSignIn{PendingSignIn::Kind::EmailSignUp, id, {}};
  return {};
}

std::expected<Person, ClerkError> verify_email_code(std::string_view code) {
  const std::string text = trimmed(code);
  // A copy; the stored attempt stays, so a mistyped code can be tried again. finish_sign_in clears
  // it once a session has been created.
  const auto pending = lock_session_store()->pending_sign_in;
  std::string path;
  if (pending && pending->kind == PendingSignIn::Kind::EmailSignIn) {
    path = "/v1/client/sign_ins/" + pending->id + "/attempt_first_factor";
  } else if (pending && pending->kind == PendingSignIn::Kind::EmailSignUp) {
    path = "/v1/client/sign_ups/" + pending->id + "/attempt_verification";
  } else {
    return std::unexpected(clerk_error("no_pending", "Send a code first."));
  }
  auto attempt = clerk_call("POST", path, {{"strategy", "email_code"}, {"code", text}});
  if (!attempt) return std::unexpected(attempt.error());
  return finish_sign_in(*attempt);
}

// Common end of the email and Google ways. Anything but "complete" is an error whose code is the
// status itself, or "unknown" when there is none.
std::expected<Person, ClerkError> finish_sign_in(const Json& response) {
  const auto status = text_member(response, "status");
  if (status != "complete") {
    const std::string code = status.value_or("unknown");
    return std::unexpected(clerk_error(code, "Sign-in isn't finished (" + code + "). Try again."));
  }
  if (auto created = text_member(response, "created_session_id")) {
    auto session = lock_session_store();
    // The answer's client object has often set this session already, together with its token. The
    // token is dropped only when it belongs to another session.
    if (session->session_id != created) {
      session->jwt.reset();
      session->jwt_exp = 0;
    }
    session->session_id = *created;
    session->pending_sign_in.reset();
  }
  // The result is ignored on purpose: the call matters for its side effect, as clerk_request fills
  // in the person from the client it returns. The next line tests whether that worked.
  if (!lock_session_store()->person) (void)clerk_call("GET", "/v1/client");
  if (auto person = lock_session_store()->person) return *person;
  return std::unexpected(
      clerk_error("no_session", "Signed in, but the account could not be read. Try again."));
}

std::expected<void, std::string> start_google_sign_in(const UrlOpener& open) {
  // The same state goes into the callback address and the pending attempt, which lets
  // google_sign_in_outcome tell this attempt's callback from other links.
  const std::string state = new_state();
  const FormPairs pairs{
      {"strategy", "oauth_google"},
      {"redirect_url", fmt::format("{}?{}={}", kSignInCallback, kStateName, state)}};
  auto started = clerk_call("POST", "/v1/client/sign_ins", pairs);
  if (!started) return std::unexpected(shown_message(started.error()));
  const std::string id = text_or_empty(*started, "id");
  auto address = redirect_address(*started);
  if (!address) {
    // The first answer may come without an address; preparing the attempt with the same pairs asks
    // for it again.
    auto prepared =
        clerk_call("POST", "/v1/client/sign_ins/" + id + "/prepare_first_factor", pairs);
    if (!prepared) return std::unexpected(shown_message(prepared.error()));
    address = redirect_address(*prepared);
  }
  if (!address) return std::unexpected(std::string("Google sign-in could not start. Try again."));

  // Stored before the browser opens, since the callback may arrive at once and must find it.
  lock_session_store()->pending_sign_in = PendingSignIn{PendingSignIn::Kind::Google, id, state};
  // A self-test gets the pending attempt without a browser window opening.
  if (selftest_mode()) return {};
  return open(*address);
}

std::expected<Person, ClerkError> google_sign_in_outcome(std::string_view url) {
  std::string sign_in_id;
  {
    auto session = lock_session_store();
    const auto& pending = session->pending_sign_in;
    // Only a callback for the attempt started here, and only once: a link that does not carry
    // the attempt's state leaves the attempt for its own callback; the first good one takes it.
    if (!pending || pending->kind != PendingSignIn::Kind::Google ||
        query_value(url, kStateName) != pending->state) {
      return std::unexpected(clerk_error("no_pending", kNoPendingLink));
    }
    sign_in_id = pending->id;
    // Cleared under the same lock as the check, so of two callbacks with the same link only one
    // gets through. A failure after this point needs a new sign-in.
    session->pending_sign_in.reset();
  }

  FormPairs query;
  if (auto nonce = query_value(url, "rotating_token_nonce"))
    query.emplace_back("rotating_token_nonce", *nonce);
  auto sign_in = clerk_call("GET", "/v1/client/sign_ins/" + sign_in_id, {}, query);
  if (!sign_in) return std::unexpected(sign_in.error());

  const Json* verification = member(*sign_in, "first_factor_verification");
  // A named null for `checked` to refer to when there is no verification; the lookups below then
  // simply find nothing.
  const Json none;
  const Json& checked = verification ? *verification : none;
  // Google confirmed the person but there is no account yet, so the attempt is turned into a
  // sign-up without asking for anything more.
  if (text_member(checked, "status") == "transferable") {
    auto sign_up = clerk_call("POST", "/v1/client/sign_ups", {{"transfer", "true"}});
    if (!sign_up) return std::unexpected(sign_up.error());
    return finish_sign_in(*sign_up);
  }
  if (const Json* error = member(checked, "error"); error && error->is_object()) {
    auto message = text_member(*error, "long_message");
    if (!message) message = text_member(*error, "message");
    // An error without any message falls through to finish_sign_in, which reports the unfinished
    // status instead.
    if (message)
      return std::unexpected(ClerkError{text_member(*error, "code").value_or("oauth"), *message});
  }
  return finish_sign_in(*sign_in);
}

std::expected<std::string, std::string> check_sign_in_environment() {
  // Goes by the built-in key alone, so a base override has no effect on this check.
  return check_sign_in_environment_at("https://" + host_from_key(kPublishableKey, false));
}

// Succeeds only when both Google and email codes are turned on. It bypasses clerk_request, so it
// neither sends nor changes the client token.
std::expected<std::string, std::string> check_sign_in_environment_at(std::string_view base) {
  HttpRequest request;
  request.url = std::string(base) + "/v1/environment?_is_native=true";
  request.headers = {{"clerk-api-version", std::string(kApiVersion)}};
  auto response = sign_in_http_client().send(request);
  if (!response) return std::unexpected(response.error().description);
  if (!json_depth_within(response->body)) return std::unexpected(std::string("nested too deep"));
  Json body;
  try {
    body = Json::parse(response->body);
  } catch (const Json::parse_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  const auto status = response->head.status;
  // Tested after parsing, so an error page that is not JSON is reported by its parse error and not
  // by its status.
  if (status < 200 || status > 299) return std::unexpected(fmt::format("status {}", status));

  // `contains` comes first because `at` throws on a missing path. A missing or non-boolean setting
  // counts as off.
  auto flag = [&](std::string_view pointer) {
    const Json::json_pointer at{std::string(pointer)};
    return body.contains(at) && body.at(at).is_boolean() && body.at(at).get<bool>();
  };
  const bool google = flag("/user_settings/social/oauth_google/enabled");
  const bool email_code = flag("/user_settings/attributes/email_address/used_for_first_factor");
  const Json::json_pointer home_at{"/display_config/home_url"};
  const std::string home = body.contains(home_at) && body.at(home_at).is_string()
                               ? body.at(home_at).get<std::string>()
                               : std::string();
  if (google && email_code) return fmt::format("Google + email code on ({})", home);
  // Names both settings, as in "google true, email code false", so the text shows which one is
  // off.
  return std::unexpected(fmt::format("google {}, email code {}", google, email_code));
}

}  // namespace tw
