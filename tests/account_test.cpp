// The account state against the self-test's mocks over real HTTP on 127.0.0.1: publication,
// the sign-in commands, Google sign-in finished by the deep link (also through a second start),
// sign-out, restore at start, device registration and the account photo.
#include "src/account/account.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "shell/single_instance.h"
#include "src/app/lib.h"
#include "src/core/sync_requests.h"
#include "src/util/base64.h"
#include "src/util/files.h"
#include "tests/support/main_loop_poll.h"
#include "tests/support/sign_in_world.h"

namespace tw {
namespace {

using testing::eventually;
using testing::LogCapture;
using testing::SignInWorld;
using testing::TempDir;
using Json = nlohmann::json;

// The complete signed-out payload; comparing whole objects also catches a person or an error left
// over.
const Json kSignedOut = Json::parse(R"({"signedIn":false,"person":null,"error":null})");
// The mock's person does not follow the typed address: the wrong-code test signs in with another
// address and expects this one too.
const Json kEmailPerson =
    Json::parse(R"({"id":"user_test","email":"reader@example.com","name":"Test","photoUrl":""})");

// Decodes a form body, where "+" stands for a space. A "%" with two characters after it must begin
// a hex pair, since std::stoi throws when it finds no digit; "%3A" gives 58, a colon.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Shared steps for the account tests: starting a Google sign-in without a browser and reading back
// what reached the mocks, the page events and the main window. Events pile up during a test, so
// their counts cover all since its start or since the last clear_events().
class Account : public SignInWorld {
 protected:
  // Starts a Google sign-in; gives the callback address the app asked the service for.
  std::string start_google() {
    opened_.clear();
    // The opener passed in takes the address instead of a browser and reports success, so the
    // attempt goes on to wait for its link.
    auto started =
        start_google_sign_in([this](std::string_view url) -> std::expected<void, std::string> {
          opened_.emplace_back(url);
          return {};
        });
    EXPECT_TRUE(started) << (started ? "" : started.error());
    EXPECT_EQ(opened_, (std::vector<std::string>{std::string(kMockGoogleAuthorization)}));
    // Held in a local because `body` refers into the list.
    const auto seen = clerk_seen();
    const std::string& body = seen.back().body;
    const auto at = body.find("redirect_url=");
    // "redirect_url=" has 13 characters. The rest of the body is taken up to its end, so this
    // field must be the last one. An empty result means the field was missing.
    return at == std::string::npos ? std::string() : percent_decoded(body.substr(at + 13));
  }

  // The "account-changed" payloads, once `count` of them arrived.
  std::vector<Json> wait_for_account_events(std::size_t count) {
    // Events can arrive after the call that caused them has returned, so this polls; more than
    // `count` is also accepted.
    EXPECT_TRUE(eventually([&] { return account_events().size() >= count; }))
        << "only " << account_events().size() << " account events";
    return account_events();
  }

  std::size_t calls_containing(std::string_view text) {
    std::size_t n = 0;
    // Each call adds 0 or 1, so a call that holds the text twice still counts once.
    for (const auto& call : clerk_calls()) n += call.find(text) != std::string::npos;
    return n;
  }

  std::vector<std::string> main_window_calls() { return app_.fake_window("main")->calls(); }

