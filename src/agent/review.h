// The plan review: the planning task of one run of the task card, and the app's own rules over
// the AI's plan before anything is shown or run (safe steps only, long fields cut, addresses the
// user never saw removed, at most three steps, a warning for tasks that ask to send, delete or
// pay).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/agent/notion.h"
#include "src/agent/plan.h"

namespace tw {

// How the card ends its planning.
enum class PlanEnding {
  Question,  // asked as an ordinary question instead
  Info,      // something to read (open steps of it run at once, quietly)
  Ready,     // waits for "Yes, do it"
  RunNow,    // only plain opens: every step runs at once
};

struct ReviewedPlan {
  TaskPlan plan;  // the steps and notes after the review
  PlanEnding ending = PlanEnding::Info;
  std::string title;
  std::string say;
  std::string icon;
  std::string draft;
  std::string draft_label;
  std::vector<std::string> lines;
  // Handed to the step runner at once (quietly for Info).
  std::vector<TaskStep> run_now;
};

// Whether an open_app step's name opens an installed app by its own name (or a known alias of
// it); a looser match waits for the user's yes.
using ExactAppTest = std::function<bool(std::string_view app)>;

// The review and what the card shows for it.
ReviewedPlan review_task_plan(TaskPlan plan, const TaskPlanInput& input, const NotionStatus& notion,
                              const ExactAppTest& exact_app);

// The e-mail addresses of a text in order (pieces between , ; space, line feed, tab, < and >).
std::vector<std::string> email_addresses(std::string_view text);
// The guard note for a task text, or none.
std::optional<std::string> guard_note(std::string_view task);
// "globe", "mail", … for an action; "sparkles" for none.
std::string_view action_icon(std::string_view action);

// The planning task of run `run`: reads the screen, asks for the plan, reviews it and shows it.
void run_task_card(shell::App& app, std::uint64_t run);

}  // namespace tw
