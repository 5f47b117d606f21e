// The verdicts of the self-test's sign-in checks on what the sign-in mock recorded, and the
// readers of the notes, snippets and reminders checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/selftest/selftest_checks.h"

namespace {

using testing::StartsWith;

// The failure's detail; "passed" for a success.
std::string failure(const tw::CheckOutcome& outcome) {
  return outcome ? std::string("passed") : outcome.error();
}

// The ask must carry "Bearer " followed by exactly one of the issued tokens. A token without the
// prefix fails, and so does the prefix without a token.
TEST(SignInChecks, OnlyATokenTheMockIssuedPassesTheSignedInAsk) {
  const std::vector<std::string> issued{"sess-token-1", "sess-token-2"};
  struct Case {
    const char* name;
    std::string header;
    std::string detail;  // empty: passes
  };
  // 67 characters long. The message keeps the first 40, which are "Bearer " and 33 of the q's.
  const std::string long_header = "Bearer " + std::string(60, 'q');
  const Case cases[] = {
      {"the session's token", "Bearer sess-token-2", ""},
      {"the fixed token", "Bearer qvarnplu-zobem",
       "the ask carried Bearer qvarnplu-zobem, not a session token (2 handed out)"},
      {"no request or no header", "", "the ask carried , not a session token (2 handed out)"},
      {"no Bearer prefix", "sess-token-1",
       "the ask carried sess-token-1, not a session token (2 handed out)"},
      {"a prefix alone", "Bearer ", "the ask carried Bearer , not a session token (2 handed out)"},
      {"a long header is cut to 40 characters", long_header,
       "the ask carried " + long_header.substr(0, 40) + ", not a session token (2 handed out)"},
  };
  for (const auto& c : cases) {
    auto outcome = tw::session_token_outcome(c.header, issued, "5 steps");
    // An empty detail marks a row that should pass. value_or("?") then turns a wrong failure into
    // a plain mismatch instead of reading a value that is not there.
    if (c.detail.empty())
      EXPECT_EQ(outcome.value_or("?"), "5 steps; Bearer = the session's token") << c.name;
    else
      EXPECT_EQ(failure(outcome), c.detail) << c.name;
  }
}

TEST(SignInChecks, TheGoogleLinkNeedsItsNonceAndShowsWhetherTheClientTokenRotated) {
  // The order of the calls carries the meaning: the request with the nonce still uses client-1,
  // and the one after it uses client-2, which counts as a rotation.
  const std::vector<std::string> rotated{
      "POST /v1/client/sign_ins?_is_native=true auth=client-1",
      "GET /v1/client/sign_ins/sia_google?_is_native=true&rotating_token_nonce=nonce-1 "
      "auth=client-1",
      "GET /v1/client?_is_native=true auth=client-2"};
  EXPECT_EQ(tw::google_link_outcome(rotated, "google.reader@example.com").value_or("?"),
            "signed in as google.reader@example.com; client token rotated: true");
  // The new client token used before the nonce went out does not count.
  const std::vector<std::string> early{"GET /v1/client?_is_native=true auth=client-2",
                                       "GET /x?rotating_token_nonce=nonce-1 auth=client-1"};
  // Without a rotation the outcome is still a pass; the text just says false. A missing nonce is
  // what makes the check fail, as the empty list below shows.
  EXPECT_EQ(tw::google_link_outcome(early, "g@x").value_or("?"),
            "signed in as g@x; client token rotated: false");
  EXPECT_EQ(failure(tw::google_link_outcome({}, "g@x")), "the nonce was not sent");
}

TEST(SignInChecks, EveryCallMustBeNativeAndThereMustBeOne) {
  const std::vector<std::string> native{"GET /v1/client?_is_native=true auth=",
                                        "POST /v1/client/sign_ins?_is_native=true auth=client-1"};
  EXPECT_EQ(tw::native_calls_outcome(native).value_or("?"), "2 calls with _is_native=true");
  const std::vector<std::string> one_not{"GET /v1/client?_is_native=true auth=",
                                         "GET /v1/environment auth="};
  // One call without the mark fails the whole list, and the message prints the calls that were
  // recorded, the good one included.
  EXPECT_EQ(failure(tw::native_calls_outcome(one_not)),
            R"(["GET /v1/client?_is_native=true auth=", "GET /v1/environment auth="])");
  // No calls at all is a failure as well; otherwise a sign-in that never reached the mock would
  // pass.
  EXPECT_EQ(failure(tw::native_calls_outcome({})), "[]");
}

TEST(SignInChecks, PeopleAndSignInOutcomesInTheirDebugForm) {
  const tw::Person person{"user_1", "a@b.c", "Ann \"A\"", ""};
  // The fields come out as id, email, name and photo_url. The quotes in the name are escaped, and
  // an empty photo address is printed as an empty string, not as None.
  EXPECT_EQ(tw::debug_person_outcome(person),
            R"(Ok(Person { id: "user_1", email: "a@b.c", name: "Ann \"A\"", photo_url: "" }))");
  EXPECT_EQ(tw::debug_person_outcome(std::unexpected(tw::ClerkError{"x", "Bad"})),
            R"(Err(ClerkError { code: "x", message: "Bad" }))");
  EXPECT_EQ(tw::debug_optional_person(std::nullopt), "None");
  // Just the beginning is compared, as the full form of a person is already checked above.
  EXPECT_THAT(tw::debug_optional_person(person), StartsWith("Some(Person { id: "));
}

