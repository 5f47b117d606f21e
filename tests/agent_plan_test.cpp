// The plan request (its body and the context text the planner gets) and the reading of the plan
// the AI answers, with the shapes an answer takes in practice.
#include <gtest/gtest.h>

#include "src/agent/plan.h"
#include "src/util/clock.h"
#include "tests/support/row_name.h"
#include "tests/support/scoped_tz.h"

namespace {

using tw::TaskPlan;
using tw::TaskStep;

// One answer and what must come of it. Equality covers the whole plan, so a field a row leaves out
// is still checked: it has to come back at its default, and a stray note or step fails the row.
struct PlanCase {
  std::string name;
  std::string answer;
  // Holds either the plan or the error text. A row with std::unexpected passes only when the
  // reading fails with exactly that text.
  std::expected<TaskPlan, std::string> plan;
};

class ParseTaskPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ParseTaskPlan, ReadsTheOutermostObject) {
  EXPECT_EQ(tw::parse_task_plan(GetParam().answer), GetParam().plan);
}

// The error side of PlanCase::plan is a std::string, so the constant is turned into one here for
// the rows that fail.
const std::string kUnreadable(tw::kUnreadablePlan);

// CutOff does hold a closing brace, but it belongs to the step, so what lies between the outer
// braces lacks its "]" and "}" and cannot be read. In ActionSpellings, "Open-URL" and "Calendar
// Event" become open_url and calendar_event. An unknown action costs its step and adds a note, and
// so does an entry that is no object, with an empty name in the note. The number 5 is taken as "5"
// for start but as nothing for text. A kind that is no string gives not_possible and loses its
// steps.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseTaskPlan,
    ::testing::Values(
        PlanCase{
            "SentencesAroundTheObject",
            "Here is the plan:\n```json\n{\"kind\":\"task\",\"title\":\" Note \",\"say\":\"s\","
            "\"reason\":\"\",\"steps\":[{\"action\":\"note\",\"title\":\"T\",\"text\":\" body "
            "\"}]}\n```\nDone.",
            TaskPlan{.kind = "task",
                     .title = "Note",
                     .say = "s",
                     .steps = {TaskStep{.action = "note", .title = "T", .text = "body"}}}},
        PlanCase{"NoBraces", "I cannot plan this.", std::unexpected(kUnreadable)},
        PlanCase{"CloseBeforeOpen", "} then {", std::unexpected(kUnreadable)},
        PlanCase{"NotJsonInside", "{kind: task}", std::unexpected(kUnreadable)},
        PlanCase{"CutOff", "{\"kind\":\"task\",\"steps\":[{\"action\":\"note\"}",
                 std::unexpected(kUnreadable)},
        PlanCase{"KindWithSpacesAndCapitals", R"({"kind":"Not Possible","reason":"r"})",
                 TaskPlan{.kind = "not_possible", .reason = "r"}},
        PlanCase{"KindWithTrailingSpace", R"({"kind":"Task ","steps":[]})",
                 TaskPlan{.kind = "task"}},
        PlanCase{"UnknownOrMissingKind", R"({"kind":7,"steps":[{"action":"note","text":"x"}]})",
                 TaskPlan{.kind = "not_possible"}},
        PlanCase{"ActionSpellings",
                 R"({"kind":"task","steps":[{"action":"Open-URL","url":" https://a.example/ "},)"
                 R"({"action":" send_email ","text":"x"},{"action":"Calendar Event","start":5,)"
                 R"("text":5},"not an object"]})",
                 TaskPlan{.kind = "task",
                          .steps = {TaskStep{.action = "open_url", .url = "https://a.example/"},
                                    TaskStep{.action = "calendar_event", .start = "5"}},
                          .notes = {"tidewick can't do “send_email”, so it was left out.",
                                    "tidewick can't do “”, so it was left out."}}},
        PlanCase{"AQuestionDropsItsStepsButKeepsNotes",
                 R"({"kind":"question","steps":[{"action":"note","text":"x"},{"action":"pay"}]})",
                 TaskPlan{.kind = "question",
                          .notes = {"tidewick can't do “pay”, so it was left out."}}},
        PlanCase{"StepsNotAnArray", R"({"kind":"task","steps":{"action":"note"}})",
                 TaskPlan{.kind = "task"}}),
    [](const auto& info) { return info.param.name; });

// Leaves window, link, selection, mark and page_source at their defaults. The length test below
// relies on that: with page_source unset the heading reads "read from the app".
tw::TaskPlanInput input_with(std::string page_text) {
  tw::TaskPlanInput input;
  input.task = "is page ka summary do";
  input.today = "Tuesday, 4 March 2025, 09:30 (Asia/Kolkata)";
  input.app = "Firefox";
  input.page_text = std::move(page_text);
  input.computer = "Linux";
  return input;
}

// With no app, window, link, selection or page text, the screen block stays and says so in one
// line, while the marked block is left out altogether. The setup block is written in either case.
TEST(TaskContextBlock, NothingReadGivesOneLineAndTheSetup) {
  tw::TaskPlanInput input;
  input.task = "kal 5 baje yaad dilana";
  input.today = "today";
  EXPECT_EQ(tw::task_context_block(input),
            "<task>kal 5 baje yaad dilana</task>\n<today>today</today>\n<screen>\n"
            "(nothing could be read from the screen)\n</screen>\n<setup>Notion is not connected; "
            "for notion_page the app copies the text and opens Notion instead.</setup>");
}