  std::vector<std::string> opened_;
};

// --- Email sign-in through the commands ---

TEST_F(Account, EmailSignInRegistersThisComputerAndPublishesTheAccount) {
  ASSERT_EQ(call("account_status"), kSignedOut);
  sign_in_by_email();

  const Json signed_in{{"signedIn", true}, {"person", kEmailPerson}, {"error", nullptr}};
  EXPECT_EQ(call("account_status"), signed_in);
  ASSERT_EQ(account_events(), std::vector<Json>{signed_in});
  // The record's own field order (the page bridge carries the values, not the order).
  EXPECT_EQ(account_payload(account_snapshot()).dump(),
            R"({"signedIn":true,"person":{"id":"user_test","email":"reader@example.com",)"
            R"("name":"Test","photoUrl":""},"error":null})");
  EXPECT_TRUE(account_log_.has("info account: signed in"));

  const auto api = api_seen();
  // A lower bound, because a time zone request may follow when this machine names a zone.
  ASSERT_GE(api.size(), 1u);
  EXPECT_EQ(api[0].method, "POST");
  EXPECT_EQ(api[0].target, "/v1/devices");
  const Json device = Json::parse(api[0].body);
  EXPECT_EQ(device["platform"], "linux");
  EXPECT_EQ(device["os_version"], "linux");
  EXPECT_EQ(device["app_version"], "1.2.1");
  // The name comes from the machine, so only its presence can be tested.
  EXPECT_FALSE(device["name"].get<std::string>().empty());
}

TEST_F(Account, AnAddressWithoutAnAtSignIsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(call("sign_in_email_start", {{"email", "reader.example.com"}}),
            std::unexpected(std::string("Enter an email address.")));
  // The refusal happens locally: the sign-in service is not called, and the page hears of it only
  // through the command's answer.
  EXPECT_TRUE(clerk_calls().empty());
  EXPECT_TRUE(account_events().empty());
}

TEST_F(Account, AWrongCodeIsAnsweredAndPublishesNothing) {
  // A null answer is the start's success; an error would come back as the unexpected value.
  ASSERT_EQ(call("sign_in_email_start", {{"email", "new-ada@example.com"}}), Json());
  EXPECT_EQ(call("sign_in_email_verify", {{"code", "123456"}}),
            std::unexpected(std::string("That code isn't right. Check the email and try again.")));
  EXPECT_TRUE(account_events().empty());
  EXPECT_TRUE(api_seen().empty());
  // The right code works without a new start, so the wrong one must not have used up the attempt.
  auto verified = call("sign_in_email_verify", {{"code", kMockSignInCode}});
  ASSERT_TRUE(verified);
  EXPECT_EQ((*verified)["person"], kEmailPerson);
}

// --- Device registration ---

struct DeviceCase {
  // Also the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // None means that the second request, PATCH /v1/me, is left out and the log shows "-".
  std::optional<std::string> time_zone;
  std::uint16_t device_status;  // what the server answers to the device record
  std::vector<std::string> requests;
  std::string log_line;
};
void PrintTo(const DeviceCase& c, std::ostream* out) {
  *out << c.name;
}

class DeviceRegistration : public Account, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceRegistration, SendsTheRecordThenTheTimeZoneAndLogsBoth) {
  // Stands in for a session, so that registration can run without a sign-in. It is cleared at the
  // end so that it does not carry over.
  set_token_override("tok-device");
  // Only the device address is forced; /v1/me keeps answering 200, which the 500 case relies on.
  if (GetParam().device_status != 200) force_api_status("/v1/devices", GetParam().device_status);
  register_device_with({"Laptop 7", "linux", "linux", GetParam().time_zone});

  std::vector<std::string> requests;
  for (const auto& request : api_seen())
    requests.push_back(request.method + " " + request.target + " " + request.body);
  EXPECT_EQ(requests, GetParam().requests);
  EXPECT_TRUE(account_log_.has(GetParam().log_line))
      << ::testing::PrintToString(account_log_.lines());
  set_token_override(std::nullopt);
}

// The third case shows that the two requests are independent: the device record fails with 500,
// the time zone is sent all the same, and both results end up in one log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceRegistration,
    ::testing::Values(
        DeviceCase{
            "with_time_zone",
            "Europe/Berlin",
            200,
            {R"(POST /v1/devices {"name":"Laptop 7","platform":"linux","app_version":"1.2.1","os_version":"linux"})",
             R"(PATCH /v1/me {"timezone":"Europe/Berlin"})"},
            "info account: server told about this computer (200), time zone (200)"},
        DeviceCase{
            "no_time_zone",
            std::nullopt,
            200,
            {R"(POST /v1/devices {"name":"Laptop 7","platform":"linux","app_version":"1.2.1","os_version":"linux"})"},
            "info account: server told about this computer (200), time zone (-)"},
        DeviceCase{
            "device_refused_time_zone_still_sent",
            "UTC",
            500,
            {R"(POST /v1/devices {"name":"Laptop 7","platform":"linux","app_version":"1.2.1","os_version":"linux"})",
             R"(PATCH /v1/me {"timezone":"UTC"})"},
            "info account: server told about this computer (500), time zone (200)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Account, RegistrationCarriesTheSessionToken) {
  set_token_override("tok-device");
  MockRoutes routes;
  routes.app_api = [&](std::string_view, std::string_view,
                       std::string_view) -> std::optional<MockApiAnswer> {
    return std::nullopt;  // everything reaches the relay's request log
  };
  auto logged = MockServer::start(std::move(routes)).value();
  set_server_base_override(logged->base_url());
  register_device_with({"Laptop", "linux", "linux", std::nullopt});
  const auto log = logged->request_log()->snapshot();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers.at("authorization"), "Bearer tok-device");
  EXPECT_EQ(log[0].headers.at("x-app-version"), "1.2.1");
  set_token_override(std::nullopt);
}

TEST_F(Account, AServerThatCannotBeReachedIsLoggedForEachRequest) {
  set_token_override("tok");
  // Nothing is expected to listen on port 1, so both requests fail without an HTTP status.
  set_server_base_override("http://127.0.0.1:1");
  register_device_with({"Laptop", "linux", "linux", "UTC"});
  const auto lines = account_log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Status 0 stands for no answer and is followed by a reason that varies, so only the parts
  // around it are compared.
  EXPECT_TRUE(lines[0].starts_with("info account: server told about this computer (0 "))
      << lines[0];
  EXPECT_NE(lines[0].find("), time zone (0 "), std::string::npos) << lines[0];
  set_token_override(std::nullopt);
}

// No token override is set here, so registration finds no session and stops before its first
// request and its log line.
TEST_F(Account, SignedOutNothingIsRegisteredOrLogged) {
  register_device();
  EXPECT_TRUE(api_seen().empty());
  EXPECT_TRUE(account_log_.lines().empty());
}

// --- Google sign-in and the deep link ---

TEST_F(Account, GoogleSignInIsCompletedByTheDeepLinkOfASecondStart) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  const std::string callback = start_google();
  ASSERT_TRUE(callback.starts_with(std::string(kSignInCallback) + "?sign_in_state=")) << callback;
  const std::string link = callback + "&rotating_token_nonce=nonce-1";

