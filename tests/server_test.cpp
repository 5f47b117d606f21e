// The server client against the self-test's mock server on 127.0.0.1 (real HTTP).
#include "src/ai/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "src/selftest/selftest_mock.h"
#include "src/util/files.h"
#include "tests/support/loopback.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

using testing::TempDir;

// The address expected whenever the environment gives none or gives one that is refused. Every
// refusal row below compares against it, so a refused value must fall back completely and leave no
// part of itself in the result.
constexpr std::string_view kBuiltIn = "https://api.tidewick.app";

// regex_match must cover the whole text, so a trailing line end or an uppercase digit fails. The
// fixed 4 that opens the third group is the UUID version, and one of 8, 9, a or b opening the
// fourth is the standard variant. The static pattern is built once, on the first call.
bool is_uuid_v4(const std::string& text) {
  static const std::regex form(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, form);
}

// Accepts exactly 64 lowercase hex digits, the written length of a 256-bit digest (64 times 4
// bits).
bool is_hash(const std::string& text) {
  static const std::regex form("^[0-9a-f]{64}$");
  return std::regex_match(text, form);
}

// --- Base address ---

struct BaseCase {
  const char* env;  // nullptr: unset
  std::string_view expected;
};
// GoogleTest finds this by argument-dependent lookup when it prints a row. The null check matters
// because streaming a null char pointer is undefined behaviour.
void PrintTo(const BaseCase& value, std::ostream* out) {
  *out << (value.env ? value.env : "(unset)");
}

class ServerBaseUrl : public ::testing::TestWithParam<BaseCase> {
 protected:
  // The variable and the override both belong to the whole process, so each row clears them on the
  // way out. TearDown also runs after a failed expectation, so one bad row doesn't change the
  // result of the next.
  void TearDown() override {
    ::unsetenv("TIDEWICK_API_URL");
    set_server_base_override(std::nullopt);
  }
};

