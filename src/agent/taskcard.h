// The task card of agent tasks: its state, the view sent to the `task` page, the page's messages,
// the window and its placement beside the mark or below the top of the screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "src/agent/plan.h"
#include "src/core/placement.h"

namespace tw {

// What the page shows, sent whole as "task-view".
struct TaskView {
  std::string phase;  // thinking, ready, running, done, failed, info
  std::string typed;
  std::string context;
  std::string icon;
  std::string title;
  std::string say;
  std::string draft;
  std::string draft_label;
  std::vector<std::string> lines;
  std::vector<std::string> notes;
  std::string result;
  std::optional<std::string> link;
  bool can_retry = false;
  std::string key;
  std::uint64_t run = 0;
  friend bool operator==(const TaskView&, const TaskView&) = default;
};

// The result of one step: a sentence for the user and a page it can open.
struct StepOutcome {
  std::string text;
  std::optional<std::string> link;
  bool ok = false;
  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

// What the planning reads of the app in front.
struct TaskScreen {
  std::string app;
  std::string window;
  std::string link;
  std::string page_text;
  std::string page_source;  // "screen" when read from a picture of the window
};
// Set once by the marking, which owns the reading; without one the planning knows nothing of the
// screen.
void set_task_screen_reader(std::function<TaskScreen()> reader);

// App-wide state. Work that outlives a user action carries the `run` it started with and drops
// its result once the counter has moved on.
struct TaskState {
  std::mutex mutex;
  std::uint64_t run = 0;
  std::string text;
  bool from_mark = false;
  std::optional<ScreenRect> anchor;
  std::string mark_context;
  std::string mark_selection;
  TaskView view;
  std::string plan_answer;
  std::optional<TaskPlan> plan;
  std::optional<TaskPlanInput> plan_input;
  std::vector<StepOutcome> results;
  // Set only by the self-test: a plan read instead of asking the server, and steps reported
  // instead of run.
  std::optional<std::string> preset_plan;
  bool dry_run = false;
  double height = 0;  // logical pixels, 120 to 900; 0 until the page reports one

  // Where the planning, the step runs and the card's delayed hiding go (the blocking pool and
  // the runtime's timer), and how one step is carried out (`do_task_step`). Tests put their own.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> defer;
  std::function<StepOutcome(shell::App&, const TaskStep&)> do_step;
};

// Runs `work` through the state's `defer`, or on the app's runtime when it has none.
void defer_task_work(shell::App& app, std::chrono::milliseconds delay, std::function<void()> work);

std::unique_lock<std::mutex> lock_task_state(TaskState& state);

// The page's messages.
struct TaskEvent {
  enum class Type { Ready, Size, Confirm, Cancel, Copy, Retry, Open, SaveNote };
  Type type;
  double h = 0;
  std::optional<std::string> draft;
  std::string text;  // copy, saveNote
  std::string link;  // open
};
std::expected<TaskEvent, std::string> read_task_event(const nlohmann::json& json);
nlohmann::ordered_json task_view_json(const TaskView& view);

// A new task: raises the run, shows the card thinking, beside the anchor or near the top.
void start_task_card(shell::App& app, std::string_view text, bool from_mark,
                     std::optional<ScreenRect> anchor, std::string mark_context,
                     std::string mark_selection);
// The user said yes: the draft goes into the plan's first step with text and the steps run. The
// run and the steps handed to the runner come back; none unless a plan waits in "ready".
struct ConfirmedSteps {
  std::uint64_t run = 0;
  std::vector<TaskStep> steps;
};
std::optional<ConfirmedSteps> confirm_task(shell::App& app, std::optional<std::string> draft);
// Makes any run in progress stale and hides the card.
void hide_task_window(shell::App& app);
void fail_task_card(shell::App& app, std::uint64_t run, std::string_view message, bool can_retry);
void emit_task_view(shell::App& app);

std::expected<std::shared_ptr<shell::Window>, std::string> build_task_window(shell::App& app);
void place_task_window(shell::Window& window, double height,
                       const std::optional<ScreenRect>& anchor);
// The card's rectangle on a monitor: beside the anchor, else centred 34 px below its top.
ScreenRect task_card_rect(const platform::Monitor& monitor, double height,
                          const std::optional<ScreenRect>& anchor);

std::expected<void, std::string> handle_task_event(shell::App& app, const TaskEvent& event);

// --- Web links, clipboard copy, step times ---

// An http or https address with a host and no user name or password, in its standard form.
std::optional<std::string> web_link(std::string_view text);
// Nothing happens in self-test mode.
std::expected<void, std::string> copy_task_text(shell::App& app, std::string_view text);
std::expected<void, std::string> open_web_intent(shell::App& app, std::string_view url,
                                                 std::string_view label);

struct StepTime {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool date_only = false;
  friend bool operator==(const StepTime&, const StepTime&) = default;
};
// "YYYY-MM-DDTHH:MM[:SS]", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD"; anything else is none.
std::optional<StepTime> parse_step_time(std::string_view text);
// The Area/Location name of the system's time zone.
std::optional<std::string> system_time_zone();

void register_task_commands();

}  // namespace tw