  // This process is the running app; a second start hands the browser's link over.
  const std::string name = "app.tidewick.test" + std::to_string(::getpid()) + ".signin";
  // The callback hands the forwarded arguments to single_instance_callback(), which is how the
  // link gets to the sign-in code. The process id in the name keeps parallel test runs apart.
  auto first =
      shell::SingleInstance::acquire({.identifier = name, .args = {"tidewick"}, .working_dir = "/"},
                                     [this](std::vector<std::string> args, std::string dir) {
                                       single_instance_callback(app_, args, dir);
                                     });
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role(), shell::SingleInstance::Role::Primary);

  // The outer optional is filled inside the lambda below; the inner expected tells whether
  // acquire() succeeded.
  std::optional<std::expected<shell::SingleInstance, std::string>> second;
  // Both instances live in this process, so the second start runs beside the main loop, which
  // stays free to take the message for the first.
  tw_test::beside_main_loop([&] {
    second = shell::SingleInstance::acquire(
        {.identifier = name, .args = {"/usr/bin/tidewick", link}, .working_dir = "/home"},
        [](auto, auto) {});
  });
  ASSERT_TRUE(*second) << second->error();
  EXPECT_EQ((*second)->role(), shell::SingleInstance::Role::Forwarded);

  const auto events = wait_for_account_events(1);
  EXPECT_EQ(events[0]["signedIn"], true);
  EXPECT_EQ(events[0]["person"]["email"], "google.reader@example.com");
  EXPECT_EQ(events[0]["error"], nullptr);
  // The space at the end closes the address, so a longer nonce or a further parameter would not
  // match.
  EXPECT_EQ(calls_containing(
                "GET /v1/client/sign_ins/sia_google?_is_native=true&rotating_token_nonce=nonce-1 "),
            1u);
  EXPECT_TRUE(eventually([&] { return !main_window_calls().empty(); }));
  EXPECT_TRUE(api_seen().size() >= 1 && api_seen()[0].target == "/v1/devices");
  EXPECT_TRUE(account_log_.has("info deep link: Google sign-in came back"));
  // The nonce and the state are what finishes the sign-in, so neither may appear in the log. The
  // state is all that follows the callback's first "=".
  EXPECT_FALSE(account_log_.any_contains("nonce-1"));
  EXPECT_FALSE(account_log_.any_contains(callback.substr(callback.find('=') + 1)));

  // The same link once more: the attempt is used up.
  handle_sign_in_link(app_, link);
  // Waits for two, because the first link's event is still in the list.
  const auto again = wait_for_account_events(2);
  EXPECT_EQ(again[1]["error"], "This sign-in link has expired. Start again from tidewick.");
  EXPECT_EQ(again[1]["signedIn"], true);  // still the account the first link signed in
  // Still one: the second use is refused without asking the service.
  EXPECT_EQ(calls_containing("nonce-1"), 1u);
}

