/*
 * Takes one agent task from the screen and the user's words to a card that waits, informs or acts.
 * run_task_card gathers the input, gets a plan from the server or a preset, and passes it to
 * review_task_plan, which trims or drops steps, writes the card's lines and picks the ending.
 * Opens the user asked for may run at once; a plan with other effects waits for a yes. TaskState
 * is shared with other code under its lock, and the run number is compared again after the slow
 * stages, so an outdated run stops instead of writing over a newer one.
 */
#include "src/agent/review.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <variant>

#include "shell/log.h"
#include "src/agent/open_intent.h"
#include "src/agent/recognize.h"
#include "src/agent/steps.h"
#include "src/agent/taskcard.h"
#include "src/agent/web_url.h"
#include "src/ai/claude.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/util/local_time.h"
#include "src/util/text.h"

namespace tw {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("taskcard");
}

// The array has room for the longest table, so shorter ones end in empty entries. `count` keeps
// the search off those: an empty string is found in any text, and its note would then appear for
// every task.
struct GuardTable {
  std::array<std::string_view, 13> words;
  std::size_t count;
  std::string_view note;
};
const std::array<GuardTable, 3> kGuards{{
    {{" bhej do ", " bhejo ", " bhej de ", " send kar", " send kr", " send karo ", " send it",
      " send this", " send the ", " post kar", " post kr", " tweet kar", " tweet kr"},
     13,
     "tidewick never sends or posts by itself: it gets the draft ready and you press Send."},
    {{" delete", " hata do ", " mita do ", " remove kar", " remove kr", " trash kar"},
     6,
     "tidewick never deletes anything."},
    {{" pay kar", " pay kr", " payment kar", " payment kr", " kharid", " buy ", " order kar",
      " order kr", " book kar", " book kr"},
     10,
     "tidewick never pays, buys or books anything."},
}};

struct ActionLook {
  std::string_view action;
  std::string_view icon;
  std::string_view draft_label;
};
// Looked up by exact action name. A name with no row gets an empty draft label and the "sparkles"
// icon.
constexpr std::array<ActionLook, 10> kLooks{{
    {"open_url", "globe", "Text (you can edit it here)"},
    {"open_app", "app", "Text (you can edit it here)"},
    {"copy_text", "clipboard", "Text (you can edit it here)"},
    {"show_text", "text", "Text"},
    {"gmail_compose", "mail", "Draft (you can edit it here)"},
    {"gmail_reply", "mail", "Draft (you can edit it here)"},
    {"notion_page", "page", "Notion page (you can edit it here)"},
    {"note", "note", "Note (you can edit it here)"},
    {"reminder", "bell", "Reminder"},
    {"calendar_event", "calendar", "Event details"},
}};

std::string_view draft_label_of(std::string_view action) {
  for (const auto& look : kLooks)
    if (look.action == action) return look.draft_label;
  return "";
}

// Returns a string of its own, so a field can be assigned a shortened copy of itself.
std::string cut(std::string_view text, std::size_t count) {
  return std::string(first_scalars(text, count));
}

std::string quoted(std::string_view text) {
  return fmt::format("“{}”", text);
}

// The kinds of step that may go ahead without a yes. copy_text is not among them, so a plan that
// touches the clipboard waits on the card.
bool is_plain_open(std::string_view action) {
  return action == "open_url" || action == "open_app" || action == "show_text";
}

// Starts at Sunday because c_encoding() numbers Sunday 0; 4 March 2025 gives 2, "Tue".
constexpr std::array<std::string_view, 7> kShortWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                            "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%a %-d %b" for a day, "%a %-d %b, %-I:%M %p" for a time.
std::string step_time_text(const StepTime& time) {
  const date::year_month_day day{date::year(time.year), date::month(time.month),
                                 date::day(time.day)};
  const auto weekday = date::weekday{date::sys_days{day}}.c_encoding();
  std::string text =
      fmt::format("{} {} {}", kShortWeekdays[weekday], time.day, kShortMonths[time.month - 1]);
  if (time.date_only) return text;
  // Hours 0 and 12 both show as 12, so 00:05 is "12:05 AM" and 13:05 is "1:05 PM".
  const unsigned hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
  return text + fmt::format(", {}:{:02} {}", hour12, time.minute, time.hour < 12 ? "AM" : "PM");
}

