// The sign-in service client over real HTTP on 127.0.0.1: against the self-test's sign-in mock
// for the flows, and against canned answers for the service's odd shapes and errors.
#include "src/ai/clerk.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <thread>

#include "src/util/base64.h"
#include "tests/support/row_name.h"
#include "tests/support/sign_in_world.h"

namespace tw {
namespace {

using testing::eventually;
using testing::SignInWorld;
using Json = nlohmann::json;

// Joins three parts with dots. The first and last are fixed text and the middle is the claims as
// base64url JSON, so equal claims give equal tokens. Tests use that to compare a cached token with
// one built afresh.
std::string jwt_with(const Json& claims) {
  return "eyJhbGciOiJSUzI1NiJ9." + base64url_encode(claims.dump()) + ".sig";
}

// Whole seconds since the system clock's epoch, the unit a token's exp claim uses, so the refresh
// test can set an expiry a chosen distance from now.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The `n` claim of a mock session token: which issue it was.
std::uint64_t token_number(const std::string& token) {
  // The payload lies between the first two dots. For "h.p.s" they are at 1 and 3, so the part
  // taken starts at 2 and is 1 character long.
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // A payload that does not decode is read as an empty object and gives 0, which the refresh test
  // cannot mistake for an issue number, as it expects 1 and then 2.
  auto payload =
      base64_decode(token.substr(first + 1, second - first - 1), Base64Alphabet::UrlSafe);
  return Json::parse(payload.value_or("{}")).value("n", std::uint64_t{0});
}

// --- Against the self-test's sign-in mock ---

class ClerkFlows : public SignInWorld {};

// Walks the sign-up path end to end. The start makes three requests: a sign-in attempt, a sign-up
// for the same address, and the sending of a code. Each verification adds one more. The wrong code
// must leave the pending attempt in place, or the second try would have nothing to post to.
TEST_F(ClerkFlows, AnUnknownAddressSignsUpAndAWrongCodeCanBeTypedAgain) {
  ASSERT_TRUE(start_email_sign_in("  new-ada@example.com \n"));
  auto wrong = verify_email_code("111111");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), (ClerkError{"form_code_incorrect",
                                       "That code isn't right. Check the email and try again."}));
  EXPECT_FALSE(lock_session_store()->person);

  // The code is wrapped in blanks here, yet the last recorded body ends in plain 424242, so the
  // code is trimmed just as the address is.
  auto person = verify_email_code(std::string(" ") + std::string(kMockSignInCode) + " ");
  ASSERT_TRUE(person) << person.error().message;
  EXPECT_EQ(*person, (Person{"user_test", "reader@example.com", "Test", ""}));

  const auto seen = clerk_seen();
  // The attempt's answer already carried the signed-in client: no extra read of the client.
  ASSERT_EQ(seen.size(), 5u);
  // The size was asserted above, not merely expected, because indexing a shorter list would read
  // past its end.
  EXPECT_EQ(seen[0].target, "/v1/client/sign_ins?_is_native=true");
  EXPECT_EQ(seen[0].body, "identifier=new-ada%40example.com");  // trimmed before it is sent
  EXPECT_EQ(seen[1].target, "/v1/client/sign_ups?_is_native=true");
  EXPECT_EQ(seen[1].body, "email_address=new-ada%40example.com");
  EXPECT_EQ(seen[2].target, "/v1/client/sign_ups/sua_email/prepare_verification?_is_native=true");
  EXPECT_EQ(seen[2].body, "strategy=email_code");
  EXPECT_EQ(seen[3].target, "/v1/client/sign_ups/sua_email/attempt_verification?_is_native=true");
  EXPECT_EQ(seen[3].body, "strategy=email_code&code=111111");
  EXPECT_EQ(seen[4].target, seen[3].target);  // no new start for the second try
  EXPECT_EQ(seen[4].body, "strategy=email_code&code=424242");
}

// The start creates the attempt sia_email and then asks for a code to the address its email factor
// names, idn_1. Verification posts to the same attempt, so the pending record has to carry the
// attempt's id and kind from one call to the next.
TEST_F(ClerkFlows, AKnownAddressSignsInWithItsEmailFactor) {
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  // The store handle is a temporary that ends with this statement, so nothing is still held when
  // verify_email_code runs below.
  EXPECT_EQ(lock_session_store()->pending_sign_in->kind, PendingSignIn::Kind::EmailSignIn);
  ASSERT_TRUE(verify_email_code(kMockSignInCode));
  const auto seen = clerk_seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1].target, "/v1/client/sign_ins/sia_email/prepare_first_factor?_is_native=true");
  EXPECT_EQ(seen[1].body, "strategy=email_code&email_address_id=idn_1");
  EXPECT_EQ(seen[2].target, "/v1/client/sign_ins/sia_email/attempt_first_factor?_is_native=true");
  // Here the handle is kept until the end of the test, which works because no client call follows
  // it.
  auto session = lock_session_store();
  EXPECT_EQ(session->session_id, "sess_email");
  EXPECT_FALSE(session->pending_sign_in);  // the finished attempt named its session
}

// One start makes two requests, which shows the token changing hands: the first goes out with no
// authorization, its answer supplies client-1, and the second sends that back. The token must also
// have reached the credential store by then.
TEST_F(ClerkFlows, EveryRequestIsANativeOneAndCarriesTheClientTokenItWasGiven) {
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  const auto seen = clerk_seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_NE(request.target.find("?_is_native=true"), std::string::npos) << request.target;
    EXPECT_EQ(request.headers.at("clerk-api-version"), "2026-11-18");
    EXPECT_EQ(request.headers.at("x-mobile"), "0");
    EXPECT_EQ(request.headers.at("x-app-version"), "1.2.1");
    EXPECT_EQ(request.headers.at("x-bundle-id"), "app.tidewick.desktop");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
  }
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  EXPECT_EQ(seen[1].headers.at("authorization"), "client-1");  // no scheme word in front
  EXPECT_EQ(credentials_->client_token(), "client-1");
  // The mock logs each request as method, target and "auth=" with the token. Other tests match the
  // end of such lines to see which token went out.
  EXPECT_EQ(
      clerk_calls().back(),
      "POST /v1/client/sign_ins/sia_email/prepare_first_factor?_is_native=true auth=client-1");
}

