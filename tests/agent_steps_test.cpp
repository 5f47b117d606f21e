// The step runner: the Gmail and Calendar addresses, reminder times, the runner's way through a
// run (failures, stale runs, quiet runs, dry runs, the card hiding after plain opens), a Notion
// page made on the mock's routes, and the opens that are refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/agent/notion.h"
#include "src/agent/steps.h"
#include "src/ai/clerk.h"
#include "src/core/settings.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "tests/support/notion_world.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/sign_in_world.h"
#include "tests/support/xdg_home.h"

namespace {

using tw::StepOutcome;
using tw::TaskStep;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

struct AddressCase {
  std::string name;
  TaskStep step;
  std::string address;
};

class GmailAddress : public ::testing::TestWithParam<AddressCase> {};
TEST_P(GmailAddress, FillsTheComposePage) {
  EXPECT_EQ(tw::gmail_compose_address(GetParam().step), GetParam().address);
}
INSTANTIATE_TEST_SUITE_P(
    Steps, GmailAddress,
    ::testing::Values(
        AddressCase{
            "Empty", {.action = "gmail_compose"}, "https://mail.google.com/mail/?view=cm&fs=1"},
        AddressCase{"SubjectOnly",
                    {.action = "gmail_compose", .subject = "Hi there"},
                    "https://mail.google.com/mail/?view=cm&fs=1&su=Hi%20there"},
        AddressCase{
            "AllThree",
            {.action = "gmail_compose",
             .to = "a@b.in,c@d.in",
             .subject = "Kal & parso",
             .text = "Hi,\n\nसब ठीक?"},
            "https://mail.google.com/mail/?view=cm&fs=1&to=a%40b.in%2Cc%40d.in&su=Kal%20%26%"
            "20parso&body=Hi%2C%0A%0A%E0%A4%B8%E0%A4%AC%20%E0%A4%A0%E0%A5%80%E0%A4%95%3F"}),
    [](const auto& info) { return info.param.name; });

class CalendarAddress : public ::testing::TestWithParam<AddressCase> {};
TEST_P(CalendarAddress, FillsTheNewEventPage) {
  EXPECT_EQ(tw::calendar_event_address(GetParam().step, std::string("Asia/Kolkata")),
            GetParam().address);
}
const std::string kRender = "https://calendar.google.com/calendar/render?action=TEMPLATE&text=";
INSTANTIATE_TEST_SUITE_P(
    Steps, CalendarAddress,
    ::testing::Values(
        AddressCase{"NoEndIsOneHour",
                    {.title = "Standup", .start = "2025-03-04T10:00"},
                    kRender + "Standup&dates=20250304T100000/20250304T110000&ctz=Asia%2FKolkata"},
        AddressCase{"EndBeforeStartIsOneHour",
                    {.title = "Standup", .start = "2025-03-04T10:00", .end = "2025-03-04T09:00"},
                    kRender + "Standup&dates=20250304T100000/20250304T110000&ctz=Asia%2FKolkata"},
        AddressCase{"EndADateAloneIsItsMidnight",
                    {.title = "", .start = "2025-03-04T22:30", .end = "2025-03-06"},
                    kRender + "&dates=20250304T223000/20250306T000000&ctz=Asia%2FKolkata"},
        AddressCase{"SecondsAfterASpaceDoNotRead",
                    {.title = "NYE", .start = "2025-12-31 23:30:00", .end = ""},
                    kRender + "NYE"},
        AddressCase{"SameDayAloneIsOneWholeDay",
                    {.title = "Trip", .text = "Goa", .start = "2025-03-04", .end = "2025-03-04"},
                    kRender + "Trip&dates=20250304/20250305&ctz=Asia%2FKolkata&details=Goa"},
        AddressCase{"LongerWholeDays",
                    {.title = "Trip", .start = "2025-02-27", .end = "2025-03-02"},
                    kRender + "Trip&dates=20250227/20250302&ctz=Asia%2FKolkata"},
        AddressCase{"UnreadableStartHasNoDatesNoZone",
                    {.title = "Call", .text = "x y", .start = "kal 5 baje"},
                    kRender + "Call&details=x%20y"}),
    [](const auto& info) { return info.param.name; });

TEST(CalendarAddress, NoZoneNameNoCtz) {
  EXPECT_EQ(tw::calendar_event_address({.title = "A", .start = "2025-12-31T23:30"}, std::nullopt),
            kRender + "A&dates=20251231T233000/20260101T003000");
}

TEST(ReminderDueTime, LocalTimesDaysAndTheClocksGaps) {
  tw_test::ScopedTz zone("Europe/Berlin");
  // 09:30 CET is 08:30 UTC.
  EXPECT_EQ(tw::reminder_due_time("2025-03-04T09:30", 540),
            tw::parse_rfc3339("2025-03-04T08:30:00Z").value());
  // A day alone: at the settings' minutes after midnight (09:00 by default).
  EXPECT_EQ(tw::reminder_due_time("2025-03-04", 540),
            tw::parse_rfc3339("2025-03-04T08:00:00Z").value());
  // 02:30 on 30 March 2025 does not exist in Berlin; 02:30 on 26 October exists twice.
  EXPECT_EQ(tw::reminder_due_time("2025-03-30T02:30", 540), std::nullopt);
  EXPECT_EQ(tw::reminder_due_time("2025-10-26T02:30", 540),
            tw::parse_rfc3339("2025-10-26T00:30:00Z").value());
  EXPECT_EQ(tw::reminder_due_time("tomorrow", 540), std::nullopt);
  EXPECT_EQ(tw::reminder_due_time("", 540), std::nullopt);
}

// The runner over a fake step doer, with the deferred hiding kept for the test to run.
struct RunCase {
  std::string name;
  std::vector<std::string> actions;
  std::optional<std::size_t> failing;  // the step that fails
  bool quiet = false;
  bool dry = false;
  std::vector<std::string> ran;
  std::size_t results = 0;
  std::string phase;
  std::string result;
  bool hides = false;
};

class StepRunner : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<tw::TaskState>());
    auto lock = tw::lock_task_state(state());
    state().run = 7;
    state().view.phase = "ready";
    state().defer = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      later_.emplace_back(delay, std::move(work));
    };
  }
  tw::TaskState& state() { return app_.state<tw::TaskState>(); }
  std::vector<TaskStep> steps_of(const std::vector<std::string>& actions) {
    std::vector<TaskStep> steps;
    for (const auto& a : actions) steps.push_back({.action = a, .text = "t"});
    return steps;
  }

  shell::testing::RecordingApp app_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> later_;
};

