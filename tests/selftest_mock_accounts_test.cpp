// The self-test's mock sign-in service and mock app API: byte for byte over raw sockets on
// 127.0.0.1, and the store's rules called directly.
#include <gtest/gtest.h>

#include "src/selftest/selftest_mock.h"
#include "src/selftest/selftest_sync_seed.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "tests/support/loopback.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

using testing::raw_exchange;
using testing::split_answer;
using Json = nlohmann::json;

// A header that comes twice keeps only its last value, and a body that is not JSON is held as a
// discarded value.
struct Reply {
  std::string status;
  std::map<std::string, std::string> headers;  // names in lower case
  Json body;
};

Reply parse_reply(const std::string& bytes) {
  const auto answer = split_answer(bytes);
  Reply reply;
  reply.status = answer.status_line();
  std::string_view head = answer.head;
  // Skips the status line, which has already been read, so the loop starts at the first header.
  head.remove_prefix(head.find("\r\n") + 2);
  // Each round removes one line with its line break. Two characters or fewer left means that only
  // the blank line ending the head remains.
  while (head.size() > 2) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const auto colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and the single space after it, so the parser relies on the server writing
    // exactly one space there.
    reply.headers[name] = std::string(line.substr(colon + 2));
    head.remove_prefix(end + 2);
  }
  // With exceptions switched off, a body that does not parse gives a discarded value, and the test
  // then fails on its own comparison instead of on a throw.
  reply.body = Json::parse(answer.body, nullptr, false);
  return reply;
}

class SignInMockTest : public ::testing::Test {
 protected:
  // The route shares ownership of the mock with the fixture, so tests can look into the state that
  // the server changes while it answers.
  void SetUp() override {
    MockRoutes routes;
    routes.clerk = mock_clerk_route(mock_);
    server_ = MockServer::start(std::move(routes)).value();
    port_ = testing::port_of(server_->base_url());
  }

  // No `auth` leaves the header out, while an empty string sends the header with an empty value;
  // the token rules are tested with both. The length is sent even for an empty body, so that the
  // server knows where the request ends.
  Reply send(std::string_view method, std::string_view path, std::string_view body = "",
             std::optional<std::string> auth = std::nullopt) {
    std::string request =
        std::string(method) + " /clerk" + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
    if (auth) request += "Authorization: " + *auth + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    return parse_reply(raw_exchange(port_, request));
  }

  // Returns a copy made under the mock's mutex, so the caller can compare it without holding the
  // lock.
  std::vector<std::string> calls() {
    std::lock_guard lock(mock_->mutex);
    return mock_->calls;
  }

  // Members are destroyed in reverse order, so the server goes before the fixture gives up its
  // hold on the mock.
  std::shared_ptr<SignInMock> mock_ = std::make_shared<SignInMock>();
  std::unique_ptr<MockServer> server_;
  std::uint16_t port_ = 0;
};

const Json kSignedOutClient = Json::parse(R"({"last_active_session_id":null,"sessions":[]})");

// The first request gets client-1. The second brings that token and gets no header back. The third
// sends an empty header, which counts as having none, and gets client-2. The log shows what was
// sent, so the first and third lines both end in "auth=".
TEST_F(SignInMockTest, AClientTokenIsIssuedOnlyToRequestsWithoutOne) {
  const auto first = send("GET", "/v1/client?_is_native=true");
  EXPECT_EQ(first.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(first.headers.at("authorization"), "client-1");
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(first.headers.at("connection"), "close");
  EXPECT_EQ(first.body, (Json{{"response", kSignedOutClient}, {"client", kSignedOutClient}}));

  const auto second = send("GET", "/v1/client?_is_native=true", "", "client-1");
  EXPECT_EQ(second.headers.count("authorization"), 0u);
  EXPECT_EQ(send("GET", "/v1/client", "", "").headers.at("authorization"), "client-2");
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /v1/client?_is_native=true auth=",
                                               "GET /v1/client?_is_native=true auth=client-1",
                                               "GET /v1/client auth="}));
}