// Keeps the addresses of `to` that the user can see; a note for each other one.
std::string checked_recipients(std::string_view to, std::string_view haystack,
                               std::vector<std::string>& notes) {
  std::vector<std::string> kept;
  for (const std::string& address : email_addresses(to)) {
    // The haystack has to be lower-cased already, as review_task_plan does. Just the comparison
    // ignores case; the address is kept as the plan wrote it.
    if (haystack.find(to_lower_full(address)) != std::string_view::npos) {
      kept.push_back(address);
    } else {
      notes.push_back(fmt::format(
          "“{}” is not on the screen, so To was left empty. Fill it in Gmail.", address));
    }
  }
  std::string joined;
  for (const auto& address : kept) joined += (joined.empty() ? "" : ",") + address;
  return joined;
}

// `phrase` occurs in `text` with no letter or digit right before or after it.
bool has_words(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return false;
  const auto word_byte = [](char c) {
    // Bytes from 0x80 up belong to multi-byte characters and count as letters, so a phrase
    // followed directly by an accented letter is no match. The cast matters because isalnum is
    // undefined for negative values.
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
  };
  // The search resumes one byte after a rejected hit, so "mail" is still found in "gmail mail".
  for (std::size_t at = text.find(phrase); at != std::string_view::npos;
       at = text.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    if ((at == 0 || !word_byte(text[at - 1])) && (end == text.size() || !word_byte(text[end])))
      return true;
  }
  return false;
}

// A host a look-alike could hide behind: any label in its IDNA form.
bool looks_alike(std::string_view host) {
  return host.starts_with("xn--") || host.find(".xn--") != std::string_view::npos;
}

// The address as a person types it: no scheme, no leading "www.", no trailing "/".
std::string typed_form(const WebUrl& url) {
  const std::string href = url.href();
  std::string_view rest = href;
  rest.remove_prefix(rest.find("://") + 3);
  if (rest.starts_with("www.")) rest.remove_prefix(4);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return std::string(rest);
}

// The user asked for this very address: typed it in the task, or asked for a site or a site's
// search that resolves to it. Whatever else the plan opens could carry text from the screen (a
// path, a fragment), reach this computer or the local network, or hide behind a look-alike host.
bool address_asked_for(std::string_view address, std::string_view task) {
  // A user name or password is refused because text before an "@" can pass for the host while the
  // browser goes to what follows it.
  const auto url = parse_web_url(trim_white_space(address));
  if (!url || !url->username.empty() || !url->password.empty() || looks_alike(url->host))
    return false;
  const std::string lower_task = to_lower_full(task);
  // The path is part of the typed form, so naming a site alone does not cover a deeper page of it
  // here.
  if (has_words(lower_task, to_lower_full(typed_form(*url)))) return true;
  const auto intent = parse_open_intent(task, {});
  if (!intent) return false;
  const auto* web = std::get_if<WebIntent>(&*intent);
  if (!web) return false;
  const auto wanted = parse_web_url(web->url);
  // Whole addresses are compared, so a path or query the plan added to the expected one makes this
  // false.
  return wanted && wanted->href() == url->href();
}

// The task names the app: its own name, or a known short name of it ("vscode").
bool app_named(std::string_view app, std::string_view task) {
  const std::string name = to_lower_full(trim_white_space(app));
  const std::string lower_task = normalize_question(task);
  if (has_words(lower_task, name)) return true;
  std::vector<std::string_view> words;
  for (std::size_t start = 0; start < lower_task.size();) {
    const std::size_t space = lower_task.find(' ', start);
    const std::size_t end = space == std::string::npos ? lower_task.size() : space;
    if (end > start) words.push_back(std::string_view(lower_task).substr(start, end - start));
    start = end + 1;
  }
  // Tries runs of one to three neighbouring words as a short name: for "open vs code" these are
  // "open", "open vs", "open vs code", "vs", "vs code" and "code".
  for (std::size_t first = 0; first < words.size(); ++first) {
    for (std::size_t count = 1; count <= 3 && first + count <= words.size(); ++count) {
      // The words are views into lower_task with one space between them, so the span from the
      // first to the last is the phrase itself and needs no copy.
      const char* begin = words[first].data();
      const char* end = words[first + count - 1].data() + words[first + count - 1].size();
      if (app_alias(std::string_view(begin, end - begin)) == name) return true;
    }
  }
  return false;
}

