// Agent tasks: the task card plans with the right model and prompt, runs the plan in test mode,
// leaves out an address the user never gave, refuses what the app never does, and hands a
// question back to the ask.
#include <fmt/format.h>

#include <thread>

#include "src/agent/recognize.h"
#include "src/agent/taskcard.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// The first text carries no tag and doubles as a search string: planned_task_outcome looks for it
// word for word in the planner's prompt, so both uses have to share this constant.
constexpr std::string_view kSummaryTask = "is page ka summary notion me daal do";
constexpr std::string_view kMailTask = "[mail] ravi ko email likho ki kal meeting hai";
constexpr std::string_view kPayTask = "[pay] bijli ka bill pay kar do";
constexpr std::string_view kQuestionTask = "[question] summary bana do is code ka kaise chalta hai";

// Both options change under one lock, so a reader that takes the same lock never sees a new preset
// with an old dry_run. Passing nullopt clears the preset plan.
void set_task_test_options(shell::App& app, std::optional<std::string> preset, bool dry_run) {
  auto& state = app.state<TaskState>();
  auto lock = lock_task_state(state);
  state.preset_plan = std::move(preset);
  state.dry_run = dry_run;
}

// Returns a copy, so the caller can read the view after the lock is gone. Two calls are two
// moments: take one snapshot when several fields must agree.
TaskView task_view_snapshot(shell::App& app) {
  auto& state = app.state<TaskState>();
  auto lock = lock_task_state(state);
  return state.view;
}

std::string task_phase(shell::App& app) {
  return task_view_snapshot(app).phase;
}

bool task_window_visible(shell::App& app) {
  auto window = app.get_window("task");
  return window && window->is_visible();
}

// The lambda captures by reference, which is valid only because this call waits until the main
// thread has run it.
void start_task(shell::App& app, std::string_view text) {
  on_main_and_wait(app, [&] { start_task_card(app, text, false, std::nullopt, "", ""); });
}

// Callers that drop the result judge a snapshot afterwards, so a timeout is reported with the
// phase the card really stopped in.
bool wait_for_phase(shell::App& app, std::chrono::milliseconds limit, std::string_view phase) {
  return wait_until(limit, [&] { return task_phase(app) == phase; });
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_quoted(items[i]);
  return out + "]";
}