TEST_F(SignInMockTest, TheGoogleSignInFetchedWithANonceSignsInAndRotatesTheClient) {
  // The request already brings client-7 and still gets client-1 in return: a sign-in fetched this
  // way replaces the client's token instead of confirming it. The session appears in the answer's
  // client part at once.
  const auto with_token =
      send("GET", "/v1/client/sign_ins/sia_google?_is_native=true&rotating_token_nonce=nonce-1", "",
           "client-7");
  EXPECT_EQ(with_token.headers.at("authorization"), "client-1");
  EXPECT_EQ(
      with_token.body["response"],
      Json::parse(R"({"id":"sia_google","status":"complete","created_session_id":"sess_google",)"
                  R"("first_factor_verification":{"status":"verified"}})"));
  EXPECT_EQ(with_token.body["client"]["last_active_session_id"], "sess_google");
  EXPECT_EQ(with_token.body["client"]["sessions"][0]["user"]["email_addresses"][0]["email_address"],
            kMockGoogleAddress);

  // Without a token of its own the request uses up two numbers and gets the second.
  const auto bare = send("GET", "/v1/client/sign_ins/sia_google?rotating_token_nonce=nonce-x");
  EXPECT_EQ(bare.headers.at("authorization"), "client-3");
}

// A nonce that does not begin like the ones above leaves the client signed out and only offers a
// transfer. The account is made by the later sign-up with transfer=true, which creates a session
// of its own under another address.
TEST_F(SignInMockTest, AnotherNonceIsTransferableAndChangesNothing) {
  const auto reply =
      send("GET", "/v1/client/sign_ins/sia_google?rotating_token_nonce=abc", "", "c");
  EXPECT_EQ(reply.body["response"]["first_factor_verification"]["status"], "transferable");
  EXPECT_EQ(reply.body["client"], kSignedOutClient);
  const auto taken_over = send("POST", "/v1/client/sign_ups", "transfer=true", "c");
  EXPECT_EQ(taken_over.body["response"]["created_session_id"], "sess_google_new");
  EXPECT_EQ(taken_over.body["client"]["sessions"][0]["user"]["email_addresses"][0]["email_address"],
            kMockNewGoogleAddress);
}