// Applies the action's rule; false drops the step. `line` gets what the card says of it.
bool review_step(TaskStep& step, std::string_view task, std::string_view haystack,
                 const NotionStatus& notion, std::vector<std::string>& notes, std::string& line) {
  // Steps are edited in place, so the shortened fields are the ones the card describes and the
  // steps later run with.
  step.title = cut(step.title, 200);
  step.subject = cut(step.subject, 300);
  const std::string& action = step.action;
  if (action == "open_url") {
    if (!web_link(step.url)) {
      notes.emplace_back("One link was not a web page, so it was not opened.");
      return false;
    }
    // An address the user did not ask for waits for their yes, so they see all of it.
    auto url = parse_web_url(trim_white_space(step.url));
    const bool asked = address_asked_for(step.url, task);
    // An asked-for address shows as its host, any other in full, and the raw text stands in when
    // it does not parse.
    line = "Opens in the browser: " + (url && asked && !url->host.empty() ? url->host
                                       : url                              ? url->href()
                                                                          : step.url);
    return true;
  }
  if (action == "open_app") {
    const std::size_t length = scalar_count(step.app);
    // Dropped without a note; when no other step is left, review_task_plan supplies a reason for
    // the card.
    if (length < 1 || length > 60) return false;
    line = "Opens: " + step.app;
    return true;
  }
  if (action == "copy_text" || action == "show_text" || action == "gmail_reply") {
    step.text = cut(step.text, 20000);
    if (step.text.empty()) return false;
    if (action == "copy_text") line = "The text is copied to the clipboard.";
    if (action == "show_text") line = "The text is shown here.";
    if (action == "gmail_reply")
      line =
          "This draft is copied: press Reply in Gmail and paste it with Ctrl+V. You press Send "
          "yourself.";
    return true;
  }
  if (action == "gmail_compose") {
    // Comes before the line is built, so the card names just the recipients that were kept. This
    // step is never dropped: with no recipient and no subject, the draft still opens and the
    // brackets are left out.
    step.to = checked_recipients(step.to, haystack, notes);
    step.text = cut(step.text, 6000);
    std::vector<std::string> parts;
    if (!step.to.empty()) parts.push_back("To: " + step.to);
    if (!step.subject.empty())
      parts.push_back("Subject: " + quoted(first_scalars(step.subject, 60)));
    line = "A new Gmail draft opens";
    if (!parts.empty()) {
      line += " (" + parts[0];
      for (std::size_t i = 1; i < parts.size(); ++i) line += ", " + parts[i];
      line += ")";
    }
    line += ". You press Send yourself.";
    return true;
  }
  if (action == "notion_page" || action == "note") {
    step.text = cut(step.text, 40000);
    // Either field is enough; a page with just a title is kept.
    if (step.text.empty() && step.title.empty()) return false;
    if (action == "note") {
      line = fmt::format("A new note in tidewick Notes: {}.",
                         quoted(step.title.empty() ? "Note" : first_scalars(step.title, 60)));
    } else if (notion.connected) {
      // With title "Plan" and page name "Work" this reads: A new Notion page: “Plan” (inside
      // “Work”).
      line = fmt::format(
          "A new Notion page: {}{}.",
          quoted(step.title.empty() ? "tidewick summary" : first_scalars(step.title, 60)),
          notion.page_name.empty()
              ? ""
              : " (inside " + quoted(first_scalars(notion.page_name, 60)) + ")");
    } else {
      line =
          "Notion is not connected yet: the text is copied and Notion opens, so paste it there "
          "with Ctrl+V.";
    }
    return true;
  }
  if (action == "reminder") {
    // The title fills in for missing text and is stored back, so the card and the later run read
    // the same field.
    step.text = cut(step.text.empty() ? step.title : step.text, 300);
    if (step.text.empty()) return false;
    line = fmt::format("A reminder: {}.", quoted(first_scalars(step.text, 60)));
    return true;
  }
  if (action == "calendar_event") {
    if (step.title.empty()) step.title = "Event";
    step.text = cut(step.text, 2000);
    const auto start = parse_step_time(step.start);
    // An end means nothing without a start, so an unreadable start clears both, while an
    // unreadable end clears just itself. The event is kept either way, and the line then carries
    // no time if the start is gone.
    if (!start) {
      step.start.clear();
      step.end.clear();
    } else if (!parse_step_time(step.end)) {
      step.end.clear();
    }
    line = fmt::format("A Google Calendar event opens: {}{}. You press Save yourself.",
                       quoted(first_scalars(step.title, 60)),
                       start ? " (" + step_time_text(*start) + ")" : "");
    return true;
  }
  return false;
}

