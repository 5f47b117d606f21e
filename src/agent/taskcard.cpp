/*
 * Runs the task card: its state, its window and the events its page sends. start_task_card resets
 * the shared TaskState under a new run number, shows a thinking card and defers the planning;
 * confirm_task later hands the plan's steps to run_task_steps. Page events arrive through the
 * `task_event` command, are parsed by read_task_event and acted on by handle_task_event, while
 * emit_task_view sends the view the other way as JSON. One mutex guards TaskState and has to be
 * released before calling a function that locks it again. Raising the run number is how a new task
 * or a hidden card makes older work stale.
 */
#include "src/agent/taskcard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "shell/clipboard.h"
#include "shell/log.h"
#include "src/agent/open_intent.h"
#include "src/agent/review.h"
#include "src/agent/steps.h"
#include "src/agent/web_url.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/core/selftest_flag.h"
#include "src/stores/notes.h"
#include "src/util/local_time.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("taskcard");
}

constexpr double kCardWidth = 514;

void show_thinking_card(shell::App& app);

// Starts from a blank view, so the result, link, draft and retry flag of the previous run don't
// carry over into the new card.
TaskView thinking_view(std::string_view text, std::uint64_t run) {
  TaskView view;
  view.phase = "thinking";
  view.typed = std::string(text);
  view.icon = "sparkles";
  view.title = "Working it out…";
  view.key = "Ctrl";
  view.run = run;
  return view;
}

// Tells a missing field from one of the wrong type, so the error names what the page got wrong.
std::expected<std::string, std::string> text_field(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
  return it->get<std::string>();
}

}  // namespace

// The caller holds the lock for as long as it keeps the returned object. The mutex is not
// recursive: calling emit_task_view, defer_task_work, hide_task_window or fail_task_card while
// holding it would deadlock.
std::unique_lock<std::mutex> lock_task_state(TaskState& state) {
  return std::unique_lock(state.mutex);
}

// Checks shape only: which fields a type needs and what kind they are. Whether the event makes
// sense now, or a height is in range, is left to handle_task_event. Fields that a type doesn't use
// are ignored.
std::expected<TaskEvent, std::string> read_task_event(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("a task event is an object"));
  auto type = text_field(json, "type");
  if (!type) return std::unexpected(type.error());
  TaskEvent event{};
  if (*type == "ready") {
    event.type = TaskEvent::Type::Ready;
  } else if (*type == "size") {
    event.type = TaskEvent::Type::Size;
    auto h = json.find("h");
    if (h == json.end()) return std::unexpected(std::string("missing field `h`"));
    if (!h->is_number()) return std::unexpected(std::string("`h` is not a number"));
    event.h = h->get<double>();
  } else if (*type == "confirm") {
    event.type = TaskEvent::Type::Confirm;
    // An absent or null draft means the user's text is unchanged; an empty text is still a draft
    // and will replace the step's text.
    if (auto draft = json.find("draft"); draft != json.end() && !draft->is_null()) {
      if (!draft->is_string()) return std::unexpected(std::string("`draft` is not a text"));
      event.draft = draft->get<std::string>();
    }
  } else if (*type == "cancel") {
    event.type = TaskEvent::Type::Cancel;
  } else if (*type == "copy" || *type == "saveNote") {
    event.type = *type == "copy" ? TaskEvent::Type::Copy : TaskEvent::Type::SaveNote;
    auto text = text_field(json, "text");
    if (!text) return std::unexpected(text.error());
    event.text = std::move(*text);
  } else if (*type == "retry") {
    event.type = TaskEvent::Type::Retry;
  } else if (*type == "open") {
    event.type = TaskEvent::Type::Open;
    auto link = text_field(json, "link");
    if (!link) return std::unexpected(link.error());
    event.link = std::move(*link);
  } else {
    return std::unexpected(fmt::format("unknown task event type `{}`", *type));
  }
  return event;
}

// The keys are what the page reads, and some differ from the member names, such as `draftLabel`
// and `canRetry`. A missing link is sent as null, so the key is present either way.
nlohmann::ordered_json task_view_json(const TaskView& view) {
  nlohmann::ordered_json json;
  json["phase"] = view.phase;
  json["typed"] = view.typed;
  json["context"] = view.context;
  json["icon"] = view.icon;
  json["title"] = view.title;
  json["say"] = view.say;
  json["draft"] = view.draft;
  json["draftLabel"] = view.draft_label;
  json["lines"] = view.lines;
  json["notes"] = view.notes;
  json["result"] = view.result;
  json["link"] = view.link ? nlohmann::ordered_json(*view.link) : nlohmann::ordered_json(nullptr);
  json["canRetry"] = view.can_retry;
  json["key"] = view.key;
  json["run"] = view.run;
  return json;
}