TEST(NotesChecks, MissingKeysComeInListOrder) {
  constexpr std::string_view keys[] = {"id", "title", "copyCount"};
  EXPECT_THAT(tw::missing_json_keys(nlohmann::json{{"title", "x"}, {"extra", 1}}, keys),
              testing::ElementsAre("id", "copyCount"));
  // An array has no keys, so each of the three is missing even though "id" is one of its elements.
  EXPECT_THAT(tw::missing_json_keys(nlohmann::json::array({"id"}), keys),
              testing::ElementsAre("id", "title", "copyCount"));
  // Only the presence of a key counts: these values are numbers, while the title above is a
  // string.
  EXPECT_TRUE(tw::missing_json_keys(nlohmann::json{{"id", 1}, {"title", 2}, {"copyCount", 3}}, keys)
                  .empty());
}

TEST(NotesChecks, AReminderIsShownWithEveryFieldInOrder) {
  tw::Reminder reminder;
  reminder.id = "r1";
  reminder.title = "Pay rent";
  // Seconds since 1970, which must be printed as the UTC time 2025-03-07T08:00:00Z.
  reminder.due_at = tw::UtcTime{1'741'334'400, 0};
  reminder.repeat_rule = tw::RepeatRule{"monthly", std::nullopt};
  reminder.priority = 3;
  reminder.revision = 2;
  // Fields that were not set show their defaults: optional ones as None, notes as an empty string,
  // and the two required times as the start of 1970.
  EXPECT_EQ(tw::debug_reminder(reminder),
            R"(Reminder { id: "r1", title: "Pay rent", notes: "", note_id: None, )"
            R"(due_at: Some("2025-03-07T08:00:00Z"), repeat_rule: Some(RepeatRule { kind: )"
            R"("monthly", interval: None }), priority: 3, color: None, list: None, )"
            R"(snoozed_until: None, completed_at: None, last_completed_at: None, created_at: )"
            R"("1970-01-01T00:00:00Z", updated_at: "1970-01-01T00:00:00Z", deleted_at: None, )"
            R"(revision: 2 })");
}

}  // namespace

