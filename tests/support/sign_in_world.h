// The sign-in client's world for tests: the self-test's mocks of the sign-in service and the app
// API served over real HTTP on 127.0.0.1, the app pointed at them, a fresh sign-in session, an
// in-memory credential store and a recording app with its `main` window.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/account/account.h"
#include "src/account/plan.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/core/config.h"
#include "src/core/dispatch.h"
#include "src/platform/credentials.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"

namespace tw::testing {

using Json = nlohmann::json;
// What `session_token` and a credential read give: a text, none, or a failure text.
using MaybeText = std::expected<std::optional<std::string>, std::string>;
inline MaybeText nothing() {
  return std::optional<std::string>();
}
inline MaybeText given(std::string text) {
  return std::optional<std::string>(std::move(text));
}

// A credential store in memory; it can play a store that is missing or that refuses writes.
class MemoryCredentialStore : public platform::CredentialStore {
 public:
  std::expected<void, std::string> open() override {
    std::lock_guard lock(mutex_);
    if (!available_) return std::unexpected(std::string(platform::kNoKeychain));
    return {};
  }
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view user) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    auto it = entries_.find(key(service, user));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (write_error_) return std::unexpected(*write_error_);
    entries_[key(service, user)] = std::string(secret);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view service,
                                          std::string_view user) override {
    std::lock_guard lock(mutex_);
    entries_.erase(key(service, user));
    return {};
  }

  std::optional<std::string> client_token() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key("app.tidewick.desktop", "clerk-client"));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void set_client_token(std::string token) {
    std::lock_guard lock(mutex_);
    entries_[key("app.tidewick.desktop", "clerk-client")] = std::move(token);
  }
  void set_available(bool on) {
    std::lock_guard lock(mutex_);
    available_ = on;
  }
  void fail_writes(std::string reason) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(reason);
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  static std::string key(std::string_view service, std::string_view user) {
    return std::string(service) + "\n" + std::string(user);
  }
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  bool available_ = true;
  std::optional<std::string> write_error_;
  int reads_ = 0;
};

// The mock sign-in service and app API serving `routes` on a new port, with the app's server and
// sign-in service pointed at it; `stop_serving_the_account` points them back.
inline std::expected<std::unique_ptr<MockServer>, std::string> serve_the_account(
    MockRoutes routes) {
  auto server = MockServer::start(std::move(routes));
  if (server) {
    set_server_base_override((*server)->base_url());
    set_sign_in_base_override((*server)->base_url() + "/clerk");
  }
  return server;
}
inline void stop_serving_the_account() {
  set_sign_in_base_override(std::nullopt);
  set_server_base_override(std::nullopt);
}

struct SeenRequest {
  std::string method, target, body;
  HeaderMap headers;
};

class SignInWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device id and the account photo go to a folder of this test.
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::unsetenv("TIDEWICK_TOKEN");
    set_token_override(std::nullopt);
    set_credential_store(credentials_);
    set_account_sync_hooks({});
    start_server();
    fresh_start();
    app_.manage(std::make_shared<PlanState>());
    app_.manage(std::make_shared<AppContext>(build_context(AssetIndex{})));
    ASSERT_TRUE(app_.create_window({.label = "main", .url = "index.html", .visible = false}));
    register_account_commands();
  }

  void TearDown() override {
    stop_serving_the_account();
    set_credential_store(nullptr);
  }

  // The mock server with the self-test's two mocks, every request recorded on the way in.
  void start_server() {
    MockRoutes routes;
    routes.clerk = [this, clerk = mock_clerk_route(sign_in_)](
                       MockStream& stream, std::string_view method, std::string_view path,
                       const HeaderMap& headers, std::string_view body) -> IoResult {
      {
        std::lock_guard lock(mutex_);
        clerk_seen_.push_back({std::string(method), std::string(path), std::string(body), headers});
        if (clerk_down_) return std::unexpected(std::string("the service is down"));
      }
      return clerk(stream, method, path, headers, body);
    };
    routes.app_api = [this, api = mock_app_api_route(store_)](
                         std::string_view method, std::string_view target,
                         std::string_view body) -> std::optional<MockApiAnswer> {
      auto answer = api(method, target, body);
      if (answer) {
        std::lock_guard lock(mutex_);
        api_seen_.push_back({std::string(method), std::string(target), std::string(body), {}});
        if (auto forced = forced_status_.find(std::string(target)); forced != forced_status_.end())
          return MockApiAnswer{forced->second, R"({"error":{"code":"busy","message":"busy"}})"};
      }
      return answer;
    };
    server_ = serve_the_account(std::move(routes)).value();
  }

  // What a new start of the app knows: nothing in memory, the credential store as it is.
  static void fresh_start() { *lock_session_store() = SignInSession{}; }

  // The sign-in service stops answering (the connection closes without an answer).
  void take_sign_in_service_down() {
    std::lock_guard lock(mutex_);
    clerk_down_ = true;
  }
  // The app API answers `status` to requests for `target`.
  void force_api_status(std::string target, std::uint16_t status) {
    std::lock_guard lock(mutex_);
    forced_status_[std::move(target)] = status;
  }

  std::vector<std::string> clerk_calls() {
    std::lock_guard lock(sign_in_->mutex);
    return sign_in_->calls;
  }
  std::vector<SeenRequest> clerk_seen() {
    std::lock_guard lock(mutex_);
    return clerk_seen_;
  }
  std::vector<SeenRequest> api_seen() {
    std::lock_guard lock(mutex_);
    return api_seen_;
  }
  std::vector<std::string> issued_session_tokens() {
    std::lock_guard lock(sign_in_->mutex);
    return sign_in_->session_tokens;
  }

  // A command through the dispatcher, from the `main` window; waits for its answer.
  std::expected<Json, std::string> call(std::string command, Json payload = Json::object()) {
    auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto answer = promise->get_future();
    shell::Invoke invoke{"main", std::move(command), std::move(payload), std::nullopt,
                         shell::Responder([promise](std::expected<Json, std::string> result) {
                           promise->set_value(std::move(result));
                         })};
    EXPECT_TRUE(dispatch_command(app_, invoke));
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return answer.get();
  }

  // The payloads of "account-changed", all sent to `main`.
  std::vector<Json> account_events() {
    std::vector<Json> payloads;
    for (const auto& event : app_.events_named("account-changed")) {
      EXPECT_EQ(event.target, "main");
      payloads.push_back(event.payload);
    }
    return payloads;
  }

  // Signs in by email code through the commands, as the main page does.
  void sign_in_by_email(std::string_view address = "reader@example.com") {
    ASSERT_EQ(call("sign_in_email_start", {{"email", address}}), Json());
    auto verified = call("sign_in_email_verify", {{"code", kMockSignInCode}});
    ASSERT_TRUE(verified) << verified.error();
    ASSERT_EQ((*verified)["signedIn"], true);
  }

  TempDir data_;
  std::shared_ptr<SignInMock> sign_in_ = std::make_shared<SignInMock>();
  std::shared_ptr<MockStore> store_ = std::make_shared<MockStore>();
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::unique_ptr<MockServer> server_;
  // After the server: the app's runtime stops first, so no task outlives the server.
  shell::testing::RecordingApp app_;
  LogCapture clerk_log_{"clerk"};
  LogCapture account_log_{"account"};
  LogCapture plan_log_{"plan"};

 private:
  std::mutex mutex_;
  std::vector<SeenRequest> clerk_seen_;
  std::vector<SeenRequest> api_seen_;
  std::map<std::string, std::uint16_t> forced_status_;
  bool clerk_down_ = false;
};

}  // namespace tw::testing
