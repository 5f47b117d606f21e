/*
 * Keeps what the answer panel shows in `PanelState` and sends the page the whole payload rather
 * than differences, so a page that loads late catches up with one send on "ready". Changes the
 * page must see go through `change_payload`, which edits under the lock and sends after releasing
 * it. Messages from the page enter at `panel_event`, which stores the question, starts an ask
 * through the function given to `set_panel_asker`, or passes step keys on to the stage or the
 * overlay. Titles and steps come in through `apply_scene_snapshot`. The state's mutex is not
 * recursive, so a helper that locks it must not be called while it is held.
 */
#include "src/card/panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "shell/log.h"
#include "shell/memory.h"
#include "src/card/explain.h"
#include "src/card/overlay.h"
#include "src/card/stage.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/core/main_window.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;

constexpr double kColumnWidth = 340;
constexpr double kColumnMargin = 14;
constexpr double kPageMargin = 18;  // the page's transparent margin on every side
constexpr double kDefaultHeight = 200;
constexpr std::size_t kQuestionLimit = 2000;
// The panel's rise into view (0.22 s) with frames to spare: over a transparent page's old pixels
// its shadow and the panel's own translucence would be laid again on every frame.
constexpr std::chrono::milliseconds kRiseAfresh{500};
constexpr std::string_view kLimitNotice =
    "You've used today's 3D ask. It resets at midnight. Here's the quick drawing.";

// An optional without a value is sent as null, so its key is still present in the message.
template <class T>
shell::Payload or_null(const std::optional<T>& value) {
  return value ? shell::Payload(*value) : shell::Payload(nullptr);
}

// A key that is absent or holds something other than a string gives the empty string, so callers
// need no check of their own.
std::string msg_text(const Json& msg, std::string_view key) {
  auto it = msg.find(std::string(key));
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Changes the payload under the lock, then sends it as it then stands.
template <class Change>
void change_payload(shell::App& app, Change change) {
  {
    // This scope must end before the send below: `emit_panel_payload` locks the same mutex and
    // would deadlock inside it.
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    change(state.payload);
  }
  emit_panel_payload(app);
}

// A page height that is no positive finite number counts as the default.
double page_height(const Json& msg) {
  auto it = msg.find("height");
  if (it == msg.end() || !it->is_number()) return kDefaultHeight;
  const double height = it->get<double>();
  return std::isfinite(height) && height > 0 ? height : kDefaultHeight;
}

// The height is kept even when the panel has no place yet, and `show_answer_panel` then uses it.
// With a place known, the window is laid over the same column again at once.
void on_size(shell::App& app, const Json& msg) {
  const double height = page_height(msg);
  std::optional<PanelTarget> target;
  {
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    state.max_height = height;
    target = state.target;
  }
  if (!target) return;
  if (auto window = app.get_window("panel"))
    place_panel(*window, target->rect, target->scale, height);
}

void on_ready(shell::App& app) {
  {
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    state.ready = true;
  }
  // A page loaded with its window shown rises once it has drawn its first payload.
  if (auto window = app.get_window("panel")) (void)window->repaint_afresh(kRiseAfresh);
  emit_panel_payload(app);
}

}  // namespace

// Reads `p` without a lock, so it is given a copy of the shared payload, as in
// `emit_panel_payload`.
shell::Payload panel_payload_json(const PanelPayload& p) {
  shell::Payload steps = shell::Payload::array();
  for (const auto& step : p.steps)
    steps.push_back({{"title", step.title}, {"caption", step.caption}});
  return {{"question", p.question},
          {"thumbnail", or_null(p.thumbnail)},
          {"title", p.title},
          {"steps", std::move(steps)},
          {"index", p.index},
          {"streaming", p.streaming},
          {"status", p.status},
          {"failure", or_null(p.failure)},
          {"notice", or_null(p.notice)},
          {"savedAt", or_null(p.saved_at)},
          {"canAskAgain", p.can_ask_again},
          {"shortcut", p.shortcut},
          {"focus", p.focus},
          {"placeholder", or_null(p.placeholder)}};
}

// On a 1920 × 1080 monitor at (0, 0) with scale 1.5 the margin is 21, the panel starts at x = 1920
// - 510 - 21 = 1389 and is 1038 high, and the stage is 1920 - 510 - 42 = 1368 wide.
PanelLayout panel_layout_on(const platform::Monitor& monitor) {
  const double mx = monitor.frame.x, my = monitor.frame.y;
  const double mw = monitor.frame.width, mh = monitor.frame.height;
  // A scale of 0 would leave the column without width, so anything not above 0 counts as 1.
  const double s = monitor.scale > 0 ? monitor.scale : 1;
  const double m = kColumnMargin * s;
  // The stage is at least 200 wide. On a monitor 500 wide at scale 1 only 132 would be left, so
  // there the stage reaches under the panel.
  return {.panel = {mx + mw - kColumnWidth * s - m, my + m, kColumnWidth * s, mh - 2 * m},
          .stage = {mx, my, std::max(mw - kColumnWidth * s - 2 * m, 200.0), mh},
          .scale = s};
}