TEST_F(SignInMockTest, EmailSignInUpAndCodes) {
  // The address arrives form-encoded, with %40 for the at sign. This one is treated as having no
  // account and gets a 422, which sends the app to the sign-up path; the next address is known and
  // gets the email code factor.
  const auto unknown = send("POST", "/v1/client/sign_ins", "identifier=new-ada%40example.com", "c");
  EXPECT_EQ(unknown.status, "HTTP/1.1 422 Unprocessable Entity");
  EXPECT_EQ(unknown.body, Json::parse(R"({"errors":[{"code":"form_identifier_not_found",)"
                                      R"("message":"Couldn't find your account."}]})"));
  const auto known = send("POST", "/v1/client/sign_ins", "identifier=ada%40example.com", "c");
  EXPECT_EQ(known.body["response"]["id"], "sia_email");
  EXPECT_EQ(known.body["response"]["supported_first_factors"],
            Json::parse(R"([{"strategy":"email_code","email_address_id":"idn_1"}])"));
  EXPECT_EQ(send("POST", "/v1/client/sign_ups", "email_address=a%40b.c", "c").body["response"],
            Json::parse(R"({"id":"sua_email","status":"missing_requirements",)"
                        R"("unverified_fields":["email_address"]})"));
  EXPECT_EQ(
      send("POST", "/v1/client/sign_ins/sia_email/prepare_first_factor", "", "c").body["response"],
      Json::parse(R"({"id":"x","status":"needs_first_factor"})"));

  // The code has to match as a whole: an empty one and one of seven digits get the same 422 as a
  // plain wrong one. The sign-up route is used for the wrong codes and the sign-in route for the
  // right one, so both attempts are covered.
  for (const char* wrong : {"code=", "code=4242420", "code=000000"}) {
    const auto reply =
        send("POST", "/v1/client/sign_ups/sua_email/attempt_verification", wrong, "c");
    EXPECT_EQ(reply.status, "HTTP/1.1 422 Unprocessable Entity") << wrong;
    EXPECT_EQ(reply.body["errors"][0]["code"], "form_code_incorrect");
    EXPECT_EQ(reply.body["errors"][0]["message"], "Incorrect code");
  }
  const auto right = send("POST", "/v1/client/sign_ins/sia_email/attempt_first_factor",
                          "strategy=email_code&code=" + std::string(kMockSignInCode), "c");
  EXPECT_EQ(right.body["response"],
            Json::parse(R"({"id":"s","status":"complete","created_session_id":"sess_email"})"));
  EXPECT_EQ(right.body["client"]["last_active_session_id"], "sess_email");
  EXPECT_EQ(right.body["client"]["sessions"][0]["status"], "active");
  EXPECT_EQ(right.body["client"]["sessions"][0]["user"]["first_name"], "Test");
}

TEST_F(SignInMockTest, SessionTokensAreBareNumberedAndLiveAMinute) {
  const tw::WallTime now{std::chrono::seconds(1'800'000'000)};
  // Only the wall clock is fixed; the second hook is left empty. The tokens are made while the
  // server answers, so the expiry checked below shows that the fixed time applies there too:
  // 1'800'000'000 + 60.
  tw::ScopedClock clock({[now] { return now; }, {}});
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    const auto reply = send("POST", "/v1/client/sessions/sess_email/tokens", "", "c");
    // The answer has just two members and is not wrapped in the response and client pair that the
    // other routes send.
    ASSERT_EQ(reply.body.size(), 2u);
    EXPECT_EQ(reply.body["object"], "token");
    tokens.push_back(reply.body["jwt"]);
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    ASSERT_TRUE(token.starts_with("eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.")) << token;
    ASSERT_TRUE(token.ends_with(".sig"));
    // The fixed first part with its dot is 37 characters and ".sig" is 4, so what is left between
    // them is the payload in the URL variant of base64.
    const auto payload = token.substr(37, token.size() - 37 - 4);
    const Json claims = Json::parse(*base64_decode(payload, Base64Alphabet::UrlSafe));
    EXPECT_EQ(claims.begin().key(), "exp");
    // The number in the payload goes up with each token, so two tokens issued in the same second
    // still differ.
    EXPECT_EQ(claims["n"], i + 1);
    EXPECT_EQ(claims["exp"], 1'800'000'060);
  }
  std::lock_guard lock(mock_->mutex);
  // The mock keeps the issued tokens in the order of issue, and the list is read under its mutex.
  EXPECT_EQ(mock_->session_tokens, tokens);
}

TEST_F(SignInMockTest, AfterARemoveEveryAnswerCarriesTheSignedOutClient) {
  // Signs in first, so that there is a session to remove; without it the signed-out client would
  // prove nothing.
  send("POST", "/v1/client/sign_ins/sia_email/attempt_first_factor",
       "code=" + std::string(kMockSignInCode), "c");
  const auto removed = send("POST", "/v1/client/sessions/sess_email/remove", "", "c");
  EXPECT_EQ(removed.body["response"], (Json{{"status", "removed"}}));
  EXPECT_EQ(removed.body["client"], kSignedOutClient);
  // A later, unrelated request sees the signed-out client too, so the removal changes the mock's
  // state and not just one answer.
  EXPECT_EQ(send("GET", "/v1/client", "", "c").body["client"], kSignedOutClient);
}

TEST_F(SignInMockTest, AnythingElseIsNotFoundAndStillLogged) {
  const Json not_found =
      Json::parse(R"({"errors":[{"code":"resource_not_found","message":"not found"}]})");
  // The list takes known paths with a wrong method, paths that are only nearly right, and a known
  // id in capitals, so a match needs the method, the whole path and the exact case. The app's
  // mistakes therefore show up as 404s, and each one is still found in the call log.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", "/v1/client"},
           {"DELETE", "/v1/client"},
           {"GET", "/v1/environment"},
           {"POST", "/v1/client/x"},
           {"POST", "/v1/client/sessions/a"},
           {"GET", "/v1/client/sign_ins/SIA_GOOGLE"}}) {
    const auto reply = send(method, path, "", "c");
    EXPECT_EQ(reply.status, "HTTP/1.1 404 Not Found") << method << " " << path;
    EXPECT_EQ(reply.body, not_found);
  }
  EXPECT_EQ(calls().size(), 6u);
}

struct FieldCase {
  std::string body, name, value;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.name << " in " << c.body;
}
class FormField : public ::testing::TestWithParam<FieldCase> {};
// An escape other than %40 comes back as it was sent, so a caller reading a URL from the form
// still gets it encoded.
TEST_P(FormField, DecodesOnlyTheAtSignAndPlus) {
  EXPECT_EQ(form_field(GetParam().body, GetParam().name), GetParam().value);
}
// The first field of the name wins, so code=9 is ignored. The name must match whole, so "codes" is
// not "code". A value runs to the next ampersand and may hold further equals signs. A missing
// field and one without an equals sign both read as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormField,
    ::testing::Values(FieldCase{"identifier=a%40b.c", "identifier", "a@b.c"},
                      FieldCase{"a=1&code=12+34&code=9", "code", "12 34"},
                      FieldCase{"redirect_url=app%3A%2F%2Fx", "redirect_url", "app%3A%2F%2Fx"},
                      FieldCase{"codes=1", "code", ""}, FieldCase{"code", "code", ""},
                      FieldCase{"", "code", ""}, FieldCase{"x=a=b", "x", "a=b"}),
    tw_test::RowName());

// --- The app API ---

class AppApiMock : public ::testing::Test {
 protected:
  // Calls the API's rules directly, without a server or a lock, as only this test's thread uses
  // the store. An empty result means that the mock does not answer the request itself.
  std::optional<MockApiAnswer> ask(std::string_view method, std::string_view target,
                                   std::string_view body = "") {
    return mock_app_api(store_, method, target, body);
  }
  // For requests that must succeed: a missing answer or a status other than 200 marks the test as
  // failed. A missing answer gives a null value, so the test can go on without dereferencing
  // nothing.
  Json ok(std::string_view method, std::string_view target, std::string_view body = "") {
    auto answer = ask(method, target, body);
    EXPECT_TRUE(answer) << target;
    if (!answer) return Json();
    EXPECT_EQ(answer->status, 200) << target;
    return Json::parse(answer->body);
  }
  Json push(std::string_view kind, const Json& items) {
    return ok("POST", "/v1/sync/" + std::string(kind), Json{{"items", items}}.dump());
  }

  MockStore store_;
};

// Passing `times` replaces both default times, so a row given only created_at has no updated_at at
// all. Other fields can be added in the same way.
Json item(std::string id, Json times = {{"created_at", 1}, {"updated_at", 10}}) {
  Json out = std::move(times);
  out["id"] = std::move(id);
  return out;
}

// The 3D ask is counted although the mock gives no answer to it: the count happens on the way to
// the relay. The kind in the query decides, so the "explain" ask leaves the numbers alone, and a
// second 3D ask keeps used at 1 and left at 0.
TEST_F(AppApiMock, TheAccountCountsTheDaysThreeDAsksTheRelayWasSent) {
  auto left = [&] { return ok("GET", "/v1/me")["usage"]["three_d"]; };
  EXPECT_EQ(left(), (Json{{"limit", 1}, {"used", 0}, {"left", 1}}));
  EXPECT_FALSE(ask("POST", "/v1/claude/messages?kind=explain", "{}")) << "left to the relay";
  EXPECT_EQ(left()["left"], 1) << "a quick drawing is not a 3D ask";
  EXPECT_FALSE(ask("POST", "/v1/claude/messages?kind=hq_3d", "{}")) << "left to the relay";
  EXPECT_EQ(left(), (Json{{"limit", 1}, {"used", 1}, {"left", 0}}));
  EXPECT_FALSE(ask("POST", "/v1/claude/messages?kind=hq_3d", "{}"));
  EXPECT_EQ(left(), (Json{{"limit", 1}, {"used", 1}, {"left", 0}})) << "never below none";
}

TEST_F(AppApiMock, AccountRoutes) {
  EXPECT_EQ(ok("POST", "/v1/devices", "not even json"), (Json{{"ok", true}}));
  EXPECT_EQ(ok("PATCH", "/v1/me", "{}"), (Json{{"ok", true}}));
  // Compared as text, so the order of the keys is fixed as well; the JSON library writes them in
  // alphabetical order.
  EXPECT_EQ(ask("GET", "/v1/me")->body,
            R"({"plan":{"name":"Pro"},"usage":{"three_d":{"left":1,"limit":1,"used":0}},)"
            R"("user":{"id":"usr_selftest","role":"user"}})");
  // No answer at all is expected here, not a 404. A trailing slash, another version and a known
  // path with another method all count as unknown.
  for (auto [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/devices"},
                                                        {"GET", "/v1/me/"},
                                                        {"DELETE", "/v1/me"},
                                                        {"GET", "/v2/me"},
                                                        {"GET", "/v1/sync"},
                                                        {"GET", "/v1/claude/messages"}})
    EXPECT_FALSE(ask(method, target)) << method << " " << target;
  EXPECT_TRUE(ask("GET", "///v1/me"));  // leading slashes do not count
}

TEST_F(AppApiMock, PullsPageByCursorInWriteOrder) {
  // Rows of "notes" at seq 4, 7 and 9; other kinds take the numbers between.
  for (int seq = 1; seq <= 9; ++seq) {
    const bool note = seq == 4 || seq == 7 || seq == 9;
    mock_put_row(store_, note ? "notes" : "folders", item("r" + std::to_string(seq)));
  }
  // The cursor is the number of the last row already seen, so 4 with a limit of 1 gives the row at
  // 7 and returns 7 as the next cursor. There is more, because the row at 9 is still to come.
  // Times go out as strings although they were stored as numbers.
  auto page = ok("GET", "/v1/sync/notes?cursor=4&limit=1");
  EXPECT_EQ(page["items"],
            Json::array({Json::parse(R"({"created_at":"1","id":"r7","updated_at":"10"})")}));
  EXPECT_EQ(page["cursor"], "7");
  EXPECT_EQ(page["has_more"], true);
  // A plus sign before the number is accepted, so this goes on after row 7.
  page = ok("GET", "/v1/sync/notes?cursor=+7&limit=1");
  EXPECT_EQ(page["items"][0]["id"], "r9");
  EXPECT_EQ(page["cursor"], "9");
  EXPECT_EQ(page["has_more"], false);
  // With nothing new, the cursor that was sent comes back, so a client that stores it does not
  // fall back to the start.
  page = ok("GET", "/v1/sync/notes?cursor=9");
  EXPECT_EQ(page["items"], Json::array());
  EXPECT_EQ(page["cursor"], "9");
  // A cursor that is not a number starts from the beginning and gives all three notes. A limit of
  // 0 is taken at its word and gives none.
  EXPECT_EQ(ok("GET", "/v1/sync/notes?cursor=abc")["items"].size(), 3u);
  EXPECT_EQ(ok("GET", "/v1/sync/notes?limit=0")["items"].size(), 0u);
  EXPECT_EQ(ok("GET", "/v1/sync/empty?cursor=12"),
            Json::parse(R"({"items":[],"cursor":"12","has_more":false})"));
}

TEST_F(AppApiMock, APullNeverGivesMoreThanFiveHundred) {
  // One row more than the largest page, so each pull gives 500 and must say that there is more. A
  // limit that is too high, not a number or empty ends up at the same 500.
  for (int i = 0; i < 501; ++i) mock_put_row(store_, "snippets", item("s" + std::to_string(i)));
  for (const char* limit : {"9999", "abc", ""}) {
    const auto page = ok("GET", std::string("/v1/sync/snippets?limit=") + limit);
    EXPECT_EQ(page["items"].size(), 500u) << limit;
    EXPECT_EQ(page["has_more"], true);
  }
}

TEST_F(AppApiMock, PushChecksReferencesTimesAndConflicts) {
  mock_put_row(store_, "folders", item("f1"));
  Json note_in_nowhere = item("n1");
  note_in_nowhere["folder_id"] = "f-missing";
  Json note_without_folder = item("n2");
  note_without_folder["folder_id"] = nullptr;
  Json note_in_f1 = item("n3");
  note_in_f1["folder_id"] = "f1";
  Json empty_folder = item("n4");
  empty_folder["folder_id"] = "";
  // One push mixes good and bad items, and each is judged by itself: the results keep the order of
  // the items and a bad one does not stop the rest. A null folder means no folder, while an empty
  // string is looked up and not found. Times must be whole numbers above zero, so 0, "10", 1.5 and
  // -3 are invalid.
  const auto results =
      push("notes", Json::array({note_in_nowhere, note_without_folder, note_in_f1, empty_folder,
                                 item("n5", {{"created_at", 1}, {"updated_at", 0}}),
                                 item("n6", {{"created_at", 1}, {"updated_at", "10"}}),
                                 item("n7", {{"created_at", 1.5}, {"updated_at", 10}}),
                                 item("n8", {{"created_at", 1}, {"updated_at", -3}}), 5}));
  std::vector<std::string> statuses;
  for (const auto& result : results["results"]) statuses.push_back(result["status"]);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"missing_ref", "saved", "saved", "missing_ref", "invalid",
                                      "invalid", "invalid", "invalid", "invalid"}));
  // The last item is the bare number 5, which has no id to report, so its result carries an empty
  // one.
  EXPECT_EQ(results["results"][8]["id"], "");
  EXPECT_FALSE(mock_get_row(store_, "notes", "n1"));

  // A reminder's note must be in the store. n2 was saved by the push above and n1 was turned down
  // there, so this pair depends on the earlier results.
  Json reminder = item("m1");
  reminder["note_id"] = "n2";
  Json orphan = item("m2");
  orphan["note_id"] = "n1";
  EXPECT_EQ(push("reminders", Json::array({reminder, orphan}))["results"],
            Json::parse(R"([{"id":"m1","status":"saved"},{"id":"m2","status":"missing_ref"}])"));
}