TEST_F(Account, ALinkThatDoesNotCarryTheAttemptsStateLeavesTheAttemptForItsOwn) {
  const std::string callback = start_google();
  // A missing state, a wrong state, and the right state with one character added, which rules out
  // a prefix comparison.
  for (const std::string& forged :
       {std::string(kSignInCallback) + "?rotating_token_nonce=nonce-1",
        std::string(kSignInCallback) + "?sign_in_state=0123&rotating_token_nonce=nonce-1",
        callback + "x&rotating_token_nonce=nonce-1"}) {
    // Without this the next wait would be met by the event of the previous link.
    app_.clear_events();
    handle_sign_in_link(app_, forged);
    const auto events = wait_for_account_events(1);
    EXPECT_EQ(events[0],
              (Json{{"signedIn", false},
                    {"person", nullptr},
                    {"error", "This sign-in link has expired. Start again from tidewick."}}));
  }
  EXPECT_EQ(calls_containing("sign_ins/sia_google"), 0u);
  EXPECT_TRUE(account_log_.has(
      "info account: signed out (This sign-in link has expired. Start again from tidewick.)"));

  app_.clear_events();
  // The refused links have not used up the attempt: the link with its own state still signs in.
  handle_sign_in_link(app_, callback + "&rotating_token_nonce=nonce-1");
  EXPECT_EQ(wait_for_account_events(1)[0]["signedIn"], true);
}

TEST_F(Account, ACallbackWithNothingPendingIsPublishedAsAnErrorAndShowsTheMainWindow) {
  // An email attempt is pending, so the store is not empty but holds no Google attempt that the
  // callback could finish.
  ASSERT_EQ(call("sign_in_email_start", {{"email", "reader@example.com"}}), Json());
  handle_sign_in_link(app_, "app.tidewick.desktop://callback?rotating_token_nonce=nonce-1");
  const auto events = wait_for_account_events(1);
  EXPECT_EQ(events[0]["error"], "This sign-in link has expired. Start again from tidewick.");
  // The order matters: a minimised window is restored before it is shown and focused.
  EXPECT_TRUE(eventually([&] {
    return main_window_calls() == std::vector<std::string>{"unminimize", "show", "focus"};
  }));
  // The email attempt is still there for its code.
  EXPECT_EQ(lock_session_store()->pending_sign_in->kind, PendingSignIn::Kind::EmailSignIn);
}

TEST_F(Account, AGoogleSignInTheServiceCannotFinishBecomesASignUp) {
  const std::string callback = start_google();
  handle_sign_in_link(app_, callback);  // no nonce: the sign-in is read without one
  const auto events = wait_for_account_events(1);
  EXPECT_EQ(events[0]["signedIn"], true);
  EXPECT_EQ(events[0]["person"]["email"], "google.newcomer@example.com");
  std::vector<std::string> asked;
  for (const auto& request : clerk_seen())
    asked.push_back(request.method + " " + request.target + " " + request.body);
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[1], "GET /v1/client/sign_ins/sia_google?_is_native=true ");
  // The body carries nothing but the transfer, so the sign-up is made from the Google attempt the
  // service already holds.
  EXPECT_EQ(asked[2], "POST /v1/client/sign_ups?_is_native=true transfer=true");
}

TEST_F(Account, ABrowserThatCannotOpenLeavesTheAttemptPending) {
  auto started = start_google_sign_in([](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected("no browser");
  });
  EXPECT_EQ(started, std::unexpected(std::string("no browser")));
  EXPECT_EQ(lock_session_store()->pending_sign_in->kind, PendingSignIn::Kind::Google);
}

TEST_F(Account, LinksOtherThanTheCallbackAreIgnored) {
  // Another host, the callback cut short by one letter, and the callback's text behind a different
  // scheme; the match has to begin at the start of the link.
  for (const char* link : {"app.tidewick.desktop://open?x=1", "app.tidewick.desktop://callbac",
                           "https://app.tidewick.desktop://callback?x"}) {
    handle_sign_in_link(app_, link);
  }
  // One line per link, and the link itself is not in it.
  EXPECT_EQ(account_log_.lines(),
            std::vector<std::string>(3, "info deep link ignored (not the sign-in link)"));
  EXPECT_TRUE(account_events().empty());  // nothing was started
  EXPECT_TRUE(clerk_calls().empty());
}