// One exact string fixes both the order of the blocks and the order of the lines inside the screen
// block.
TEST(TaskContextBlock, EveryScreenLineTheMarkAndTheConnectedNotion) {
  tw::TaskPlanInput input = input_with("Body");
  input.window = "Docs — Firefox";
  input.link = "https://docs.example/a";
  input.selected = "picked";
  // This value changes the heading over the page text to the one that warns of reading errors. The
  // mark on the next line goes in as it stands, with its own tags.
  input.page_source = "screen";
  input.marked = "<screen_context>m</screen_context>";
  input.notion_connected = true;
  input.notion_page = "Reading list";
  EXPECT_EQ(tw::task_context_block(input),
            "<task>is page ka summary do</task>\n<today>Tuesday, 4 March 2025, 09:30 "
            "(Asia/Kolkata)</today>\n<screen>\nApp: Firefox\nWindow: Docs — Firefox\nLink: "
            "https://docs.example/a\nSelected text:\n```\npicked\n```\nText of the page or window "
            "(read from a picture of the window, may have small reading errors):\n```\nBody\n```\n"
            "</screen>\n<marked>\n<screen_context>m</screen_context>\n</marked>\n<setup>Notion is "
            "connected; new pages go inside the page \"Reading list\".</setup>");
}

TEST(TaskContextBlock, PageTextIsCutAtNineThousandCharacters) {
  // Two-byte characters: the cut counts characters, never bytes.
  const std::string whole = [] {
    std::string text;
    // Gives 18000 bytes. A cut at 9000 bytes would keep just 4500 of these characters and fail the
    // first check below.
    for (int i = 0; i < 9000; ++i) text += "é";
    return text;
  }();
  // Exactly 9000 characters is still within the limit: all of it is kept and the heading does not
  // speak of a cut.
  const std::string kept = tw::task_context_block(input_with(whole));
  EXPECT_NE(kept.find("(read from the app):\n```\n" + whole + "\n```"), std::string::npos);
  // With 9001 characters the last one, the x, goes, and the heading must tell the planner that the
  // text was cut short.
  const std::string cut = tw::task_context_block(input_with(whole + "x"));
  EXPECT_NE(cut.find("(read from the app, cut short):\n```\n" + whole + "\n```"),
            std::string::npos);
  // The x is looked for together with the é before it, because a bare x also stands in "Firefox".
  EXPECT_EQ(cut.find("éx"), std::string::npos);
}

TEST(PlanTaskRequest, AsksTheSmallModelForTheSchema) {
  const auto body = tw::plan_task_request(input_with(""));
  EXPECT_EQ(body["model"], "claude-haiku-5-5");
  EXPECT_EQ(body["max_tokens"], 4096);
  // The cache mark sits on the system text, while the task, the date and the screen go in the user
  // message. What changes from run to run therefore stays out of the cached part.
  EXPECT_EQ(body["system"][0]["cache_control"]["type"], "ephemeral");
  const std::string system = body["system"][0]["text"];
  EXPECT_TRUE(system.starts_with("You plan small tasks for tidewick, a Linux app."));
  EXPECT_NE(system.find("opens an installed Linux app by its name"), std::string::npos);
  EXPECT_NE(system.find("- gmail_reply (text): the reply to the email open on screen in Gmail; "
                        "tidewick copies it so the person pastes it into the reply box. It is not "
                        "sent."),
            std::string::npos);
  // Rules out any opening brace in the system text, so wording that needs a literal one would fail
  // here too.
  EXPECT_EQ(system.find('{'), std::string::npos) << "a placeholder was left";
  EXPECT_EQ(body["messages"][0]["role"], "user");
  // Building the block a second time gives the same text because the date is a field of the input
  // and is not read from the clock.
  EXPECT_EQ(body["messages"][0]["content"], tw::task_context_block(input_with("")));
  EXPECT_EQ(body["output_config"]["effort"], "low");
  EXPECT_EQ(body["output_config"]["format"]["type"], "json_schema");
  const auto& schema = body["output_config"]["format"]["schema"];
  // Arrays compare element by element, so the order of the names counts as well.
  EXPECT_EQ(schema["required"],
            nlohmann::ordered_json::parse(R"(["kind","title","say","reason","steps"])"));
  EXPECT_EQ(schema["additionalProperties"], false);
  const auto& item = schema["properties"]["steps"]["items"];
  // A new action or a new step field changes these two counts. The schema asks for all nine fields
  // in a step, although parse_task_plan also takes steps that lack some of them.
  EXPECT_EQ(item["properties"]["action"]["enum"].size(), 10u);
  EXPECT_EQ(item["required"].size(), 9u);
  EXPECT_EQ(item["additionalProperties"], false);
  // The sentence asserted above for Linux must be gone for "Mac", so the description of
  // gmail_reply depends on this argument.
  EXPECT_EQ(tw::task_plan_system_text("Mac").find("tidewick copies it"), std::string::npos);
}

// One instant read in two zones. Kolkata is 5:30 ahead, so 04:00 becomes 09:30 on the same day;
// Los Angeles is 8 hours behind in early March, so it becomes 20:00 on the day before, and weekday
// and date must move with it.
TEST(TaskTodayText, LocalTimeWithTheZonesName) {
  // 2025-03-04T04:00:00Z.
  tw::ScopedClock clock({.wall = [] { return tw::WallTime(std::chrono::seconds(1741060800)); }});
  {
    // The inner braces end this zone before the next one is set, so the two are never in force
    // together.
    tw_test::ScopedTz zone("Asia/Kolkata");
    EXPECT_EQ(tw::task_today_text(), "Tuesday, 4 March 2025, 09:30 (Asia/Kolkata)");
  }
  tw_test::ScopedTz zone("America/Los_Angeles");
  EXPECT_EQ(tw::task_today_text(), "Monday, 3 March 2025, 20:00 (America/Los_Angeles)");
}

}  // namespace