// When the rows run in one process, each sets a different value before asking again, so an address
// cached from the first call would fail the later rows.
TEST_P(ServerBaseUrl, ReadsTheEnvironmentOnEveryCall) {
  const auto& param = GetParam();
  if (param.env) {
    ::setenv("TIDEWICK_API_URL", param.env, 1);
  } else {
    ::unsetenv("TIDEWICK_API_URL");
  }
  EXPECT_EQ(server_base_url(), param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerBaseUrl,
    ::testing::Values(BaseCase{nullptr, kBuiltIn}, BaseCase{"", kBuiltIn},
                      BaseCase{"https://api.example.test///", "https://api.example.test"},
                      BaseCase{"ftp://api.example.test", kBuiltIn},
                      BaseCase{" https://api.example.test", kBuiltIn},
                      BaseCase{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
                      BaseCase{"http://localhost:9", "http://localhost:9"},
                      BaseCase{"http://[::1]:9/api", "http://[::1]:9/api"},
                      // Plain http anywhere else would carry tokens and pictures in the clear.
                      BaseCase{"http://api.example.test", kBuiltIn},
                      BaseCase{"http://10.0.0.5:8080", kBuiltIn},
                      BaseCase{"http://localhost@api.example.test", kBuiltIn},
                      BaseCase{"http://127.0.0.1.example.test", kBuiltIn}),
    tw_test::RowName());

TEST(ServerBaseOverride, WinsOverTheEnvironment) {
  ::setenv("TIDEWICK_API_URL", "https://api.example.test", 1);
  set_server_base_override("http://127.0.0.1:4321");
  EXPECT_EQ(server_base_url(), "http://127.0.0.1:4321");
  // Clearing the override must uncover the environment value, not the built-in address; the
  // variable is still set at this point to prove it.
  set_server_base_override(std::nullopt);
  EXPECT_EQ(server_base_url(), "https://api.example.test");
  ::unsetenv("TIDEWICK_API_URL");
}

// --- Device identity ---

struct DeviceIdCase {
  const char* name;
  // An empty string is different from none: it makes a file with no bytes, while none leaves the
  // data folder uncreated as well.
  std::optional<std::string> file;  // none: no file
  // True when the id in the file must be returned; false when a new one must be made and written
  // to the file.
  bool keeps_file_id;
};
void PrintTo(const DeviceIdCase& value, std::ostream* out) {
  *out << value.name;
}

class DeviceId : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceId, UsesTheTrimmedFileOrMakesAndKeepsANewOne) {
  const auto& param = GetParam();
  TempDir folder;
  const auto file = folder.path() / "data" / "device-id";
  if (param.file) {
    // The folder is made only for rows with a file. In the "missing" row device_id_in has to
    // create it, or the later read of the kept id fails.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before device_id_in reads it.
    std::ofstream(file) << *param.file;
  }
  const std::string id = device_id_in(folder.path() / "data");
  if (param.keeps_file_id) {
    EXPECT_EQ(id, "6f1c2a9e-3b7d-4c21-9a0e-5d2f8b7c1e44");
  } else {
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    // If nothing was written, value_or gives an empty text, which can't equal an id that has the
    // UUID form, so a missing file fails here too.
    EXPECT_EQ(read_file(file).value_or(""), id);  // kept, with no line end
  }
  EXPECT_EQ(device_id_in(folder.path() / "data"), id);  // the same on the next call
}

// Spaces and line ends around a stored id are trimmed before use. A file that is blank after
// trimming counts as having no id and is replaced, just like an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceId,
    ::testing::Values(DeviceIdCase{"plain", "6f1c2a9e-3b7d-4c21-9a0e-5d2f8b7c1e44", true},
                      DeviceIdCase{"line_end_and_spaces",
                                   "6f1c2a9e-3b7d-4c21-9a0e-5d2f8b7c1e44\n   ", true},
                      DeviceIdCase{"empty", "", false}, DeviceIdCase{"blank", " \n\t", false},
                      DeviceIdCase{"missing", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two first calls at once (two commands at start) must agree on the one id they keep.
TEST(DeviceIdAtOnce, TwoFirstCallsGiveTheSameId) {
  // Whether the two calls really overlap depends on timing, so the race is run 200 times. A new
  // folder in each round makes both calls first calls again.
  for (int round = 0; round < 200; ++round) {
    TempDir folder;
    const auto data = folder.path() / "data";
    std::atomic<int> ready{0};
    std::string ids[2];
    // Each thread counts itself in and then spins until the count is 2, so neither enters
    // device_id_in before the other is running. Without this the first thread could finish before
    // the second starts, and nothing would be tested.
    auto call = [&](int n) {
      ++ready;
      while (ready < 2) {
      }
      // Each thread writes its own element, and the elements are read only after both joins, so
      // the array needs no lock.
      ids[n] = device_id_in(data);
    };
    std::thread first(call, 0), second(call, 1);
    first.join();
    second.join();
    ASSERT_EQ(ids[0], ids[1]) << "round " << round;
    // Agreement between the callers isn't enough: the file must hold the same id, or the next
    // start would come up with another one.
    EXPECT_EQ(read_file(data / "device-id").value_or(""), ids[0]);
  }
}

// With no folder there is nowhere to keep an id, so each call makes a new valid one instead of
// failing.
TEST(DeviceIdWithoutFolder, IsFreshEveryTime) {
  const std::string first = device_id_in(std::nullopt);
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_NE(device_id_in(std::nullopt), first);
}

// Checks that a usable machine id gives a well-formed hash, that the same id gives the same hash
// again, and that another id gives a different one.
TEST(DeviceHash, HashesTheMachineIdWithTheAppPrefix) {
  TempDir folder;
  const auto machine_id = folder.path() / "machine-id";
  std::ofstream(machine_id) << "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
  const auto hash = device_hash_from(machine_id, folder.path());
  ASSERT_TRUE(hash);
  EXPECT_TRUE(is_hash(*hash)) << *hash;
  EXPECT_EQ(device_hash_from(machine_id, folder.path()), hash);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "machine-key"));  // nothing else needed

  // Opening the stream truncates the file, so it now holds only the second id. The data folder is
  // unchanged, so a different hash can only come from the machine id.
  std::ofstream(machine_id) << "0000000000000000000000000000000a\n";
  EXPECT_NE(device_hash_from(machine_id, folder.path()), hash);
}

struct UnusableMachineId {
  const char* name;
  // None means the file doesn't exist, while an empty string means it exists with no bytes. Both
  // must lead to the fallback.
  std::optional<std::string> content;
};
void PrintTo(const UnusableMachineId& value, std::ostream* out) {
  *out << value.name;
}

class DeviceHashFallback : public ::testing::TestWithParam<UnusableMachineId> {};

// Without a usable machine id the hash comes from a random id kept in the data folder, so it is
// never empty and stays the same across starts.
TEST_P(DeviceHashFallback, KeepsARandomIdInTheDataFolder) {
  TempDir folder;
  const auto machine_id = folder.path() / "machine-id";
  if (GetParam().content) std::ofstream(machine_id) << *GetParam().content;
  // The data folder doesn't exist yet, so the fallback must create it before it can keep its key
  // there.
  const auto hash = device_hash_from(machine_id, folder.path() / "data");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(is_hash(*hash));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "data" / "machine-key"));
  // The second call finds the key written by the first; a new random id on each call would change
  // the hash.
  EXPECT_EQ(device_hash_from(machine_id, folder.path() / "data"), hash);

  // The machine id file is the same but the folder is new, so a new key is made. A different hash
  // shows that it depends on the kept key and not on the unusable content.
  TempDir other;
  EXPECT_NE(device_hash_from(machine_id, other.path()), hash);
}