void emit_task_view(shell::App& app) {
  auto& state = app.state<TaskState>();
  TaskView view;
  {
    auto lock = lock_task_state(state);
    // The view is copied so that the JSON is built and sent after the lock is released, from one
    // consistent state.
    view = state.view;
  }
  app.emit_to("task", "task-view", task_view_json(view));
}

void start_task_card(shell::App& app, std::string_view text, bool from_mark,
                     std::optional<ScreenRect> anchor, std::string mark_context,
                     std::string mark_selection) {
  auto& state = app.state<TaskState>();
  std::uint64_t run = 0;
  {
    auto lock = lock_task_state(state);
    // From here on, planning or steps of an earlier run find their number outdated and stop at
    // their next check.
    ++state.run;
    // Stored trimmed for planning and for Retry, while the view keeps the text as typed.
    state.text = std::string(trim_white_space(text));
    state.from_mark = from_mark;
    state.anchor = anchor;
    state.mark_context = std::move(mark_context);
    state.mark_selection = std::move(mark_selection);
    state.plan.reset();
    state.plan_input.reset();
    state.results.clear();
    state.plan_answer.clear();
    // Set after the number was raised, so the view carries the new run. The card height is not
    // reset: the last one the page reported is used for the next placement.
    state.view = thinking_view(text, state.run);
    run = state.run;
  }
  log()->info("task: planning \"{}\"", first_scalars(text, 80));
  show_thinking_card(app);
  // Planning gets the run number by value, so it can tell later whether it is still the current
  // one.
  defer_task_work(app, std::chrono::milliseconds(0), [&app, run] { run_task_card(app, run); });
}

namespace {

void show_thinking_card(shell::App& app) {
  auto& state = app.state<TaskState>();
  auto window = build_task_window(app);
  // Without a window there is nothing to show, but start_task_card still goes on to planning.
  if (!window) return;
  // A page that is still loading can miss this view; it gets the current one when it sends Ready.
  emit_task_view(app);
  double height = 0;
  std::optional<ScreenRect> placed_beside;
  {
    auto lock = lock_task_state(state);
    height = state.height;
    placed_beside = state.anchor;
  }
  // 230 stands in until the page has reported a height through a Size event.
  place_task_window(**window, height > 0 ? height : 230, placed_beside);
  (void)(*window)->show();
  (void)(*window)->set_focus();
}

}  // namespace

// Returns none and changes nothing unless the card is waiting for a yes and holds a plan, so a
// confirm that arrives in another phase has no effect.
std::optional<ConfirmedSteps> confirm_task(shell::App& app, std::optional<std::string> draft) {
  auto& state = app.state<TaskState>();
  auto lock = lock_task_state(state);
  if (state.view.phase != "ready" || !state.plan) return std::nullopt;
  TaskPlan plan = *state.plan;
  if (draft) {
    // The edited draft goes to the first step that has text. With an open_url step, then a
    // gmail_compose and a note that both have text, the mail changes and the note keeps its own.
    // If no step has text, the draft is dropped.
    auto with_text =
        std::ranges::find_if(plan.steps, [](const TaskStep& s) { return !s.text.empty(); });
    if (with_text != plan.steps.end()) {
      with_text->text = *draft;
      state.view.draft = *draft;
    }
  }
  state.plan = plan;
  ConfirmedSteps confirmed{state.run, plan.steps};
  // Has to come before defer_task_work, which takes the same lock.
  lock.unlock();
  defer_task_work(app, std::chrono::milliseconds(0),
                  [&app, run = confirmed.run, steps = plan.steps]() mutable {
                    run_task_steps(app, run, std::move(steps), false);
                  });
  return confirmed;
}

void defer_task_work(shell::App& app, std::chrono::milliseconds delay, std::function<void()> work) {
  std::function<void(std::chrono::milliseconds, std::function<void()>)> defer;
  {
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    // Copied out and called without the lock, since a replacement might run the work at once and
    // that work locks the state itself.
    defer = state.defer;
  }
  if (defer) return defer(delay, std::move(work));
  // Planning and steps wait on the network and the desktop: the blocking pool, not a worker.
  if (delay.count() == 0) return app.runtime().spawn_blocking(std::move(work));
  (void)app.runtime().after(delay, std::move(work));
}

