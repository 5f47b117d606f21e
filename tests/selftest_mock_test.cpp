// The self-test's mock server, byte for byte over raw sockets on 127.0.0.1.
#include "src/selftest/selftest_mock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "src/util/utf8.h"
#include "tests/support/loopback.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

using testing::parse_events;
using testing::RawConnection;
using testing::split_answer;
using testing::streamed_answer;

// Each extra pair of braces makes a one-element array, so the result is one user message whose
// content is one text block. dump() throws on text that is not valid UTF-8, so a test that needs
// raw bytes has to hand its body to post() directly.
std::string relay_body(const std::string& text) {
  return nlohmann::json{
      {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}}
      .dump();
}

// Content-Length is counted from the body in bytes, so a multi-byte character counts more than
// once. extra_headers goes in as it stands, so each header line in it must bring its own \r\n;
// without one it would run into the Content-Length line.
std::string post(std::string_view path, const std::string& body,
                 std::string_view extra_headers = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request as the sign-in handler saw it. The handler is given views, so the text is copied
// into strings that a test can still read after the request has ended.
struct ClerkCall {
  std::string method, path, body;
  HeaderMap headers;
};

// Runs a real server for each test. Requests go in over a socket through exchange(), and the
// effects are read back from the request log, the busy counts and clerk_calls_. The handlers
// capture this fixture and run while the test thread is busy elsewhere, so what they share with it
// is locked or atomic.
class Mock : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // Can be called again inside a test to swap the default server for one with other limits. That
  // changes port_ and starts with a fresh request log, so requests that a test wants to find in
  // log() must be sent after the last call.
  void start(MockLimits limits) {
    MockRoutes routes;
    routes.clerk = [this](MockStream& stream, std::string_view method, std::string_view path,
                          const HeaderMap& headers, std::string_view body) -> IoResult {
      {
        // This lock has its own scope because the /hold branch below locks the same mutex again.
        // std::mutex is not recursive, so holding on to it here would make the thread block on
        // itself.
        std::lock_guard lock(mutex_);
        clerk_calls_.push_back(
            {std::string(method), std::string(path), std::string(body), headers});
      }
      // The server takes the /clerk prefix off before it calls the handler, so a request for
      // /clerk/hold arrives as /hold.
      if (path.starts_with("/hold")) {
        // Raised before the wait, so a test that reads 2 here knows that two connections are
        // occupied and will stay so until released_ is set.
        ++held_;
        std::unique_lock lock(mutex_);
        // The predicate covers both a spurious wake-up and a release that came before the wait
        // began. The wait gives up the mutex, so several requests can be held at once.
        hold_.wait(lock, [&] { return released_; });
      }
      return write_json_reply(stream, "200 OK", {{"response", nullptr}});
    };
    // Answers three fixed paths. Returning nullopt passes the request on to the server's own
    // routes, which is how the relay and referral tests get their answers through the same
    // fixture.
    routes.app_api = [](std::string_view method, std::string_view path,
                        std::string_view body) -> std::optional<MockApiAnswer> {
      if (path == "/v1/sync/empty") return MockApiAnswer{200, ""};
      if (path == "/v1/sync/missing") {
        return MockApiAnswer{404, R"({"error":{"code":"not_found","message":"No such thing."}})"};
      }
      // Sends the method and body back, which lets a test prove that both reach this callback: a
      // POST of {} gives "POST {}".
      if (path == "/v1/files/echo")
        return MockApiAnswer{200, std::string(method) + " " + std::string(body)};
      return std::nullopt;
    };
    // Ends the old server before the next one starts. The assignment alone would build the new
    // server first and drop the old one only afterwards.
    server_.reset();
    server_ = MockServer::start(std::move(routes), limits).value();
    port_ = testing::port_of(server_->base_url());
  }

  // Lets held requests finish before the server goes. The explicit reset matters: server_ is
  // declared first, so it would otherwise be destroyed last, after the mutex and condition
  // variable that its handlers use.
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    hold_.notify_all();
    server_.reset();
  }

  // Sends the bytes exactly as given, to the port of the server that is current at the time of the
  // call. An empty result means that the server closed the connection without an answer.
  std::string exchange(std::string_view request) { return testing::raw_exchange(port_, request); }
  // Returns the entries by value, so iterators and references must come from one stored copy.
  // Iterators from two separate calls would belong to different vectors.
  std::vector<LoggedRequest> log() { return server_->request_log()->snapshot(); }

  std::unique_ptr<MockServer> server_;
  std::uint16_t port_ = 0;
  // Guards released_ and clerk_calls_, and is the mutex that hold_ waits on.
  std::mutex mutex_;
  std::condition_variable hold_;
  // Nothing sets this back to false, so after a release later /hold requests in the same test
  // return at once.
  bool released_ = false;
  // Atomic because the handler raises it outside the lock while the test polls it without one.
  std::atomic<int> held_{0};
  std::vector<ClerkCall> clerk_calls_;
};

TEST_F(Mock, BaseAddressIsLoopback) {
  EXPECT_TRUE(server_->base_url().starts_with("http://127.0.0.1:"));
  EXPECT_GT(port_, 0);
}

// --- Reading one request ---