// --- Sign-out ---

TEST_F(Account, SignOutEndsTheSessionForgetsTheClientTokenAndThePhoto) {
  sign_in_by_email();
  ASSERT_EQ(credentials_->client_token(), "client-1");
  const auto photo = data_.path() / "app.tidewick.desktop" / "account-photo.json";
  std::filesystem::create_directories(photo.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before
  // sign-out looks for it.
  std::ofstream(photo) << R"({"data":"data:image/png;base64,AA==","url":"https://x"})";
  // Empty until the hook runs, so a hook that was not called differs from one called with false.
  std::optional<bool> wiped;
  set_account_sync_hooks({.forget_synced_items = [&](shell::App&, bool wipe) { wiped = wipe; }});
  app_.clear_events();

  EXPECT_EQ(call("sign_out", {{"wipe", true}}), kSignedOut);
  EXPECT_EQ(wiped, true);
  // The removal still carries client-1: the token has to be used for this request before it is
  // forgotten.
  EXPECT_EQ(
      calls_containing("POST /v1/client/sessions/sess_email/remove?_is_native=true auth=client-1"),
      1u);
  EXPECT_FALSE(std::filesystem::exists(photo));
  EXPECT_EQ(account_events(), std::vector<Json>{kSignedOut});
  EXPECT_EQ(session_token(), testing::nothing());
  EXPECT_FALSE(credentials_->client_token());
  EXPECT_FALSE(lock_session_store()->client_token);

  // The next sign-in starts a new client at the service.
  ASSERT_TRUE(start_email_sign_in("reader@example.com"));
  EXPECT_TRUE(clerk_calls().back().ends_with("auth=client-2")) << clerk_calls().back();
}

TEST_F(Account, SignOutWhileTheServiceDoesNotAnswerStillForgetsEverything) {
  sign_in_by_email();
  take_sign_in_service_down();
  EXPECT_EQ(call("sign_out"), kSignedOut);
  const auto lines = clerk_log_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      lines.back().starts_with("warning clerk: sign-out: Couldn't reach the sign-in service: "))
      << lines.back();
  // A restart must not find a token that the service may still count as signed in.
  EXPECT_FALSE(credentials_->client_token());
  // Stands for a restart: neither memory nor stored credentials bring the account back.
  fresh_start();
  EXPECT_FALSE(account_snapshot());
  EXPECT_FALSE(is_signed_in());
}

// The self-test's sign-out checks fail on what the service answered; the app's sign-out does not.
TEST_F(Account, EndingTheSessionGivesTheServicesFailureAndStillForgetsIt) {
  sign_in_by_email();
  take_sign_in_service_down();
  // Unlike the command, this returns the failure, yet the local state is cleared in the same way.
  const auto ended = end_sign_in_session();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().message.starts_with("Couldn't reach the sign-in service"))
      << ended.error().message;
  EXPECT_FALSE(credentials_->client_token());
  EXPECT_FALSE(is_signed_in());
}

TEST_F(Account, EndingASessionTheServiceRemovesGivesNothing) {
  sign_in_by_email();
  EXPECT_TRUE(end_sign_in_session());
  EXPECT_TRUE(end_sign_in_session()) << "nothing left to remove is no failure";
}

TEST_F(Account, SignOutTwiceAsksTheServiceOnce) {
  sign_in_by_email();
  EXPECT_EQ(call("sign_out"), kSignedOut);
  EXPECT_EQ(call("sign_out"), kSignedOut);
  EXPECT_EQ(calls_containing("/remove"), 1u);
}

// --- Restore at start ---

TEST_F(Account, RestoreSignsInAgainWithTheStoredClientToken) {
  sign_in_by_email();
  // Drops the state held in memory while the stored token stays; client-1 in the first request
  // below shows that it was read back.
  fresh_start();
  app_.clear_events();
  // The mocks keep the earlier traffic, so the counts taken here mark where the restore begins.
  const auto devices_before = api_seen().size();
  const auto calls_before = clerk_calls().size();

  restore_session(app_);
  EXPECT_EQ(
      account_events(),
      (std::vector<Json>{Json{{"signedIn", true}, {"person", kEmailPerson}, {"error", nullptr}}}));
  ASSERT_GT(clerk_calls().size(), calls_before);
  EXPECT_EQ(clerk_calls()[calls_before], "GET /v1/client?_is_native=true auth=client-1");
  // The device record, and the time zone when this machine names one.
  EXPECT_EQ(api_seen().size(), devices_before + (current_device_facts().time_zone ? 2 : 1));
}

