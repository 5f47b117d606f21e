/*
 * Carries out the steps of a task plan and puts the outcome on the task card. run_task_steps walks
 * the steps in order and hands each to do_task_step, or to a replacement held in TaskState;
 * do_task_step picks the handler by the action string and returns a StepOutcome whose text is
 * meant for the user. The Gmail and Calendar actions stop at a filled-in page or copied text, so
 * sending and saving stay with the user. The run number in TaskState is compared under the lock
 * before each step and before the view changes, so an outdated run stops without touching the
 * card.
 */
#include "src/agent/steps.h"

#include <fmt/format.h>

#include <algorithm>

#include "shell/log.h"
#include "src/agent/notion.h"
#include "src/agent/web_url.h"
#include "src/core/settings.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/util/local_time.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGmail = "https://mail.google.com";
constexpr std::string_view kCalendar = "https://calendar.google.com";
constexpr std::string_view kNotionSite = "https://www.notion.so/";
constexpr auto kHideAfterOpening = 1200ms;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("taskcard");
}

// Puts a parsed time on the local timeline with no zone attached. It relies on parse_step_time
// having checked the date; a date alone comes out as midnight because its clock fields stay zero.
date::local_seconds local_of(const StepTime& time) {
  const date::local_days day{date::year(time.year) / date::month(time.month) / date::day(time.day)};
  return day + std::chrono::hours(time.hour) + std::chrono::minutes(time.minute) +
         std::chrono::seconds(time.second);
}

// Writes the form used in the calendar link: 2025-03-07 14:05 becomes 20250307T140500, or just
// 20250307 with `date_only`. The text carries no zone, which is why the link names one separately.
std::string compact_time(date::local_seconds time, bool date_only) {
  const auto day = date::floor<date::days>(time);
  const date::year_month_day ymd{day};
  std::string text =
      fmt::format("{:04}{:02}{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  if (date_only) return text;
  const date::hh_mm_ss clock{time - day};
  return text + fmt::format("T{:02}{:02}{:02}", clock.hours().count(), clock.minutes().count(),
                            clock.seconds().count());
}

StepOutcome ok(std::string text, std::optional<std::string> link = std::nullopt) {
  return {std::move(text), std::move(link), true};
}
StepOutcome failed(std::string text) {
  return {std::move(text), std::nullopt, false};
}

StepOutcome copy_step(shell::App& app, std::string_view text, std::string done) {
  if (auto copied = copy_task_text(app, text); !copied) return failed(copied.error());
  return ok(std::move(done));
}

// Makes the page directly when both a secret and a parent page are set. With either missing, the
// text goes to the clipboard and Notion is opened for pasting. A failed request ends the step as a
// failure and does not fall back to the clipboard.
StepOutcome notion_step(shell::App& app, const TaskStep& step) {
  const std::string title = step.title.empty() ? "tidewick summary" : step.title;
  const auto secret = notion_secret();
  const Settings settings = load_settings();
  if (secret && settings.notion_page_id) {
    nlohmann::ordered_json title_item = {{"type", "text"},
                                         {"text", {{"content", first_scalars(title, 200)}}}};
    nlohmann::ordered_json body;
    body["parent"] = {{"page_id", *settings.notion_page_id}};
    // The array is spelled out because bare braces around a single JSON value can be taken as a
    // copy of that value instead of a list with one item.
    body["properties"] = {{"title", {{"title", nlohmann::ordered_json::array({title_item})}}}};
    body["markdown"] = step.text.empty() ? std::string(" ") : step.text;
    auto page = notion_request("POST", "pages", *secret, body);
    if (!page) return failed(page.error());
    const std::string inside = settings.notion_page_name && !settings.notion_page_name->empty()
                                   ? fmt::format(" (inside “{}”)", *settings.notion_page_name)
                                   : "";
    std::optional<std::string> link;
    // The page counts as made even when the answer has no text under `url`; the outcome then just
    // carries no link.
    if (page->is_object())
      if (auto url = page->find("url"); url != page->end() && url->is_string())
        link = url->get<std::string>();
    return ok(fmt::format("Notion page made: “{}”{}.", title, inside), std::move(link));
  }
  // Copying comes before opening so the text is ready to paste once Notion is up, and a failed
  // copy ends the step with nothing opened.
  if (auto copied = copy_task_text(app, fmt::format("# {}\n\n{}", title, step.text)); !copied)
    return failed(copied.error());
  std::expected<void, std::string> opened;
  if (auto installed = find_installed_app("notion"))
    opened = open_intent(app, *installed);
  else
    opened = open_web_intent(app, kNotionSite, "Notion");
  if (!opened) {
    log()->warn("task: notion: {}", opened.error());
    // The text is on the clipboard, but saying Notion is open would send the user looking for it.
    return failed(fmt::format(
        "Notion is not connected yet, so the text is copied, but Notion could not be opened ({}). "
        "Open Notion, make a new page and paste with Ctrl+V.",
        opened.error()));
  }
  // What the plan review announced: copying and opening Notion is this step done.
  return ok(
      "Notion is not connected yet, so the text is copied and Notion is open: make a new page and "
      "paste with Ctrl+V. Connect Notion in Settings → Tasks to have pages made directly.");
}

StepOutcome reminder_step(shell::App& app, const TaskStep& step) {
  // `due` is none for an empty or unreadable start and for a local time the clock skips; the
  // reminder is then still added, without a due time.
  const auto due = reminder_due_time(step.start, load_settings().reminder_minutes);
  reminders::Edit edit;
  edit.title = step.text;
  edit.due_at = due ? reminders::Clearable<UtcTime>(due)
                    : reminders::Clearable<UtcTime>(std::optional<UtcTime>());
  auto added = add_reminder(app, edit);
  if (!added) return failed("The reminder could not be set: " + added.error());
  return ok(fmt::format("Reminder set: “{}”.", step.text));
}

}  // namespace