TEST_P(StepRunner, GoesThroughTheRun) {
  const auto& c = GetParam();
  std::vector<std::string> ran;
  std::size_t index = 0;
  {
    auto lock = tw::lock_task_state(state());
    state().dry_run = c.dry;
    state().do_step = [&](shell::App&, const TaskStep& step) {
      ran.push_back(step.action);
      const bool fails = c.failing == index++;
      return StepOutcome{(fails ? "broke " : "did ") + step.action,
                         step.action == "notion_page"
                             ? std::optional<std::string>("https://n.example/p")
                             : std::nullopt,
                         !fails};
    };
  }
  ASSERT_TRUE(tw::build_task_window(app_));
  (void)app_.get_window("task")->show();
  tw::run_task_steps(app_, 7, steps_of(c.actions), c.quiet);
  EXPECT_EQ(ran, c.ran);
  tw::TaskView view;
  {
    auto lock = tw::lock_task_state(state());
    EXPECT_EQ(state().results.size(), c.results);
    view = state().view;
  }
  EXPECT_EQ(view.phase, c.phase);
  EXPECT_EQ(view.result, c.result);
  if (!c.quiet && c.phase == "failed") {
    EXPECT_FALSE(view.can_retry);
  }
  ASSERT_EQ(later_.size(), c.hides ? 1u : 0u);
  if (c.hides) {
    EXPECT_EQ(later_[0].first, 1200ms);
    later_[0].second();
    EXPECT_FALSE(app_.get_window("task")->is_visible());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StepRunner,
    ::testing::Values(
        RunCase{"OneOpenIsDoneAndHides",
                {"open_url"},
                std::nullopt,
                false,
                false,
                {"open_url"},
                1,
                "done",
                "did open_url",
                true},
        RunCase{"ANoteStaysOnDone",
                {"open_url", "note"},
                std::nullopt,
                false,
                false,
                {"open_url", "note"},
                2,
                "done",
                "did open_url\ndid note",
                false},
        RunCase{"TheSecondOfThreeFails",
                {"note", "reminder", "open_url"},
                1,
                false,
                false,
                {"note", "reminder"},
                2,
                "failed",
                "broke reminder",
                false},
        RunCase{"NoStepsIsDoneAndHides", {}, std::nullopt, false, false, {}, 0, "done", "", true},
        RunCase{"QuietLeavesTheCardAlone",
                {"open_url"},
                std::nullopt,
                true,
                false,
                {"open_url"},
                1,
                "ready",
                "",
                false},
        RunCase{"ADryRunRunsNothing",
                {"gmail_compose", "note"},
                std::nullopt,
                false,
                true,
                {},
                2,
                "done",
                "(test) gmail_compose not run\n(test) note not run",
                false}),
    [](const auto& info) { return info.param.name; });

TEST_F(StepRunner, AStaleRunStopsAtItsNextCheckAndShowsNothing) {
  int calls = 0;
  state().do_step = [&](shell::App& app, const TaskStep&) {
    ++calls;
    tw::hide_task_window(app);  // the user closed the card meanwhile
    return StepOutcome{"did", std::nullopt, true};
  };
  tw::run_task_steps(app_, 7, steps_of({"note", "note"}), false);
  EXPECT_EQ(calls, 1);
  auto lock = tw::lock_task_state(state());
  EXPECT_TRUE(state().results.empty());
  EXPECT_EQ(state().view.phase, "running");
}

TEST_F(StepRunner, TheFirstOutcomeWithALinkIsTheCardsLink) {
  state().do_step = [](shell::App&, const TaskStep& step) {
    return StepOutcome{
        step.action, step.action == "note" ? std::nullopt : std::optional<std::string>(step.action),
        true};
  };
  tw::run_task_steps(app_, 7, steps_of({"note", "notion_page", "open_url"}), false);
  auto lock = tw::lock_task_state(state());
  EXPECT_EQ(state().view.link, "notion_page");
}

// The steps that write, for real, against the mock's Notion routes and the app's stores.
class WritingSteps : public tw_test::NotionTest {
 protected:
  void SetUp() override {
    NotionTest::SetUp();
    tw::update_settings([](tw::Settings& s) { s.reminder_minutes = 540; });
    app_.manage(std::make_shared<tw::TaskState>());
  }
  std::vector<tw::LoggedRequest> posts() const {
    std::vector<tw::LoggedRequest> found;
    for (const auto& r : server_->request_log()->snapshot())
      if (r.path == "/notion/v1/pages") found.push_back(r);
    return found;
  }

  shell::testing::RecordingApp app_;
};

TEST_F(WritingSteps, ANotionPageIsMadeInsideTheConnectedPage) {
  ASSERT_TRUE(
      tw::notion_connect("secret_abcdefghijklmnopqrstuvwxyz0123",
                         "https://www.notion.so/x-" + std::string(tw::kMockNotionPageDigits)));
  const std::string long_title(250, 'T');
  const StepOutcome made = tw::do_task_step(app_, {.action = "notion_page", .title = long_title});
  EXPECT_TRUE(made.ok) << made.text;
  EXPECT_EQ(made.text, "Notion page made: “" + long_title + "” (inside “Reading list”).");
  ASSERT_TRUE(made.link);
  EXPECT_TRUE(made.link->starts_with("https://www.notion.so/"));
  const auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["parent"]["page_id"], std::string(tw::kMockNotionPageId));
  EXPECT_EQ(sent[0].body["properties"]["title"]["title"][0]["text"]["content"],
            std::string(200, 'T'));
  EXPECT_EQ(sent[0].body["markdown"], " ");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer secret_abcdefghijklmnopqrstuvwxyz0123");

  // The page went away in Notion: the step fails with Notion's sentence.
  tw::update_settings(
      [](tw::Settings& s) { s.notion_page_id = "00000000-0000-0000-0000-000000000000"; });
  const StepOutcome gone = tw::do_task_step(app_, {.action = "notion_page", .text = "- a"});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text,
            "Notion page not found. Open that page → ••• → Connections and add your integration.");
}

