// The self-test's mock of the sign-in service: email codes, Google sign-in with the link back, a
// new Google account taken over from a sign-in, session tokens and sign-out.
#include <fmt/format.h>

#include <chrono>

#include "src/core/selftest_flag.h"
#include "src/selftest/selftest_mock.h"
#include "src/util/base64.h"
#include "src/util/clock.h"

namespace tw {
namespace {

using Json = nlohmann::json;

// base64url of {"alg":"RS256","typ":"JWT"}.
constexpr std::string_view kJwtHeader = "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9";

// Plays the sign-in service over a raw HTTP stream. mock_clerk logs the call, answers the GET
// routes itself, hands POST to route_post and writes the reply; what comes back is a Routed, whose
// bare flag decides whether the client object is added. The session in SignInMock ties the steps
// together: a correct code, a Google return or a transferred sign-up sets it, removal clears it,
// and client_object reports it. All changes to the mock happen under its mutex, which is released
// before the stream is written.
struct Routed {
  std::uint16_t status = 200;
  Json answer;
  bool bare = false;  // not wrapped with the client object
};

Json error_answer(std::string_view code, std::string_view message) {
  return Json{{"errors", Json::array({Json{{"code", code}, {"message", message}}})}};
}

Routed not_found() {
  return Routed{404, error_answer("resource_not_found", "not found"), true};
}

// Describes the current session, or a null id and an empty list when nobody is signed in. The user
// is the same for every session apart from the email address, which comes from the session.
Json client_object(const SignInMock& mock) {
  if (!mock.session) return Json{{"last_active_session_id", nullptr}, {"sessions", Json::array()}};
  const auto& [id, email] = *mock.session;
  Json user{{"id", "user_test"},
            {"first_name", "Test"},
            {"primary_email_address_id", "idn_1"},
            {"email_addresses", Json::array({Json{{"id", "idn_1"}, {"email_address", email}}})}};
  return Json{{"last_active_session_id", id},
              {"sessions", Json::array({Json{{"id", id}, {"status", "active"}, {"user", user}}})}};
}

// The count rises with each call, so no two client tokens of one mock are equal.
std::string issue_client_token(SignInMock& mock) {
  return fmt::format("client-{}", ++mock.client_count);
}

// Makes a token of three dotted parts whose last is the plain text "sig", not a real signature.
// Each token is also appended to session_tokens in order of issue.
std::string issue_session_token(SignInMock& mock) {
  ++mock.token_count;
  // The token expires 60 seconds from now. The running number makes two tokens issued within the
  // same second differ.
  const Json claims{{"exp", unix_seconds(wall_now()) + 60}, {"n", mock.token_count}};
  std::string token = fmt::format("{}.{}.sig", kJwtHeader, base64url_encode(claims.dump()));
  mock.session_tokens.push_back(token);
  return token;
}

// Compares the ending only, so the attempt's id in the middle of the path plays no part, and one
// test covers both the sign-in and the sign-up form of a step.
bool long_path_ending(std::string_view path, std::string_view a, std::string_view b) {
  return path.size() >= 21 && (path.ends_with(a) || path.ends_with(b));
}

// Picks the answer for a POST by its path without the query. Refusals and session tokens are
// marked bare; the other answers get the client object added by mock_clerk.
Routed route_post(std::string_view path, std::string_view body, SignInMock& mock) {
  if (path == "/v1/client/sign_ins") {
    if (form_field(body, "strategy") == "oauth_google") {
      return {200, Json{{"id", "sia_google"},
                        {"status", "needs_first_factor"},
                        {"first_factor_verification",
                         {{"status", "unverified"},
                          {"external_verification_redirect_url", kMockGoogleAuthorization}}}}};
    }
    // An identifier starting with "new-" stands for an address with no account. Any other one is
    // offered the email code.
    if (form_field(body, "identifier").starts_with("new-"))
      return {422, error_answer("form_identifier_not_found", "Couldn't find your account."), true};
    return {200,
            Json{{"id", "sia_email"},
                 {"status", "needs_first_factor"},
                 {"supported_first_factors",
                  Json::array({Json{{"strategy", "email_code"}, {"email_address_id", "idn_1"}}})}}};
  }
  if (path == "/v1/client/sign_ups") {
    // A transfer completes at once and signs the new Google account in. Other sign-ups stay
    // incomplete until a code is accepted.
    if (form_field(body, "transfer") == "true") {
      mock.session = {"sess_google_new", std::string(kMockNewGoogleAddress)};
      return {
          200,
          Json{{"id", "sua_t"}, {"status", "complete"}, {"created_session_id", "sess_google_new"}}};
    }
    return {200, Json{{"id", "sua_email"},
                      {"status", "missing_requirements"},
                      {"unverified_fields", Json::array({"email_address"})}}};
  }
  // Nothing is stored or sent here: the accepted code is a constant, so this step only has to
  // succeed.
  if (long_path_ending(path, "/prepare_first_factor", "/prepare_verification"))
    return {200, Json{{"id", "x"}, {"status", "needs_first_factor"}}};
  if (long_path_ending(path, "/attempt_first_factor", "/attempt_verification")) {
    // Checked before the session is touched, so a wrong code leaves the existing sign-in state as
    // it was.
    if (form_field(body, "code") != kMockSignInCode)
      return {422, error_answer("form_code_incorrect", "Incorrect code"), true};
    // The session gets the fixed test address, whatever identifier the attempt began with.
    mock.session = {"sess_email", std::string(kMockEmailAddress)};
    return {200, Json{{"id", "s"}, {"status", "complete"}, {"created_session_id", "sess_email"}}};
  }
  if (path.starts_with("/v1/client/sessions/")) {
    if (path.ends_with("/tokens"))
      return {200, Json{{"object", "token"}, {"jwt", issue_session_token(mock)}}, true};
    if (path.ends_with("/remove")) {
      // The fault returns before the reset, so the session remains and later client objects still
      // show it.
      if (selftest_fault("session-end-fails"))
        return {500, error_answer("internal_error", "The session could not be removed"), true};
      mock.session.reset();
      return {200, Json{{"status", "removed"}}};
    }
  }
  return not_found();
}

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 422:
      return "Unprocessable Entity";
    default:
      return "Not Found";
  }
}

}  // namespace

