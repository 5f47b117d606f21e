// The self-test's mock of the app server, the sign-in service and the AI relay: a small
// HTTP/1.1 server on 127.0.0.1 over plain sockets, one request per connection and one thread per
// connection. It logs the requests the checks read, forces error answers by markers in the
// question, and answers the AI relay with canned scripts streamed like the real relay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tw {

// The error text of the first failed read or write.
using IoResult = std::expected<void, std::string>;

// One accepted connection's socket, for writing answers.
class MockStream {
 public:
  explicit MockStream(int fd) : fd_(fd) {}
  IoResult write_all(std::string_view bytes);

 private:
  int fd_;
};

using HeaderMap = std::map<std::string, std::string>;

struct LoggedRequest {
  std::string path;     // the request target as sent, query included
  nlohmann::json body;  // null when empty or not JSON
  HeaderMap headers;    // names trimmed and lower-cased, values trimmed; the last one wins
};

class RequestLog {
 public:
  void append(LoggedRequest request);
  std::vector<LoggedRequest> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> entries_;
};

// Requests seen per message text, for the "[busy]" marker.
class BusyCounts {
 public:
  // Counts one more request with `text`; gives the count before it.
  std::uint32_t raise(const std::string& text);
  std::uint32_t count(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint32_t> counts_;
};

// The sign-in mock: gets the path without its "/clerk" and the body as text (invalid UTF-8
// replaced) and writes its own answer.
using MockClerkHandler =
    std::function<IoResult(MockStream& stream, std::string_view method, std::string_view path,
                           const HeaderMap& headers, std::string_view body)>;
struct MockApiAnswer {
  std::uint16_t status = 200;
  std::string body;
};
// The app API mock: an answer for the requests it claims, none for the others.
using MockAppApiHandler = std::function<std::optional<MockApiAnswer>(
    std::string_view method, std::string_view path, std::string_view body)>;

// --- The mock sign-in service (requests under "/clerk") ---

// The sign-in mock's state for the whole run; requests and the checks take its lock.
struct SignInMock {
  std::mutex mutex;
  // "METHOD /path?query auth=<authorization header>", oldest first.
  std::vector<std::string> calls;
  std::vector<std::string> session_tokens;  // every session token issued, oldest first
  // The signed-in session: its id and e-mail address.
  std::optional<std::pair<std::string, std::string>> session;
  std::uint32_t client_count = 0;
  std::uint32_t token_count = 0;
};

// The one-time code the mock accepts, and the addresses of its people.
inline constexpr std::string_view kMockSignInCode = "424242";
inline constexpr std::string_view kMockEmailAddress = "reader@example.com";
inline constexpr std::string_view kMockGoogleAddress = "google.reader@example.com";
inline constexpr std::string_view kMockNewGoogleAddress = "google.newcomer@example.com";
inline constexpr std::string_view kMockGoogleAuthorization =
    "https://accounts.google.com/o/oauth2/v2/auth?selftest=1";

// Handles one sign-in request (`path` without "/clerk", query included) and writes the answer.
IoResult mock_clerk(MockStream& stream, std::string_view method, std::string_view path,
                    const HeaderMap& headers, std::string_view body, SignInMock& mock);
MockClerkHandler mock_clerk_route(std::shared_ptr<SignInMock> mock);
// A form-urlencoded field: "%40" and "+" decoded, nothing else; empty when absent.
std::string form_field(std::string_view body, std::string_view name);

// --- The mock app API and its sync store ---

struct MockRow {
  std::uint64_t seq = 0;  // `last_seq` at the row's last write
  nlohmann::json item;
};

// The mock server's database for the whole run; requests and the checks take its lock.
struct MockStore {
  std::mutex mutex;
  std::map<std::string, std::map<std::string, MockRow>> rows;  // kind → id → row
  std::map<std::string, std::string> files;                    // "kind/id" → bytes
  std::uint64_t last_seq = 0;
  std::uint32_t three_d_asks = 0;  // 3D asks sent to the relay this run (the mock's one day)
};

inline constexpr std::string_view kMockApiUser = "usr_selftest";

// Store operations; the caller holds the store's lock.
void mock_put_row(MockStore& store, std::string_view kind, nlohmann::json item);
std::optional<nlohmann::json> mock_get_row(const MockStore& store, std::string_view kind,
                                           std::string_view id);
std::optional<std::string> mock_put_file(MockStore& store, std::string_view key, std::string bytes);
std::optional<std::string> mock_get_file(const MockStore& store, std::string_view key);
std::optional<std::string> mock_remove_file(MockStore& store, std::string_view key);

MockApiAnswer mock_json_ok(const nlohmann::json& value);
// 404 with exactly {"error":{"code":"not_found","message":"No such thing."}}.
MockApiAnswer mock_not_found();
nlohmann::json json_or_null(std::string_view body);
// The raw value of the first query pair named exactly `name`.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// Top-level integer times ("…_at", "snoozed_until") as decimal strings.
nlohmann::json stringify_times(const nlohmann::json& item);

// One app API request against the locked store; none for a request that is not one.
std::optional<MockApiAnswer> mock_app_api(MockStore& store, std::string_view method,
                                          std::string_view target, std::string_view body);
MockAppApiHandler mock_app_api_route(std::shared_ptr<MockStore> store);
// The share links and the invite programme's writes; `parts` are the path's segments ("v1",
// ...). None for any other request.
std::optional<MockApiAnswer> mock_shares_and_referrals(MockStore& store, std::string_view method,
                                                       std::span<const std::string_view> parts,
                                                       std::string_view body);

// --- The mock update feed (requests under "/linux/") ---

// What the feed serves, set by a test; requests take its lock.
struct UpdateFeedMock {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> feed;           // "/linux/latest.json"; none answers 404
  std::map<std::string, std::string> files;  // "/linux/<name>" → bytes; others answer 404
  bool content_length = true;                // false: the body ends with the connection
  // A file's Content-Length, when not its own size: a larger one is a download cut short.
  std::optional<std::uint64_t> stated_length;
  // A file download stops after this many bytes until `released` is set (and `changed`
  // notified); `holding` tells that it got there.
  std::optional<std::size_t> hold_after;
  bool holding = false;
  bool released = false;
  std::vector<std::string> requests;  // "<path> accept=<Accept header>", oldest first
};

using MockFeedHandler = std::function<IoResult(MockStream& stream, std::string_view method,
                                               std::string_view path, const HeaderMap& headers)>;
IoResult mock_update_feed(MockStream& stream, std::string_view method, std::string_view path,
                          const HeaderMap& headers, UpdateFeedMock& mock);
MockFeedHandler mock_update_feed_route(std::shared_ptr<UpdateFeedMock> mock);

// The routes claimed before the rest of the table; an empty handler claims nothing.
struct MockRoutes {
  MockClerkHandler clerk;
  MockAppApiHandler app_api;
  MockFeedHandler update_feed;
};

// What one connection may send and how many are served at once; a request over a bound is
// dropped without an answer, and connections past the limit wait in the listen queue.
struct MockLimits {
  std::size_t max_line_bytes = 16 * 1024;
  std::size_t max_header_lines = 200;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  // Connections past it are answered 503 at once.
  std::size_t max_connections = 64;
  // The whole request, head and body, must arrive within it: a slow client cannot keep a slot.
  std::chrono::milliseconds read_timeout{10'000};
};

class MockServer {
 public:
  // Binds 127.0.0.1 on a port the system picks and starts accepting.
  static std::expected<std::unique_ptr<MockServer>, std::string> start(MockRoutes routes = {},
                                                                       MockLimits limits = {});
  // Stops accepting, ends the open connections and waits for their threads. The self-test
  // keeps its server until the process ends; tests and benchmarks stop theirs.
  ~MockServer();
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  // "http://127.0.0.1:" and the port.
  const std::string& base_url() const { return base_url_; }
  std::shared_ptr<RequestLog> request_log() const;
  std::shared_ptr<BusyCounts> busy_counts() const;