// Without a connection the text is copied and the Notion site opened by the browser set up here:
// one that starts, or one whose program is gone.
TEST_F(WritingSteps, NotionNotConnectedIsDoneOnceItOpensAndSaysSoWhenItCannot) {
  namespace fs = std::filesystem;
  const fs::path seen = tw_test::XdgHome::data() / "seen";
  const auto browser = [&](const std::string& exec) {
    fs::create_directories(tw_test::XdgHome::data() / "applications");
    std::ofstream(tw_test::XdgHome::data() / "applications/tw-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=browser\nExec=" << exec
        << "\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(tw_test::XdgHome::config() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tw-browser.desktop\n";
  };
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for the clipboard";
  tw_test::XdgHome::clear();
  browser("sh -c \"printf %s \\\"$1\\\" > '" + seen.string() + "'\" sh %u");
  const StepOutcome opened =
      tw::do_task_step(app_, {.action = "notion_page", .title = "Plan", .text = "- a"});
  EXPECT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(opened.text,
            "Notion is not connected yet, so the text is copied and Notion is open: make a new "
            "page and paste with Ctrl+V. Connect Notion in Settings → Tasks to have pages made "
            "directly.");
  for (int i = 0; i < 250 && !fs::exists(seen); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(tw_test::slurp(seen), "https://www.notion.so/");
  EXPECT_TRUE(posts().empty());

  tw_test::XdgHome::clear();
  browser("/nonexistent/tw-browser %u");
  const StepOutcome refused =
      tw::do_task_step(app_, {.action = "notion_page", .title = "Plan", .text = "- a"});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with(
      "Notion is not connected yet, so the text is copied, but Notion could not be opened ("))
      << refused.text;
  EXPECT_TRUE(refused.text.ends_with("). Open Notion, make a new page and paste with Ctrl+V."))
      << refused.text;
  EXPECT_EQ(refused.text.find("Notion is open"), std::string::npos);
}

TEST_F(WritingSteps, RefusedLinksAndMissingAppsFailWithoutOpening) {
  for (const char* url :
       {"https://user@example.com/", "mailto:a@b.c", "ftp://example.com/x", "/etc"}) {
    const StepOutcome refused = tw::do_task_step(app_, {.action = "open_url", .url = url});
    EXPECT_EQ(refused, (StepOutcome{"This link can't be opened.", std::nullopt, false})) << url;
  }
  const StepOutcome missing =
      tw::do_task_step(app_, {.action = "open_app", .app = "No Such App Anywhere"});
  EXPECT_EQ(missing.text, "The app “No Such App Anywhere” is not on this computer.");
  EXPECT_FALSE(missing.ok);
}

}  // namespace