// A file can have content and still be unusable: "abcdef1" is seven characters once its line end
// is left out, and that row expects the fallback.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceHashFallback,
                         ::testing::Values(UnusableMachineId{"missing", std::nullopt},
                                           UnusableMachineId{"empty", ""},
                                           UnusableMachineId{"seven_characters", "abcdef1\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Relay errors and the retry rule ---

struct ErrorCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  // Compared as a whole: message, code and status. A code of std::nullopt means the body gave no
  // text code, which is not equal to an empty code.
  ServerError expected;
  bool retryable;
};
void PrintTo(const ErrorCase& value, std::ostream* out) {
  *out << value.name;
}

class RelayErrorText : public ::testing::TestWithParam<ErrorCase> {};

// The error built from status and body is passed straight to the retry rule, so a row fails if
// either the wording or the retry decision changes.
TEST_P(RelayErrorText, FollowsTheCodeThenTheStatus) {
  const auto& param = GetParam();
  const ServerError error = server_error_message(param.status, param.body);
  EXPECT_EQ(error, param.expected);
  EXPECT_EQ(is_retryable_error(error), param.retryable);
}

// No answer at all (status 0) is worth another try; a request its caller dropped is not.
TEST(RetryableError, ADroppedRequestIsNotTriedAgainButNoAnswerIs) {
  EXPECT_FALSE(is_retryable_error(cancelled_error()));
  EXPECT_TRUE(is_retryable_error(error_with_message("Couldn't reach tidewick's server.")));
}

// A text code selects the server's own wording, even when it is empty: "empty_code" expects
// "tidewick's server answered" while "plain_text_body", also 503, expects "The Claude API
// answered". The sign-in codes use fixed sentences; for other codes the body's message is used if
// there is one. Without a code, 401, 429 and 529 have fixed sentences and 401 ignores the message.
// In these rows 500, 502, 503, 504 and 529 may be retried, while 400, 401, 403, 418 and 429 may
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayErrorText,
    ::testing::Values(
        ErrorCase{"sign_in_required_ignores_message",
                  401,
                  R"({"error":{"code":"sign_in_required","message":"log in"}})",
                  {"Sign in to ask.", "signed_out", 401},
                  false},
        ErrorCase{"invalid_token",
                  403,
                  R"({"error":{"code":"invalid_token","message":"x"}})",
                  {"Your sign-in expired. Sign in again.", "invalid_token", 403},
                  false},
        ErrorCase{"other_code_with_message",
                  429,
                  R"({"error":{"code":"daily_3d_limit","message":"You've used today's 3D ask."}})",
                  {"You've used today's 3D ask.", "daily_3d_limit", 429},
                  false},
        ErrorCase{"bad_request_without_message",
                  400,
                  R"({"error":{"code":"bad_request"}})",
                  {"tidewick's server answered with status 400.", "bad_request", 400},
                  false},
        ErrorCase{"empty_code",
                  503,
                  R"({"error":{"code":"","message":""}})",
                  {"tidewick's server answered with status 503.", "", 503},
                  true},
        ErrorCase{"key_problem_beats_message",
                  401,
                  R"({"error":{"message":"upstream 401"}})",
                  {"tidewick's server couldn't use its Claude key right now. Try again later.",
                   std::nullopt, 401},
                  false},
        ErrorCase{"rate_limited",
                  429,
                  "",
                  {"Rate limited by the Claude API. Try again in a moment.", std::nullopt, 429},
                  false},
        ErrorCase{"busy",
                  529,
                  R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
                  {"Claude is very busy right now. Try again in a minute.", std::nullopt, 529},
                  true},
        ErrorCase{"message_without_code",
                  500,
                  R"({"error":{"message":"It broke."}})",
                  {"It broke.", std::nullopt, 500},
                  true},
        ErrorCase{"code_not_text",
                  502,
                  R"({"error":{"code":7}})",
                  {"The Claude API answered with status 502.", std::nullopt, 502},
                  true},
        ErrorCase{"plain_text_body",
                  503,
                  "upstream connect error",
                  {"The Claude API answered with status 503.", std::nullopt, 503},
                  true},
        ErrorCase{"error_not_object",
                  504,
                  R"({"error":"gateway"})",
                  {"The Claude API answered with status 504.", std::nullopt, 504},
                  true},
        ErrorCase{"teapot",
                  418,
                  "",
                  {"The Claude API answered with status 418.", std::nullopt, 418},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryRule, NetworkFinalIsNeverRetried) {
  EXPECT_TRUE(is_retryable_error(error_with_message("no answer")));
  // The same message is retryable one line earlier, so the mark alone turns the answer around.
  EXPECT_FALSE(is_retryable_error(mark_network_final(error_with_message("no answer"))));
  // Status 529 is normally retryable, as the "busy" row shows. The mark must override that and
  // still leave the status and message as they were for whoever displays the error.
  const auto final_busy = mark_network_final(server_error_message(529, ""));
  EXPECT_EQ(final_busy.status, 529);
  EXPECT_EQ(final_busy.message, "Claude is very busy right now. Try again in a minute.");
  EXPECT_FALSE(is_retryable_error(final_busy));
}

// --- Requests against the mock server ---

struct SeenApiCall {
  std::string method, path, body;
};

// Runs the real client over HTTP against a mock server that is new for each test. The override set
// in SetUp directs the client to the mock's port. Requests below /v1/api/ are answered by the
// handler here and recorded in seen_; the mock's own request log is used where headers matter.
class ServerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device id and the fallback machine key go to a folder of this test.
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    MockRoutes routes;
    routes.app_api = [this](std::string_view method, std::string_view path,
                            std::string_view body) -> std::optional<MockApiAnswer> {
      // No answer from the handler leaves the path to the mock's own routes, which serve paths
      // such as /v1/me and /v1/referrals/me.
      if (!path.starts_with("/v1/api/")) return std::nullopt;
      // The handler and the test body can run on different threads, so seen_ is touched only under
      // this lock, here and in seen().
      std::lock_guard lock(mutex_);
      // The arguments are views, so they are copied into strings that stay valid after the request
      // has ended.
      seen_.push_back({std::string(method), std::string(path), std::string(body)});
      if (path == "/v1/api/text") return MockApiAnswer{200, "not json"};
      if (path == "/v1/api/deep")
        return MockApiAnswer{200, std::string(100'000, '[') + std::string(100'000, ']')};
      return MockApiAnswer{200, R"({"ok":true,"n":2})"};
    };
    server_ = MockServer::start(std::move(routes)).value();
    set_server_base_override(server_->base_url());
  }
  void TearDown() override {
    set_server_base_override(std::nullopt);
    // The handler uses mutex_ and seen_ through this. Members are destroyed in reverse order,
    // which would take those two away before server_, so the server is ended here while both still
    // exist.
    server_.reset();
  }

  // Returns a copy made under the lock, so the caller can look through it while the server is
  // still running.
  std::vector<SeenApiCall> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  TempDir data_;
  std::unique_ptr<MockServer> server_;
  std::mutex mutex_;
  std::vector<SeenApiCall> seen_;
};

TEST_F(ServerRequests, GetCarriesTheIdentityHeadersAndTheToken) {
  auto reply = server_get(server_caller("tok-123"), "v1/me");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);

  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/me");
  const auto& headers = log[0].headers;
  EXPECT_EQ(headers.at("authorization"), "Bearer tok-123");
  // SetUp pointed the data folder at this test's own folder, so this call and the client's request
  // must both arrive at the one id kept there.
  EXPECT_EQ(headers.at("x-device-id"), device_id());
  EXPECT_TRUE(is_uuid_v4(headers.at("x-device-id")));
  // The literal must change together with the version the client sends.
  EXPECT_EQ(headers.at("x-app-version"), "1.2.1");
  EXPECT_TRUE(is_hash(headers.at("x-device-hash")));
  // Optional headers are left out instead of sent empty: this caller names no ask source, and a
  // GET has no body to give a type for.
  EXPECT_EQ(headers.count("x-ask-source"), 0u);
  EXPECT_EQ(headers.count("content-type"), 0u);
}

