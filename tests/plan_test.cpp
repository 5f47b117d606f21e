// Plan status: the command against the mock app API over real HTTP, the reading of "v1/me" and
// the tray's plan line.
#include "src/account/plan.h"

#include <gtest/gtest.h>

#include "tests/support/sign_in_world.h"

namespace tw {
namespace {

using testing::SignInWorld;
using Json = nlohmann::json;

// The fixture supplies the app, the mock API and the log. The tests look at three things that must
// agree: the answer of the "plan_status" command, the view kept in PlanState, and the tray line,
// which is built from that kept view and not from a request of its own.
class PlanStatus : public SignInWorld {};

TEST_F(PlanStatus, SignedOutAnswersTheDefaultWithoutAskingTheServer) {
  auto answer = call("plan_status");
  ASSERT_TRUE(answer);
  // The same text is used twice. Parsed, it is compared with the answer regardless of key order;
  // as raw text it is compared with the dump, so moving a field in plan_view_json fails the second
  // check.
  const std::string expected =
      R"({"signedIn":false,"name":"Pro","admin":false,)"
      R"("threeD":{"limit":1,"used":0,"left":1,"resetsAt":null},"stale":false})";
  EXPECT_EQ(*answer, Json::parse(expected));
  EXPECT_EQ(plan_view_json(default_plan_view(false)).dump(), expected);  // in field order
  // The signed-out default is answered but not kept. With no view in PlanState the tray has no
  // plan line to show.
  EXPECT_FALSE(app_.state<PlanState>().view);
  EXPECT_EQ(plan_tray_line(app_), std::nullopt);
  EXPECT_TRUE(api_seen().empty());
}

TEST_F(PlanStatus, SignedInReadsThePlanWithTheSessionsToken) {
  sign_in_by_email();
  // The request log may already hold requests from signing in, so the test counts from here and
  // expects exactly one more for the command.
  const auto before = api_seen().size();
  auto answer = call("plan_status");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json::parse(R"({"signedIn":true,"name":"Pro","admin":false,)"
                                 R"("threeD":{"limit":1,"used":0,"left":1,"resetsAt":null},)"
                                 R"("stale":false})"));
  const auto api = api_seen();
  ASSERT_EQ(api.size(), before + 1);
  EXPECT_EQ(api.back().method + " " + api.back().target, "GET /v1/me");
  // The tray line comes from the view the command has just kept: with left at 1 it reads "1 left
  // today".
  EXPECT_EQ(plan_tray_line(app_), "Pro · explanations unlimited · 3D: 1 left today");

  // A later failure answers the last good view, marked stale, and keeps it.
  force_api_status("/v1/me", 503);
  auto stale = call("plan_status");
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["stale"], true);
  EXPECT_EQ((*stale)["threeD"]["left"], 1);
  EXPECT_TRUE(plan_log_.has("info plan: the server said 503"));
  // The stale mark goes on the answer, not on the kept view. The kept view stays as the server
  // last gave it, so a failure does not alter what is known.
  EXPECT_FALSE(app_.state<PlanState>().view->stale);

  // Signed out again: the kept view goes at once, and with it the tray's plan line.
  ASSERT_TRUE(call("sign_out"));
  EXPECT_FALSE(app_.state<PlanState>().view);
  EXPECT_EQ(plan_tray_line(app_), std::nullopt);
  // Asking again while signed out must answer the default without putting it into PlanState, which
  // the next check confirms.
  EXPECT_EQ((*call("plan_status"))["signedIn"], false);
  EXPECT_FALSE(app_.state<PlanState>().view);
}

TEST_F(PlanStatus, AFailureWithNothingKnownIsTheSignedInDefaultMarkedStale) {
  // The token makes the app count as signed in without any sign-in, and the server address leads
  // nowhere, so the request fails before an HTTP status exists. That is why the log line shows 0
  // and not a code such as 503.
  set_token_override("tok");
  set_server_base_override("http://127.0.0.1:1");
  const PlanView view = plan_status(app_);
  PlanView expected = default_plan_view(true);
  expected.stale = true;
  EXPECT_EQ(view, expected);
  // The size is asserted before the first line is read, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(plan_log_.lines().size(), 1u);
  EXPECT_EQ(plan_log_.lines()[0], "info plan: server not reached (0 -)");
  set_token_override(std::nullopt);
}

// One row: the body of "v1/me" and the view read from it. No view means the body as a whole was
// refused, which differs from a view whose single fields fell back to defaults.
struct ReadCase {
  const char* name;
  Json me;
  std::optional<PlanView> view;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}
class ReadPlan : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPlan, FollowsTheTable) {
  EXPECT_EQ(read_plan_view(GetParam().me), GetParam().view);
}

// A view read from the server is signed in and not stale, so the rows give just the name, the
// admin flag and the quota, in the order limit, used, left, reset time.
PlanView fresh(std::string name, bool admin, ThreeDQuota quota) {
  return PlanView{true, std::move(name), admin, quota, false};
}