std::string gmail_compose_address(const TaskStep& step) {
  std::string query = "view=cm&fs=1";
  // Empty fields are left out of the query. The others are percent-encoded, so an & or a line feed
  // inside the text can't break the address apart.
  if (!step.to.empty()) query += "&to=" + percent_encode(step.to);
  if (!step.subject.empty()) query += "&su=" + percent_encode(step.subject);
  if (!step.text.empty()) query += "&body=" + percent_encode(step.text);
  return std::string(kGmail) + "/mail/?" + query;
}

std::string calendar_event_address(const TaskStep& step, const std::optional<std::string>& zone) {
  std::string query = "action=TEMPLATE&text=" + percent_encode(step.title);
  // Without a readable start the whole time part is dropped, zone included, and the event page
  // opens with just the title and text.
  if (const auto start = parse_step_time(step.start)) {
    const date::local_seconds from = local_of(*start);
    const auto end = parse_step_time(step.end);
    if (!start->date_only) {
      date::local_seconds to = end ? local_of(*end) : from;
      // A missing end, or one not after the start, becomes one hour: 10:00 with an end of 09:30
      // gives 10:00 to 11:00. The sum carries over midnight, so 23:30 ends at 00:30 the next day.
      if (!end || to <= from) to = from + 1h;
      query += "&dates=" + compact_time(from, false) + "/" + compact_time(to, false);
    } else {
      const date::local_seconds next_day = from + date::days(1);
      // A whole-day event ends on the following day at the earliest: 2025-03-07 alone gives
      // 20250307/20250308. Any clock time in the end is dropped when it is written.
      const date::local_seconds to = end && local_of(*end) > next_day ? local_of(*end) : next_day;
      query += "&dates=" + compact_time(from, true) + "/" + compact_time(to, true);
    }
    if (zone) query += "&ctz=" + percent_encode(*zone);
  }
  if (!step.text.empty()) query += "&details=" + percent_encode(step.text);
  return std::string(kCalendar) + "/calendar/render?" + query;
}

std::optional<UtcTime> reminder_due_time(std::string_view start, std::uint32_t day_minutes) {
  auto time = parse_step_time(start);
  if (!time) return std::nullopt;
  date::local_seconds local = local_of(*time);
  // The minutes are added to the local clock before the zone is applied, so 540 means 09:00 on the
  // clock even on a day when the clocks change.
  if (time->date_only) local += std::chrono::minutes(day_minutes);
  const date::time_zone* zone = local_time_zone();
  // With no zone known, the local time is taken as UTC.
  if (!zone) return UtcTime{local.time_since_epoch().count(), 0};
  try {
    // Subtracting the zone's offset turns local time into UTC: 09:00 at two hours ahead becomes
    // 07:00.
    const date::local_info info = zone->get_info(local);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // Twice on the clock: the earlier of the two.
    return UtcTime{(local.time_since_epoch() - info.first.offset).count(), 0};
  } catch (const std::exception&) {
    return std::nullopt;  // a zone file that cannot be read
  }
}

std::optional<AppIntent> find_installed_app(std::string_view name) {
  return find_app(trim_white_space(name), find_installed_apps());
}