struct HeaderCase {
  const char* name;
  // Each line carries its own ending, which lets a case use a bare \n or put a blank line in the
  // middle.
  std::string header_lines;
  // In the lower-case form used by the log, whatever case the request was sent in.
  std::string key;
  std::optional<std::string> value;  // none: not logged under that key
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// contents of the struct. The other PrintTo functions here serve the same end.
void PrintTo(const HeaderCase& value, std::ostream* out) {
  *out << value.name;
}

class MockHeaders : public Mock, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(MockHeaders, AreTrimmedLowerCasedAndTheLastWins) {
  const auto& param = GetParam();
  // The last \r\n is the blank line that ends the head. In blank_line_ends_head the line of three
  // spaces has already ended it, so X-D is not taken as a header.
  exchange("GET /v1/x HTTP/1.1\r\n" + param.header_lines + "\r\n");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  auto it = entries[0].headers.find(param.key);
  // An optional holding "" is still a value. The empty_value case expects x-empty to be logged
  // with an empty string, which is different from not being logged.
  if (param.value) {
    ASSERT_NE(it, entries[0].headers.end());
    EXPECT_EQ(it->second, *param.value);
  } else {
    EXPECT_EQ(it, entries[0].headers.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MockHeaders,
    ::testing::Values(
        HeaderCase{"trimmed", "X-Device-Id:  abc \r\n", "x-device-id", "abc"},
        HeaderCase{"name_trimmed", "  Authorization :Bearer t\r\n", "authorization", "Bearer t"},
        HeaderCase{"last_wins", "X-A: 1\r\nx-a: 2\r\n", "x-a", "2"},
        HeaderCase{"colon_in_value", "Referer: http://a:1/b\r\n", "referer", "http://a:1/b"},
        HeaderCase{"empty_value", "X-Empty:\r\n", "x-empty", ""},
        HeaderCase{"bare_line_feeds", "X-Lf: v\n", "x-lf", "v"},
        HeaderCase{"no_colon_skipped", "garbage line\r\nX-B: 1\r\n", "garbage line", std::nullopt},
        HeaderCase{"after_no_colon", "garbage line\r\nX-B: 1\r\n", "x-b", "1"},
        HeaderCase{"blank_line_ends_head", "X-C: 1\r\n   \r\nX-D: 2\r\n", "x-d", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
  const char* name;
  // Pasted into the header unchecked, so it can be something that is not a number.
  std::string length;
  std::string body;  // sent after the head
  // A nullptr here becomes JSON null, which is what the log holds for a body that is empty or not
  // JSON.
  nlohmann::json logged;
};
void PrintTo(const LengthCase& value, std::ostream* out) {
  *out << value.name;
}

class MockContentLength : public Mock, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(MockContentLength, ReadsAnUnsignedDecimalOrZero) {
  const auto& param = GetParam();
  RawConnection connection(port_);
  connection.send("POST /v1/y HTTP/1.1\r\nContent-Length: " + param.length + "\r\n\r\n" +
                  param.body);
  // The answer comes before the socket is half-closed: the server read exactly that many bytes.
  const auto answer = split_answer(connection.read_all());
  EXPECT_EQ(answer.status_line(), "HTTP/1.1 200 OK");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].body, param.logged);
}

// {"a":1} is 7 bytes, so "+7" and "7" both read the whole body. Letters, an empty value, a
// negative number and one too large to hold all count as length 0: the request is still answered
// with 200 and its body is logged as null. In not_json the five bytes are read, but they do not
// parse, so the log holds null there too.
INSTANTIATE_TEST_SUITE_P(
    Cases, MockContentLength,
    ::testing::Values(LengthCase{"plus_sign", "+7", R"({"a":1})", nlohmann::json{{"a", 1}}},
                      LengthCase{"plain", "7", R"({"a":2})", nlohmann::json{{"a", 2}}},
                      LengthCase{"letters", "abc", "", nullptr},
                      LengthCase{"empty", "", "", nullptr},
                      LengthCase{"negative", "-5", "", nullptr},
                      LengthCase{"too_large", "99999999999999999999999", "", nullptr},
                      LengthCase{"not_json", "5", "hello", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mock, NoContentLengthMeansAnEmptyBody) {
  const auto answer =
      split_answer(exchange("POST /v1/claude/messages?kind=notebook HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(answer.status_line(), "HTTP/1.1 200 OK");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].body.is_null());
  // With no body there is no message text and so no marker to match, which leaves the default card
  // for this kind.
  EXPECT_EQ(streamed_answer(parse_events(answer.body)).first, canned_answer(CannedAnswer::F35Card));
}

// The end of input counts as an empty request line and an empty head, so the request is routed
// with an empty path and also logged.
TEST_F(Mock, AConnectionThatSendsNothingIsStillRouted) {
  {
    RawConnection connection(port_);
    // Needed for the server to see the end of the input. A client that stays silent with its
    // sending side open is cut off at the read time-out instead and is not logged, as the silent
    // case of MockSlowClient shows.
    connection.finish_sending();
    const auto answer = split_answer(connection.read_all());
    EXPECT_EQ(answer.status_line(), "HTTP/1.1 200 OK");
  }
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "");
  EXPECT_TRUE(entries[0].headers.empty());
}

// Ten bytes are announced and three arrive before the end of input. The request is dropped before
// it is routed or logged, unlike a connection that ends before sending anything.
TEST_F(Mock, ABodyShorterThanItsLengthGetsNoAnswer) {
  RawConnection connection(port_);
  connection.send("POST /v1/z HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  connection.finish_sending();
  EXPECT_EQ(connection.read_all(), "");
  EXPECT_TRUE(log().empty());
}

// The bytes FF and FE cannot occur in UTF-8. In the request line they end the request, whereas a
// bad byte in a sign-in body is replaced and the request goes on.
TEST_F(Mock, ARequestLineThatIsNotUtf8GetsNoAnswer) {
  EXPECT_EQ(exchange("GET /\xff\xfe HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(log().empty());
}

// --- Bounds ---

struct BoundCase {
  const char* name;
  std::string request;
};
void PrintTo(const BoundCase& value, std::ostream* out) {
  *out << value.name;
}

class MockBounds : public Mock, public ::testing::WithParamInterface<BoundCase> {
 protected:
  // In order: the longest line, the number of header lines, the bytes of the body and the
  // connections at once. It overrides the base SetUp, so no server with default limits is started
  // first.
  void SetUp() override { start(MockLimits{256, 8, 1024, 64}); }
};

// The log is checked before the second request, since that one is served and does leave an entry.
TEST_P(MockBounds, DropARequestOverABoundWithoutAnAnswer) {
  EXPECT_EQ(exchange(GetParam().request), "");
  EXPECT_TRUE(log().empty());
  // The server goes on serving.
  EXPECT_EQ(split_answer(exchange("GET /v1/referrals/me HTTP/1.1\r\n\r\n")).status_line(),
            "HTTP/1.1 200 OK");
}

// Each case goes past one bound and stays inside the others, so a failure points at one check: 300
// letters against a line bound of 256, nine headers against 8, and 1025 body bytes against 1024.
INSTANTIATE_TEST_SUITE_P(
    Cases, MockBounds,
    ::testing::Values(
        BoundCase{"request_line", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n"},
        BoundCase{"header_line", "GET / HTTP/1.1\r\nX-Big: " + std::string(300, 'b') + "\r\n\r\n"},
        BoundCase{"header_count", "GET / HTTP/1.1\r\n" +
                                      [] {
                                        std::string lines;
                                        // Gives X-0 to X-8, nine short lines, so the count is
                                        // exceeded and not the line length.
                                        for (int i = 0; i < 9; ++i)
                                          lines += "X-" + std::to_string(i) + ": v\r\n";
                                        return lines;
                                      }() +
                                      "\r\n"},
        BoundCase{"body",
                  "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n" + std::string(1025, 'c')}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of header_count: exactly 8 headers pass, so the bound itself is still allowed.
TEST_F(Mock, HeadersUpToTheBoundAreServed) {
  start(MockLimits{256, 8, 1024, 64});
  std::string lines;
  // The names must differ. Headers with the same name share one key in the log, and the size check
  // below would then find fewer than 8.
  for (int i = 0; i < 8; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(
      split_answer(exchange("GET /v1/referrals/me HTTP/1.1\r\n" + lines + "\r\n")).status_line(),
      "HTTP/1.1 200 OK");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].headers.size(), 8u);
}

// Past the cap a connection is answered at once instead of queueing until a slot frees, and the
// server serves again once the held ones end.
TEST_F(Mock, ConnectionsPastTheLimitAreAnsweredAtOnce) {
  // The last number allows two connections at once, and the two holders take both.
  start(MockLimits{16 * 1024, 200, 1 << 20, 2});
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) {
    // Each thread stays inside exchange() until released_ is set, so its connection keeps its
    // slot. The requests must run on other threads for the test to go on meanwhile.
    holders.emplace_back([this] { exchange("GET /clerk/hold HTTP/1.1\r\n\r\n"); });
  }
  while (held_.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read before it sends: the answer does not wait for the request.
  RawConnection third(port_);
  ASSERT_TRUE(third.connected());
  EXPECT_EQ(split_answer(third.read_all()).status_line(), "HTTP/1.1 503 Service Unavailable");
  // Neither the two held sign-in requests nor the refused connection is logged.
  EXPECT_TRUE(log().empty());
  {
    // Changed under the mutex so that a handler cannot read false, miss the notification and then
    // go to sleep for good.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  hold_.notify_all();
  for (auto& holder : holders) holder.join();
  std::string answer;
  // The slots free as the held threads end.
  for (int tries = 0; tries < 200; ++tries) {
    answer = exchange("GET /v1/referrals/me HTTP/1.1\r\n\r\n");
    if (split_answer(answer).status_line() == "HTTP/1.1 200 OK") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(split_answer(answer).status_line(), "HTTP/1.1 200 OK");
}

struct SlowCase {
  const char* name;
  std::string first;    // sent at once
  // Left empty, nothing more is sent after first.
  std::string trickle;  // then sent again every 50 ms
};
void PrintTo(const SlowCase& value, std::ostream* out) {
  *out << value.name;
}

class MockSlowClient : public Mock, public ::testing::WithParamInterface<SlowCase> {};

// A client that sends its request slowly or not at all loses its connection at the read time-out
// (300 ms here), however it trickles, well within the 5 s it tries for.
TEST_P(MockSlowClient, IsCutOffAtTheReadTimeOut) {
  // Only the time-out may end these requests, so the other bounds are out of reach. At most 100
  // header lines are sent against a bound of 100,000, and the announced body of 100,000 bytes is
  // below 1 << 20.
  start(MockLimits{16 * 1024, 100'000, 1 << 20, 64, std::chrono::milliseconds(300)});
  RawConnection slow(port_);
  ASSERT_TRUE(slow.connected());
  slow.send(GetParam().first);
  bool cut_off = false;
  for (int round = 0; round < 100 && !cut_off; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The 50 ms gaps are shorter than the 300 ms time-out, so a time-out that began again with
    // each read would not fire while data kept trickling in. The cases pass only if the limit
    // covers the whole request.
    if (!GetParam().trickle.empty()) slow.send(GetParam().trickle);
    cut_off = slow.closed_by_peer();
  }
  EXPECT_TRUE(cut_off);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(split_answer(exchange("GET /v1/referrals/me HTTP/1.1\r\n\r\n")).status_line(),
            "HTTP/1.1 200 OK");
}

// No case ever completes its request. The repeated X makes one header line that does not end, the
// repeated header lines are not followed by a blank one, and the body gets at most 100 of its
// 100,000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MockSlowClient,
    ::testing::Values(SlowCase{"silent", "", ""},
                      SlowCase{"head_byte_by_byte", "GET /v1/referrals/me HTTP/1.1\r\n", "X"},
                      SlowCase{"header_lines", "GET /v1/referrals/me HTTP/1.1\r\n", "X-A: b\r\n"},
                      SlowCase{"body", "POST /v1/x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n",
                               "{"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Routes ---

TEST_F(Mock, ClerkPathsGoToTheSignInMockUnlogged) {
  const auto answer = split_answer(
      exchange(post("/clerk/v1/client?_is_native=true", "a=\xff", "Authorization: tok\r\n")));
  EXPECT_EQ(answer.status_line(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(log().empty());
  // The handler filled clerk_calls_ on a server thread, so reading it takes the same mutex.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(clerk_calls_.size(), 1u);
  EXPECT_EQ(clerk_calls_[0].method, "POST");
  // Only the prefix is removed; the query string stays part of the path.
  EXPECT_EQ(clerk_calls_[0].path, "/v1/client?_is_native=true");
  EXPECT_EQ(clerk_calls_[0].body, "a=\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ(clerk_calls_[0].headers.at("authorization"), "tok");
}

struct FormBCase {
  const char* name;
  std::string path;
  std::string expected;  // the whole answer
};
void PrintTo(const FormBCase& value, std::ostream* out) {
  *out << value.name;
}

class MockAppApi : public Mock, public ::testing::WithParamInterface<FormBCase> {};

// Compares the entire answer, so the order of the headers and the Connection line are fixed as
// well as the body. These paths are answered without an entry in the log.
TEST_P(MockAppApi, AnswersInFormBUnlogged) {
  EXPECT_EQ(exchange(post(GetParam().path, "{}")), GetParam().expected);
  EXPECT_TRUE(log().empty());
}

// The echo body "POST {}" is 7 bytes, as its Content-Length says. An empty body still gets an
// explicit length of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MockAppApi,
    ::testing::Values(
        FormBCase{
            "not_found_57_bytes", "/v1/sync/missing",
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 57\r\n"
            "Connection: close\r\n\r\n"
            R"({"error":{"code":"not_found","message":"No such thing."}})"},
        FormBCase{
            "empty_body", "/v1/sync/empty",
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n"},
        FormBCase{
            "bytes", "/v1/files/echo",
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 7\r\n"
            "Connection: close\r\n\r\nPOST {}"}),
    [](const auto& info) { return std::string(info.param.name); });

// The [expired] marker in the message text is what brings the 401. Unlike the app API paths, a
// relay request is logged even when it is refused.
TEST_F(Mock, ExpiredAnswers401InFormA) {
  const std::string body =
      R"({"error":{"code":"invalid_token","message":"The sign-in token has expired."}})";
  EXPECT_EQ(exchange(post("/v1/claude/messages?kind=notebook", relay_body("[expired] why?"))),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(Mock, BusyIsAnswered529OncePerText) {
  const std::string busy_body =
      R"({"error":{"message":"Overloaded","type":"overloaded_error"},"type":"error"})";
  const std::string busy =
      "HTTP/1.1 529 Site Overloaded\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(busy_body.size()) + "\r\nConnection: close\r\n\r\n" + busy_body;
  // The same bytes are sent twice. The first gets the 529 and the second gets the card that
  // "shoulder" selects, so the [busy] marker does not affect which card is chosen.
  const auto shoulder = post("/v1/claude/messages?kind=notebook",
                             relay_body("[busy] Which muscles move the shoulder?"));
  EXPECT_EQ(exchange(shoulder), busy);
  const auto second = split_answer(exchange(shoulder));
  EXPECT_EQ(second.status_line(), "HTTP/1.1 200 OK");
  EXPECT_EQ(streamed_answer(parse_events(second.body)),
            std::make_pair(std::string(canned_answer(CannedAnswer::ShoulderCard)),
                           std::string("end_turn")));
  // A text not seen before gets its own 529, because the count is kept for each whole text and not
  // for the marker.
  EXPECT_EQ(exchange(post("/v1/claude/messages?kind=notebook", relay_body("[busy] other"))), busy);
  // Both arrivals were counted, the refused one and the served one, under the full text with its
  // marker.
  EXPECT_EQ(server_->busy_counts()->count("[busy] Which muscles move the shoulder?"), 2u);
  EXPECT_EQ(log().size(), 3u);
}

// The expired check comes first and returns before the busy count is touched. If the order were
// turned round, this text would get a 529 and a count of 1.
TEST_F(Mock, ExpiredWinsOverBusyAndCountsNothing) {
  const auto answer =
      split_answer(exchange(post("/v1/claude/messages", relay_body("[expired] [busy] hi"))));
  EXPECT_EQ(answer.status_line(), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(server_->busy_counts()->count("[expired] [busy] hi"), 0u);
}

TEST_F(Mock, BusyTextsArrivingTogetherGetExactlyOne529) {
  const auto request = post("/v1/claude/messages?kind=task_plan", relay_body("[busy] together"));
  // Sized before the threads start, so the vector does not move its elements. Each thread writes
  // only its own string, which needs no lock, and the results are read after every join.
  std::vector<std::string> answers(8);
  std::vector<std::thread> senders;
  for (auto& answer : answers)
    senders.emplace_back([&] { answer = split_answer(exchange(request)).status_line(); });
  for (auto& sender : senders) sender.join();
  // Holds only if counting a text and reading its count are one atomic step. If they were
  // separate, two of the eight requests could both take themselves for the first.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "HTTP/1.1 529 Site Overloaded"), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "HTTP/1.1 200 OK"), 7);
}

TEST_F(Mock, ReferralRouteIsTheExactPathOnly) {
  const auto exact = split_answer(exchange("GET /v1/referrals/me HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(exact.status_line(), "HTTP/1.1 200 OK");
  EXPECT_NE(exact.head.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(exact.body)["member"]["status"], "active");

  // With a query the path no longer equals the route, so the request falls through to the relay
  // and comes back as an event stream. Both requests are logged.
  const auto with_query = split_answer(exchange("GET /v1/referrals/me?x=1 HTTP/1.1\r\n\r\n"));
  EXPECT_NE(with_query.head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_EQ(log().size(), 2u);
}

// --- The event stream ---

TEST_F(Mock, EventStreamIsWrittenByteForByte) {
  // [broken] selects an answer of 38 characters, which fits in one piece of 90, so the expected
  // stream has a single delta.
  const auto whole = exchange(post("/v1/claude/messages?kind=hq_3d", relay_body("[broken]")));
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
      "no-cache\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(head.size(), 96u);
  // An event is its name line, one data line and a blank line. The JSON keys are in alphabetical
  // order because nlohmann::json sorts them. The head has no Content-Length, so the closing of the
  // connection marks the end of the body.
  const std::string expected =
      head +
      "event: message_start\ndata: "
      R"({"message":{"usage":{"input_tokens":1200,"output_tokens":1}},"type":"message_start"})"
      "\n\n"
      "event: content_block_start\ndata: "
      R"({"content_block":{"text":"","type":"text"},"index":0,"type":"content_block_start"})"
      "\n\n"
      "event: content_block_delta\ndata: "
      R"({"delta":{"text":"tw.title('Broken');\ntw.noSuchThing();\n","type":"text_delta"},"index":0,"type":"content_block_delta"})"
      "\n\n"
      "event: content_block_stop\ndata: "
      R"({"index":0,"type":"content_block_stop"})"
      "\n\n"
      "event: message_delta\ndata: "
      R"({"delta":{"stop_reason":"end_turn"},"type":"message_delta","usage":{"output_tokens":900}})"
      "\n\n"
      "event: message_stop\ndata: "
      R"({"type":"message_stop"})"
      "\n\n";
  EXPECT_EQ(whole, expected);
}

struct PieceCase {
  CannedAnswer answer;
  std::string question;
  std::string kind;
  // The number of characters divided by 90, rounded up. For example, 24 pieces mean between 2071
  // and 2160 characters, which fits the 2104 bytes of TcpScene.
  std::size_t pieces;
};
void PrintTo(const PieceCase& value, std::ostream* out) {
  *out << value.question;
}

class MockPieces : public Mock, public ::testing::WithParamInterface<PieceCase> {};

// Collects the delta texts in order of arrival, checks each alone and then checks that they join
// to the exact canned answer, so nothing is lost or repeated at a cut.
TEST_P(MockPieces, AreNinetyCharactersAndNeverSplitACharacter) {
  const auto& param = GetParam();
  const auto events =
      parse_events(split_answer(exchange(post("/v1/claude/messages?kind=" + param.kind,
                                              relay_body(param.question))))
                       .body);
  std::vector<std::string> pieces;
  for (const auto& event : events) {
    if (event.name == "content_block_delta") pieces.push_back(event.data["delta"]["text"]);
  }
  EXPECT_EQ(pieces.size(), param.pieces);
  // Counts characters by skipping UTF-8 continuation bytes, whose top two bits are 10. The two
  // bytes C3 A9 count as one, since only A9 is a continuation byte.
  auto chars = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_TRUE(is_valid_utf8(pieces[i]));
    // Every piece but the last must be full; the last holds what remains.
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(chars(pieces[i]), 90);
    } else {
      EXPECT_LE(chars(pieces[i]), 90);
    }
    joined += pieces[i];
  }
  EXPECT_EQ(joined, canned_answer(param.answer));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MockPieces,
    ::testing::Values(PieceCase{CannedAnswer::F35Card, "hover?", "notebook", 31},
                      PieceCase{CannedAnswer::TensorsCard, "tensors", "other", 69},
                      PieceCase{CannedAnswer::ShoulderCard, "shoulder", "", 28},
                      PieceCase{CannedAnswer::TcpScene, "x", "explain", 24}),
    tw_test::RowName());

struct ChoiceCase {
  const char* name;
  std::string path;
  std::string text;
  // For none the streamed text must be empty, and only the stop reason tells the case apart.
  std::optional<CannedAnswer> answer;  // none: no delta at all
  std::string stop_reason;
};
void PrintTo(const ChoiceCase& value, std::ostream* out) {
  *out << value.name;
}

class MockRelayChoice : public Mock, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MockRelayChoice, FollowsKindThenMarkers) {
  const auto& param = GetParam();
  const auto answer = split_answer(exchange(post(param.path, relay_body(param.text))));
  ASSERT_EQ(answer.status_line(), "HTTP/1.1 200 OK");
  const auto [text, stop] = streamed_answer(parse_events(answer.body));
  EXPECT_EQ(text, param.answer ? canned_answer(*param.answer) : "");
  EXPECT_EQ(stop, param.stop_reason);
}

// The kind is matched whole and decides which markers count. hq_3d looks at [cut], [broken] and
// [flat] and otherwise gives the DNA scene; its repair kind ignores [cut], and explain gives the
// TCP scene even for [3d]. Other kinds, hq_3dx among them, choose a card: [3d] first, then
// "tensors", then "shoulder", wherever they stand in the text, and the F-35 card if none matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, MockRelayChoice,
    ::testing::Values(ChoiceCase{"hq_cut", "/v1/claude/messages?kind=hq_3d", "[cut]", std::nullopt,
                                 "max_tokens"},
                      ChoiceCase{"hq_broken", "/v1/claude/messages?kind=hq_3d", "[broken]",
                                 CannedAnswer::BrokenScene, "end_turn"},
                      ChoiceCase{"hq_flat", "/v1/claude/messages?kind=hq_3d", "[flat]",
                                 CannedAnswer::TcpScene, "end_turn"},
                      ChoiceCase{"hq_default", "/v1/claude/messages?kind=hq_3d", "[3d] x",
                                 CannedAnswer::DnaScene, "end_turn"},
                      ChoiceCase{"hq_with_more_query", "/v1/claude/messages?kind=hq_3d&x=1", "",
                                 CannedAnswer::DnaScene, "end_turn"},
                      ChoiceCase{"repair", "/v1/claude/messages?kind=hq_3d_repair", "[cut]",
                                 CannedAnswer::DnaScene, "end_turn"},
                      ChoiceCase{"explain_ignores_3d", "/v1/claude/messages?kind=explain", "[3d]",
                                 CannedAnswer::TcpScene, "end_turn"},
                      ChoiceCase{"notebook_ignores_flat", "/v1/claude/messages?kind=notebook",
                                 "[flat]", CannedAnswer::F35Card, "end_turn"},
                      ChoiceCase{"unnamed_kind", "/v1/claude/messages?kind=hq_3dx", "[cut]",
                                 CannedAnswer::F35Card, "end_turn"},
                      ChoiceCase{"helix_first", "/v1/claude/messages?kind=other",
                                 "[3d] tensors shoulder", CannedAnswer::HelixCard, "end_turn"},
                      ChoiceCase{"tensors_before_shoulder", "/v1/claude/messages?kind=notebook",
                                 "shoulder tensors", CannedAnswer::TensorsCard, "end_turn"},
                      ChoiceCase{"case_sensitive", "/v1/claude/messages?kind=notebook", "Tensors",
                                 CannedAnswer::F35Card, "end_turn"},
                      ChoiceCase{"any_path", "/elsewhere", "", CannedAnswer::F35Card, "end_turn"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first message asks about the shoulder, so a server that read that one would stream the
// shoulder card. The middle message has a plain string as content, the other form that a message
// may take.
TEST_F(Mock, OnlyTheLastMessageCounts) {
  const std::string body =
      nlohmann::json{
          {"messages",
           {{{"role", "user"},
             {"content", {{{"type", "text"}, {"text", "Which muscles move the shoulder?"}}}}},
            {{"role", "assistant"}, {"content", "card"}},
            {{"role", "user"},
             {"content", {{{"type", "text"}, {"text", "And what are tensors?"}}}}}}}}
          .dump();
  const auto answer = split_answer(exchange(post("/v1/claude/messages?kind=notebook", body)));
  EXPECT_EQ(streamed_answer(parse_events(answer.body)).first,
            canned_answer(CannedAnswer::TensorsCard));
}

// Both markers are present and the limit is checked first. Had [cut] won, the answer would be a
// 200 stream that stops with max_tokens.
TEST_F(Mock, ThreeDLimitBeatsCut) {
  const std::string body =
      R"({"error":{"code":"daily_3d_limit","message":"You've used today's 3D ask. It resets at midnight."}})";
  EXPECT_EQ(exchange(post("/v1/claude/messages?kind=hq_3d", relay_body("[3d-limit] [cut]"))),
            "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// This kind is answered with one JSON message instead of an event stream, and the plan inside it
// is a string of JSON. It therefore takes two parses: one for the message and one for its text.
TEST_F(Mock, TaskPlanIsAMessageCarryingThePlanAsText) {
  const auto answer = split_answer(exchange(
      post("/v1/claude/messages?kind=task_plan", relay_body("<task>[pay] the bill</task>"))));
  EXPECT_EQ(answer.status_line(), "HTTP/1.1 200 OK");
  const auto message = nlohmann::json::parse(answer.body);
  // Parsing and dumping again gives the same bytes only if the server sent no extra spaces and
  // kept the sorted key order.
  EXPECT_EQ(answer.body, message.dump());  // compact, keys in order
  EXPECT_EQ(message["model"], "claude-haiku-5-5");
  EXPECT_EQ(message["usage"], (nlohmann::json{{"input_tokens", 2400}, {"output_tokens", 160}}));
  const std::string plan_text = message["content"][0]["text"];
  // Also shows that the server hands the message text to mock_task_plan() unchanged, <task> tags
  // included.
  EXPECT_EQ(plan_text, mock_task_plan("<task>[pay] the bill</task>").dump());
  EXPECT_EQ(nlohmann::json::parse(plan_text)["kind"], "not_possible");
}

// --- Helpers and data ---

struct TextCase {
  const char* name;
  std::string body;
  std::string text;
};
void PrintTo(const TextCase& value, std::ostream* out) {
  *out << value.name;
}

class MessageText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessageText, IsTheLastTextOfTheLastMessage) {
  // With exceptions turned off, a body such as "nope" parses to a discarded value instead of
  // throwing. message_text() has to accept that value and return an empty string.
  EXPECT_EQ(message_text(nlohmann::json::parse(GetParam().body, nullptr, false)), GetParam().text);
}

// In the first case the last block is an image, so the result is "b", the last block that has a
// text, and not simply the last block. A text that is a number, like 5, does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageText,
    ::testing::Values(
        TextCase{
            "blocks",
            R"({"messages":[{"content":[{"type":"image"},{"text":"a"},{"text":"b"},{"type":"image"}]}]})",
            "b"},
        TextCase{"string",
                 R"({"messages":[{"content":"x"},{"role":"assistant","content":"plain"}]})",
                 "plain"},
        TextCase{"blocks_without_text",
                 R"({"messages":[{"content":[{"type":"image"},{"text":5}]}]})", ""},
        TextCase{"empty_messages", R"({"messages":[]})", ""},
        TextCase{"no_messages", R"({"model":"m"})", ""}, TextCase{"not_json", "nope", ""},
        TextCase{"content_number", R"({"messages":[{"content":7}]})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
  std::string path;
  std::string kind;
};
void PrintTo(const KindCase& value, std::ostream* out) {
  *out << value.path;
}

class RelayKind : public ::testing::TestWithParam<KindCase> {};

// The key is found as plain text and not as a parsed query, so "mykind=q" gives q. The value ends
// at an & and, as "kind=akind=b" giving a shows, also where the next kind= begins. A path without
// the key gives an empty string.
TEST_P(RelayKind, IsTheTextAfterTheFirstKindKey) {
  EXPECT_EQ(mock_relay_kind(GetParam().path), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayKind,
    ::testing::Values(KindCase{"/v1/claude/messages?kind=notebook", "notebook"},
                      KindCase{"/v1/claude/messages?kind=hq_3d&x=1", "hq_3d"},
                      KindCase{"/x?kind=hq_3dx", "hq_3dx"}, KindCase{"/x?kind=akind=b", "a"},
                      KindCase{"/x?mykind=q", "q"}, KindCase{"/v1/claude/messages", ""},
                      KindCase{"", ""}),
    tw_test::RowName());

struct PlanCase {
  const char* name;
  std::string text;
  std::string kind;
  std::string title;
};
void PrintTo(const PlanCase& value, std::ostream* out) {
  *out << value.name;
}

class TaskPlans : public ::testing::TestWithParam<PlanCase> {};

// Only the text before </task> is searched, or all of it when there is no such tag. The markers
// have a fixed rank of [pay], [question], [mail], whatever their order in the text, and a text
// with none of them gets the summary plan.
TEST_P(TaskPlans, AreChosenByMarkersBeforeTheTaskEnd) {
  const auto plan = mock_task_plan(GetParam().text);
  EXPECT_EQ(plan["kind"], GetParam().kind);
  EXPECT_EQ(plan["title"], GetParam().title);
}

// "<task>[mail] [question]</task>" gives the question plan although [mail] stands first.
// "</task>[mail]" has nothing before the tag, so its marker is not seen.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskPlans,
    ::testing::Values(
        PlanCase{"pay_hides_later_question", "<task>[pay] it</task> [question]", "not_possible",
                 "Can't pay bills"},
        PlanCase{"question_before_mail", "<task>[mail] [question]</task>", "question", ""},
        PlanCase{"mail", "[mail] Meera", "task", "Email to Meera"},
        PlanCase{"nothing", "<task>sum it up</task>", "task", "Summary to Notion"},
        PlanCase{"markers_after_end_unseen", "</task>[mail]", "task", "Summary to Notion"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TaskPlanSteps, HaveNineTextFields) {
  const auto mail = mock_task_plan("[mail]");
  ASSERT_EQ(mail["steps"].size(), 1u);
  const auto& step = mail["steps"][0];
  EXPECT_EQ(step.size(), 9u);
  EXPECT_EQ(step["subject"], "Meeting tomorrow");
  EXPECT_EQ(step["text"],
            "Hi Meera,\n\nJust a reminder that we have a meeting tomorrow.\n\nThanks");
  EXPECT_EQ(mail["say"], "A Gmail draft to Meera about tomorrow's meeting opens.");
  // Fields that a step does not use are there as empty strings. The document is const, so
  // operator[] would not add a missing key and must be given one that exists.
  for (auto key : {"url", "app", "start", "end", "title"}) EXPECT_EQ(step[key], "") << key;

  const auto summary = mock_task_plan("");
  EXPECT_EQ(summary["steps"][0]["action"], "notion_page");
  EXPECT_EQ(summary["steps"][0]["subject"], "");
  EXPECT_EQ(summary["steps"][0]["text"],
            "- The page explains the main idea\n- It lists three steps\n- It ends with a note\n"
            "- Two links are given\n- Next steps: try it");
  // A question plan asks before anything is done, so its steps array is there but empty.
  EXPECT_TRUE(mock_task_plan("[question]")["steps"].empty());
}

// The clock is passed in as a number of milliseconds, so the expected times can be worked out
// exactly and do not depend on when the test runs.
TEST(ReferralData, MovesWithTheClockOnly) {
  constexpr std::int64_t now = 1'800'000'000'000;
  const auto data = mock_referral_data(now);
  const auto& list = data["friends"]["list"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["accepted_at"], now);
  // A pending friend has the key with a null value instead of no key at all.
  EXPECT_TRUE(list[0]["qualified_at"].is_null());
  EXPECT_EQ(list[0]["status"], "pending");
  // Three days back, at 86,400,000 ms a day. The next check is 36 hours back, so this friend
  // qualified a day and a half after accepting.
  EXPECT_EQ(list[3]["accepted_at"], now - 3 * 86'400'000);
  EXPECT_EQ(list[3]["qualified_at"], now - 36 * 3'600'000);
  EXPECT_EQ(list[3]["name"].get<std::string>().size(), 5u);
  // 432,000,000 ms is five days, so the member joined before this friend accepted.
  EXPECT_EQ(data["member"]["joined_at"], now - 432'000'000);
  const std::string code = data["member"]["code"];
  EXPECT_EQ(code.size(), 6u);
  EXPECT_TRUE(data["member"]["link"].get<std::string>().ends_with("/r/" + code));
  EXPECT_TRUE(data["program"]["page_url"].get<std::string>().ends_with("/students/"));
  EXPECT_TRUE(data["program"]["terms_url"].get<std::string>().ends_with("/students/terms/"));
  EXPECT_EQ(data["balance"]["claimable_minor"], 10000);

  // A second document for a clock one second later. It is not const, because its time fields are
  // overwritten below before the two are compared.
  auto later = mock_referral_data(now + 1000);
  EXPECT_EQ(later["friends"]["list"][2]["accepted_at"],
            list[2]["accepted_at"].get<std::int64_t>() + 1000);
  // Apart from the time fields the two documents are the same.
  later["member"]["joined_at"] = data["member"]["joined_at"];
  for (std::size_t i = 0; i < 4; ++i) {
    later["friends"]["list"][i]["accepted_at"] = list[i]["accepted_at"];
    later["friends"]["list"][i]["qualified_at"] = list[i]["qualified_at"];
  }
  // Any other field that depended on the clock, or changed from call to call, would still differ
  // here and fail the test.
  EXPECT_EQ(later, data);
}

TEST(CannedAnswers, TheExactOnesAreByteForByte) {
  EXPECT_EQ(canned_answer(CannedAnswer::HelixCard),
            "{\"t\":\"card\",\"title\":\"a twisted ladder\",\"w\":520,\"h\":380}\n"
            "{\"t\":\"3d\",\"why\":\"A helix is best seen turning in 3D.\"}\n");
  EXPECT_EQ(canned_answer(CannedAnswer::BrokenScene), "tw.title('Broken');\ntw.noSuchThing();\n");
  // Compared as text only; the endless loop in it is not run here.
  EXPECT_EQ(canned_answer(CannedAnswer::LoopScene), "tw.title('Loop');\nwhile (true) {}\n");
  // The quick drawing is a card script as the drawing prompt teaches it (no pointer, no 3D).
  EXPECT_EQ(canned_answer(CannedAnswer::TcpScene).size(), 2104u);
  EXPECT_TRUE(canned_answer(CannedAnswer::TcpScene)
                  .starts_with("{\"t\":\"card\",\"title\":\"tcp three-way handshake\",\"w\":640,"
                               "\"h\":380}\n"));
  EXPECT_TRUE(canned_answer(CannedAnswer::TcpScene)
                  .ends_with("{\"t\":\"hl\",\"ids\":[\"syn\",\"synack\",\"ack\"]}\n"));
}

struct CardCase {
  CannedAnswer answer;
  // Written with its keys sorted, because it is compared with the parsed line dumped again. The
  // card's own line may order them differently, as "t" comes first in the TCP scene's.
  std::string first_line;
  // Counts all lines of the script, the card line included.
  std::size_t lines;
  std::vector<std::string> step_titles;
};
void PrintTo(const CardCase& value, std::ostream* out) {
  // The card's title, the words of its first line's "title".
  const auto title = nlohmann::json::parse(value.first_line).value("title", "");
  *out << title;
}

class CannedCards : public ::testing::TestWithParam<CardCase> {};

// Every line is a JSON object the card reads, with the steps the checks look for.
TEST_P(CannedCards, AreCardScriptsWithTheirSteps) {
  const auto& param = GetParam();
  const std::string_view text = canned_answer(param.answer);
  // The loop relies on this. With a final newline, find() succeeds for as long as rest is not
  // empty. Without it, the last find() would give npos, end + 1 would wrap to 0, and the loop
  // would remove nothing and not end.
  ASSERT_TRUE(text.ends_with('\n'));
  std::vector<std::string> titles;
  std::size_t lines = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Parsed without exceptions, so a broken line becomes a discarded value and fails the object
    // check below, which prints the line.
    const auto line = nlohmann::json::parse(rest.substr(0, end), nullptr, false);
    ASSERT_TRUE(line.is_object()) << rest.substr(0, end);
    if (lines == 0) {
      EXPECT_EQ(line.dump(), param.first_line);
    }
    // The default "" lets lines without a "t" pass by; only steps add to the titles.
    if (line.value("t", "") == "step") {
      titles.push_back(line.at("title"));
      EXPECT_TRUE(line.at("point").at("label").is_string());
    }
    // The extra 1 takes the newline too, so that the next line starts at its first character.
    rest.remove_prefix(end + 1);
    ++lines;
  }
  EXPECT_EQ(lines, param.lines);
  EXPECT_EQ(titles, param.step_titles);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CannedCards,
    ::testing::Values(CardCase{CannedAnswer::F35Card,
                               R"({"h":380,"t":"card","title":"how the f-35b hovers","w":520})",
                               23,
                               {"A jet that can stand still in the air", "Gravity pulls it down",
                                "A fan behind the cockpit blows air down",
                                "The back nozzle swivels down", "Push air down, lift up"}},
                      CardCase{CannedAnswer::ShoulderCard,
                               R"({"h":340,"t":"card","title":"muscles of the shoulder","w":520})",
                               21,
                               {"This is the deltoid", "It lifts the arm out to the side",
                                "Beside it: the big chest muscle", "Down the arm: the biceps"}},
                      CardCase{CannedAnswer::TensorsCard,
                               R"({"h":300,"t":"card","title":"tensors and targets","w":640})",
                               60,
                               {"Take one chunk of numbers",
                                "x and y are the same numbers, one place apart",
                                "Make a question and its answer", "Grow the question by one number",
                                "8 lessons from one chunk"}}),
    tw_test::RowName());

}  // namespace
}  // namespace tw

// The diagram checks compare saved scenes with this one byte for byte, and name its size.
TEST(CannedScenes, TheDnaSceneHasItsStatedSizeAndShape) {
  const std::string_view scene = tw::canned_answer(tw::CannedAnswer::DnaScene);
  // Bytes, not characters, so an edit that puts in a multi-byte character changes this by more
  // than one.
  EXPECT_EQ(scene.size(), 4214u);
  EXPECT_EQ(std::count(scene.begin(), scene.end(), '\n'), 107);
  EXPECT_TRUE(scene.starts_with("// How DNA copies itself")) << scene.substr(0, 40);
  // The newline at the front of the search text makes sure that the call starts a line of its own,
  // so the same words inside a comment or after other code would not match.
  EXPECT_NE(scene.find("\ntw.title('How DNA copies itself');\n"), std::string_view::npos);
}