// Pins both sides of the refresh limit. With 11 seconds left the cached token is returned and the
// issue count stays at 1; with 10 left a new token is fetched, numbered 2. The mock's count of
// issued tokens tells a cached answer from a fetched one.
TEST_F(ClerkFlows, TheSessionTokenIsRefreshedOnlyWhenItHasTenSecondsOrLessToLive) {
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  ASSERT_TRUE(verify_email_code(kMockSignInCode));

  auto first = session_token();
  // The result has two layers: the outer test rules out a failure, the inner one rules out "no
  // token". Both must hold before the double dereference below reaches the text.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(token_number(**first), 1u);
  // The expiry is stored beside the token. The steps below overwrite just this number and leave
  // the token text alone, so the stored number, not the exp inside the token, must decide when to
  // refresh.
  EXPECT_EQ(lock_session_store()->jwt_exp, jwt_expiry(**first));
  EXPECT_EQ(session_token(), first);  // 60 s to live: from the cache
  EXPECT_EQ(issued_session_tokens().size(), 1u);

  lock_session_store()->jwt_exp = now_seconds() + 11;
  EXPECT_EQ(session_token(), first);
  EXPECT_EQ(issued_session_tokens().size(), 1u);

  lock_session_store()->jwt_exp = now_seconds() + 10;
  auto second = session_token();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(token_number(**second), 2u);
  EXPECT_EQ(issued_session_tokens(), (std::vector<std::string>{**first, **second}));
}

TEST_F(ClerkFlows, SignedOutThereIsNoTokenAndNoRequest) {
  EXPECT_EQ(session_token(), testing::nothing());
  EXPECT_FALSE(is_signed_in());
  EXPECT_TRUE(clerk_calls().empty());
}

// The token is put in the credential store before any request. Two starts follow but the store is
// read once, so the second start takes the token from memory.
TEST_F(ClerkFlows, TheStoredClientTokenIsReadOnceAndSentFromTheFirstRequest) {
  credentials_->set_client_token("client-9");
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  EXPECT_EQ(credentials_->reads(), 1);
  for (const auto& call : clerk_calls()) EXPECT_TRUE(call.ends_with(" auth=client-9")) << call;
}

// A store that cannot keep the client token: the token lives in memory, and the user is told
// once that the sign-in ends with the process, however often the store refuses again.
struct UnkeptCase {
  const char* name;
  // Whether the credential store can be used at all. This is separate from a store that is there
  // but refuses a write, since each case has its own sentence for the user.
  bool available;
  const char* write_error;  // none: writes succeed
  // The whole sentence the user should see, or null when the store keeps the token and nothing
  // should be said. The test also picks its final checks by this field.
  const char* told;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const UnkeptCase& c, std::ostream* out) {
  *out << c.name;
}

class UnkeptSignIn : public SignInWorld, public ::testing::WithParamInterface<UnkeptCase> {
 protected:
  // The notice callback holds a reference to a vector local to the test body, which is gone by
  // now. It is cleared first, so nothing that runs in the base tear-down can call into it.
  void TearDown() override {
    set_sign_in_unkept_notice(nullptr);
    SignInWorld::TearDown();
  }
};

// Runs two starts against a store in the row's condition. Each start must end with a token in
// memory that its own last request carried, whether or not the store took it. The checks after the
// loop cover what was said, stored and logged.
TEST_P(UnkeptSignIn, TheTokenStaysInMemoryAndTheUserIsToldOnce) {
  const auto& c = GetParam();
  std::vector<std::string> told;
  set_sign_in_unkept_notice([&](const std::string& text) { told.push_back(text); });
  credentials_->set_available(c.available);
  if (c.write_error) credentials_->fail_writes(c.write_error);
  std::optional<std::string> token;
  for (int start = 0; start < 2; ++start) {
    // Each start is handed a token anew, so each tries the store again.
    lock_session_store()->client_token.reset();
    ASSERT_TRUE(start_email_sign_in("reader@example.com"));
    token = lock_session_store()->client_token;
    ASSERT_TRUE(token);
    // The last request of a start follows the answer that handed out the token, so finding the
    // token there shows it is used from memory even when the store refused it.
    EXPECT_TRUE(clerk_calls().back().ends_with(" auth=" + *token)) << clerk_calls().back();
  }
  // A working store: no notice at all, and the stored token equals the one from the second start,
  // so the later token replaced the earlier one.
  if (!c.told) {
    EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
    EXPECT_EQ(credentials_->client_token(), token);
    return;
  }
  // Comparing the whole list checks the count as well as the wording: a second notice from the
  // second start would make two entries and fail.
  EXPECT_EQ(told, std::vector<std::string>{c.told});
  EXPECT_EQ(credentials_->client_token(), std::nullopt);
  // The store's own error text belongs in the log, while the sentence shown to the user is a fixed
  // one. The row without a keychain has no write error to look for.
  if (c.write_error) {
    EXPECT_TRUE(clerk_log_.has(std::string("warning clerk: keychain: ") + c.write_error));
  }
}

