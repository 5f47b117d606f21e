// The sign-in stretch: email code, the signed-in ask's token, sign-out, Google through a deep link
// handed straight in and through the system, against the mock's sign-in service.
#include <fmt/format.h>

#include <thread>

#include "shell/opener.h"
#include "src/account/account.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/card/card.h"
#include "src/core/blocking_task.h"
#include "src/core/main_window.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNewEmail = "new-reader@example.com";
// Must differ from kMockSignInCode, or the refusal that email_sign_up expects would not come.
constexpr std::string_view kWrongCode = "000000";
constexpr std::string_view kSignedInQuestion = "[signed in] How does the F-35B hover?";
constexpr std::string_view kDirectLink =
    "app.tidewick.desktop://callback?rotating_token_nonce=nonce-1";
// Begins with "?" because it is joined straight onto kSignInCallback to form the link.
constexpr std::string_view kSystemNonce = "?rotating_token_nonce=nonce-os";
// These are the pieces searched for in the mock's calls, so each must match the nonce in its link
// above. They differ so that the link handed in directly can be told from the one sent through the
// system.
constexpr std::string_view kFirstNonce = "rotating_token_nonce=nonce-1";
constexpr std::string_view kSecondNonce = "rotating_token_nonce=nonce-os";

// The service's address for the browser: in self-test mode nothing is opened.
std::expected<void, std::string> open_nothing(std::string_view) {
  return {};
}

// One sign-in step on the app's async runtime; the check thread waits for it.
template <class Work>
auto on_runtime(shell::App& app, Work work) {
  // get() blocks the calling thread until the work is done, so the steps keep their order and each
  // result is ready on return.
  return spawn_blocking_task(app, std::move(work)).get();
}

// Copied under the mock's lock, because its service can add calls while a check is reading.
std::vector<std::string> mock_calls(SignInMock& mock) {
  std::lock_guard lock(mock.mutex);
  return mock.calls;
}

std::vector<std::string> mock_session_tokens(SignInMock& mock) {
  std::lock_guard lock(mock.mutex);
  return mock.session_tokens;
}

// The pending Google attempt's state, which the app put in the callback address it sent.
std::string pending_google_state() {
  // The lock object lives to the end of the function, as `pending` refers into the store. An
  // attempt of another kind, or none at all, gives an empty string.
  auto session = lock_session_store();
  const auto& pending = session->pending_sign_in;
  return pending && pending->kind == PendingSignIn::Kind::Google ? pending->state : std::string();
}

// The callback link with the attempt's state, as the service sends the browser back.
std::string link_for_attempt(std::string_view link) {
  // Joined with "&", so the link must already have a query: "...?rotating_token_nonce=nonce-1"
  // becomes "...nonce-1&sign_in_state=<state>". It has to be built while the attempt is pending,
  // or the state is left empty.
  return fmt::format("{}&sign_in_state={}", link, pending_google_state());
}

CheckOutcome email_sign_up(shell::App& app) {
  return on_runtime(app, []() -> CheckOutcome {
    if (auto started = start_email_sign_in(kNewEmail); !started)
      return std::unexpected(started.error().message);
    // The wrong code goes first, on the same attempt, so the step also shows that one refusal
    // doesn't end the sign-up. Only the form_code_incorrect error counts; success or another error
    // fails the step.
    auto wrong = verify_email_code(kWrongCode);
    if (wrong || wrong.error().code != "form_code_incorrect")
      return std::unexpected("a wrong code gave " + debug_person_outcome(wrong));
    auto person = verify_email_code(kMockSignInCode);
    if (!person) return std::unexpected(person.error().message);
    return fmt::format("signed up as {}; a wrong code says {}", person->email,
                       debug_quoted(wrong.error().message));
  });
}

CheckOutcome ask_carries_session_token(shell::App& app, const MockHandle& mock) {
  // Used as an index below: the first request logged after this point is taken as the ask.
  const std::size_t before = request_log_snapshot(*mock.requests).size();
  start_ask(app, kSignedInQuestion, saved_ask_mode(app));
  auto answered = wait_for_card_answer(app, kSignedInQuestion);
  if (!answered) return answered;
  const auto requests = request_log_snapshot(*mock.requests);
  // Stays empty when there is no new request or no authorization header, and session_token_outcome
  // turns that into a failure.
  std::string value;
  if (before < requests.size()) {
    auto found = requests[before].headers.find("authorization");
    if (found != requests[before].headers.end()) value = found->second;
  }
  const auto tokens = mock_session_tokens(*mock.sign_in);
  return session_token_outcome(value, tokens, *answered);
}