// Each branch returns its own outcome; errors become failed outcomes whose text can go straight
// onto the card.
StepOutcome do_task_step(shell::App& app, const TaskStep& step) {
  const std::string& action = step.action;
  if (action == "open_url") {
    // The address is checked again at the moment of opening, and the checked form is what gets
    // opened. The host serves as the name shown to the user.
    auto link = web_link(step.url);
    if (!link) return failed("This link can't be opened.");
    auto url = parse_web_url(*link);
    const std::string label = url && !url->host.empty() ? url->host : "the page";
    if (auto opened = open_web_intent(app, *link, label); !opened) return failed(opened.error());
    return ok(fmt::format("Opened {}.", label));
  }
  if (action == "open_app") {
    auto found = find_installed_app(step.app);
    if (!found) return failed(fmt::format("The app “{}” is not on this computer.", step.app));
    if (auto opened = open_intent(app, *found); !opened) return failed(opened.error());
    return ok(fmt::format("Opened {}.", found->label));
  }
  // Text to show is also put on the clipboard, exactly like text to copy.
  if (action == "copy_text" || action == "show_text")
    return copy_step(app, step.text, "Copied. Paste it anywhere with Ctrl+V.");
  if (action == "gmail_compose") {
    if (auto opened = open_web_intent(app, gmail_compose_address(step), "Gmail"); !opened)
      return failed(opened.error());
    return ok("The draft is open in Gmail. Read it, then press Send yourself.");
  }
  // Nothing is opened for a reply: the user has to be in the right Gmail conversation to paste it.
  if (action == "gmail_reply")
    return copy_step(
        app, step.text,
        "The reply is copied. Press Reply in Gmail and paste it with Ctrl+V, then press Send "
        "yourself.");
  if (action == "notion_page") return notion_step(app, step);
  if (action == "note") {
    auto saved = save_text_as_note(app, step.title.empty() ? "Note" : step.title, step.text);
    if (!saved) return failed("The note could not be saved: " + saved.error());
    return ok("Saved in tidewick Notes.");
  }
  if (action == "reminder") return reminder_step(app, step);
  if (action == "calendar_event") {
    if (auto opened = open_web_intent(app, calendar_event_address(step, system_time_zone()),
                                      "Google Calendar");
        !opened)
      return failed(opened.error());
    return ok("The event is open in Google Calendar. Check the time, then press Save yourself.");
  }
  // An unknown action is a failure, so run_task_steps goes no further than this step.
  return failed(fmt::format("tidewick can't do “{}”.", action));
}

// The lock is held only for short reads and writes, not while a step runs: steps may wait on the
// network, and the functions called from here take the same lock themselves. A quiet run stores
// its results but leaves the view alone.
void run_task_steps(shell::App& app, std::uint64_t run, std::vector<TaskStep> steps, bool quiet) {
  auto& state = app.state<TaskState>();
  std::function<StepOutcome(shell::App&, const TaskStep&)> doer;
  {
    auto lock = lock_task_state(state);
    if (state.run != run) return;
    doer = state.do_step;
    if (!quiet) state.view.phase = "running";
  }
  if (!quiet) emit_task_view(app);
  if (!doer) doer = do_task_step;

  std::vector<StepOutcome> outcomes;
  for (const TaskStep& step : steps) {
    bool dry = false;
    {
      auto lock = lock_task_state(state);
      // Checked anew for each step because the user may cancel or start another task meanwhile. A
      // step already under way finishes; the ones after it don't start.
      if (state.run != run) return;
      dry = state.dry_run;
    }
    // A dry run reports success without calling the doer, so every step is passed through and
    // nothing is opened, copied or saved.
    StepOutcome outcome = dry ? ok(fmt::format("(test) {} not run", step.action)) : doer(app, step);
    log()->info("task: {} → {}", step.action, outcome.ok ? "done" : "failed");
    const bool went_well = outcome.ok;
    outcomes.push_back(std::move(outcome));
    // The failed outcome is already in the list, so it is the last one, which the check after the
    // loop relies on.
    if (!went_well) break;
  }
  {
    auto lock = lock_task_state(state);
    if (state.run != run) return;
    state.results = outcomes;
  }
  if (quiet) return;
  // Only the failing step's text is shown, even if earlier steps succeeded. Retry is turned off:
  // it would plan the task from the start and could repeat steps already done.
  if (!outcomes.empty() && !outcomes.back().ok)
    return fail_task_card(app, run, outcomes.back().text, false);
  {
    auto lock = lock_task_state(state);
    if (state.run != run) return;
    std::string result;
    for (const auto& outcome : outcomes) result += (result.empty() ? "" : "\n") + outcome.text;
    state.view.result = std::move(result);
    // The card has room for one link, so the first outcome that carries one wins.
    auto linked =
        std::ranges::find_if(outcomes, [](const StepOutcome& o) { return o.link.has_value(); });
    state.view.link = linked == outcomes.end() ? std::nullopt : linked->link;
    state.view.phase = "done";
  }
  emit_task_view(app);
  // Only plain opens let the card go away by itself. With any other action it stays, since its
  // text may tell the user what to do next, such as pressing Send.
  const bool only_opens = std::ranges::all_of(steps, [](const TaskStep& s) {
    return s.action == "open_url" || s.action == "open_app" || s.action == "show_text";
  });
  if (!only_opens) return;
  defer_task_work(app, kHideAfterOpening, [&app, run] {
    auto& state = app.state<TaskState>();
    {
      auto lock = lock_task_state(state);
      // The delay leaves time for a cancel or a new task, which both raise the run number; without
      // this check the timer would hide the card of the newer task.
      if (state.run != run || state.view.phase != "done") return;
    }
    hide_task_window(app);
  });
}

}  // namespace tw