TEST_F(ServerRequests, AskSourceIsSentOnlyWhenTheCallerHasOne) {
  ASSERT_TRUE(server_get(server_caller("t", AskSource::Mark), "v1/a"));
  ASSERT_TRUE(server_get(server_caller("t", AskSource::Typed), "v1/b"));
  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].headers.at("x-ask-source"), "mark");
  EXPECT_EQ(log[1].headers.at("x-ask-source"), "typed");
}

// A missing token is answered locally with the error the relay's sign_in_required code would give,
// 401 included, so callers handle one case. The empty log proves that neither request went out.
TEST_F(ServerRequests, WithoutATokenNothingIsSent) {
  const auto caller = server_caller(std::nullopt);
  auto got = server_get(caller, "v1/me");
  auto sent = server_send_json(caller, "v1/devices", "POST", {{"a", 1}});
  ASSERT_FALSE(got);
  ASSERT_FALSE(sent);
  EXPECT_EQ(got.error(), (ServerError{"Sign in to ask.", "signed_out", 401}));
  EXPECT_EQ(sent.error(), got.error());
  EXPECT_TRUE(server_->request_log()->snapshot().empty());
}

TEST_F(ServerRequests, SendJsonUsesTheCallersMethodAndBody) {
  // ordered_json keeps the order of insertion, while plain nlohmann::json sorts its keys. The
  // exact text compared below depends on this.
  nlohmann::ordered_json body;
  body["name"] = "Laptop";
  body["platform"] = "linux";
  auto reply = server_send_json(server_caller("tok"), "v1/api/devices", "PATCH", body);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->value, (nlohmann::json{{"ok", true}, {"n", 2}}));
  const auto calls = seen();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "PATCH");
  EXPECT_EQ(calls[0].path, "/v1/api/devices");
  EXPECT_EQ(calls[0].body, R"({"name":"Laptop","platform":"linux"})");  // field order kept
}