TEST_F(AppApiMock, AnOlderPushIsStaleAndAnEqualOneIsSavedAgain) {
  push("notes",
       Json::array({item("n1", {{"created_at", 1}, {"updated_at", 20}, {"snoozed_until", 5}})}));
  // Remembered so that a stale push can be shown to leave the row's number alone; a changed number
  // would send the row to clients again on their next pull.
  const auto seq = store_.rows["notes"]["n1"].seq;
  const auto stale =
      push("notes", Json::array({item("n1", {{"created_at", 1}, {"updated_at", 19}})}));
  // A stale answer carries the stored row in the form a pull gives, with string times, so the
  // client can take it over without asking again.
  EXPECT_EQ(stale["results"][0]["status"], "stale");
  EXPECT_EQ(stale["results"][0]["item"],
            Json::parse(R"({"created_at":"1","id":"n1","snoozed_until":"5","updated_at":"20"})"));
  EXPECT_EQ(store_.rows["notes"]["n1"].seq, seq);

  // A push with the same time, 20 against 20, is not stale. It is stored again under a new and
  // higher number, so only a strictly older time is refused.
  EXPECT_EQ(push("notes", Json::array({item("n1", {{"created_at", 1},
                                                   {"updated_at", 20}})}))["results"][0]["status"],
            "saved");
  EXPECT_GT(store_.rows["notes"]["n1"].seq, seq);
  push("notes", Json::array({item("n1", {{"created_at", 1}, {"updated_at", 30}})}));
  EXPECT_EQ(store_.rows["notes"].size(), 1u);
  // A push replaces the row under its id, and the number it gets is the last one the store has
  // given out.
  EXPECT_EQ(store_.rows["notes"]["n1"].seq, store_.last_seq);
}