void hide_task_window(shell::App& app) {
  {
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    // Raised before hiding, so planning or steps still going can't bring a result to a card the
    // user has dismissed. The step under way is not interrupted.
    ++state.run;
  }
  // The window is kept, and build_task_window hands the same one out for the next task.
  if (auto window = app.get_window("task")) (void)window->hide();
}

void fail_task_card(shell::App& app, std::uint64_t run, std::string_view message, bool can_retry) {
  log()->warn("task: {}", message);
  {
    auto& state = app.state<TaskState>();
    auto lock = lock_task_state(state);
    // The message is logged either way, but a stale run must not overwrite the card of a newer
    // one.
    if (run != state.run) return;
    state.view.result = std::string(message);
    state.view.can_retry = can_retry;
    state.view.phase = "failed";
  }
  emit_task_view(app);
}

std::expected<std::shared_ptr<shell::Window>, std::string> build_task_window(shell::App& app) {
  if (auto existing = app.get_window("task")) return existing;
  // The page draws its own rounded card inside a transparent margin. GTK keeps a window that is
  // not resizable at its first size, so this one is, but it has no frame to drag.
  auto config = floating_window({"task", "task.html", "tidewick", 514, 260});
  config.resizable = true;
  return app.create_window(config);
}

// Works in the monitor's own coordinates: card sizes are multiplied by the scale, and a scale of
// zero or less counts as 1.
ScreenRect task_card_rect(const platform::Monitor& monitor, double height,
                          const std::optional<ScreenRect>& anchor) {
  const auto& frame = monitor.frame;
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  const ScreenRect area{double(frame.x), double(frame.y), double(frame.width),
                        double(frame.height)};
  if (anchor) return card_position_beside_mark(area, s, kCardWidth, height, *anchor);
  // Centred near the top. On a frame 1920 wide at scale 1, x is (1920 - 514) / 2 = 703 and y is
  // 34; on one 3840 wide at scale 2 they are 1406 and 68. The height is capped at the monitor's.
  return {area.x + (area.width - kCardWidth * s) / 2, area.y + 34 * s, kCardWidth * s,
          std::min(height * s, area.height)};
}

void place_task_window(shell::Window& window, double height,
                       const std::optional<ScreenRect>& anchor) {
  std::optional<platform::Monitor> monitor;
  // The middle of the anchor decides the monitor, so a mark reaching over two screens goes with
  // the one holding its centre. The window's own monitor and then the primary one are the
  // fallbacks; with none found, the window stays where it is.
  if (anchor)
    monitor =
        monitor_containing_point(anchor->x + anchor->width / 2, anchor->y + anchor->height / 2);
  if (!monitor) monitor = window_monitor(window);
  if (!monitor) monitor = primary_monitor();
  if (!monitor) return;
  (void)set_window_rect(window, task_card_rect(*monitor, height, anchor));
}

std::expected<void, std::string> handle_task_event(shell::App& app, const TaskEvent& event) {
  auto& state = app.state<TaskState>();
  switch (event.type) {
    case TaskEvent::Type::Ready:
      emit_task_view(app);
      return {};
    case TaskEvent::Type::Size: {
      // 60 becomes 120 and 1500 becomes 900. The finite test is needed because clamp hands NaN
      // back unchanged, which would spoil the window's rectangle.
      const double h = std::isfinite(event.h) ? std::clamp(event.h, 120.0, 900.0) : 120.0;
      std::optional<ScreenRect> anchor;
      {
        auto lock = lock_task_state(state);
        state.height = h;
        anchor = state.anchor;
      }
      // A hidden window is left alone; the stored height is used when it is next shown.
      if (auto window = app.get_window("task"); window && window->is_visible())
        place_task_window(*window, h, anchor);
      return {};
    }
    // A confirm that confirm_task turns down is not an error for the page.
    case TaskEvent::Type::Confirm:
      (void)confirm_task(app, event.draft);
      return {};
    case TaskEvent::Type::Cancel:
      hide_task_window(app);
      return {};
    case TaskEvent::Type::Copy:
      return copy_task_text(app, event.text);
    // Everything is copied out first, because start_task_card takes the lock itself and overwrites
    // these very fields. The task is planned again with the same text, anchor and mark.
    case TaskEvent::Type::Retry: {
      std::string text, context, selection;
      bool from_mark = false;
      std::optional<ScreenRect> anchor;
      {
        auto lock = lock_task_state(state);
        text = state.text;
        from_mark = state.from_mark;
        anchor = state.anchor;
        context = state.mark_context;
        selection = state.mark_selection;
      }
      start_task_card(app, text, from_mark, anchor, std::move(context), std::move(selection));
      return {};
    }
    case TaskEvent::Type::Open:
      if (auto link = web_link(event.link)) {
        // If opening fails, the error is returned and the card stays up.
        if (auto opened = open_web_intent(app, *link, "page"); !opened) return opened;
      }
      hide_task_window(app);
      return {};
    case TaskEvent::Type::SaveNote: {
      std::string title;
      {
        auto lock = lock_task_state(state);
        title = state.view.title;
      }
      if (auto saved = save_text_as_note(app, title, event.text); !saved)
        return std::unexpected(saved.error());
      return {};
    }
  }
  return {};
}