TEST_F(Account, RestoreWithoutAStoredTokenAsksNothing) {
  restore_session(app_);
  EXPECT_EQ(account_events(), std::vector<Json>{kSignedOut});
  EXPECT_TRUE(clerk_calls().empty());
}

TEST_F(Account, RestoreOfASessionThatEndedAtTheServiceStaysSignedOut) {
  // A token the mock service does not know as signed in, so the one request finds no session.
  credentials_->set_client_token("client-old");
  restore_session(app_);
  EXPECT_EQ(account_events(), std::vector<Json>{kSignedOut});
  EXPECT_EQ(clerk_calls(),
            std::vector<std::string>{"GET /v1/client?_is_native=true auth=client-old"});
  EXPECT_TRUE(api_seen().empty());  // nobody to register
}

TEST_F(Account, RestoreWhileTheServiceIsUnreachableLogsAndPublishesSignedOut) {
  credentials_->set_client_token("client-old");
  take_sign_in_service_down();
  // The task is waited for, unlike restore_session(), whose events the other tests read straight
  // after the call.
  account_refresh_task(app_);
  EXPECT_EQ(wait_for_account_events(1), std::vector<Json>{kSignedOut});
  const auto lines = clerk_log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning clerk: Couldn't reach the sign-in service: "))
      << lines[0];
}

// --- Publication to the sync ---

TEST_F(Account, ThePublicationTellsASetUpSyncWhoIsSignedIn) {
  TempDir sync;
  // Needed for both entries expected at the end: the hook is called only while a sync folder is
  // set and TIDEWICK_SYNC is not OFF.
  set_up_sync(sync.path());
  std::vector<std::optional<std::string>> told;
  set_account_sync_hooks({.account_changed = [&](shell::App&, std::optional<std::string> id) {
    told.push_back(std::move(id));
  }});
  publish_account_state(app_);
  sign_in_by_email();
  ::setenv("TIDEWICK_SYNC", "OFF", 1);
  publish_account_state(app_);
  ::unsetenv("TIDEWICK_SYNC");
  set_up_sync(std::nullopt);
  publish_account_state(app_);
  // Four publications, two calls: signed out gives none, the sign-in gives the id, and the last
  // two, with sync off and with no folder, do not reach the hook.
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{std::nullopt, "user_test"}));
}

// --- Account photo ---

std::string png_of(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(size, 'p');
  return bytes;
}

// Serves pictures from a map and records each address asked for. The server's handler and the test
// body use the same data, possibly at the same time, so both sides take the mutex.
class AccountPhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    MockRoutes routes;
    routes.app_api = [this](std::string_view, std::string_view target,
                            std::string_view) -> std::optional<MockApiAnswer> {
      std::lock_guard lock(mutex_);
      // Recorded before the lookup, so requests answered with 404 count too.
      asked_.emplace_back(target);
      auto it = pictures_.find(std::string(target));
      if (it == pictures_.end()) return MockApiAnswer{404, "{}"};
      // The answer is built from a status and the bytes alone, so the code under test has to tell
      // the picture type from the first bytes.
      return MockApiAnswer{200, it->second};
    };
    server_ = MockServer::start(std::move(routes)).value();
  }
  std::string url(std::string_view path) { return server_->base_url() + std::string(path); }
  void serve(std::string path, std::string bytes) {
    std::lock_guard lock(mutex_);
    pictures_[std::move(path)] = std::move(bytes);
  }
  std::size_t asked() {
    std::lock_guard lock(mutex_);
    return asked_.size();
  }

  TempDir data_;
  std::unique_ptr<MockServer> server_;
  std::mutex mutex_;
  std::map<std::string, std::string> pictures_;
  std::vector<std::string> asked_;
  LogCapture log_{"account"};
};

