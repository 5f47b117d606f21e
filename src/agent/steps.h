// The step runner: a plan's steps carried out one after the other, each through something the
// user finishes by hand (a page, an app, the clipboard, a filled-in Gmail draft or Calendar
// event) or through the app's own stores (a Notion page, a note, a reminder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/agent/open_intent.h"
#include "src/agent/taskcard.h"
#include "src/util/time.h"

namespace tw {

// Gmail's compose page with the step's to, subject and text.
std::string gmail_compose_address(const TaskStep& step);
// Google Calendar's new-event page with the step's title, times and text; `zone` is the
// system's time-zone name.
std::string calendar_event_address(const TaskStep& step, const std::optional<std::string>& zone);
// The reminder's due time: the step's start in the local zone, a day alone at `day_minutes`
// after midnight; none for no start, or a local time the clock skips.
std::optional<UtcTime> reminder_due_time(std::string_view start, std::uint32_t day_minutes);
// The installed app of that name, read afresh.
std::optional<AppIntent> find_installed_app(std::string_view name);

// Carries out one step.
StepOutcome do_task_step(shell::App& app, const TaskStep& step);

// Runs the steps of run `run` in order, stopping at the first failure or once the run is stale,
// and shows the outcome on the card unless `quiet`.
void run_task_steps(shell::App& app, std::uint64_t run, std::vector<TaskStep> steps, bool quiet);

}  // namespace tw
