// An agent task's plan: the request that asks the AI for one (system text, schema and what is
// known of the screen), and the reading of the plan it answers.
#pragma once

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The ten things a step can do, in the order the schema lists them.
inline constexpr std::array<std::string_view, 10> kTaskActions = {
    "open_url",    "open_app",    "copy_text", "show_text", "gmail_compose",
    "gmail_reply", "notion_page", "note",      "reminder",  "calendar_event"};

// One step of a plan: its action (one of `kTaskActions`) and its text fields ("" when unused).
struct TaskStep {
  std::string action;
  std::string url;
  std::string app;
  std::string to;
  std::string subject;
  std::string title;
  std::string text;
  std::string start;
  std::string end;
  friend bool operator==(const TaskStep&, const TaskStep&) = default;
};

struct TaskPlan {
  std::string kind;  // "task", "question" or "not_possible"
  std::string title;
  std::string say;
  std::string reason;
  std::vector<TaskStep> steps;
  std::vector<std::string> notes;  // what was left out while reading or reviewing it
  friend bool operator==(const TaskPlan&, const TaskPlan&) = default;
};

// What one planning request is built from.
struct TaskPlanInput {
  std::string task;
  std::string app;
  std::string window;
  std::string link;
  std::string selected;
  std::string page_text;
  std::string page_source;  // "screen" when read from a picture of the window
  std::string marked;
  std::string notion_page;
  std::string today;
  std::string computer;
  bool notion_connected = false;
  friend bool operator==(const TaskPlanInput&, const TaskPlanInput&) = default;
};

// The body of the relay request of kind "task_plan".
nlohmann::ordered_json plan_task_request(const TaskPlanInput& input);
// The user message: <task>, <today>, <screen>, <marked> when there is a mark, <setup>.
std::string task_context_block(const TaskPlanInput& input);
// The planner's system text for `computer`.
std::string task_plan_system_text(std::string_view computer);
nlohmann::ordered_json task_plan_schema();

inline constexpr std::string_view kUnreadablePlan = "The plan was not readable JSON.";
// The outermost braces of the answer read as a plan. Steps of actions outside the ten are left
// out with a note; a kind other than task or question reads as not_possible.
std::expected<TaskPlan, std::string> parse_task_plan(std::string_view answer);
// A string trimmed, a number as its decimal text, anything else "".
std::string json_text_field(const nlohmann::json& value, std::string_view key);
// Lower-cased, spaces and hyphens as "_"; none for a name outside the ten.
std::optional<std::string_view> action_from_name(std::string_view name);

// "Tuesday, 4 March 2025, 09:30 (Europe/Berlin)" for the local time now; "UTC+05:30" in the
// brackets when the system names no zone.
std::string task_today_text();

}  // namespace tw