// An open that may run without the user's yes: one the user asked for in so many words. The
// plan is the AI's, and the AI reads the screen, so anything else waits on the card.
bool opens_plainly(const TaskStep& step, std::string_view task, const ExactAppTest& exact_app) {
  if (step.action == "open_url") return address_asked_for(step.url, task);
  // An empty exact_app counts as a refusal, so the open waits on the card; calling it would throw.
  if (step.action == "open_app")
    return exact_app && exact_app(step.app) && app_named(step.app, task);
  // True for the remaining actions does not let them run unasked: review_task_plan also requires
  // is_plain_open of all steps.
  return true;
}

bool exact_installed_app(std::string_view name) {
  const std::string lower = to_lower_full(trim_white_space(name));
  // Both sides are compared whole, so a name that merely resembles an installed app gives false
  // and its open waits for a yes.
  const std::string_view sought = app_alias(lower);
  for (const auto& app : find_installed_apps())
    if (to_lower_full(app.name) == sought) return true;
  return false;
}

// A static inside the function, so it exists by the first call, whichever of the setter and the
// reader comes first. No lock guards it: set it before cards run.
std::function<TaskScreen()>& screen_reader() {
  static std::function<TaskScreen()> reader;
  return reader;
}

// With no reader, or one that throws a standard exception, the screen is empty and the task goes
// on with the user's words and mark.
TaskScreen read_task_screen() {
  const auto reader = screen_reader();
  if (!reader) return {};
  try {
    return reader();
  } catch (const std::exception& error) {
    log()->warn("task: the screen could not be read: {}", error.what());
    return {};
  }
}

// Joins the app and one more detail: the host of the link if it has one, otherwise up to 48
// characters of the window title. A title equal to the app name is left out, so the name is not
// shown twice.
std::string context_line(const TaskScreen& screen) {
  std::vector<std::string> parts;
  if (!screen.app.empty()) parts.push_back(screen.app);
  if (auto url = parse_web_url(trim_white_space(screen.link)); url && !url->host.empty()) {
    std::string_view host = url->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    parts.emplace_back(host);
  } else if (!screen.window.empty() && screen.window != screen.app) {
    parts.push_back(cut(screen.window, 48));
  }
  std::string line;
  for (const auto& part : parts) line += (line.empty() ? "" : " · ") + part;
  return line;
}

std::expected<TaskPlan, std::string> ask_for_plan(shell::App& app, std::uint64_t run,
                                                  const TaskPlanInput& input) {
  auto token = session_token();
  // Two different failures: the session could not be read, or it was read and nobody is signed in.
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(signed_out_error().message);
  auto answer =
      claude_via_server(server_caller(**token), plan_task_request(input), AskKind::TaskPlan);
  if (!answer) return std::unexpected(answer.error().message);
  const ClaudeText reply = claude_response_text(*answer);
  {
    // The raw answer is kept before it is parsed, so it is there even when parsing fails, but not
    // for a run that has been replaced.
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    if (state.run == run) state.plan_answer = reply.text;
  }
  // A cut-off answer with some text still goes to the parser; just an empty one ends here. A
  // refusal is caught before parsing, so the user sees that message and not the one for unreadable
  // JSON.
  if (reply.stop_reason == "max_tokens" && reply.text.empty())
    return std::unexpected(std::string("The plan was too long. Try a smaller task."));
  if (reply.stop_reason == "refusal")
    return std::unexpected(std::string("Claude declined this task."));
  return parse_task_plan(reply.text);
}

// Applies `change` to the view when the run is current, then sends it; false when stale.
template <class Change>
bool change_view(shell::App& app, std::uint64_t run, Change change) {
  {
    // `change` runs while the lock is held, so it should be short and must not take the lock
    // itself. The lock is released before the view is sent.
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    if (state.run != run) return false;
    change(state.view);
  }
  emit_task_view(app);
  return true;
}

}  // namespace

void set_task_screen_reader(std::function<TaskScreen()> reader) {
  screen_reader() = std::move(reader);
}