namespace {

TEST(TextCardCheck, TheDetailCountsTheWholeTextAndShowsItsFirst80Characters) {
  std::string long_text = "first line\r\nsecond line\n";
  long_text += std::string(100, 'w');
  // 12 + 12 + 100 characters make 124, with the "\r\n" counted as two. In the shown part each line
  // end becomes " / ", so "first line / second line / " takes 27 of the 80 characters and leaves
  // room for 53 w's.
  EXPECT_EQ(tw::text_card_detail(long_text, 2.349),
            "124 characters, 3 lines, in 2.3 s: \"first line / second line / " +
                std::string(53, 'w') + "\"");
  // The newline is counted as the 25th character but does not open a second line.
  EXPECT_EQ(tw::text_card_detail("Lift fan pushes air down\n", 0.04),
            "25 characters, 1 lines, in 0.0 s: \"Lift fan pushes air down / \"");
}

TEST(TextCardCheck, MoreThanTenSecondsIsAWarningNotAFailure) {
  struct Case {
    const char* name;
    double secs;
    std::string_view status;
  };
  // The verdict gets just the finished text, so it works with the rounded time: 10.06 is printed
  // as 10.1 and warns, while 10.04 would read 10.0 and pass.
  const Case cases[] = {{"quick", 1.2, "pass"},
                        {"exactly ten", 10.0, "pass"},
                        {"just over ten", 10.06, "warn"},
                        {"very slow", 44.9, "warn"}};
  for (const auto& c : cases) {
    const std::string detail = tw::text_card_detail("a\nb", c.secs);
    const auto [status, shown] = tw::text_card_verdict(detail);
    EXPECT_EQ(status, c.status) << c.name;
    // A warning keeps the whole detail and puts "slow: " in front of it.
    EXPECT_EQ(shown, c.status == "warn" ? "slow: " + detail : detail) << c.name;
  }
  // Words that only look like the time do not count.
  EXPECT_EQ(tw::text_card_verdict("no time, in a while: \"x\"").first, "pass");
}

TEST(ShortcutCheck, NamesWhatWentWrongInItsOrder) {
  // A change that went well; the rows below start from it.
  const tw::ShortcutChange good{"Ctrl+Alt+K",  "Ctrl+Alt+K", true, std::nullopt,
                                "Alt+Shift+E", true,         false};
  struct Case {
    const char* name;
    tw::ShortcutChange change;
    std::string detail;  // "passed" for a success
  };
  // Copies the good change and applies one edit, so a failing row differs from it just in the
  // fault that it names.
  auto with = [&](auto edit) {
    tw::ShortcutChange changed = good;
    edit(changed);
    return changed;
  };
  const Case cases[] = {
      {"all well", good,
       "passed: Ctrl+Alt+K taken and shown, then Alt+Shift+E again; Shift alone refused"},
      {"the window shows the old one", with([](auto& c) { c.shown = "Alt+Shift+E"; }),
       "set Ctrl+Alt+K, the window shows Alt+Shift+E, registered: true None"},
      {"not registered", with([](auto& c) {
         // The two fields are set together, because the message shows them side by side: the
         // state, then the reason in debug form with its quotes escaped.
         c.registered = false;
         c.error = "taken by \"xbindkeys\"";
       }),
       "set Ctrl+Alt+K, the window shows Ctrl+Alt+K, registered: false "
       "Some(\"taken by \\\"xbindkeys\\\"\")"},
      {"the default did not come back", with([](auto& c) { c.default_back = false; }),
       "Alt+Shift+E did not come back"},
      {"Shift alone taken", with([](auto& c) { c.shift_alone_taken = true; }),
       "Shift alone was taken as a shortcut"},
  };
  for (const auto& c : cases) {
    const auto outcome = tw::shortcut_change_outcome(c.change);
    EXPECT_EQ(outcome ? "passed: " + *outcome : outcome.error(), c.detail) << c.name;
  }
}

TEST(LoginItemCheck, PassesFromEitherStateAndNamesTheStateItSwitchedTo) {
  // The arguments are the state before, after switching and after switching back. A pass needs the
  // second to differ from the first and the third to equal it, whichever state it began in.
  EXPECT_EQ(failure(tw::login_switch_outcome(true, false, true)), "passed");
  EXPECT_EQ(tw::login_switch_outcome(true, false, true).value_or(""),
            "switched off and back; left on");
  EXPECT_EQ(tw::login_switch_outcome(false, true, false).value_or(""),
            "switched on and back; left off");
  // The switch had no effect. That the last state equals the first does not help, as nothing
  // changed in between.
  EXPECT_EQ(failure(tw::login_switch_outcome(false, false, false)),
            "was false, after switching false, after switching back false");
  // The switch worked but the setting did not return to true, so the check would have left the
  // login item changed.
  EXPECT_EQ(failure(tw::login_switch_outcome(true, false, false)),
            "was true, after switching false, after switching back false");
}

}  // namespace