CheckOutcome sign_out_step(shell::App& app) {
  return on_runtime(app, []() -> CheckOutcome {
    if (auto ended = end_sign_in_session(); !ended) return std::unexpected(ended.error().message);
    auto token = session_token();
    // There are three cases: a result without a token passes, while a token or an error fails. An
    // error is not taken as proof of being signed out.
    if (token && !*token) return std::string("signed out, no token");
    return std::unexpected("still a token: " +
                           (token ? fmt::format("Ok({})", debug_optional_text(*token))
                                  : fmt::format("Err({})", debug_quoted(token.error()))));
  });
}

CheckOutcome google_by_deep_link(shell::App& app, SignInMock& mock) {
  // The browser opener is replaced by one that does nothing, so the attempt is pending but no page
  // appears. The check then plays the browser's part by handing in the link.
  auto started = on_runtime(app, [] { return start_google_sign_in(open_nothing); });
  if (!started) return std::unexpected(started.error());
  // A link that does not carry the state of the attempt started here is refused and leaves the
  // attempt waiting for its own.
  if (auto taken = google_sign_in_outcome(kDirectLink); taken || pending_google_state().empty())
    return std::unexpected(std::string("a link for a sign-in the app did not start was taken"));
  handle_sign_in_link(app, link_for_attempt(kDirectLink));

  std::optional<Person> person;
  // The sign-in may finish after the link handler returns, so the account is polled. The email
  // must start with "google", which keeps the account from the email step from passing.
  const bool signed_in = wait_until(10s, [&] {
    person = account_snapshot();
    return person && person->email.size() > 5 && person->email.starts_with("google");
  });
  if (!signed_in)
    return std::unexpected("not signed in after the deep link: " + debug_optional_person(person));
  const auto calls = mock_calls(mock);
  return google_link_outcome(calls, account_snapshot().value_or(Person{}).email);
}

// Takes the same way back as google_by_deep_link, but the link goes to the operating system, which
// must pass it on to the app.
CheckOutcome google_through_system(shell::App& app, SignInMock& mock) {
  auto started = on_runtime(app, []() -> std::expected<void, std::string> {
    // The Google account from the step before must be gone first, or a person found later would
    // say nothing about this link.
    if (auto ended = end_sign_in_session(); !ended) return std::unexpected(ended.error().message);
    return start_google_sign_in(open_nothing);
  });
  if (!started) return std::unexpected(started.error());
  const std::string link = link_for_attempt(fmt::format("{}{}", kSignInCallback, kSystemNonce));
  if (auto opened = shell::open_url(link); !opened)
    return std::unexpected("the system would not open the link: " + opened.error());
  const auto arrived = [&] {
    for (const auto& call : mock_calls(mock))
      if (call.find(kSecondNonce) != std::string::npos) return true;
    return false;
  };
  std::optional<Person> person;
  // The wait's own result isn't needed, since `person` is set only once the nonce has reached the
  // mock. The account is not looked at before that.
  wait_until(25s, [&] {
    if (!arrived()) return false;
    person = account_snapshot();
    return person.has_value();
  });
  if (person) return "the system passed the link on; signed in as " + person->email;
  // The flag tells two failures apart: false means that the nonce never reached the mock, true
  // that it did but no account followed.
  return std::unexpected(
      fmt::format("the link did not reach the app in 25 s (arrived: {})", arrived()));
}

}  // namespace

std::string debug_person(const Person& person) {
  // Doubled braces are fmt's way of printing single ones, so the text reads "Person { id: ... }".
  return fmt::format("Person {{ id: {}, email: {}, name: {}, photo_url: {} }}",
                     debug_quoted(person.id), debug_quoted(person.email), debug_quoted(person.name),
                     debug_quoted(person.photo_url));
}

std::string debug_optional_person(const std::optional<Person>& person) {
  return person ? "Some(" + debug_person(*person) + ")" : "None";
}

std::string debug_person_outcome(const std::expected<Person, ClerkError>& outcome) {
  if (outcome) return "Ok(" + debug_person(*outcome) + ")";
  return fmt::format("Err(ClerkError {{ code: {}, message: {} }})",
                     debug_quoted(outcome.error().code), debug_quoted(outcome.error().message));
}

// Compares the header with the tokens the mock handed out: "Bearer abc" passes if "abc" is among
// them. A header without the prefix leaves the token empty, and an empty token never matches, even
// against an empty entry.
CheckOutcome session_token_outcome(std::string_view authorization,
                                   std::span<const std::string> session_tokens,
                                   std::string_view answered) {
  constexpr std::string_view kBearer = "Bearer ";
  const std::string_view token = authorization.starts_with(kBearer)
                                     ? authorization.substr(kBearer.size())
                                     : std::string_view();
  for (const auto& issued : session_tokens)
    if (!token.empty() && issued == token)
      return fmt::format("{}; Bearer = the session's token", answered);
  // Only the first 40 characters of the header go into the report.
  return std::unexpected(fmt::format("the ask carried {}, not a session token ({} handed out)",
                                     first_scalars(authorization, 40), session_tokens.size()));
}