TEST_F(AppApiMock, AnOlderPushOverASeededRowIsStale) {
  // Rows the self-test seeds itself carry their times as signed numbers, as C++ builds them.
  mock_put_row(
      store_, "notes",
      Json{{"id", "n1"}, {"created_at", std::int64_t{1}}, {"updated_at", std::int64_t{20}}});
  // The JSON library keeps signed and unsigned numbers as separate types, and reading 19 from text
  // gives an unsigned one. The comparison with the seeded signed 20 must go by value, or the older
  // row would win.
  const auto stale =
      push("notes", Json::array({item("n1", {{"created_at", 1}, {"updated_at", 19}})}));
  EXPECT_EQ(stale["results"][0]["status"], "stale");
  // Read directly from the store, the time is still the number 20; times become strings only in
  // answers.
  EXPECT_EQ(mock_get_row(store_, "notes", "n1").value()["updated_at"], 20);
}

// Neither a body that is not JSON nor an "items" that is not an array is an error: both answer 200
// with an empty list.
TEST_F(AppApiMock, APushThatIsNotJsonHasNoResults) {
  EXPECT_EQ(ok("POST", "/v1/sync/notes", "nope"), Json::parse(R"({"results":[]})"));
  EXPECT_EQ(ok("POST", "/v1/sync/notes", R"({"items":{}})"), Json::parse(R"({"results":[]})"));
}