// Returns the first field of that name, or an empty string when it is absent, so absent and empty
// look the same. Of the percent escapes only %40 is decoded: "a%40b+c" becomes "a@b c", while
// "%20" stays as it is.
std::string form_field(std::string_view body, std::string_view name) {
  while (true) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const auto equals = pair.find('=');
    // Without "=" the position is npos and substr takes the whole pair, so a bare name matches
    // with an empty value.
    const std::string_view key = pair.substr(0, equals);
    if (key == name) {
      std::string value(equals == std::string_view::npos ? std::string_view()
                                                         : pair.substr(equals + 1));
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // compare cuts the range at the end of the string, so a "%" among the last characters is
        // handled without reading past it.
        if (value.compare(i, 3, "%40") == 0) {
          out += '@';
          // Skips two characters; the loop's own step skips the third.
          i += 2;
        } else {
          out += value[i] == '+' ? ' ' : value[i];
        }
      }
      return out;
    }
    if (amp == std::string_view::npos) return {};
    body.remove_prefix(amp + 1);
  }
}

IoResult mock_clerk(MockStream& stream, std::string_view method, std::string_view path,
                    const HeaderMap& headers, std::string_view body, SignInMock& mock) {
  std::string text;
  std::optional<std::string> new_client_token;
  std::uint16_t status = 200;
  {
    std::lock_guard lock(mock.mutex);
    auto auth = headers.find("authorization");
    const std::string sent = auth == headers.end() ? std::string() : auth->second;
    // Logged before routing, with the query included, so requests that end in an error are listed
    // too.
    mock.calls.push_back(fmt::format("{} {} auth={}", method, path, sent));
    // A request without an authorization value is treated as a new client and is given its token
    // in the reply's Authorization header.
    if (sent.empty()) new_client_token = issue_client_token(mock);

    const auto question = path.find('?');
    const std::string_view proper = path.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : path.substr(question + 1);

    Routed routed;
    if (method == "GET" && proper == "/v1/client") {
      routed = {200, client_object(mock)};
    } else if (method == "GET" && proper == "/v1/client/sign_ins/sia_google") {
      // A nonce in the query marks the return from Google and completes the sign-in under a
      // rotated client token. Without one the attempt is "transferable", the state from which a
      // sign-up with transfer=true carries on.
      if (query.find("rotating_token_nonce=nonce-") != std::string_view::npos) {
        new_client_token = issue_client_token(mock);
        mock.session = {"sess_google", std::string(kMockGoogleAddress)};
        routed = {200, Json{{"id", "sia_google"},
                            {"status", "complete"},
                            {"created_session_id", "sess_google"},
                            {"first_factor_verification", {{"status", "verified"}}}}};
      } else {
        routed = {200, Json{{"id", "sia_google"},
                            {"status", "needs_first_factor"},
                            {"first_factor_verification", {{"status", "transferable"}}}}};
      }
    } else if (method == "POST") {
      routed = route_post(proper, body, mock);
    } else {
      routed = not_found();
    }

    status = routed.status;
    // The client object is built after routing, so it already shows a session that this request
    // opened or removed.
    const Json out = routed.bare
                         ? routed.answer
                         : Json{{"response", routed.answer}, {"client", client_object(mock)}};
    text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\n", status, reason(status));
  if (new_client_token) head += fmt::format("Authorization: {}\r\n", *new_client_token);
  // The length is that of the dumped text in bytes, which is what HTTP counts.
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", text.size());
  return stream.write_all(head + text);
}

// The handler shares ownership of the mock, so the state lives as long as the handler does.
MockClerkHandler mock_clerk_route(std::shared_ptr<SignInMock> mock) {
  return
      [mock = std::move(mock)](MockStream& stream, std::string_view method, std::string_view path,
                               const HeaderMap& headers, std::string_view body) {
        return mock_clerk(stream, method, path, headers, body, *mock);
      };
}

}  // namespace tw