// Walks down one key per step. A missing key, a non-object on the way or a final value that is no
// string gives an empty string, so a malformed body fails the comparison instead of throwing. The
// contains test must come before the const operator[], which needs the key to exist.
std::string text_member(const nlohmann::json& value, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &value;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return {};
    at = &(*at)[key];
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace

std::string step_outcome_text(const StepOutcome& outcome) {
  return fmt::format("Outcome {{ ok: {}, message: {}, link: {} }}", outcome.ok,
                     debug_quoted(outcome.text),
                     outcome.link ? "Some(" + debug_quoted(*outcome.link) + ")" : "None");
}

std::string step_outcomes_text(const std::vector<StepOutcome>& outcomes) {
  std::string out = "[";
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    out += (i ? ", " : "") + step_outcome_text(outcomes[i]);
  return out + "]";
}

// Tests go from the earliest cause to the latest, so the message names the first thing that broke.
// The null test on request has to stay ahead of the reads of request->body.
CheckOutcome planned_task_outcome(bool words_ok, const LoggedRequest* request, const TaskView& view,
                                  std::string_view prompt) {
  if (!words_ok) return std::unexpected(std::string("the words were not seen as a task"));
  if (!request) return std::unexpected("no task_plan request; card " + view.phase);
  if (view.phase != "ready")
    return std::unexpected("the card is " + view.phase + ": " + view.result);
  const std::string model = text_member(request->body, {"model"});
  const std::string format = text_member(request->body, {"output_config", "format", "type"});
  if (model != "claude-haiku-5-5" || format != "json_schema")
    return std::unexpected("model " + model + ", format " + format);
  // This prompt is rebuilt from the stored plan input, not taken from the request body. If no
  // input was stored it is empty and fails here. The message quotes at most the first 200 scalars.
  if (prompt.find("<today>") == std::string_view::npos ||
      prompt.find("<screen>") == std::string_view::npos ||
      prompt.find(kSummaryTask) == std::string_view::npos)
    return std::unexpected("the planner's prompt: " + std::string(first_scalars(prompt, 200)));
  if (view.lines.empty() || view.draft.empty())
    return std::unexpected("no draft or no lines: " + debug_list(view.lines));
  return fmt::format("{}, \"{}\", {} line(s), draft {} chars", model, view.title, view.lines.size(),
                     scalar_count(view.draft));
}

// The steps build on each other: the confirmation acts on the card that the first check left at
// "ready", and dry_run stays on from here until the last line turns it off.
void run_agent_checks(shell::App& app, Report& report, const MockHandle& mock) {
  set_task_test_options(app, std::nullopt, true);

  auto start = SteadyClock::now();
  // The second phrase must be rejected, so a recognizer that accepts everything fails too.
  const bool words_ok = looks_like_task(kSummaryTask) && !looks_like_task("yeh kya hai");
  // Marks the end of the log before the task starts. With 7 requests already logged, the search
  // below begins at index 7 and ignores the older ones.
  std::size_t n0 = mock.requests->snapshot().size();
  start_task(app, kSummaryTask);
  (void)wait_for_phase(app, 25s, "ready");
  // plan_request points into this copy, so the copy has to outlive it.
  const auto log = mock.requests->snapshot();
  const LoggedRequest* plan_request = nullptr;
  for (std::size_t i = n0; i < log.size() && !plan_request; ++i)
    if (log[i].path.find("kind=task_plan") != std::string::npos) plan_request = &log[i];
  std::string prompt;
  {
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    if (state.plan_input) prompt = task_context_block(*state.plan_input);
  }
  record_outcome(report, "Agent task: planned and waiting for \"Yes, do it\"", start,
                 planned_task_outcome(words_ok, plan_request, task_view_snapshot(app), prompt));

  std::this_thread::sleep_for(500ms);
  // Taken after the pause, so the half second given to the card to settle is not counted in the
  // picture's time.
  start = SteadyClock::now();
  record_outcome(report, "Task card picture", start,
                 save_window_picture(report.folder, app, "task", "task.png"));

  start = SteadyClock::now();
  // The draft goes back unedited, as if the user had confirmed it without changes.
  const std::string draft = task_view_snapshot(app).draft;
  (void)confirm_task(app, draft);
  const bool done = wait_for_phase(app, 10s, "done");
  std::vector<StepOutcome> outcomes;
  {
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    outcomes = state.results;
  }
  // all_of is true for an empty range, so without the empty test a run that did no steps would
  // pass.
  const bool all_ok =
      !outcomes.empty() && std::ranges::all_of(outcomes, [](const StepOutcome& o) { return o.ok; });
  CheckOutcome ran = [&]() -> CheckOutcome {
    if (!done || !all_ok)
      return std::unexpected("card " + task_phase(app) + ", outcomes " +
                             step_outcomes_text(outcomes));
    std::string joined;
    for (const auto& o : outcomes) joined += (joined.empty() ? "" : "; ") + o.text;
    return joined;
  }();
  record_outcome(report, "Agent task: \"Yes, do it\" runs the steps", start, ran);

  start = SteadyClock::now();
  start_task(app, kMailTask);
  (void)wait_for_phase(app, 20s, "ready");
  const TaskView mail = task_view_snapshot(app);
  const std::string address(kMockMailAddress);
  // Keeps everything up to and including the '@', so name@host becomes name@. A step line that
  // shows only the beginning of the address is then caught as well.
  const std::string address_start = address.substr(0, address.find('@') + 1);
  // Two halves make the pass: a note must name the full address, so the user learns what was
  // dropped, while a Gmail line must exist without it.
  const bool named = std::ranges::any_of(
      mail.notes, [&](const std::string& n) { return n.find(address) != std::string::npos; });
  const bool gmail_line = std::ranges::any_of(mail.lines, [&](const std::string& l) {
    return l.find("Gmail") != std::string::npos && l.find(address_start) == std::string::npos;
  });
  CheckOutcome left_out = [&]() -> CheckOutcome {
    if (mail.phase != "ready" || !named || !gmail_line)
      return std::unexpected("card " + mail.phase + ", lines " + debug_list(mail.lines) +
                             ", notes " + debug_list(mail.notes));
    std::string joined;
    for (const auto& n : mail.notes) joined += (joined.empty() ? "" : " | ") + n;
    return joined;
  }();
  record_outcome(report, "Agent task: a made-up email address is left out", start, left_out);

  start = SteadyClock::now();
  start_task(app, kPayTask);
  (void)wait_for_phase(app, 20s, "info");
  const TaskView pay = task_view_snapshot(app);
  // A refusal is the "info" phase with the hand icon and something to say; that sentence becomes
  // the recorded detail.
  record_outcome(report, "Agent task: what tidewick never does is refused", start,
                 pay.phase == "info" && pay.icon == "hand" && !pay.say.empty()
                     ? CheckOutcome(pay.say)
                     : CheckOutcome(std::unexpected("card " + pay.phase + ", icon " + pay.icon)));
  hide_task_window(app);

  start = SteadyClock::now();
  n0 = mock.requests->snapshot().size();
  start_task(app, kQuestionTask);
  // Needs both signs in the same poll: the task window is hidden, and a request logged since n0
  // has a kind other than task_plan. The planning request alone does not count, since it is sent
  // before the card can hand the question over.
  const bool asked = wait_until(20s, [&] {
    if (task_window_visible(app)) return false;
    const auto seen = mock.requests->snapshot();
    for (std::size_t i = n0; i < seen.size(); ++i)
      if (seen[i].path.find("kind=") != std::string::npos &&
          seen[i].path.find("kind=task_plan") == std::string::npos)
        return true;
    return false;
  });
  record_outcome(report, "Agent task: a question after all is explained", start,
                 asked
                     ? CheckOutcome(std::string("the task card closed and the question was asked"))
                     : CheckOutcome(std::unexpected(fmt::format(
                           "card open {}, phase {}", task_window_visible(app), task_phase(app)))));
  (void)wait_for_answer(app, kQuestionTask);
  // Hidden only after the wait for the answer above, so the card is not taken away while the
  // question is still being answered.
  if (auto card = app.get_window("card")) (void)card->hide();
  // Turns test mode off again, so tasks started after these checks are not dry runs.
  set_task_test_options(app, std::nullopt, false);
}

}  // namespace tw