TEST_F(AppApiMock, FilesAndExplanations) {
  const auto put = ok("PUT", "/v1/files/answers/e1", "0123456789");
  EXPECT_EQ(put, Json::parse(R"({"key":"u/usr_selftest/answers/e1","bytes":10})"));
  EXPECT_EQ(ask("GET", "/v1/files/answers/e1")->body, "0123456789");

  // The answer's file exists by now, but there is no row for e1 yet, and that alone makes the
  // explanation a 404. The row added below completes it.
  const auto missing = ask("GET", "/v1/explanations/e1");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"error":{"code":"not_found","message":"No such thing."}})");
  EXPECT_EQ(missing->body.size(), 57u);

  mock_put_row(store_, "explanations", item("e1", {{"created_at", 3}, {"title", "T"}}));
  EXPECT_EQ(
      ok("GET", "/v1/explanations/e1"),
      Json::parse(R"({"item":{"created_at":"3","id":"e1","title":"T"},"answer":"0123456789"})"));

  // Deleting twice gives the same answer, so a repeated request does no harm. Afterwards the row
  // is still in the store, but without its file the explanation is not found again.
  EXPECT_EQ(ok("DELETE", "/v1/files/answers/e1"), (Json{{"ok", true}}));
  EXPECT_EQ(ok("DELETE", "/v1/files/answers/e1"), (Json{{"ok", true}}));
  EXPECT_EQ(ask("GET", "/v1/explanations/e1")->status, 404);
  EXPECT_EQ(ask("GET", "/v1/files/answers/e1")->status, 404);
}