// Angle brackets are separators too, so a display name followed by a bracketed address yields just
// the address. A piece counts when it has exactly one "@", not in first place, with a dot
// somewhere after it and none at the end.
std::vector<std::string> email_addresses(std::string_view text) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(",; \n\t<>", start);
    const std::string_view piece = trim_white_space(
        text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    const std::size_t at = piece.find('@');
    if (at != std::string_view::npos && piece.find('@', at + 1) == std::string_view::npos &&
        at > 0 && piece.find('.', at + 1) != std::string_view::npos && !piece.ends_with('.'))
      found.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

// Needs the same padding as looks_like_task, so entries with spaces at both ends also match the
// first and last word. The first table that matches wins: a task that both sends and deletes gets
// the sending note.
std::optional<std::string> guard_note(std::string_view task) {
  const std::string padded = " " + normalize_question(task) + " ";
  for (const auto& table : kGuards)
    for (std::size_t i = 0; i < table.count; ++i)
      if (padded.find(table.words[i]) != std::string::npos) return std::string(table.note);
  return std::nullopt;
}

std::string_view action_icon(std::string_view action) {
  for (const auto& look : kLooks)
    if (look.action == action) return look.icon;
  return "sparkles";
}

// Works on its own copy of the plan and hands it back in the result. A question ends as Question,
// and a kind other than task as Info with a reason. A task is Ready unless all its steps are plain
// opens the user asked for; then it is Info if it shows text and RunNow if not.
ReviewedPlan review_task_plan(TaskPlan plan, const TaskPlanInput& input, const NotionStatus& notion,
                              const ExactAppTest& exact_app) {
  ReviewedPlan out;
  std::vector<std::string> lines;
  if (plan.kind == "task") {
    // What the user wrote, marked or can see, lower-cased for checked_recipients. The newlines
    // keep the end of one field and the start of the next from forming an address together.
    const std::string haystack =
        to_lower_full(input.task + "\n" + input.app + "\n" + input.window + "\n" + input.link +
                      "\n" + input.selected + "\n" + input.page_text + "\n" + input.marked);
    std::vector<TaskStep> kept;
    for (TaskStep& step : plan.steps) {
      // Counts kept steps, so a dropped one takes no place: of five steps with the first dropped,
      // the second to fourth stay. Those after the third kept step are left out without a note.
      if (kept.size() == 3) break;
      std::string line;
      if (!review_step(step, input.task, haystack, notion, plan.notes, line)) continue;
      // Steps and lines are added together, so the same index means the same step in both.
      kept.push_back(std::move(step));
      lines.push_back(std::move(line));
    }
    plan.steps = std::move(kept);
    // Past this point a plan of kind "task" has at least one step, which front() below relies on.
    if (plan.steps.empty()) {
      plan.kind = "not_possible";
      if (plan.reason.empty()) plan.reason = "tidewick found no safe way to do this.";
    }
  }
  // Comes after the step review, so a plan that just became not_possible gets no such note, and
  // the note stands ahead of those the review added.
  if (plan.kind == "task")
    if (auto note = guard_note(input.task)) plan.notes.insert(plan.notes.begin(), *note);

  if (plan.kind == "question") {
    out.ending = PlanEnding::Question;
  } else if (plan.kind != "task") {
    out.ending = PlanEnding::Info;
    out.title = plan.title.empty() ? "Can't do this" : plan.title;
    out.icon = "hand";
    out.say = !plan.reason.empty() ? plan.reason
              : !plan.say.empty()  ? plan.say
                                   : "tidewick can't do this.";
  } else {
    out.title = plan.title.empty() ? "Task" : plan.title;
    out.say = plan.say;
    out.icon = std::string(action_icon(plan.steps.front().action));
    out.lines = lines;
    // The first step with text supplies both the draft and its label, while the icon comes from
    // the first step, so they can belong to different steps.
    auto with_text =
        std::ranges::find_if(plan.steps, [](const TaskStep& s) { return !s.text.empty(); });
    if (with_text != plan.steps.end()) {
      out.draft = with_text->text;
      out.draft_label = std::string(draft_label_of(with_text->action));
    }
    const bool only_opens =
        std::ranges::all_of(plan.steps, [](const TaskStep& s) { return is_plain_open(s.action); });
    const bool plainly = std::ranges::all_of(
        plan.steps, [&](const TaskStep& s) { return opens_plainly(s, input.task, exact_app); });
    const bool shows_text =
        std::ranges::any_of(plan.steps, [](const TaskStep& s) { return s.action == "show_text"; });
    // One step that fails either test holds back the whole plan: an asked-for open next to a note
    // waits along with it.
    if (!only_opens || !plainly) {
      out.ending = PlanEnding::Ready;
    } else if (shows_text) {
      out.ending = PlanEnding::Info;
      // The text is already on the card as the draft, so the lines go and just the opens beside it
      // are run.
      out.lines.clear();
      for (const auto& step : plan.steps)
        if (step.action != "show_text") out.run_now.push_back(step);
    } else {
      out.ending = PlanEnding::RunNow;
      out.run_now = plan.steps;
    }
  }
  // Moved last, because the draft, the lines and run_now are filled from the plan above.
  out.plan = std::move(plan);
  return out;
}

void run_task_card(shell::App& app, std::uint64_t run) {
  auto& state = app.state<TaskState>();
  // Read before the lock is taken, so a slow reader does not hold up others that need the state.
  const TaskScreen screen = read_task_screen();
  TaskPlanInput input;
  std::optional<std::string> preset;
  bool from_mark = false;
  {
    auto lock = lock_task_state(state);
    if (state.run != run) return;
    input.task = state.text;
    input.selected = state.mark_selection;
    input.marked = state.mark_context;
    preset = state.preset_plan;
    from_mark = state.from_mark;
  }
  const std::string context = context_line(screen);
  // Shown before the planner is asked, so the card has its context during the wait. The result can
  // be ignored, since the run is checked again before the input is stored.
  change_view(app, run, [&](TaskView& view) { view.context = context; });

  // Read once and used for both the request and the review, so the card describes the same Notion
  // state the planner was told of.
  const NotionStatus notion = notion_status();
  input.app = screen.app;
  input.window = screen.window;
  input.link = screen.link;
  input.page_text = screen.page_text;
  input.page_source = screen.page_source;
  input.notion_page = notion.page_name;
  input.notion_connected = notion.connected;
  input.today = task_today_text();
  // What the planner is told the app runs on; the prompt's Windows wording would be untrue here.
  input.computer = "Linux";
  {
    auto lock = lock_task_state(state);
    if (state.run != run) return;
    state.plan_input = input;
  }

  // A preset skips the sign-in and the server but is parsed and reviewed like any other answer.
  auto plan = preset ? parse_task_plan(*preset) : ask_for_plan(app, run, input);
  {
    // Checked before a failure is reported, so an outdated run cannot put its error on a newer
    // card.
    auto lock = lock_task_state(state);
    if (state.run != run) return;
  }
  if (!plan) return fail_task_card(app, run, plan.error(), true);

  ReviewedPlan reviewed = review_task_plan(std::move(*plan), input, notion, exact_installed_app);
  {
    auto lock = lock_task_state(state);
    if (state.run != run) return;
    state.plan = reviewed.plan;
  }

  if (reviewed.ending == PlanEnding::Question) {
    hide_task_window(app);
    log()->info("task: a question after all; explained");
    const std::string question = input.task;
    // The question and the mark flag are copied because this function returns before the work
    // runs; `app` is held by reference and has to outlive it.
    app.run_on_main([&app, question, from_mark] {
      const AskMode mode = saved_ask_mode(app);
      if (from_mark)
        start_ask(app, question, mode);
      else
        ask_about_context(app, question, mode);
    });
    return;
  }
  // RunNow gives an empty phase, which leaves the view's phase as it was.
  const std::string phase = reviewed.ending == PlanEnding::Ready  ? "ready"
                            : reviewed.ending == PlanEnding::Info ? "info"
                                                                  : "";
  const bool shown = change_view(app, run, [&](TaskView& view) {
    view.title = reviewed.title;
    view.say = reviewed.say;
    view.notes = reviewed.plan.notes;
    view.icon = reviewed.icon;
    if (reviewed.plan.kind == "task") {
      view.lines = reviewed.lines;
      view.draft = reviewed.draft;
      view.draft_label = reviewed.draft_label;
    }
    if (!phase.empty()) view.phase = phase;
  });
  // `shown` is false when a newer run took over, and the steps of the old one must then not run.
  if (!shown || reviewed.run_now.empty()) return;
  run_task_steps(app, run, std::move(reviewed.run_now), reviewed.ending == PlanEnding::Info);
}

}  // namespace tw