  struct Shared;

 private:
  explicit MockServer(std::shared_ptr<Shared> shared, int listener, std::string base_url);
  void accept_loop();

  std::shared_ptr<Shared> shared_;
  int listener_;
  std::string base_url_;
  std::thread accept_thread_;
};

// Form A: a complete JSON answer; `status` is the code with its reason ("529 Site Overloaded").
IoResult write_json_reply(MockStream& stream, std::string_view status, const nlohmann::json& body);
// One event of an event stream (after the form C head).
IoResult write_sse_event(MockStream& stream, std::string_view event, const nlohmann::json& data);
// The form C head of an event stream (96 bytes).
IoResult write_sse_head(MockStream& stream);

// The text of the last text block of the last message of a relay request body, or empty.
std::string message_text(const nlohmann::json& body);

// The mock AI relay: the last route, chosen by the `kind` query and the message text; a request
// answered whole that asks for JSON output (the card's quiz) gets a whole JSON message.
IoResult mock_ai_relay(MockStream& stream, std::string_view path, std::string_view text,
                       const nlohmann::json& body);
// The text after the first "kind=" up to "&", a second "kind=" or the end.
std::string mock_relay_kind(std::string_view path);

enum class CannedAnswer {
  F35Card,
  ShoulderCard,
  TensorsCard,
  HelixCard,
  TcpScene,
  DnaScene,
  HeartScene,
  BrokenScene,
  LoopScene,
};
std::string_view canned_answer(CannedAnswer answer);

// --- The mock Notion API (requests under "/notion", logged like the relay's) ---

// The one page the mock knows, in the link's and the API's forms, and its title.
inline constexpr std::string_view kMockNotionPageDigits = "8c1f4e2a9b3d47f6a05e2c7d1b9f3a64";
inline constexpr std::string_view kMockNotionPageId = "8c1f4e2a-9b3d-47f6-a05e-2c7d1b9f3a64";
inline constexpr std::string_view kMockNotionPageTitle = "Reading list";
// A secret of the right form that the mock answers with 401.
inline constexpr std::string_view kMockNotionRefusedSecret = "secret_mockRefused00000000000000";
// GET "/notion/v1/pages/<id>" and POST "/notion/v1/pages", Notion's error objects otherwise.
IoResult mock_notion(MockStream& stream, std::string_view method, std::string_view path,
                     const HeaderMap& headers, const nlohmann::json& body);

// The referral programme data of "/v1/referrals/me" at `now_ms` (ms since 1970 UTC).
nlohmann::json mock_referral_data(std::int64_t now_ms);
nlohmann::json referral_friend(std::string_view name, std::string_view status, int place,
                               std::int64_t now_ms);
// The made-up address of the mail plan's draft.
inline constexpr std::string_view kMockMailAddress = "meera.k@example.com";
// The agent-task plan for a message text (markers before "</task>" choose it; "[remind]", after
// the others, gives a plan with one reminder step).
nlohmann::json mock_task_plan(std::string_view text);
// The quiz the relay writes for any explanation: three questions about the shoulder card.
nlohmann::json mock_quiz();
nlohmann::json task_plan_step(std::string_view action, std::string_view to, std::string_view title,
                              std::string_view text);

}  // namespace tw