std::optional<PanelLayout> panel_layout() {
  auto monitor = monitor_under_cursor();
  if (!monitor) monitor = primary_monitor();
  if (!monitor) return std::nullopt;
  return panel_layout_on(*monitor);
}

std::expected<std::shared_ptr<shell::Window>, std::string> open_panel_window(shell::App& app) {
  if (auto existing = app.get_window("panel")) return existing;
  // 376 is the column's 340 plus the page margin of 18 on both sides; `place_panel` later sets the
  // real rectangle.
  return app.create_window(floating_window({"panel", "panel.html", "tidewick", 376, 160}));
}

// The reported height is compared with the column already grown by the margins, so it counts the
// page's own margins too. For a column 1052 high at scale 1, a page of 200 gives a window 200
// high, and a page of 2000 is cut to 1052 + 36 = 1088.
void place_panel(shell::Window& window, const ScreenRect& column, double scale, double max_height) {
  const double grow = kPageMargin * scale;
  const double m = max_height > 0 ? max_height : kDefaultHeight;
  (void)set_window_rect(window, {column.x - grow, column.y - grow, column.width + 2 * grow,
                                 std::min(column.height + 2 * grow, m * scale)});
}

void emit_panel_payload(shell::App& app) {
  // Copying first lets the JSON be built and sent without holding the lock.
  PanelPayload payload;
  {
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    payload = state.payload;
  }
  app.emit_to("panel", "panel", panel_payload_json(payload));
}

void set_panel_status(shell::App& app, std::string_view status,
                      std::optional<std::string> failure) {
  // Status and failure change together, so passing no failure also wipes the one left by an
  // earlier ask.
  change_payload(app, [&](PanelPayload& p) {
    p.status = status;
    p.failure = std::move(failure);
  });
}

void show_3d_limit_notice(shell::App& app) {
  // The notice outlives `clear_panel_steps`; the fresh payload in `show_answer_panel` drops it.
  change_payload(app, [](PanelPayload& p) { p.notice = std::string(kLimitNotice); });
}

void clear_panel_steps(shell::App& app) {
  change_payload(app, [](PanelPayload& p) {
    p.title.clear();
    p.steps.clear();
    // -1 stands for no current step, as in a fresh payload.
    p.index = -1;
    p.streaming = false;
    p.can_ask_again = false;
    p.saved_at.reset();
    p.failure.reset();
  });
}

void apply_scene_snapshot(shell::App& app, SceneSnapshot snapshot) {
  change_payload(app, [&](PanelPayload& p) {
    p.title = std::move(snapshot.title);
    p.steps = std::move(snapshot.steps);
    p.index = snapshot.index;
    p.streaming = snapshot.streaming;
    // An empty snapshot leaves "asking" alone, since no answer has come yet, and a "failed" status
    // is not overwritten by late steps.
    if (!p.steps.empty() && !p.streaming && p.status == "asking") p.status = "idle";
  });
}

PanelPayload panel_content(shell::App& app) {
  auto& state = app.state<PanelState>();
  std::lock_guard lock(state.mutex);
  return state.payload;
}

void show_answer_panel(shell::App& app, std::string_view question,
                       std::optional<std::string> thumbnail, std::string_view shortcut) {
  change_payload(app, [&](PanelPayload& p) {
    // A whole new payload resets title, steps, status, failure and notice to their defaults. Only
    // `focus` carries on: the old count is read before the assignment, and starting again from 0
    // would not be a rise for the page.
    p = PanelPayload{.question = std::string(question),
                     .thumbnail = std::move(thumbnail),
                     .shortcut = std::string(shortcut),
                     .focus = p.focus + 1};
  });
  // Done before the layout is looked up, so the old drawing goes even when there is no monitor to
  // place the panel on.
  reset_overlay_drawing(app);
  auto layout = panel_layout();
  if (!layout) return;
  // Without a window only the placing stops: the content above is what its page gets on "ready".
  auto window = open_panel_window(app);
  if (!window) return;
  double max_height = kDefaultHeight;
  {
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    // Remembered so that a later "size" message can place the window again without working out the
    // monitor anew.
    state.target = PanelTarget{layout->panel, layout->scale};
    max_height = state.max_height;
  }
  place_panel(**window, layout->panel, layout->scale, max_height);
  (void)(*window)->repaint_afresh(kRiseAfresh);
  (void)(*window)->show();
  (void)(*window)->set_focus();
  // Raises `focus` a second time now that the window has been shown and focused, so the page puts
  // the cursor in its box then; one call that gets this far raises it by two.
  change_payload(app, [](PanelPayload& p) { ++p.focus; });
}