struct TimesCase {
  const char* name;
  Json item, expected;
};
void PrintTo(const TimesCase& c, std::ostream* out) {
  *out << c.name;
}
class StringifyTimes : public ::testing::TestWithParam<TimesCase> {};
TEST_P(StringifyTimes, OnlyTopLevelIntegerTimes) {
  EXPECT_EQ(stringify_times(GetParam().item), GetParam().expected);
}
// A key counts when it ends in "_at" or is "snoozed_until", so "at" alone does not, and nothing
// inside a nested object is touched. 9223372036854775807 is the largest signed 64-bit number and
// is converted; the larger value stays a number. Input that is not an object comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringifyTimes,
    ::testing::Values(
        TimesCase{"times_and_snooze",
                  Json::parse(R"({"a_at":1,"b_at":-2,"snoozed_until":3,"n":4})"),
                  Json::parse(R"({"a_at":"1","b_at":"-2","snoozed_until":"3","n":4})")},
        TimesCase{"others_left", Json::parse(R"({"a_at":1.5,"b_at":"x","c":{"d_at":1},"at":5})"),
                  Json::parse(R"({"a_at":1.5,"b_at":"x","c":{"d_at":1},"at":5})")},
        TimesCase{"beyond_signed_64_bits",
                  Json::parse(R"({"a_at":18446744073709551615,"b_at":9223372036854775807})"),
                  Json::parse(R"({"a_at":18446744073709551615,"b_at":"9223372036854775807"})")},
        TimesCase{"not_an_object", Json::array({1}), Json::array({1})}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing tells the mock the type when a file is stored, so the content type is worked out from
// the bytes: text that looks like JSON goes out as such, and the four PNG bytes as an octet
// stream. Both must arrive unchanged.
TEST(AppApiOverHttp, StoredFilesGoOutAsJsonOnlyWhenTheyLookLikeIt) {
  auto store = std::make_shared<MockStore>();
  MockRoutes routes;
  routes.app_api = mock_app_api_route(store);
  auto server = MockServer::start(std::move(routes)).value();
  const auto port = testing::port_of(server->base_url());
  {
    // The store is shared with the running server, so direct writes take its mutex, and the block
    // ends before the first request is sent.
    std::lock_guard lock(store->mutex);
    mock_put_file(*store, "answers/j", R"({"x":1})");
    mock_put_file(*store, "answers/b", std::string("\x89PNG", 4));
  }
  const auto json = split_answer(raw_exchange(port, "GET /v1/files/answers/j HTTP/1.1\r\n\r\n"));
  EXPECT_NE(json.head.find("Content-Type: application/json\r\n"), std::string::npos) << json.head;
  EXPECT_EQ(json.body, R"({"x":1})");
  const auto bytes = split_answer(raw_exchange(port, "GET /v1/files/answers/b HTTP/1.1\r\n\r\n"));
  EXPECT_NE(bytes.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(bytes.body, std::string("\x89PNG", 4));
}

TEST(AppApiOverHttp, AnOlderCopyOfEveryRowTheSelfTestSeedsIsStaleAndChangesNothing) {
  // The seed writes its rows with the times C++ gives them; a push over HTTP carries the times
  // the JSON text reads back, so the two forms meet in the conflict test.
  auto store = std::make_shared<MockStore>();
  MockRoutes routes;
  routes.app_api = mock_app_api_route(store);
  auto server = MockServer::start(std::move(routes)).value();
  constexpr std::int64_t kT = 1'893'456'000'000;
  const MacSeed seed{"N-ID", "R-ID", "G-ID", "S-ID"};
  std::map<std::string, std::map<std::string, MockRow>> seeded;
  Json older = Json::array();
  {
    std::lock_guard lock(store->mutex);
    // The folder has to exist, because the G-ID note refers to it and would otherwise be answered
    // with missing_ref when its copy is pushed.
    mock_put_row(*store, "folders", item("F-ID"));
    Json groceries = item("G-ID", {{"created_at", kT}, {"updated_at", kT}});
    groceries["folder_id"] = "F-ID";
    mock_put_row(*store, "notes", groceries);
  }
  ASSERT_TRUE(write_mac_seed_rows(*store, seed, kT));
  {
    std::lock_guard lock(store->mutex);
    // A full copy of the rows taken before any push, with their numbers, to compare the store
    // against at the end.
    seeded = store->rows;
    for (const auto& [kind, id] : {std::pair{"notes", "N-ID"}, std::pair{"notes", "G-ID"},
                                   std::pair{"reminders", "R-ID"}, std::pair{"snippets", "S-ID"}}) {
      Json copy = mock_get_row(*store, kind, id).value();
      // One less is the smallest step that makes the copy older, so the test meets the comparison
      // right at its edge. The changed title would show up in the store if the copy were accepted.
      copy["updated_at"] = copy["updated_at"].get<std::int64_t>() - 1;
      copy["title"] = "An older copy";
      older.push_back(Json{{"kind", kind}, {"item", std::move(copy)}});
    }
  }
  for (const auto& pushed : older) {
    const std::string body = Json{{"items", Json::array({pushed["item"]})}}.dump();
    const auto answer = parse_reply(raw_exchange(
        testing::port_of(server->base_url()),
        "POST /v1/sync/" + pushed["kind"].get<std::string>() +
            " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    const Json& result = answer.body["results"][0];
    ASSERT_EQ(result["status"], "stale") << pushed;
    // The stale answer gives the stored time as a string, and that is the pushed time plus the 1
    // taken off above.
    EXPECT_EQ(result["item"]["updated_at"],
              std::to_string(pushed["item"]["updated_at"].get<std::int64_t>() + 1));
  }
  std::lock_guard lock(store->mutex);
  // Goes through every row there was before the pushes, the folder included. The unchanged numbers
  // show that a stale push neither rewrites a row nor moves it for the next pull.
  for (const auto& [kind, rows] : seeded)
    for (const auto& [id, row] : rows) {
      EXPECT_EQ(store->rows[kind][id].item, row.item) << kind << " " << id;
      EXPECT_EQ(store->rows[kind][id].seq, row.seq) << kind << " " << id;
    }
}

}  // namespace
}  // namespace tw
