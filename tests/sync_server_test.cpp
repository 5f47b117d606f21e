/*
 * Covers the calls that reach the sync server, the error messages they lead to, and the status
 * record given to the app's window. SyncServerTest answers each request with one canned reply and
 * records what was sent, so both directions can be checked. The SyncRequests tests look at labels,
 * messages and the caller's identity, and SyncStatusTest drives the shared status through a
 * recording app. The base address, token override, environment variable and status are
 * process-wide, so the tests that change them put them back.
 */
#include "src/sync/sync_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "shell/testing/recording_app.h"
#include "src/core/dispatch.h"
#include "src/core/sync_requests.h"
#include "src/selftest/selftest_mock.h"
#include "src/sync/note_text.h"
#include "src/sync/sync_status.h"
#include "tests/support/dispatch_call.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;

// The status line is the text after "HTTP/1.1 ", so a test can send any status with any body, even
// a pair a real server would not produce.
struct Canned {
  std::string status_line;  // "500 Internal Server Error"
  std::string body;
};

// A server whose every answer is canned, and which keeps the headers of each request. It is the
// mock's sign-in route: the sync's base address is pointed below "/clerk".
class SyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MockRoutes routes;
    routes.clerk = [this](MockStream& stream, std::string_view method, std::string_view path,
                          const HeaderMap& headers, std::string_view body) -> IoResult {
      Canned answer;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::string(method), std::string(path), headers, std::string(body)});
        // Copied under the lock and written after it is released, so answer() can swap in the next
        // reply without waiting for the network.
        answer = canned_;
      }
      // The length is the body's size in bytes, so bodies that are not text, such as the picture
      // bytes below, arrive whole.
      return stream.write_all(
          fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                      answer.status_line, answer.body.size(), answer.body));
    };
    server_ = MockServer::start(std::move(routes)).value();
    // The address is known only once the server has started. Requests arrive at the route with
    // "/clerk" already taken off, as the recorded paths show.
    set_server_base_override(server_->base_url() + "/clerk");
  }
  void TearDown() override {
    // Stops the server while the mutex and the list its route uses still exist; as members
    // declared after server_, they would be destroyed before it.
    server_.reset();
    set_server_base_override(std::nullopt);
  }
  // The reply stays in force for every later request until the next call replaces it.
  void answer(std::string status_line, std::string body) {
    std::lock_guard lock(mutex_);
    canned_ = {std::move(status_line), std::move(body)};
  }
  struct Seen {
    std::string method, path;
    HeaderMap headers;
    std::string body;
  };
  // Needs at least one recorded request, because back() on an empty list is undefined.
  Seen last() {
    std::lock_guard lock(mutex_);
    return seen_.back();
  }
  const SyncCaller caller_{"tok-1", "DEV-1", "1.2.1"};
  std::unique_ptr<MockServer> server_;
  std::mutex mutex_;
  Canned canned_{"200 OK", "{}"};
  std::vector<Seen> seen_;
};

TEST_F(SyncServerTest, SendsOnlyTheRunsIdentityHeaders) {
  ASSERT_TRUE(sync_request("POST", "v1/sync/notes", caller_, Json{{"items", Json::array()}}));
  auto sent = last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/sync/notes");
  EXPECT_EQ(sent.body, R"({"items":[]})");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent.headers.at("x-device-id"), "DEV-1");
  EXPECT_EQ(sent.headers.at("x-app-version"), "1.2.1");
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  // These two headers must stay off sync requests; only the caller's token, device id and app
  // version identify the run.
  EXPECT_FALSE(sent.headers.contains("x-device-hash"));
  EXPECT_FALSE(sent.headers.contains("x-ask-source"));

  ASSERT_TRUE(sync_request("GET", "v1/me", caller_));
  // Without a body there is no content type to declare.
  EXPECT_FALSE(last().headers.contains("content-type"));
}

TEST_F(SyncServerTest, TurnsAnswersIntoValuesOrErrors) {
  // Each case sets exactly one of value and error, and the loop relies on it: with no value it
  // reads the error unchecked. An empty success body becomes JSON null. An error code is taken
  // only if "error" is an object whose "code" is text; otherwise the code stays empty and the
  // status still tells what happened.
  struct Case {
    const char* name;
    const char* status_line;
    const char* body;
    std::optional<Json> value;
    std::optional<ServerError> error;
  } cases[] = {
      {"no content", "204 No Content", "", Json(nullptr), std::nullopt},
      {"empty 200", "200 OK", "", Json(nullptr), std::nullopt},
      {"json", "200 OK", R"({"a":1})", Json{{"a", 1}}, std::nullopt},
      {"500 not JSON", "500 Internal Server Error", "oops", std::nullopt,
       ServerError{"POST v1/sync/notes", std::nullopt, 500}},
      {"403 with a code", "403 Forbidden", R"({"error":{"code":"invalid_token"}})", std::nullopt,
       ServerError{"POST v1/sync/notes", "invalid_token", 403}},
      {"error as a string", "400 Bad Request", R"({"error":"bad"})", std::nullopt,
       ServerError{"POST v1/sync/notes", std::nullopt, 400}},
      {"code as a number", "400 Bad Request", R"({"error":{"code":5}})", std::nullopt,
       ServerError{"POST v1/sync/notes", std::nullopt, 400}},
  };
  for (const auto& c : cases) {
    answer(c.status_line, c.body);
    auto result = sync_request("POST", "v1/sync/notes", caller_, Json::object());
    if (c.value) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, *c.value) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    }
  }
  // The raw request gives any status as an answer.
  answer("206 Partial Content", "xy");
  auto raw = send_server_request("GET", "v1/files/notes/X", caller_);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 206);
  EXPECT_EQ(raw->body, "xy");
}