struct PictureCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> type;  // none: not taken
};
void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << c.name;
}
class PhotoTypes : public AccountPhoto, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PhotoTypes, OnlyTheFourPictureTypesUnderTheSizeLimitAreTaken) {
  serve("/me.pic", GetParam().bytes);
  const auto data_url = account_photo_for(url("/me.pic"), std::nullopt);
  if (!GetParam().type) {
    EXPECT_EQ(data_url, std::nullopt);
    return;
  }
  ASSERT_TRUE(data_url);
  const std::string prefix = "data:image/" + *GetParam().type + ";base64,";
  ASSERT_TRUE(data_url->starts_with(prefix)) << data_url->substr(0, 40);
  EXPECT_EQ(base64_decode(data_url->substr(prefix.size()), Base64Alphabet::Standard),
            GetParam().bytes);
}

// The two sizes lie one byte either side of 2,000,000, which itself is not tested. The WebP text
// gives its length of 16 because a plain literal would end at the first zero byte, after five
// characters. The short signature lacks the eighth PNG byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhotoTypes,
    ::testing::Values(
        PictureCase{"png", png_of(64), "png"},
        PictureCase{"jpeg_just_under_the_limit",
                    [] {
                      std::string bytes("\xFF\xD8\xFF", 3);
                      bytes.resize(1'999'999, 'j');
                      return bytes;
                    }(),
                    "jpeg"},
        PictureCase{"png_just_over_the_limit", png_of(2'000'001), std::nullopt},
        PictureCase{"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        PictureCase{"gif", "GIF89a;", "gif"},
        PictureCase{"short_png_signature", std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
        PictureCase{"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountPhoto, TheCacheAnswersTheSameAddressWithoutARequest) {
  serve("/me.png", png_of(32));
  const auto first = account_photo_for(url("/me.png"), data_.path());
  ASSERT_TRUE(first);
  const auto cache = read_file(data_.path() / "account-photo.json");
  ASSERT_TRUE(cache);
  // The cache text is compared exactly: nlohmann::json sorts its keys, so data stands before url.
  EXPECT_EQ(*cache, Json({{"data", *first}, {"url", url("/me.png")}}).dump());
  EXPECT_EQ(account_photo_for(url("/me.png"), data_.path()), first);
  EXPECT_EQ(asked(), 1u);

  // Another address misses the cache and replaces it.
  serve("/other.gif", "GIF87a..");
  ASSERT_TRUE(account_photo_for(url("/other.gif"), data_.path()));
  EXPECT_EQ(asked(), 2u);
  // One file holds one picture, so the newer address takes the older one's place.
  EXPECT_NE(read_file(data_.path() / "account-photo.json")->find("/other.gif"), std::string::npos);
}

TEST_F(AccountPhoto, WithoutADataFolderThePictureIsFetchedEachTime) {
  serve("/me.png", png_of(32));
  ASSERT_TRUE(account_photo_for(url("/me.png"), std::nullopt));
  ASSERT_TRUE(account_photo_for(url("/me.png"), std::nullopt));
  EXPECT_EQ(asked(), 2u);
}

TEST_F(AccountPhoto, AnErrorStatusIsLoggedAndGivesNoPicture) {
  EXPECT_EQ(account_photo_for(url("/missing.png"), data_.path()), std::nullopt);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"info account: picture: 404"});
  // A failure is not cached, so a later call can ask again.
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "account-photo.json"));
}

TEST(AccountPhotoAddresses, TheImageHostIsAskedForASmallVariantFirst) {
  // Three cases: the small variant is tried first with the plain address as second choice; an
  // address that already has a query is left alone; so is one on another host.
  EXPECT_EQ(account_photo_addresses("https://img.clerk.com/abc"),
            (std::vector<std::string>{"https://img.clerk.com/abc?width=128",
                                      "https://img.clerk.com/abc"}));
  EXPECT_EQ(account_photo_addresses("https://img.clerk.com/abc?v=2"),
            std::vector<std::string>{"https://img.clerk.com/abc?v=2"});
  EXPECT_EQ(account_photo_addresses("https://lh3.googleusercontent.com/a"),
            std::vector<std::string>{"https://lh3.googleusercontent.com/a"});
}

TEST_F(Account, ThePhotoCommandIsNullWhileSignedOutOrWithoutAnAddress) {
  // Null has two causes here: first nobody is signed in, then the person's photoUrl is empty.
  EXPECT_EQ(call("account_photo"), Json());
  sign_in_by_email();  // the mock's person has no photo
  EXPECT_EQ(call("account_photo"), Json());
}

}  // namespace
}  // namespace tw