// Without "usage" there is no view, yet a "three_d" that is 7 or null still gives one with no
// limit. A missing or non-text name becomes "Pro", while an empty one is kept; the role must be
// exactly "admin". A negative or fractional limit counts as none, and then left is dropped too.
// Limit and used are capped at 4294967295, the largest 32-bit unsigned value. The reset time is
// cut towards zero, -2.9 to -2, and 1e300 becomes the largest 64-bit signed value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPlan,
    ::testing::Values(
        ReadCase{"no_usage", {{"plan", {{"name", "Team"}}}}, std::nullopt},
        ReadCase{"not_an_object", Json::array(), std::nullopt},
        ReadCase{"admin_and_reset_time",
                 {{"plan", {{"name", "Team"}}},
                  {"user", {{"role", "admin"}}},
                  {"usage",
                   {{"three_d", {{"limit", 5}, {"used", 2}, {"left", 3}, {"resets_at", 1.7e12}}}}}},
                 fresh("Team", true, {5, 2, 3, 1'700'000'000'000})},
        ReadCase{"role_in_other_case",
                 {{"user", {{"role", "Admin"}}}, {"usage", {{"three_d", Json::object()}}}},
                 fresh("Pro", false, {std::nullopt, 0, std::nullopt, std::nullopt})},
        ReadCase{"negative_limit_means_none_and_left_is_not_read",
                 {{"usage", {{"three_d", {{"limit", -1}, {"left", 4}}}}}},
                 fresh("Pro", false, {std::nullopt, 0, std::nullopt, std::nullopt})},
        ReadCase{"fractional_limit",
                 {{"usage", {{"three_d", {{"limit", 2.5}, {"used", 1}}}}}},
                 fresh("Pro", false, {std::nullopt, 1, std::nullopt, std::nullopt})},
        ReadCase{"limit_without_left",
                 {{"usage", {{"three_d", {{"limit", 3}}}}}},
                 fresh("Pro", false, {3, 0, std::nullopt, std::nullopt})},
        ReadCase{"large_numbers_capped",
                 {{"usage", {{"three_d", {{"limit", 9'000'000'000}, {"used", 5'000'000'000}}}}}},
                 fresh("Pro", false, {4'294'967'295u, 4'294'967'295u, std::nullopt, std::nullopt})},
        ReadCase{"reset_time_as_text",
                 {{"usage", {{"three_d", {{"resets_at", "1700000000000"}}}}}},
                 fresh("Pro", false, {std::nullopt, 0, std::nullopt, std::nullopt})},
        ReadCase{"reset_time_cut_and_saturated",
                 {{"usage", {{"three_d", {{"resets_at", -2.9}, {"limit", 1}, {"left", 0}}}}}},
                 fresh("Pro", false, {1, 0, 0, -2})},
        ReadCase{"huge_reset_time",
                 {{"usage", {{"three_d", {{"resets_at", 1e300}}}}}},
                 fresh("Pro", false,
                       {std::nullopt, 0, std::nullopt, std::numeric_limits<std::int64_t>::max()})},
        ReadCase{"quota_not_an_object",
                 {{"plan", {{"name", ""}}}, {"usage", {{"three_d", 7}}}},
                 fresh("", false, {std::nullopt, 0, std::nullopt, std::nullopt})},
        ReadCase{"name_not_text",
                 {{"plan", {{"name", 4}}}, {"usage", {{"three_d", nullptr}}}},
                 fresh("Pro", false, {std::nullopt, 0, std::nullopt, std::nullopt})}),
    [](const auto& info) { return std::string(info.param.name); });

// A row without a view stands for a plan not yet known; a row without a line expects the tray to
// leave the plan out.
struct TrayCase {
  const char* name;
  std::optional<PlanView> view;
  std::optional<std::string> line;
};
void PrintTo(const TrayCase& c, std::ostream* out) {
  *out << c.name;
}
class TrayLine : public ::testing::TestWithParam<TrayCase> {};

// The view is put straight into the state, so the wording is tested without sign-in or HTTP.
// PlanState has to be managed before state() can hand it out.
TEST_P(TrayLine, NamesThePlanAndTheThreeDQuota) {
  shell::testing::RecordingApp app;
  app.manage(std::make_shared<PlanState>());
  app.state<PlanState>().view = GetParam().view;
  EXPECT_EQ(plan_tray_line(app), GetParam().line);
}

// What is left decides first: 2 gives "2 left today" and 0 gives "used today". If left is unknown
// the limit is named, 3 giving "3 a day", and without a limit the line says "no limit" even when 9
// were used. An empty name, which reading keeps, is shown here as "Pro".
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayLine,
    ::testing::Values(TrayCase{"nothing_known", std::nullopt, std::nullopt},
                      TrayCase{"signed_out_view", default_plan_view(false), std::nullopt},
                      TrayCase{"two_left", fresh("Pro", false, {5, 3, 2, std::nullopt}),
                               "Pro · explanations unlimited · 3D: 2 left today"},
                      TrayCase{"used_up", fresh("Team", false, {1, 1, 0, std::nullopt}),
                               "Team · explanations unlimited · 3D: used today"},
                      TrayCase{"a_day", fresh("Pro", false, {3, 0, std::nullopt, std::nullopt}),
                               "Pro · explanations unlimited · 3D: 3 a day"},
                      TrayCase{"no_limit",
                               fresh("Max", true, {std::nullopt, 9, std::nullopt, std::nullopt}),
                               "Max · explanations unlimited · 3D: no limit"},
                      TrayCase{"empty_name",
                               fresh("", false, {std::nullopt, 0, std::nullopt, std::nullopt}),
                               "Pro · explanations unlimited · 3D: no limit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