CheckOutcome google_link_outcome(std::span<const std::string> calls, std::string_view email) {
  // calls.size() stands for "not found", and the loop stops at the first call that carries the
  // nonce.
  std::size_t first = calls.size();
  for (std::size_t i = 0; i < calls.size() && first == calls.size(); ++i)
    if (calls[i].find(kFirstNonce) != std::string::npos) first = i;
  if (first == calls.size()) return std::unexpected(std::string("the nonce was not sent"));
  bool rotated = false;
  // Only calls after the one with the nonce count. If the nonce is in call 1 and call 2 has
  // auth=client-2, rotated is true; the same text in call 0 is ignored. The result is reported but
  // doesn't fail the step.
  for (std::size_t i = first + 1; i < calls.size(); ++i)
    if (calls[i].find("auth=client-2") != std::string::npos) rotated = true;
  return fmt::format("signed in as {}; client token rotated: {}", email, rotated);
}

CheckOutcome native_calls_outcome(std::span<const std::string> calls) {
  // An empty list counts as a failure and prints "[]", since no calls would prove nothing.
  // Otherwise a single call without the flag is enough to fail, and the message then lists them
  // all.
  bool native = !calls.empty();
  for (const auto& call : calls)
    if (call.find("_is_native=true") == std::string::npos) native = false;
  if (native) return fmt::format("{} calls with _is_native=true", calls.size());
  std::string listed;
  for (const auto& call : calls) listed += (listed.empty() ? "" : ", ") + debug_quoted(call);
  return std::unexpected("[" + listed + "]");
}

void run_sign_in_checks(shell::App& app, Report& report, const MockHandle& mock) {
  // The stretch starts signed out; the checks before it leave the app so when they run.
  set_token_override(std::nullopt);
  {
    const auto start = SteadyClock::now();
    auto answer = on_runtime(app, [] { return check_sign_in_environment(); });
    // A failure here is recorded as a warning, unlike the steps below, because it concerns the
    // real service and not the mock.
    record_check(report, "Clerk production instance answers", answer ? "pass" : "warn",
                 answer ? *answer : answer.error(), start);
  }
  {
    const auto start = SteadyClock::now();
    record_outcome(report, "Email code: a new email signs up", start, email_sign_up(app));
  }
  // The email step called the account functions directly, so the change is announced here, before
  // the main window's picture is taken.
  emit_account_changed(app, account_payload(account_snapshot()));
  {
    const auto start = SteadyClock::now();
    record_outcome(report, "Signed in: the ask carries the session token", start,
                   ask_carries_session_token(app, mock));
  }
  // The card still shows the answer from the ask, so it is cleared and hidden before the main
  // window is brought up.
  if (auto card = app.get_window("card")) {
    reset_card(app);
    (void)card->hide();
  }
  show_main_window(app);
  std::this_thread::sleep_for(400ms);
  {
    const auto start = SteadyClock::now();
    record_outcome(report, "Main window picture (signed in)", start,
                   save_window_picture(report.folder, app, "main", "main-signed-in.png"));
  }
  {
    const auto start = SteadyClock::now();
    // Also prepares the Google step, which starts without an account and waits for one to appear.
    record_outcome(report, "Sign out", start, sign_out_step(app));
  }
  {
    const auto start = SteadyClock::now();
    record_outcome(report, "Google: browser + deep link back", start,
                   google_by_deep_link(app, *mock.sign_in));
  }
  {
    const auto start = SteadyClock::now();
    auto outcome = google_through_system(app, *mock.sign_in);
    record_check(report, "Google: the link back through the system", outcome ? "pass" : "fail",
                 outcome ? *outcome : outcome.error(), start);
  }
  {
    // Comes after the sign-in steps so that the mock's list holds the calls of all of them.
    const auto start = SteadyClock::now();
    record_outcome(report, "Every Clerk call is a native one", start,
                   native_calls_outcome(mock_calls(*mock.sign_in)));
  }
  // Ends whatever session the Google steps left, so the checks that follow don't inherit it.
  on_runtime(app, [] {
    (void)end_sign_in_session();
    return true;
  });
  // Puts the self-test's token back in place of the override cleared at the start, so later asks
  // use it again.
  set_token_override(std::string(kSelftestToken));
}

}  // namespace tw