// These row names contain spaces, which GoogleTest does not accept in test names, so naming is
// left to RowName. The other tables return the name as it stands, so their names must keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, UnkeptSignIn,
    ::testing::Values(
        UnkeptCase{"a locked keyring", true, "the keyring is locked",
                   "tidewick can't keep you signed in on this computer: its keychain would not "
                   "store the sign-in (it may be locked or have no default collection). You stay "
                   "signed in until tidewick quits."},
        UnkeptCase{"no keychain at all", false, nullptr,
                   "tidewick can't keep you signed in on this computer: it has no keychain "
                   "tidewick can use. You stay signed in until tidewick quits."},
        UnkeptCase{"a keyring that keeps it", true, nullptr, nullptr}),
    tw_test::RowName());

// Covers two ways to have no email attempt: nothing pending at all, and a pending Google attempt.
// The second shows that the kind of the attempt is checked, not just its presence.
TEST_F(ClerkFlows, VerifyingWithoutAnEmailAttemptAsksForACodeFirst) {
  EXPECT_EQ(verify_email_code("424242").error(), (ClerkError{"no_pending", "Send a code first."}));
  // The callback stands in for opening the browser; an empty expected means it succeeded, so the
  // Google attempt becomes the pending one.
  ASSERT_TRUE(start_google_sign_in(
      [](std::string_view) -> std::expected<void, std::string> { return {}; }));
  EXPECT_EQ(verify_email_code("424242").error().message, "Send a code first.");
}

// Goes through a start, a refused code, an accepted code and a token fetch before searching, so
// that both the error path and the success path have had their chance to log.
TEST_F(ClerkFlows, NoTokenOrCodeReachesTheLog) {
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  (void)verify_email_code("999999");
  ASSERT_TRUE(verify_email_code(kMockSignInCode));
  auto token = session_token();
  ASSERT_TRUE(token && *token);
  // Each of the three log captures is searched for the client token, the session token, the right
  // code and the wrong one.
  for (const auto* capture : {&clerk_log_, &account_log_, &plan_log_}) {
    for (const std::string& secret :
         {std::string("client-1"), **token, std::string("424242"), std::string("999999")})
      EXPECT_FALSE(capture->any_contains(secret)) << secret;
  }
}

// --- Run-time token sources ---

struct EnvTokenCase {
  const char* name;
  const char* value;  // nullptr: unset
  // What session_token should return for this value; none means the variable counts as not set,
  // and is_signed_in must then be false as well.
  std::optional<std::string> token;
};
void PrintTo(const EnvTokenCase& c, std::ostream* out) {
  *out << c.name;
}

class EnvironmentToken : public SignInWorld, public ::testing::WithParamInterface<EnvTokenCase> {
 protected:
  // The environment belongs to the whole process, so a value left behind would make later tests
  // look signed in.
  void TearDown() override {
    ::unsetenv("TIDEWICK_TOKEN");
    SignInWorld::TearDown();
  }
};

// `is_signed_in` and `session_token` read the variable by one rule: white space alone is none.
TEST_P(EnvironmentToken, SignedInExactlyWhenTheTokenIsUsed) {
  // A null value skips the call, which keeps "unset" apart from "empty", where the variable exists
  // with no text. The last argument lets setenv replace an existing value.
  if (GetParam().value) ::setenv("TIDEWICK_TOKEN", GetParam().value, 1);
  EXPECT_EQ(session_token(), testing::MaybeText(GetParam().token));
  EXPECT_EQ(is_signed_in(), GetParam().token.has_value());
  // A token from the environment is used as it is, and its absence is settled locally too, so
  // neither outcome may cost a request.
  EXPECT_TRUE(clerk_calls().empty());
}