namespace {

// The step keys go to the 3D scene while one is shown, else to the drawing on the overlay.
void step_call(shell::App& app, std::string_view fn, Json args) {
  if (stage_scene_shown(app))
    post_to_stage(app, fn, args);
  else
    send_to_overlay(app, fn, std::move(args));
}

// Empty until `set_panel_asker` runs, which is why `panel_event` tests it before calling. No lock
// guards it, so it has to be set before messages arrive.
std::function<void(shell::App&, bool)>& panel_asker() {
  static std::function<void(shell::App&, bool)> ask;
  return ask;
}

}  // namespace

void set_panel_asker(std::function<void(shell::App&, bool forced)> ask) {
  panel_asker() = std::move(ask);
}

void panel_next_step(shell::App& app) {
  step_call(app, "next", Json::array());
}

void panel_prev_step(shell::App& app) {
  step_call(app, "prev", Json::array());
}

void panel_goto_step(shell::App& app, std::uint64_t index) {
  step_call(app, "goto", Json::array({index}));
}

void minimize_main_for_panel(shell::App& app) {
  auto main = app.get_window("main");
  // Returning here leaves `main_to_restore` as it is: a window that was already minimised is not
  // brought back on closing, while a flag set for an earlier answer stays set for the next one.
  if (!main || !main->is_visible() || main->is_minimized()) return;
  (void)main->minimize();
  auto& state = app.state<PanelState>();
  std::lock_guard lock(state.mutex);
  state.main_to_restore = true;
}

void close_panel(shell::App& app) {
  // Cancelled ahead of the clearing below, so the ask is told to stop before its answer is taken
  // away.
  cancel_explain_task(app);
  for (auto label : {"panel", "overlay"})
    if (auto window = app.get_window(label)) (void)window->hide();
  reset_overlay_drawing(app);
  clear_panel_steps(app);
  // `clear_panel_steps` leaves the status alone, so an "asking" or "failed" panel needs this to
  // become "idle".
  set_panel_status(app, "idle", std::nullopt);
  bool restore = false;
  {
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    // Reading and resetting the flag in one locked step means that closing twice brings `main`
    // back once.
    restore = std::exchange(state.main_to_restore, false);
  }
  if (restore) show_main_window(app);
  shell::release_free_memory_when_idle();
}

void panel_event(shell::App& app, const Json& msg) {
  // A message that is no object gets an empty type, matches no branch below and is ignored, as is
  // an unknown type.
  const std::string type = msg.is_object() ? msg_text(msg, "type") : std::string();
  if (type == "ask") {
    std::string asked(trim_white_space(first_scalars(msg_text(msg, "question"), kQuestionLimit)));
    {
      // The asker receives only the forced flag, so the question has to be stored before it is
      // called; the lock ends first because the asker may need the same state. "askAgain" stores
      // nothing and so reuses the question already there.
      auto& state = app.state<ExplainState>();
      std::lock_guard lock(state.mutex);
      state.question = std::move(asked);
    }
    if (panel_asker()) panel_asker()(app, false);
  } else if (type == "askAgain") {
    if (panel_asker()) panel_asker()(app, true);
  } else if (type == "question") {
    std::string typed(first_scalars(msg_text(msg, "question"), kQuestionLimit));
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    // Stored without a send, since the text came from the page itself; the next payload then
    // carries what was typed instead of an older question.
    state.payload.question = std::move(typed);
  } else if (type == "size") {
    on_size(app, msg);
  } else if (type == "goto") {
    auto index = msg.find("index");
    // A negative index is dropped here because as an unsigned number -1 would become an enormous
    // step; a missing index or one with a fraction is dropped as well.
    if (index != msg.end() && index->is_number_integer() && index->get<std::int64_t>() >= 0)
      panel_goto_step(app, index->get<std::uint64_t>());
  } else if (type == "next") {
    panel_next_step(app);
  } else if (type == "prev") {
    panel_prev_step(app);
  } else if (type == "ready") {
    on_ready(app);
  } else if (type == "close") {
    close_panel(app);
  } else if (type == "error") {
    shell::logger("panel")->warn("panel page: {}", msg_text(msg, "message"));
  }
}

void register_panel_commands() {
  register_command("panel_event", [](CommandCall& call) -> CommandResult {
    panel_event(call.app, call.args.value("msg"));
    return nullptr;
  });
}

}  // namespace tw