TEST_F(ServerRequests, SendJsonHeadersEndWithTheJsonType) {
  ASSERT_TRUE(server_send_json(server_caller("tok"), "v1/explanations", "POST", {{"id", "x"}}));
  const auto log = server_->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(log[0].headers.at("authorization"), "Bearer tok");
  // The log holds the body as parsed JSON, so this compares values and not the text that was sent.
  EXPECT_EQ(log[0].body, (nlohmann::json{{"id", "x"}}));
}

// A 200 with an unreadable body is still a success; callers must check for a null value before
// they use fields from it.
TEST_F(ServerRequests, ABodyThatIsNotJsonIsNull) {
  auto reply = server_get(server_caller("tok"), "v1/api/text");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->value.is_null());
}

// A reader that recursed once per bracket would go 100,000 levels down and could exhaust the
// stack. Client and mock must both give up on such input as if it held no JSON.
TEST_F(ServerRequests, NestingTooDeepIsReadAsNoJsonOnBothSides) {
  const std::string deep = std::string(100'000, '{') + std::string(100'000, '}');
  auto reply = server_get(server_caller("tok"), "v1/api/deep");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->value.is_null());
  EXPECT_EQ(server_error_message(500, deep).message, server_error_message(500, "").message);

  // The mock server reads a request body as deep, then still answers the next request.
  const std::string body = std::string(100'000, '[') + std::string(100'000, ']');
  // The request is written by hand, so Content-Length must give the exact body size, here 200,000
  // bytes, for the mock to read all of it.
  tw::testing::raw_exchange(tw::testing::port_of(server_->base_url()),
                            "POST /v1/other HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
  auto after = server_get(server_caller("tok"), "v1/api/text");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->status, 200);
}

TEST_F(ServerRequests, ReferralRouteAnswersJson) {
  auto reply = server_get(server_caller("tok"), "v1/referrals/me");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value["program"]["currency"], "INR");
}

TEST_F(ServerRequests, NoAnswerIsStatusZeroAndRetryable) {
  // A port that was just bound and released has nobody listening.
  std::string closed_base;
  {
    // The mock exists only inside this block. Leaving the block destroys it and frees the port,
    // while the copied address remains in closed_base.
    auto closed = MockServer::start().value();
    closed_base = closed->base_url();
  }
  set_server_base_override(closed_base);
  auto reply = server_get(server_caller("tok"), "v1/me");
  ASSERT_FALSE(reply);
  // Status 0 stands for no HTTP answer at all. Together with an absent code it separates this case
  // from any error a server sent.
  EXPECT_EQ(reply.error().status, 0);
  EXPECT_EQ(reply.error().code, std::nullopt);
  EXPECT_FALSE(reply.error().message.empty());
  EXPECT_TRUE(is_retryable_error(reply.error()));
}

TEST_F(ServerRequests, ACancelledRequestSendsNothingFurther) {
  shell::CancelToken cancel;
  // The token is cancelled before the call, so the outcome doesn't depend on timing and the log
  // can be expected to be empty.
  cancel.cancel();
  auto reply = server_get(server_caller("tok"), "v1/me", &cancel);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "cancelled");
  EXPECT_TRUE(server_->request_log()->snapshot().empty());
}

}  // namespace
}  // namespace tw