// Spaces around a token are kept: " tok-1 " comes back with both. A control character anywhere
// rejects the whole value instead of being cut off, so "tok-3" with a line end gives no token, not
// "tok-3". A line break inside a header value would start a new header line.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentToken,
    ::testing::Values(EnvTokenCase{"unset", nullptr, std::nullopt},
                      EnvTokenCase{"empty", "", std::nullopt},
                      EnvTokenCase{"three_spaces", "   ", std::nullopt},
                      EnvTokenCase{"tabs_and_line_ends", "\t\r\n", std::nullopt},
                      EnvTokenCase{"no_break_space", "\u00a0\u2003", std::nullopt},
                      EnvTokenCase{"spaces_kept_around_a_token", " tok-1 ", " tok-1 "},
                      EnvTokenCase{"line_break_adding_a_header", "tok\r\nX-Injected: 1",
                                   std::nullopt},
                      EnvTokenCase{"trailing_line_end", "tok-3\n", std::nullopt},
                      EnvTokenCase{"tab_inside", "tok\t4", std::nullopt},
                      EnvTokenCase{"delete_character", "tok\x7f", std::nullopt},
                      EnvTokenCase{"plain", "tok-2", "tok-2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The variable is set first and the override second, and the override wins. Clearing the override
// brings the variable back into effect, so the override hides it without changing it.
TEST_F(ClerkFlows, TheRunTimeOverrideComesFirst) {
  ::setenv("TIDEWICK_TOKEN", "from-env", 1);
  set_token_override("qvarnplu-zobem");
  EXPECT_EQ(session_token(), testing::given("qvarnplu-zobem"));
  EXPECT_TRUE(is_signed_in());
  set_token_override(std::nullopt);
  EXPECT_EQ(session_token(), testing::given("from-env"));
  ::unsetenv("TIDEWICK_TOKEN");
}

// --- jwt_expiry ---

struct ExpiryCase {
  const char* name;
  std::string token;
  // Zero is the expected result for every token without a usable expiry.
  std::uint64_t expected;
};
void PrintTo(const ExpiryCase& c, std::ostream* out) {
  *out << c.name;
}
class JwtExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(JwtExpiry, ReadsANonNegativeIntegerExp) {
  EXPECT_EQ(jwt_expiry(GetParam().token), GetParam().expected);
}

// One dot is enough: "h." and a payload gives 42, but the same payload without a dot gives 0.
// Padding after the payload is accepted. The value must be a JSON integer of zero or more; -5,
// 12.5 and a number in quotes all give 0 and are not converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, JwtExpiry,
    ::testing::Values(
        ExpiryCase{"three_parts", jwt_with({{"exp", 1700000000}, {"sub", "u"}}), 1700000000},
        ExpiryCase{"two_parts", "h." + base64url_encode(R"({"exp":42})"), 42},
        ExpiryCase{"padded_payload", "h." + base64url_encode(R"({"exp":7})") + "==.s", 7},
        ExpiryCase{"no_dot", base64url_encode(R"({"exp":42})"), 0},
        ExpiryCase{"negative", jwt_with({{"exp", -5}}), 0},
        ExpiryCase{"fraction", jwt_with({{"exp", 12.5}}), 0},
        ExpiryCase{"text", jwt_with({{"exp", "1700000000"}}), 0},
        ExpiryCase{"no_exp", jwt_with({{"sub", "u"}}), 0},
        ExpiryCase{"not_json", "h." + base64url_encode("exp=5") + ".s", 0},
        // "/" belongs to the standard alphabet only.
        ExpiryCase{"standard_alphabet", "h.eyJleHAiOjF9/w.s", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Against canned answers ---

struct Canned {
  // Rows fill these fields by position as status, extra headers, body, so their order matters. A
  // default one is a 200 with an empty body.
  std::string status = "200 OK";
  std::string extra_headers;  // whole lines, each ending in CRLF
  std::string body;
};

// A sign-in service that answers from a list, in order, and records what it was asked.
class CannedClerk : public SignInWorld {
 protected:
  // The base set-up runs first, so the address set at the end of this method is the one in force
  // for the test body.
  void SetUp() override {
    SignInWorld::SetUp();
    MockRoutes routes;
    routes.clerk = [this](MockStream& stream, std::string_view method, std::string_view path,
                          const HeaderMap& headers, std::string_view body) -> IoResult {
      // Stays at its defaults when the list has run out, so an unplanned request gets an empty 200
      // instead of hanging; tests that care count the entries in asked().
      Canned next;
      {
        // Guards the lists shared by the request handler and the test body. The scope closes
        // before the answer is written, so a slow write cannot hold up answer() or asked().
        std::lock_guard lock(mutex_);
        // A request without the header is recorded with empty text, which reads the same as a
        // header with an empty value.
        asked_.push_back({std::string(method) + " " + std::string(path),
                          headers.contains("authorization") ? headers.at("authorization") : ""});
        bodies_.emplace_back(body);
        if (!answers_.empty()) {
          next = std::move(answers_.front());
          answers_.pop_front();
        }
      }
      // The length is computed from the body, so a canned answer cannot disagree with itself. The
      // extra headers are pasted in as they are, which is why each needs its own line end: without
      // it, it would run into Content-Length.
      return stream.write_all("HTTP/1.1 " + next.status + "\r\nContent-Type: application/json\r\n" +
                              next.extra_headers +
                              "Content-Length: " + std::to_string(next.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + next.body);
    };
    canned_server_ = MockServer::start(std::move(routes)).value();
    set_sign_in_base_override(canned_server_->base_url() + "/clerk");
  }

  // Answers are used up one per request in the order they were queued, so a test queues them
  // before the call that needs them.
  void answer(Canned canned) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(canned));
  }
  void answer_json(const Json& body, std::string extra_headers = "") {
    answer({"200 OK", std::move(extra_headers), body.dump()});
  }
  // Returns a copy made under the lock, so the caller can index it while the server goes on
  // recording.
  std::vector<std::pair<std::string, std::string>> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // Puts the store in a signed-in state without any request. The expiry of 1 is long past, so the
  // next session_token call cannot use the cached token and has to ask the service.
  void sign_in_locally(std::string session_id = "sess_1") {
    auto session = lock_session_store();
    session->loaded = true;
    session->session_id = std::move(session_id);
    session->person = Person{"user_1", "a@example.com", "", ""};
    session->jwt = jwt_with({{"exp", 1}});
    session->jwt_exp = 1;
  }

  std::unique_ptr<MockServer> canned_server_;
  std::mutex mutex_;
  std::deque<Canned> answers_;
  std::vector<std::pair<std::string, std::string>> asked_;  // request line and authorization
  std::vector<std::string> bodies_;
};

// A client with one active session, sess_1, named as the last active one. Extra sessions are
// appended after it, so it stays first in the list.
Json signed_in_client(const Json& user, Json sessions_extra = Json::array()) {
  Json sessions = Json::array({Json{{"id", "sess_1"}, {"status", "active"}, {"user", user}}});
  for (auto& s : sessions_extra) sessions.push_back(s);
  return Json{{"last_active_session_id", "sess_1"}, {"sessions", sessions}};
}

// Both sessions are active and sess_a comes first, so taking the first active one would give
// user_a. The person must come from the chosen session's own user, and the expiry from the token
// that session brought along.
TEST_F(CannedClerk, TheLastActiveSessionIsChosenEvenWhenAnEarlierOneIsActive) {
  Json client{{"last_active_session_id", "sess_b"},
              {"sessions",
               {{{"id", "sess_a"}, {"status", "active"}, {"user", {{"id", "user_a"}}}},
                {{"id", "sess_b"},
                 {"status", "active"},
                 {"last_active_token", {{"jwt", jwt_with({{"exp", 4102444800}})}}},
                 {"user", {{"id", "user_b"}}}}}}};
  answer_json({{"response", client}, {"client", client}});
  ASSERT_TRUE(clerk_call("GET", "/v1/client"));
  auto session = lock_session_store();
  EXPECT_EQ(session->session_id, "sess_b");
  EXPECT_EQ(session->person->id, "user_b");
  EXPECT_EQ(session->jwt_exp, 4102444800u);
}

struct SnapshotCase {
  const char* name;
  Json client;
  std::optional<Person> person;  // none: signed out
};
void PrintTo(const SnapshotCase& c, std::ostream* out) {
  *out << c.name;
}

class ClientSnapshot : public CannedClerk, public ::testing::WithParamInterface<SnapshotCase> {};

// The store starts out signed in as sess_old and the response member is null, so whatever changes
// can come only from the client member. Every row names a different session or none, hence the old
// token must be gone in both branches.
TEST_P(ClientSnapshot, BuildsThePersonOrSignsOut) {
  sign_in_locally("sess_old");
  answer_json({{"response", nullptr}, {"client", GetParam().client}});
  ASSERT_TRUE(clerk_call("POST", "/v1/client/anything"));
  auto session = lock_session_store();
  EXPECT_EQ(session->person, GetParam().person);
  if (!GetParam().person) {
    EXPECT_FALSE(session->session_id);
    EXPECT_FALSE(session->jwt);
  } else {
    EXPECT_FALSE(session->jwt);  // another session: the old session's token went with it
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientSnapshot,
    ::testing::Values(
        SnapshotCase{"no_sessions",
                     {{"last_active_session_id", nullptr}, {"sessions", Json::array()}},
                     std::nullopt},
        SnapshotCase{"only_session_ended",
                     {{"last_active_session_id", "s"},
                      {"sessions", {{{"id", "s"}, {"status", "ended"}, {"user", {{"id", "u"}}}}}}},
                     std::nullopt},
        SnapshotCase{"session_without_status_is_active",
                     {{"last_active_session_id", "s"},
                      {"sessions", {{{"id", "s"}, {"user", {{"id", "u"}}}}}}},
                     Person{"u", "", "", ""}},
        SnapshotCase{"primary_address_and_both_names",
                     signed_in_client({{"id", "u"},
                                       {"first_name", "Ada"},
                                       {"last_name", "Lovelace"},
                                       {"primary_email_address_id", "e2"},
                                       {"email_addresses",
                                        {{{"id", "e1"}, {"email_address", "old@example.com"}},
                                         {{"id", "e2"}, {"email_address", "ada@example.com"}}}}}),
                     Person{"u", "ada@example.com", "Ada Lovelace", ""}},
        SnapshotCase{"first_address_when_none_is_primary_and_only_last_name",
                     signed_in_client({{"id", "u"},
                                       {"last_name", "Lovelace"},
                                       {"first_name", ""},
                                       {"email_addresses",
                                        {{{"id", "e1"}, {"email_address", "first@example.com"}}}}}),
                     Person{"u", "first@example.com", "Lovelace", ""}},
        SnapshotCase{"image_url_over_https",
                     signed_in_client({{"id", "u"}, {"image_url", "https://img.clerk.com/a"}}),
                     Person{"u", "", "", "https://img.clerk.com/a"}},
        SnapshotCase{"no_image_takes_the_external_avatar",
                     signed_in_client({{"id", "u"},
                                       {"has_image", false},
                                       {"image_url", "https://img.clerk.com/default"},
                                       {"external_accounts",
                                        {{{"image_url", "http://plain.example/x"}},
                                         {{"avatar_url", "https://g.example/avatar"}}}}}),
                     Person{"u", "", "", "https://g.example/avatar"}},
        SnapshotCase{"plain_http_picture_is_not_taken",
                     signed_in_client({{"id", "u"}, {"image_url", "http://img.example/a"}}),
                     Person{"u", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A read of the client may carry the client as its response. That reading is tied to the path
// /v1/client: elsewhere the response is some other object, and treating it as the client could
// sign the user in or out by mistake.
TEST_F(CannedClerk, AGetOfTheClientReadsTheResponseWhenThereIsNoClientMember) {
  answer_json({{"response", signed_in_client({{"id", "u"}})}});
  ASSERT_TRUE(clerk_call("GET", "/v1/client"));
  EXPECT_EQ(lock_session_store()->session_id, "sess_1");

  // The same shape from any other request leaves the store as it is.
  fresh_start();
  answer_json({{"response", signed_in_client({{"id", "u"}})}});
  ASSERT_TRUE(clerk_call("GET", "/v1/client/sign_ins/x"));
  EXPECT_FALSE(lock_session_store()->session_id);
}

struct ErrorCase {
  const char* name;
  Canned answer;
  ClerkError expected;
};
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class ClerkErrors : public CannedClerk, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ClerkErrors, TurnTheAnswerIntoASentence) {
  answer(GetParam().answer);
  auto result = clerk_request("POST", "/v1/client/sign_ins");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().expected);
}

// Wraps a single error in the list shape the service uses, where the tests expect the first entry
// to supply the code and the message.
std::string errors_body(const Json& first) {
  return Json{{"errors", Json::array({first})}}.dump();
}

// Known codes get a fixed sentence, even when the service sent its own message: "Incorrect code"
// is replaced. Otherwise the long message is preferred to the short one. With no usable entry the
// code becomes "error" and the sentence names the status, as for the HTML body with 500. A code
// that is a number, such as 5, counts as unusable.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClerkErrors,
    ::testing::Values(
        ErrorCase{"long_message_first",
                  {"400 Bad Request", "",
                   errors_body({{"code", "x"}, {"message", "short"}, {"long_message", "long"}})},
                  {"x", "long"}},
        ErrorCase{"message_when_no_long_one",
                  {"400 Bad Request", "", errors_body({{"code", "x"}, {"message", "short"}})},
                  {"x", "short"}},
        ErrorCase{"wrong_code_replaced",
                  {"422 Unprocessable Entity", "",
                   errors_body({{"code", "form_code_incorrect"}, {"message", "Incorrect code"}})},
                  {"form_code_incorrect", "That code isn't right. Check the email and try again."}},
        ErrorCase{"expired_code",
                  {"422 Unprocessable Entity", "", errors_body({{"code", "verification_expired"}})},
                  {"verification_expired", "That code has expired. Send a new one."}},
        ErrorCase{"too_many",
                  {"429 Too Many Requests", "", errors_body({{"code", "too_many_requests"}})},
                  {"too_many_requests", "Too many tries. Wait a minute, then try again."}},
        ErrorCase{"blocked",
                  {"403 Forbidden", "", errors_body({{"code", "action_blocked"}})},
                  {"action_blocked",
                   "Sign-up was blocked from this network. Try signing up from another network (a "
                   "phone works), then sign in here."}},
        ErrorCase{
            "unknown_address",
            {"422 Unprocessable Entity", "", errors_body({{"code", "form_identifier_not_found"}})},
            {"form_identifier_not_found", "There is no account with that email."}},
        ErrorCase{"code_not_text",
                  {"400 Bad Request", "", errors_body({{"code", 5}})},
                  {"error", "The sign-in service answered with status 400."}},
        ErrorCase{"html_body",
                  {"500 Internal Server Error", "", "<html>oops</html>"},
                  {"error", "The sign-in service answered with status 500."}},
        ErrorCase{"empty_errors",
                  {"502 Bad Gateway", "", R"({"errors":[]})"},
                  {"error", "The sign-in service answered with status 502."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that takes connections and hangs up on each without a word.
class HangUpPort {
 public:
  // Binds with port 0, so the system picks a free port, and getsockname then reads back which one.
  // The thread starts last because its loop needs a socket that is already listening.
  HangUpPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        // Blocks until a client connects. A negative result is the loop's one way out, and the
        // destructor brings it about by shutting the socket down.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        ::close(client);
      }
    });
  }
  // On Linux the shutdown wakes a blocked accept with an error, so the thread returns and the join
  // can finish. The join is required: destroying a std::thread that is still joinable ends the
  // program.
  ~HangUpPort() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

struct NetworkCase {
  const char* name;
  bool hang_up;  // else nothing listens on the port
  std::string said;
};

class NetworkFailures : public CannedClerk, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(NetworkFailures, SayItInTheUsersWordsAndLogTheDetail) {
  // Optional because constructing the port already opens it and starts its thread, which just one
  // of the rows wants. It lives to the end of the test and so outlasts the request.
  std::optional<HangUpPort> port;
  if (GetParam().hang_up) port.emplace();
  // Replaces the canned server's address from SetUp. Port 1 stands for the case where the
  // connection is refused.
  set_sign_in_base_override(port ? port->base_url() : "http://127.0.0.1:1");
  testing::LogCapture log("clerk");
  auto result = clerk_request("GET", "/v1/client");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "network");
  // Both rows share the code "network" and the opening words; the rest of the sentence tells a
  // refused connection from one that closed without an answer.
  EXPECT_EQ(result.error().message, "Couldn't reach the sign-in service: " + GetParam().said);
  EXPECT_FALSE(result.error().detail.empty());

  // The sign-in page gets the words; the log gets the library's text as well.
  EXPECT_EQ(shown_message(result.error()), result.error().message);
  EXPECT_TRUE(
      log.has("warning clerk: " + result.error().message + " (" + result.error().detail + ")"))
      << ::testing::PrintToString(log.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Clerk, NetworkFailures,
    ::testing::Values(NetworkCase{"nothing_listens", false,
                                  "there is no connection. Check that this computer is online."},
                      NetworkCase{"the_service_hangs_up", true,
                                  "it did not answer. Try again in a moment."}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the client token over three answers: a new one is stored in memory and in the credential
// store, a repeated one causes no write, and an unusable one changes nothing.
TEST_F(CannedClerk, ANewClientTokenIsKeptFromAnyAnswerButTheSameOneIsNotWrittenAgain) {
  // The scheme word appears twice on purpose: every leading "Bearer" here has to be removed to
  // leave client-x.
  answer({"401 Unauthorized", "Authorization: Bearer Bearer client-x\r\n",
          errors_body({{"code", "authentication_invalid"}})});
  EXPECT_FALSE(clerk_request("GET", "/v1/client"));
  EXPECT_EQ(lock_session_store()->client_token, "client-x");  // kept from an error answer
  EXPECT_EQ(credentials_->client_token(), "client-x");

  // From here any write to the store would fail and log a keychain warning, so the silence of the
  // log shows that the repeated token was not written again.
  credentials_->fail_writes("must not be written");
  answer({"200 OK", "Authorization: Bearer client-x\r\n", "{}"});
  ASSERT_TRUE(clerk_request("GET", "/v1/client"));
  EXPECT_FALSE(clerk_log_.any_contains("keychain"));

  // A value that could not go back out as a header is ignored.
  answer({"200 OK", "Authorization: client-\xC3\xA9\r\n", "{}"});
  ASSERT_TRUE(clerk_request("GET", "/v1/client"));
  EXPECT_EQ(lock_session_store()->client_token, "client-x");
  // The stored token goes out bare, with neither of the scheme words it arrived with.
  EXPECT_EQ(asked().back().second, "client-x");
}

// An unreadable body under a 200 counts as success with a null value, not as an error. With no
// client in it, the local session must stay signed in.
TEST_F(CannedClerk, ASuccessThatIsNotJsonIsNullAndLeavesTheStore) {
  sign_in_locally();
  answer({"200 OK", "", "not json"});
  auto result = clerk_request("GET", "/v1/client");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(lock_session_store()->session_id, "sess_1");
}

struct RefreshCase {
  const char* name;
  Canned answer;
  // Expected: a token, none (signed out here), or this failure text.
  std::expected<std::optional<std::string>, std::string> result;
  // Whether the session id and the person should both survive; the test checks them together, so a
  // half-cleared store fails.
  bool session_kept;
};
void PrintTo(const RefreshCase& c, std::ostream* out) {
  *out << c.name;
}

class SessionRefresh : public CannedClerk, public ::testing::WithParamInterface<RefreshCase> {};

// The local token has expired, so one call to session_token must make exactly one request, to the
// tokens path of sess_1. A pending email attempt is planted beforehand to show that clearing the
// session does not take it along.
TEST_P(SessionRefresh, EndsWithATokenNoSessionOrAFailure) {
  sign_in_locally();
  lock_session_store()->pending_sign_in =
      PendingSignIn{PendingSignIn::Kind::EmailSignIn, "sia", {}};
  answer(GetParam().answer);
  EXPECT_EQ(session_token(), GetParam().result);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].first, "POST /v1/client/sessions/sess_1/tokens?_is_native=true");
  auto session = lock_session_store();
  EXPECT_EQ(session->session_id.has_value(), GetParam().session_kept);
  EXPECT_EQ(session->person.has_value(), GetParam().session_kept);
  EXPECT_TRUE(session->pending_sign_in);  // a refused refresh leaves an attempt alone
}

// Its expiry is far ahead, so it is a token that a refresh can accept and return.
const std::string kFreshJwt = jwt_with({{"exp", 4102444800}});

// The token may stand at the top level or inside response. An empty token or one with a line break
// is a failure that keeps the session, since the service did not say the session was gone. Either
// 404 ends the session and returns no token without an error. The 503 keeps the session and passes
// on the service's own text, "later".
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefresh,
    ::testing::Values(
        RefreshCase{"bare_token", {"200 OK", "", Json{{"jwt", kFreshJwt}}.dump()}, kFreshJwt, true},
        RefreshCase{"wrapped_token",
                    {"200 OK", "", Json{{"response", {{"jwt", kFreshJwt}}}}.dump()},
                    kFreshJwt,
                    true},
        RefreshCase{"empty_token",
                    {"200 OK", "", R"({"jwt":""})"},
                    std::unexpected(std::string("The sign-in service sent no token.")),
                    true},
        RefreshCase{"token_with_a_line_break",
                    {"200 OK", "", Json{{"jwt", "a\r\nX-Injected: 1"}}.dump()},
                    std::unexpected(std::string("The sign-in service sent no token.")),
                    true},
        RefreshCase{"session_gone",
                    {"404 Not Found", "", errors_body({{"code", "session_exists_not"}})},
                    std::optional<std::string>(),
                    false},
        RefreshCase{"not_found",
                    {"404 Not Found", "", errors_body({{"code", "resource_not_found"}})},
                    std::optional<std::string>(),
                    false},
        RefreshCase{
            "busy",
            {"503 Service Unavailable", "", errors_body({{"code", "busy"}, {"message", "later"}})},
            std::unexpected(std::string("later")),
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller gets the failure, not the expired token, but the token and its session stay in the
// store, so being offline does not sign the user out and a later call can try again.
TEST_F(CannedClerk, ARefreshThatCannotReachTheServiceKeepsTheCachedToken) {
  sign_in_locally();
  set_sign_in_base_override("http://127.0.0.1:1");
  auto token = session_token();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with("Couldn't reach the sign-in service: "));
  EXPECT_EQ(lock_session_store()->jwt, jwt_with({{"exp", 1}}));
}

// The status doubles as the error code and is quoted in the sentence. A status that is not text,
// such as 3, gives the code "unknown". Both are settled before any request is made.
TEST_F(CannedClerk, AStatusOtherThanCompleteDoesNotSignIn) {
  auto finished = finish_sign_in({{"status", "needs_second_factor"}});
  EXPECT_EQ(finished.error(),
            (ClerkError{"needs_second_factor",
                        "Sign-in isn't finished (needs_second_factor). Try again."}));
  EXPECT_EQ(finish_sign_in({{"status", 3}}).error().code, "unknown");
  EXPECT_TRUE(asked().empty());
}

// A complete attempt still needs the client to be read, because it names a session but brings no
// user. The one read here returns an empty session list, so the result is an error rather than a
// sign-in without a person.
TEST_F(CannedClerk, ACompleteAttemptWithoutAReadableAccountSaysSo) {
  answer_json({{"response", {{"last_active_session_id", nullptr}, {"sessions", Json::array()}}}});
  auto finished = finish_sign_in({{"status", "complete"}, {"created_session_id", "sess_9"}});
  EXPECT_EQ(finished.error(),
            (ClerkError{"no_session", "Signed in, but the account could not be read. Try again."}));
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].first, "GET /v1/client?_is_native=true");
}

// The service did create the attempt sia_1, but with a password factor alone no code can be sent.
// The attempt must not be left pending, or a later verification would post a code to it.
TEST_F(CannedClerk, AnAccountWithoutAnEmailFactorCannotUseCodes) {
  answer_json(
      {{"response", {{"id", "sia_1"}, {"supported_first_factors", {{{"strategy", "password"}}}}}}});
  EXPECT_EQ(
      start_email_sign_in("a@example.com").error(),
      (ClerkError{"strategy_unavailable", "Email codes are not turned on for this account."}));
  EXPECT_FALSE(lock_session_store()->pending_sign_in);
}

// Two starts, two answers each. In the first, the new attempt has no address to open, so the
// factor is prepared and that answer supplies it. In the second, preparing brings no address
// either, and the start gives up after that one extra request.
TEST_F(CannedClerk, AGoogleStartWithoutTheBrowserAddressPreparesTheFactorOnce) {
  const Json unverified{{"id", "sia_g"}, {"first_factor_verification", {{"status", "unverified"}}}};
  answer_json({{"response", unverified}});
  answer_json({{"response",
                {{"first_factor_verification",
                  {{"external_verification_redirect_url", "https://accounts.example/o"}}}}}});
  std::vector<std::string> opened;
  ASSERT_TRUE(start_google_sign_in([&](std::string_view url) -> std::expected<void, std::string> {
    opened.emplace_back(url);
    return {};
  }));
  EXPECT_EQ(opened, std::vector<std::string>{"https://accounts.example/o"});
  ASSERT_EQ(asked().size(), 2u);
  EXPECT_EQ(asked()[1].first,
            "POST /v1/client/sign_ins/sia_g/prepare_first_factor?_is_native=true");
  // Preparing repeats the body of the first request exactly. The redirect carries a sign_in_state
  // value, so a new one here would differ from the one the attempt was created with.
  EXPECT_EQ(bodies_[1], bodies_[0]);
  EXPECT_TRUE(
      bodies_[0].starts_with("strategy=oauth_google&redirect_url="
                             "app.tidewick.desktop%3A%2F%2Fcallback%3Fsign_in_state%3D"))
      << bodies_[0];

  answer_json({{"response", unverified}});
  answer_json({{"response", unverified}});
  // Opening anything here is a failure in itself, reported from inside the callback, since the
  // returned error alone would not show that the browser had been called.
  EXPECT_EQ(start_google_sign_in([](std::string_view) -> std::expected<void, std::string> {
              ADD_FAILURE() << "nothing to open";
              return {};
            }),
            std::unexpected(std::string("Google sign-in could not start. Try again.")));
  // The first attempt is still the one a callback may finish.
  EXPECT_EQ(lock_session_store()->pending_sign_in->id, "sia_g");
}

// --- The base address and the environment check ---

TEST(SignInBase, ComesFromThePublishableKeyUnlessOverridden) {
  // The override is shared by the whole process, so it is cleared first to get a known start and
  // again at the end so that it does not reach later tests.
  set_sign_in_base_override(std::nullopt);
  EXPECT_EQ(sign_in_base_url(), "https://clerk.tidewick.app");
  set_sign_in_base_override("http://127.0.0.1:9/clerk");
  EXPECT_EQ(sign_in_base_url(), "http://127.0.0.1:9/clerk");
  set_sign_in_base_override(std::nullopt);
}

struct EnvironmentCase {
  const char* name;
  MockApiAnswer answer;
  // The summary line when both sign-in methods are on, or the text of the failure.
  std::expected<std::string, std::string> result;
};
void PrintTo(const EnvironmentCase& c, std::ostream* out) {
  *out << c.name;
}
class EnvironmentCheck : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentCheck, ReportsBothFlagsAndTheHome) {
  MockRoutes routes;
  // Declared before the server, so it is destroyed after it: the route writes to this string by
  // reference for as long as the server runs.
  std::string asked;
  routes.app_api = [&](std::string_view, std::string_view target,
                       std::string_view) -> std::optional<MockApiAnswer> {
    // Copies the text out of the view, so it can still be read after the request is over.
    asked = target;
    return GetParam().answer;
  };
  auto server = MockServer::start(std::move(routes)).value();
  EXPECT_EQ(check_sign_in_environment_at(server->base_url()), GetParam().result);
  EXPECT_EQ(asked, "/v1/environment?_is_native=true");
}

// Adjacent raw strings are joined into one JSON body, with both flags on and a home address for
// the summary.
const std::string kBothOn = R"({"user_settings":{"social":{"oauth_google":{"enabled":true}},)"
                            R"("attributes":{"email_address":{"used_for_first_factor":true}}},)"
                            R"("display_config":{"home_url":"https://tidewick.app"}})";

// The failure text gives both flags, so "google false, email code true" shows which one is off. A
// settings member of the wrong type counts as both flags off and does not raise an error. A 404 is
// reported by its status alone, although its body is valid JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentCheck,
    ::testing::Values(
        EnvironmentCase{"both_on", {200, kBothOn}, "Google + email code on (https://tidewick.app)"},
        EnvironmentCase{"google_off",
                        {200, R"({"user_settings":{"social":{"oauth_google":{"enabled":false}},)"
                              R"("attributes":{"email_address":{"used_for_first_factor":true}}}})"},
                        std::unexpected(std::string("google false, email code true"))},
        EnvironmentCase{"flags_as_text",
                        {200, R"({"user_settings":"on"})"},
                        std::unexpected(std::string("google false, email code false"))},
        EnvironmentCase{
            "status", {404, R"({"errors":[]})"}, std::unexpected(std::string("status 404"))}),
    [](const auto& info) { return std::string(info.param.name); });

// The status is 200, so the body is parsed and the JSON library's own message becomes the error.
// The test looks for its words "parse error" and leaves the rest of the text open.
TEST(EnvironmentCheckBody, ABodyThatIsNotJsonGivesTheParsersText) {
  MockRoutes routes;
  routes.app_api = [](std::string_view, std::string_view,
                      std::string_view) -> std::optional<MockApiAnswer> {
    return MockApiAnswer{200, "<html>"};
  };
  auto server = MockServer::start(std::move(routes)).value();
  auto result = check_sign_in_environment_at(server->base_url());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace tw