TEST_F(SyncServerTest, PicturesAreKeptOnlyAsWholeJpegAnswers) {
  const std::string jpeg_start = "\xFF\xD8";
  // A picture needs status 200 exactly, the two starting bytes and a size under 4'000'000 bytes.
  // With those two bytes, 3'999'997 more make 3'999'999, which is kept, and one more reaches
  // 4'000'000, which is not.
  struct Case {
    const char* name;
    std::string status_line, body;
    bool kept;
  } cases[] = {
      {"the two bytes that start a JPEG", "200 OK", jpeg_start, true},
      {"a JPEG at the size limit", "200 OK", jpeg_start + std::string(3'999'997, 'x'), true},
      {"one byte over the limit", "200 OK", jpeg_start + std::string(3'999'998, 'x'), false},
      {"a PNG", "200 OK", "\x89PNG\r\n\x1a\n", false},
      {"a single byte", "200 OK", "\xFF", false},
      {"an empty body", "200 OK", "", false},
      {"a partial answer", "206 Partial Content", jpeg_start + "rest", false},
      {"another success status", "201 Created", jpeg_start + "rest", false},
      {"not found", "404 Not Found", jpeg_start, false},
  };
  for (const auto& c : cases) {
    answer(c.status_line, c.body);
    // Empty for each case, so nothing is ready ahead of time and the canned reply is really asked
    // for.
    FetchedFiles fetched;
    auto picture = fetch_sync_picture(Json("u/usr_1/thumbs/D1"), fetched, caller_);
    EXPECT_EQ(picture.has_value(), c.kept) << c.name;
    if (picture) {
      EXPECT_EQ(*picture, c.body) << c.name;
    }
  }
  // The key's "u/usr_1/" part is replaced by the file route, so the user's id does not appear in
  // the path.
  EXPECT_EQ(last().path, "/v1/files/thumbs/D1");

  const std::size_t asked = seen_.size();
  // A number, a null, a key without the user part and one with an unknown folder are all turned
  // down before any request is made.
  for (const Json& key : {Json(7), Json(nullptr), Json("thumbs/D1"), Json("u/usr_1/x/D1")}) {
    FetchedFiles none;
    EXPECT_FALSE(fetch_sync_picture(key, none, caller_)) << key;
  }
  EXPECT_EQ(seen_.size(), asked) << "a key that names no file was asked for";

  // An answer fetched ahead is used once, and only then is the server asked.
  answer("200 OK", jpeg_start + "server");
  // Answers fetched ahead are stored under the request path, not under the row's key.
  FetchedFiles fetched{{"v1/files/thumbs/D1", ServerAnswer{200, jpeg_start + "ahead"}}};
  EXPECT_EQ(fetch_sync_picture(Json("u/usr_1/thumbs/D1"), fetched, caller_), jpeg_start + "ahead");
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(seen_.size(), asked);
  // The first call took the entry out of the map, so the same key now leads to one real request.
  EXPECT_EQ(fetch_sync_picture(Json("u/usr_1/thumbs/D1"), fetched, caller_), jpeg_start + "server");
  EXPECT_EQ(seen_.size(), asked + 1);
}

TEST(SyncRequests, AServerThatIsNotThereIsStatusZero) {
  // Nothing is expected to listen on this local port, so the connection itself fails and no HTTP
  // status exists.
  set_server_base_override("http://127.0.0.1:1");
  auto result = sync_request("GET", "v1/me", SyncCaller{"t", "d", "v"});
  // Cleared before the checks, because a failing ASSERT leaves the test at once and would skip it.
  set_server_base_override(std::nullopt);
  ASSERT_FALSE(result);
  // Only the label is compared, as the text after it comes from the failed connection and can
  // differ between systems.
  EXPECT_TRUE(result.error().message.starts_with("GET v1/me: ")) << result.error().message;
  EXPECT_EQ(result.error().status, 0);
  EXPECT_EQ(sync_error_message(result.error()), "Couldn't reach tidewick's server.");
}