std::optional<std::string> web_link(std::string_view text) {
  auto url = parse_web_url(trim_white_space(text));
  if (!url || url->host.empty() || !url->username.empty() || !url->password.empty())
    return std::nullopt;
  return url->href();
}

std::expected<void, std::string> copy_task_text(shell::App&, std::string_view text) {
  // In selftest mode the copy counts as done without touching the user's clipboard.
  if (selftest_mode()) return {};
  if (auto written = shell::clipboard::write_text(text); !written)
    return std::unexpected("Could not copy: " + written.error());
  return {};
}

std::expected<void, std::string> open_web_intent(shell::App& app, std::string_view url,
                                                 std::string_view label) {
  return open_intent(app, WebIntent{std::string(url), std::string(label)});
}

// Reads a date alone, or a date and time with T or a space between; seconds are accepted only
// after T. The length has to match exactly, so a zone suffix such as Z gives none.
std::optional<StepTime> parse_step_time(std::string_view raw) {
  const std::string_view text = trim_white_space(raw);
  // Digits at fixed places ("d"), the other characters as they stand.
  auto matches = [&](std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
  };
  // Relies on a shape having matched, so each place read is known to be a digit. The fields sit at
  // the same places in all the shapes: the month at 5, the hour at 11.
  auto number = [&](std::size_t at, std::size_t length) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + unsigned(text[i] - '0');
    return value;
  };
  StepTime time{};
  if (matches("dddd-dd-ddTdd:dd:dd")) {
    time.second = number(17, 2);
  } else if (!matches("dddd-dd-ddTdd:dd") && !matches("dddd-dd-dd dd:dd")) {
    if (!matches("dddd-dd-dd")) return std::nullopt;
    time.date_only = true;
  }
  time.year = static_cast<int>(number(0, 4));
  time.month = number(5, 2);
  time.day = number(8, 2);
  if (!time.date_only) {
    time.hour = number(11, 2);
    time.minute = number(14, 2);
  }
  const date::year_month_day day{date::year(time.year), date::month(time.month),
                                 date::day(time.day)};
  // The shapes check only digits, so 2025-02-30 or 24:00 gets this far and is refused here. A date
  // alone passes with its clock fields at zero.
  if (!day.ok() || time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
  return time;
}

// None when the zone is unknown or has no name; calendar_event_address then leaves the zone out of
// its link.
std::optional<std::string> system_time_zone() {
  const date::time_zone* zone = local_time_zone();
  if (zone == nullptr || zone->name().empty()) return std::nullopt;
  return zone->name();
}

void register_task_commands() {
  // The reader only checks that a record parses and drops the event. It shares read_task_event
  // with the command below, so both accept the same shapes.
  register_record_reader(records::kTaskEvent,
                         [](const Json& json) -> std::expected<void, std::string> {
                           if (auto event = read_task_event(json); !event)
                             return std::unexpected(event.error());
                           return {};
                         });
  register_command("task_event", [](CommandCall& call) -> CommandResult {
    auto event = read_task_event(call.args.value("event"));
    if (!event) return std::unexpected(event.error());
    if (auto handled = handle_task_event(call.app, *event); !handled)
      return std::unexpected(handled.error());
    // Null is the answer for success; what changed on the card reaches the page through the
    // `task-view` event instead.
    return nullptr;
  });
}

}  // namespace tw