TEST(SyncRequests, LabelsAndMessages) {
  // The label of a file request drops the file's id, so "v1/files/notes/ABC" becomes
  // "v1/files/notes". Sync paths keep their whole query, cursor included.
  struct Label {
    const char* method;
    const char* path;
    const char* label;
  } labels[] = {
      {"GET", "v1/me", "GET v1/me"},
      {"PUT", "v1/files/notes/ABC", "PUT v1/files/notes"},
      {"GET", "v1/sync/notes?limit=500", "GET v1/sync/notes?limit=500"},
      {"GET", "v1/sync/notes?limit=500&cursor=a%2Fb", "GET v1/sync/notes?limit=500&cursor=a%2Fb"},
  };
  for (const auto& l : labels) EXPECT_EQ(request_label(l.method, l.path), l.label);

  // Status 0 is looked at first, so even a "signed_out" code gives the message about reaching the
  // server. A 401 needs no code, while the two sign-in codes count at other statuses too. What is
  // left shows the status and the label.
  struct Message {
    ServerError error;
    const char* text;
  } messages[] = {
      {{"x", "signed_out", 0}, "Couldn't reach tidewick's server."},
      {{"x", std::nullopt, 401}, "Your sign-in expired. Sign in again to sync."},
      {{"x", "sign_in_required", 403}, "Your sign-in expired. Sign in again to sync."},
      {{"x", "invalid_token", 400}, "Your sign-in expired. Sign in again to sync."},
      {{"GET v1/me", std::nullopt, 500}, "tidewick's server answered 500 (GET v1/me)."},
  };
  for (const auto& m : messages) EXPECT_EQ(sync_error_message(m.error), m.text);
}

TEST(SyncRequests, TheRunsIdentityComesFromTheSession) {
  set_token_override("tok-x");
  auto caller = sync_session_token();
  // The override is dropped before the first ASSERT, so a failure can't leave a false token for
  // other tests.
  set_token_override(std::nullopt);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->token, "tok-x");
  EXPECT_FALSE(caller->device_id.empty());
  EXPECT_EQ(caller->app_version, app_version_string());
}

class SyncStatusTest : public ::testing::Test {
 protected:
  // The variable is cleared first, so a value in the environment of whoever runs the tests can't
  // switch sync off.
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    set_up_sync("/tmp/tw-sync-status");
    register_sync_commands();
  }
  void TearDown() override {
    ::unsetenv("TIDEWICK_SYNC");
    // The status outlives the fixture, so it is set back to its defaults while sync is still set
    // up and switched on.
    update_sync_status(app_, [](SyncStatus& s) { s = SyncStatus{}; });
    set_up_sync(std::nullopt);
  }
  shell::testing::RecordingApp app_;
};

TEST_F(SyncStatusTest, SwitchedOffGivesTheAllOffRecord) {
  // Stores values that differ from the defaults, so the record below can only be all off because
  // the switch hides them. The capitals in "OFF" are accepted.
  update_sync_status(app_, [](SyncStatus& s) {
    s.on = true;
    s.synced_at = 5;
  });
  ::setenv("TIDEWICK_SYNC", "OFF", 1);
  EXPECT_EQ(sync_status_json(current_sync_status()).dump(),
            R"({"on":false,"running":false,"first":false,"notesTotal":0,"notesDone":0,)"
            R"("syncedAt":null,"error":null})");
  auto answer = tw_test::call_command(app_, "main", "sync_status");
  ASSERT_TRUE(answer);
  // The expected side is dumped and parsed again, so the two are compared by value and not by the
  // order of their members.
  EXPECT_EQ(*answer, Json::parse(sync_status_json(SyncStatus{}).dump()));
  app_.clear_events();
  update_sync_status(app_, [](SyncStatus& s) { s.running = true; });
  // While switched off, an update sends no event at all.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(SyncStatusTest, NotesDoneNeverPassesTheTotalAndEveryChangeGoesToMain) {
  update_sync_status(app_, [](SyncStatus& s) {
    s.notes_total = 2;
    s.notes_done = 0;
  });
  // Drops the event that setting the total has just sent, so only the four bumps are counted.
  app_.clear_events();
  // With a total of 2, the third and fourth bumps leave the count where it is.
  for (int i = 0; i < 4; ++i) bump_notes_done(app_);
  EXPECT_EQ(current_sync_status().notes_done, 2u);
  auto events = app_.events();
  ASSERT_EQ(events.size(), 4u);  // one even when nothing moved
  for (const auto& event : events) {
    EXPECT_EQ(event.target, "main");
    EXPECT_EQ(event.event, "sync-changed");
  }
  EXPECT_EQ(events.back().payload["notesDone"], 2);
}

}  // namespace
}  // namespace tw::sync
