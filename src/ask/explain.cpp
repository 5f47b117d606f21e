/*
 * Runs the answer panel's asks and replays, from the question to a drawing on the overlay or a 3D
 * scene on the stage. `show_answer_panel` fills `ExplainState`; `start_panel_ask` then replays a
 * matching saved answer or spawns a task that works on its own `PanelRun` copy. The run's token
 * and cancel flag tell whether it is still the current one, and the task checks them after slow
 * steps before it touches the panel. A new ask or replay must cancel the old task before it copies
 * the state. A finished run leaves a `PanelAnswerRecord`, and a fresh answer with steps also goes
 * to the history.
 */
#include "src/ask/explain.h"

#include <fmt/format.h>

#include <memory>
#include <thread>
#include <utility>

#include "shell/log.h"
#include "src/ai/claude.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;
using Cancel = std::shared_ptr<shell::CancelToken>;

// Stands in for an empty question in `new_run`, where a picture alone is enough to ask.
constexpr std::string_view kExplainThis = "Explain this";
constexpr std::string_view kCarefulPicture = "Making a careful picture";
constexpr std::string_view kSimplerWay = "Drawing it a simpler way";
constexpr std::string_view kFixingScene = "Fixing the 3D scene";
constexpr std::string_view kBuildingScene = "Building the 3D scene";
constexpr std::string_view kLimitNotice =
    "You've used today's 3D ask. It resets at midnight. Here's the quick drawing.";
constexpr std::string_view kCutNote =
    "the first reply ran out of room (max_tokens); asked again with less thinking";

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("explain");
}

std::mutex timings_mutex;
ExplainTimings explain_timings_value;

// Hands out a copy, so a wait that has begun keeps its numbers when `set_explain_timings` changes
// them.
ExplainTimings explain_timings() {
  std::lock_guard lock(timings_mutex);
  return explain_timings_value;
}

std::mutex keepers_mutex;
PanelAnswerKeepers keepers_value;

// The copy lets a keeper run without this mutex held, so it may take its time or set new keepers.
PanelAnswerKeepers keepers() {
  std::lock_guard lock(keepers_mutex);
  return keepers_value;
}

std::vector<std::string> step_titles(const std::vector<SceneStep>& steps) {
  std::vector<std::string> titles;
  for (const auto& step : steps) titles.push_back(step.title);
  return titles;
}

std::mutex label_mutex;
std::function<std::string()> shortcut_label_source;

std::string shortcut_label() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(label_mutex);
    // Copied so that the label function is called outside the lock; with no source set the label
    // is empty.
    source = shortcut_label_source;
  }
  return source ? source() : std::string();
}

std::optional<std::string> data_address(const std::optional<std::string>& png) {
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base64_encode(*png);
}

// What one panel ask takes with it.
struct PanelRun {
  // Taken from `ExplainState` together with the question; a run whose token is no longer the
  // current one must leave the panel alone.
  std::uint64_t token = 0;
  // Shared with `ExplainState::task` through `adopt_task`, so a cancel from outside reaches the
  // transfer and the waits of this run.
  Cancel cancel;
  std::string question;
  bool high_quality = false;
  bool has_picture = false;
  std::optional<std::string> picture;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
  std::string context;
  std::string prompt_prefix;
  MonotonicTime started;
};

// Both checks are needed: the flag stops this very run, the token shows that another ask has taken
// its place.
bool current(shell::App& app, const PanelRun& run) {
  return !run.cancel->cancelled() && is_current_explain(app, run.token);
}

std::uint64_t elapsed_ms(const PanelRun& run) {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now() - run.started).count());
}

void keep_record(shell::App& app, PanelAnswerRecord record) {
  auto& state = app.state<ExplainState>();
  std::lock_guard lock(state.mutex);
  state.answer = std::move(record);
}

// Sleeps in short slices; false once the run is no longer current.
bool pause(shell::App& app, const PanelRun& run, std::chrono::milliseconds length) {
  const auto until = monotonic_now() + length;
  // A pause of 25 ms sleeps about 10, 10 and 5 ms, looking for a cancel before each slice. The
  // check after the loop catches one that came during the last slice.
  while (monotonic_now() < until) {
    if (!current(app, run)) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - monotonic_now(), std::chrono::milliseconds(10)));
  }
  return current(app, run);
}

std::optional<StageRect> stage_target() {
  auto layout = panel_layout();
  if (!layout) return std::nullopt;
  return StageRect{layout->stage.x, layout->stage.y, layout->stage.width, layout->stage.height};
}

// A shown scene is the whole answer: the overlay under it would still show the sheet of the last
// drawing around the 3D card. The next answer lays the overlay out again.
void hide_overlay_under_scene(shell::App& app) {
  if (auto overlay = app.get_window("overlay")) (void)overlay->hide();
}

// Makes the task current unless a newer ask came first; then it is stopped at once.
void adopt_task(shell::App& app, std::uint64_t token, const Cancel& cancel) {
  bool stale = false;
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    if (state.token == token)
      state.task = cancel;
    else
      stale = true;
  }
  // Done after the state mutex is let go, so nothing set off by the cancel runs with the state
  // locked.
  if (stale) cancel->cancel();
}

struct Relayed {
  // On success it holds why the model stopped, such as "max_tokens" for a reply that ran out of
  // room; a failed transfer leaves the server error.
  std::expected<std::string, ServerError> stop_reason;
  // Stays true when the transfer fails later: part of the reply may already be on the overlay.
  bool text_arrived = false;
};

// One streamed request as the user, tried once more after a pause when it failed before any text
// and the failure may be retried.
Relayed relay(shell::App& app, const PanelRun& run, AskKind kind, const Json& messages,
              std::optional<std::string_view> effort, const OnText& on_text) {
  auto token = session_token();
  // Two different cases: an error means the sign-in could not be checked, while an empty value
  // means that nobody is signed in.
  if (!token) return {std::unexpected(ServerError{token.error(), "sign_in_check", 0})};
  if (!*token) return {std::unexpected(signed_out_error())};
  const ServerCaller caller{device_id(), app_version_string(), **token,
                            run.has_picture ? AskSource::Mark : AskSource::Typed};
  const auto body = build_claude_request(kind, messages, effort);
  Relayed relayed;
  const OnText counted = [&](std::string_view piece) {
    // Set before the piece is handed on, so a piece that the callback turns down counts as arrived
    // too.
    relayed.text_arrived = true;
    return on_text(piece);
  };
  relayed.stop_reason =
      stream_claude_via_server(caller, **token, kind, body, counted, run.cancel.get());
  // The success test stands first because `error()` may only be read on a failure. After any text
  // a second try would add the whole reply behind the part already passed on, so the failure is
  // returned instead.
  if (relayed.stop_reason || relayed.text_arrived ||
      !is_retryable_error(relayed.stop_reason.error()) || !current(app, run))
    return relayed;
  if (!pause(app, run, explain_timings().retry_pause)) return relayed;
  // The same body goes out again, and the caller's buffers are still empty because no text came.
  // This result is final, whatever it is.
  relayed.stop_reason =
      stream_claude_via_server(caller, **token, kind, body, counted, run.cancel.get());
  return relayed;
}

Json messages_for(const PanelRun& run, const std::optional<SceneRepair>& repair = std::nullopt) {
  // A prefix "A" and a question "B" become "A", an empty line and "B". The prefix goes only to the
  // model; the saved record keeps the plain question.
  const std::string question =
      run.prompt_prefix.empty() ? run.question : run.prompt_prefix + "\n\n" + run.question;
  return build_ask_messages({question, run.picture, run.context}, repair);
}

void report_panel_failure(shell::App& app, const PanelRun& run, PanelAnswerRecord record,
                          const ServerError& error) {
  // A run that was replaced or cancelled reports nothing, or its failure would cover the newer
  // answer's status.
  if (!current(app, run)) return;
  log()->warn("explain: failed, status {} code {}", error.status, error.code.value_or(""));
  send_overlay_waiting(app, false, "");
  // `code` is optional; a missing one compares unequal here, so the server's own message is shown.
  const bool signed_out = error.code == "signed_out";
  record.failure = signed_out ? "Sign in to ask." : error.message;
  record.code = error.code;
  record.elapsed_ms = elapsed_ms(run);
  set_panel_status(app, "failed", signed_out ? std::string(kSignInToAskOnPanel) : error.message);
  if (is_sign_in_error(error)) ask_needs_account(app);
  // The record says the run is over: what the user is shown of the failure comes first.
  keep_record(app, std::move(record));
}

void save_panel_answer(shell::App& app, const PanelRun& run, bool high_quality,
                       std::string_view text, std::string_view title, std::uint32_t steps) {
  // Without steps nothing was drawn, and a saved copy would only be replayed as another failure.
  if (steps == 0) return;
  AnswerRecord record;
  record.answer = std::string(text);
  record.step_count = steps;
  record.question = run.question;
  record.has_picture = run.has_picture;
  // Kept so that `find_same_ask` can compare a later mark with this one.
  record.signature = run.signature;
  record.high_quality = high_quality;
  // False sends the entry back to this panel, not to the card, when it is opened from the history.
  record.notebook = false;
  record.title = std::string(title);
  record.picture_png = run.thumbnail;
  std::optional<SavedAnswer> saved;
  {
    auto& history = history_state(app);
    // The hold ends with this block, before listeners are told of the change, so they can take the
    // history mutex themselves.
    std::lock_guard lock(history.mutex);
    saved = save_answer_to_history(history, record, unix_millis(wall_now()));
  }
  if (!saved) return;
  log()->info("explain: answer saved ({} steps, {})", steps, high_quality ? "3D" : "quick");
  notify_history_changed(app);
}

// Waits for the overlay page, then for a finished drawing on the panel.
bool wait_for_overlay_drawing(shell::App& app, const PanelRun& run) {
  const auto t = explain_timings();
  for (int round = 0;; ++round) {
    if (!current(app, run)) return false;
    {
      auto& overlay = app.state<OverlayState>();
      std::lock_guard lock(overlay.mutex);
      if (overlay.ready) break;
    }
    // With 3 rounds the page is looked at three times with two sleeps between. If it still is not
    // ready, the wait goes on to the drawing anyway.
    if (round + 1 >= t.overlay_ready_rounds) break;
    std::this_thread::sleep_for(t.round);
  }
  for (int round = 0; round < t.drawing_rounds; ++round) {
    if (!current(app, run)) return false;
    const auto shown = panel_content(app);
    // Steps alone are not enough: they can appear while the drawing is still streaming.
    if (!shown.steps.empty() && !shown.streaming) break;
    std::this_thread::sleep_for(t.round);
  }
  // True means only that the run is still current. The rounds may have run out without a drawing,
  // so callers read `panel_content` again.
  return current(app, run);
}

void finish_panel_drawing(shell::App& app, const PanelRun& run, PanelAnswerRecord record,
                          std::string_view reply, bool high_quality) {
  record.elapsed_ms = elapsed_ms(run);
  record.chars = scalar_count(reply);
  if (!current(app, run)) return;
  const auto shown = panel_content(app);
  // The steps the panel holds decide success, not the reply: text that gave no steps is a failure.
  if (!shown.steps.empty()) {
    record.drawn = true;
    record.steps = std::uint32_t(shown.steps.size());
    record.title = shown.title;
    set_panel_status(app, "idle", std::nullopt);
    save_panel_answer(app, run, high_quality, reply, shown.title, record.steps);
    // Only a flat reply to the diagrams page's own 3D request goes to this keeper; a quick drawing
    // has `high_quality` false.
    if (high_quality && run.context == kDiagramsPageInstruction)
      if (auto keep = keepers().flat)
        keep(app, {run.question, shown.title, step_titles(shown.steps), std::string(reply), false,
                   run.token});
  } else {
    send_overlay_waiting(app, false, "");
    record.failure = "no drawing";
    set_panel_status(app, "failed", std::string(kNoDrawingReply));
  }
  keep_record(app, std::move(record));
}

// A quick drawing fed to the overlay as it streams.
void ask_with_retry(shell::App& app, const PanelRun& run, PanelAnswerRecord record) {
  record.mode = "scene";
  std::string reply;
  auto relayed = relay(app, run, AskKind::PanelDiagram, messages_for(run), std::nullopt,
                       [&](std::string_view piece) {
                         // A stale run must not feed the overlay, which may already belong to the
                         // next answer.
                         if (!current(app, run)) return false;
                         reply.append(piece);
                         send_overlay_feed(app, piece);
                         return true;
                       });
  if (!relayed.stop_reason) {
    report_panel_failure(app, run, std::move(record), relayed.stop_reason.error());
    return;
  }
  if (!current(app, run)) return;
  // Ends the feed before the wait, which looks for a drawing that is no longer streaming.
  send_to_overlay(app, "end");
  if (!wait_for_overlay_drawing(app, run)) return;
  finish_panel_drawing(app, run, std::move(record), reply, false);
}

// Takes the run by value because it is changed into a quick one. Token and cancel flag stay the
// same, so it is still the current run.
void daily_limit_fallback(shell::App& app, PanelRun run) {
  log()->info("explain: today's 3D ask is used, the quick drawing instead");
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    // The state and the run are both switched: the state is what a later ask copies, the run is
    // what this request sends.
    state.high_quality = false;
    // The page's instruction asks for a 3D scene, never a flat drawing: the quick drawing goes
    // without it.
    if (state.context == kDiagramsPageInstruction) state.context.clear();
  }
  run.high_quality = false;
  if (run.context == kDiagramsPageInstruction) run.context.clear();
  show_3d_limit_notice(app);
  reset_overlay_drawing(app);
  send_overlay_waiting(app, true, "");
  PanelAnswerRecord record;
  record.notes.emplace_back(kLimitNotice);
  ask_with_retry(app, run, std::move(record));
}

// The 3D road: a scene run on the stage, or a drawing when the reply is one.
void ask_3d(shell::App& app, const PanelRun& run) {
  PanelAnswerRecord record;
  record.mode = "hq";
  std::string reply;
  // Number of bytes of `reply` already sent to the overlay; it stays 0 until the reply is known to
  // be a drawing.
  std::size_t fed = 0;
  bool drawing = false;
  auto relayed =
      relay(app, run, AskKind::Hq3d, messages_for(run), std::nullopt, [&](std::string_view piece) {
        if (!current(app, run)) return false;
        reply.append(piece);
        // The text is held back until its start shows a drawing, then sent with the backlog. If
        // pieces of 5 and 7 bytes come and the second settles it, 12 bytes go out from offset 0,
        // and a next piece of 4 goes out from offset 12.
        if (!drawing) drawing = classify_reply_start(reply, false) == ReplyStart::Drawing;
        if (drawing) {
          send_overlay_feed(app, std::string_view(reply).substr(fed));
          fed = reply.size();
        }
        return true;
      });
  // The server counted the ask, or said the day's one is used: the main window's plan line
  // reads the count again now rather than at its next turn.
  if (relayed.stop_reason || relayed.stop_reason.error().code == "daily_3d_limit")
    app.emit_to("main", "usage-changed", nullptr);
  if (!relayed.stop_reason) {
    const auto& error = relayed.stop_reason.error();
    // The quick drawing takes over only if no text came; otherwise part of a 3D reply has arrived
    // and the error is reported as a failure.
    if (error.code == "daily_3d_limit" && !relayed.text_arrived) {
      if (current(app, run)) daily_limit_fallback(app, run);
      return;
    }
    report_panel_failure(app, run, std::move(record), error);
    return;
  }
  if (!current(app, run)) return;

  // Judged again now that the reply is complete, since a short one may have stayed undecided while
  // it streamed. In that case `fed` is still 0 and the whole text is sent here.
  if (classify_reply_start(reply, true) == ReplyStart::Drawing) {
    if (fed < reply.size()) send_overlay_feed(app, std::string_view(reply).substr(fed));
    send_to_overlay(app, "end");
    record.mode = "hq-flat";
    if (!wait_for_overlay_drawing(app, run)) return;
    // Saved as high quality although it is flat, because the same 3D ask looks for entries with
    // that flag. `replay_task` tells the two kinds apart by the text.
    finish_panel_drawing(app, run, std::move(record), reply, true);
    return;
  }

  std::string code = extract_scene_code(reply);
  bool code_cut_short = *relayed.stop_reason == "max_tokens";
  if (code_cut_short) {
    record.notes.emplace_back(kCutNote);
    send_overlay_waiting(app, true, kSimplerWay);
    std::string second;
    // Asks the same question again at low effort, without a `SceneRepair`, since half a scene is
    // no use as a base. Only the second reply's code is used.
    auto again =
        relay(app, run, AskKind::Hq3dRepair, messages_for(run), "low", [&](std::string_view piece) {
          second.append(piece);
          return current(app, run);
        });
    if (!again.stop_reason) {
      report_panel_failure(app, run, std::move(record), again.stop_reason.error());
      return;
    }
    code = extract_scene_code(second);
    // Judged anew for the second reply: if that was cut short too, its code is still tried once
    // but not sent for repair.
    code_cut_short = *again.stop_reason == "max_tokens";
  }
  if (!current(app, run)) return;

  // Taken once, so a repaired scene is built in the same place as the first try.
  const auto target = stage_target();
  if (!target) return;
  SceneResult result = run_stage_scene(app, code, *target);
  if (!current(app, run)) {
    // The scene was built for an answer nobody waits for any more, so it is cleared from the
    // stage.
    reset_stage(app);
    return;
  }
  // A repair needs complete code that failed: empty code gives the model nothing to mend, and for
  // cut code the error may come only from the missing end.
  if (!result.ok && !code.empty() && !code_cut_short) {
    // Kept apart because `result` is overwritten by the second try, whose error becomes `failure`
    // if it fails as well.
    record.first_error = result.error;
    send_overlay_waiting(app, true, kFixingScene);
    std::string fixed;
    auto repaired =
        relay(app, run, AskKind::Hq3dRepair, messages_for(run, SceneRepair{code, result.error}),
              std::nullopt, [&](std::string_view piece) {
                fixed.append(piece);
                return current(app, run);
              });
    if (!repaired.stop_reason) {
      report_panel_failure(app, run, std::move(record), repaired.stop_reason.error());
      return;
    }
    if (!current(app, run)) return;
    code = extract_scene_code(fixed);
    // The last try: whatever it returns is the outcome, and no further repair is asked for.
    result = run_stage_scene(app, code, *target);
    if (!current(app, run)) {
      reset_stage(app);
      return;
    }
  }

  for (auto& note : result.notes) record.notes.push_back(std::move(note));
  for (auto& problem : take_stage_problems(app)) record.notes.push_back(std::move(problem));
  send_overlay_waiting(app, false, "");
  record.elapsed_ms = elapsed_ms(run);
  if (result.ok) {
    hide_overlay_under_scene(app);
    // A scene does not go through the overlay, so its title and steps are handed to the panel
    // here.
    apply_scene_snapshot(app, {result.title, result.steps, 0, false});
    set_panel_status(app, "idle", std::nullopt);
    record.drawn = true;
    record.title = result.title;
    record.steps = std::uint32_t(result.steps.size());
    record.chars = scalar_count(code);
    log()->info("explain: 3D scene built, {} steps, {} ms", record.steps, record.elapsed_ms);
    // Saves the extracted code, not the reply around it, because `replay_task` hands a saved text
    // to the stage as it is.
    save_panel_answer(app, run, true, code, result.title, record.steps);
    if (auto keep = keepers().scene)
      keep(app, {run.question, result.title, step_titles(result.steps), code, run.has_picture,
                 run.token});
  } else {
    record.failure = result.error;
    log()->warn("explain: the 3D scene could not be built");
    set_panel_status(app, "failed", std::string(kSceneNotDrawn));
  }
  keep_record(app, std::move(record));
}

void explain_stream(shell::App& app, const PanelRun& run) {
  if (!run.high_quality) {
    ask_with_retry(app, run, PanelAnswerRecord{});
    return;
  }
  // The stage loads while the request runs.
  open_stage_webview(app);
  ask_3d(app, run);
}

// What a saved text that no longer draws leaves behind, and the panel's words for it. A saved
// answer leaves the history; a diagram stays, and no longer shows its saved time either.
std::string_view replay_not_drawn(shell::App& app, const SavedSource& source) {
  std::string_view failure = kPlayNotDrawn;
  // The id is checked because an entry without one has nothing stored that could be removed.
  if (const auto* saved = std::get_if<HistoryEntry>(&source); saved && !saved->entry.id.empty()) {
    {
      auto& history = history_state(app);
      std::lock_guard lock(history.mutex);
      // Left in place, the entry would be found for the same ask again and fail each time.
      remove_history_entry(history, saved->entry.id);
    }
    notify_history_changed(app);
    failure = kSavedNotDrawn;
  } else if (const auto* diagram = std::get_if<DiagramEntry>(&source)) {
    failure = diagram->from_screen ? kScreenDiagramNotDrawn : kDiagramNotDrawn;
  } else {
    return failure;
  }
  auto& panel = app.state<PanelState>();
  std::lock_guard lock(panel.mutex);
  panel.payload.saved_at.reset();
  return failure;
}

void replay_task(shell::App& app, const PanelRun& run, std::string text, std::string name,
                 SavedSource source, PanelLayout layout) {
  PanelAnswerRecord record;
  record.mode = std::move(name);
  // A saved 3D answer may be a flat drawing that came back for a 3D ask; that one takes the
  // overlay road below even though `high_quality` is set.
  if (run.high_quality && classify_reply_start(text, true) != ReplyStart::Drawing) {
    send_overlay_waiting(app, true, kBuildingScene);
    const auto result = run_stage_scene(
        app, text,
        StageRect{layout.stage.x, layout.stage.y, layout.stage.width, layout.stage.height});
    if (!current(app, run)) {
      reset_stage(app);
      return;
    }
    send_overlay_waiting(app, false, "");
    if (result.ok) {
      hide_overlay_under_scene(app);
      apply_scene_snapshot(app, {result.title, result.steps, 0, false});
      record.drawn = true;
      record.title = result.title;
      record.steps = std::uint32_t(result.steps.size());
      // Tells the keeper only after the scene was built, and only for a diagram; history entries
      // and plain plays have no diagram id.
      if (const auto* diagram = std::get_if<DiagramEntry>(&source))
        if (auto shown = keepers().diagram_shown) shown(app, diagram->id, run.token);
    } else {
      record.failure = result.error;
    }
  } else {
    send_overlay_feed(app, text);
    send_to_overlay(app, "end");
    if (!wait_for_overlay_drawing(app, run)) return;
    const auto shown = panel_content(app);
    record.title = shown.title;
    record.steps = std::uint32_t(shown.steps.size());
    // The wait may end without a drawing, so the steps are checked here before the replay counts
    // as shown.
    record.drawn = !shown.steps.empty();
  }
  record.elapsed_ms = elapsed_ms(run);
  record.chars = scalar_count(text);
  if (record.drawn) {
    set_panel_status(app, "idle", std::nullopt);
  } else {
    // Runs before the status changes, so the history entry or the saved time is already gone when
    // the panel shows the failure.
    const auto failure = replay_not_drawn(app, source);
    send_overlay_waiting(app, false, "");
    set_panel_status(app, "failed", std::string(failure));
    // The stage's own error is kept when there is one; the overlay road leaves none.
    if (!record.failure) record.failure = "no drawing";
  }
  keep_record(app, std::move(record));
}

PanelRun new_run(shell::App& app) {
  PanelRun run;
  run.cancel = std::make_shared<shell::CancelToken>();
  run.started = monotonic_now();
  auto& state = app.state<ExplainState>();
  // One hold for all fields, so the token belongs to the same ask as the question and picture
  // copied with it.
  std::lock_guard lock(state.mutex);
  run.token = state.token;
  run.question = state.question.empty() ? std::string(kExplainThis) : state.question;
  run.high_quality = state.high_quality;
  run.has_picture = state.picture.has_value();
  run.picture = state.picture;
  run.signature = state.signature;
  run.thumbnail = state.thumbnail;
  run.context = state.context;
  run.prompt_prefix = state.prompt_prefix;
  return run;
}

// The task blocks on the transfer and the stage: the blocking pool, not a worker.
template <class Body>
void spawn_panel_task(shell::App& app, const PanelRun& run, Body body) {
  bool hook = false;
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    // `exchange` returns the old value: the first task finds false and adds the shutdown hook,
    // later ones find true, so the hook is added once.
    hook = !std::exchange(state.stop_on_shutdown, true);
  }
  // A task waiting for a page or the stage must not outlive the app's windows.
  if (hook) app.on_shutdown([&app] { cancel_explain_task(app); });
  // The task owns copies of the run and body because the caller returns before it ends.
  app.runtime().spawn_blocking([&app, run, body = std::move(body)]() mutable { body(app, run); });
  // If a newer ask changed the token since `new_run`, this cancels the task just spawned through
  // the flag they share.
  adopt_task(app, run.token, run.cancel);
}

}  // namespace

void show_answer_panel(shell::App& app, PanelQuestion question) {
  cancel_explain_task(app);
  // Built before the moves below empty `question`. The small thumbnail is preferred, and the full
  // picture is used when there is none.
  const auto thumbnail = data_address(question.thumbnail ? question.thumbnail : question.picture);
  const std::string shown = question.question;
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    state.question = std::move(question.question);
    state.picture = std::move(question.picture);
    state.signature = std::move(question.signature);
    state.thumbnail = std::move(question.thumbnail);
    state.context = std::move(question.context);
    state.prompt_prefix = std::move(question.prompt_prefix);
    // Each new question starts as a quick one; `ask_on_panel` and `replay_on_panel` set the flag
    // after this call, since setting it earlier would be undone.
    state.high_quality = false;
  }
  show_answer_panel(app, shown, thumbnail, shortcut_label());
}

void start_panel_ask(shell::App& app, bool forced) {
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    // Checked before the cancel, so an ask with neither picture nor words leaves a running answer
    // alone.
    if (!state.picture && trim_white_space(state.question).empty()) return;
  }
  cancel_explain_task(app);
  clear_panel_steps(app);
  {
    auto& panel = app.state<PanelState>();
    std::lock_guard lock(panel.mutex);
    panel.payload.notice.reset();
  }
  emit_panel_payload(app);

  // Copied after the cancel, so the run gets the token that counts from now on.
  PanelRun run = new_run(app);
  // A forced ask skips the history, or "Ask again" would just replay the answer already shown.
  if (!forced) {
    std::optional<SavedAnswer> same;
    std::optional<std::string> text;
    {
      auto& history = history_state(app);
      std::lock_guard lock(history.mutex);
      // Quality is part of the match: a saved quick drawing does not answer a 3D ask.
      same = find_same_ask(history, run.question, run.high_quality, run.has_picture,
                           run.signature ? &*run.signature : nullptr, false, std::nullopt);
      if (same) {
        auto read = read_saved_answer(history.folder, same->id);
        if (read) text = std::move(*read);
      }
    }
    // If the entry was found but its text could not be read, the question goes to the server like
    // a new one.
    if (same && text) {
      // The replay cancels and makes its own run, so the one copied above is dropped unused.
      play_saved_on_panel(app, std::move(*text), same->high_quality, HistoryEntry{*same},
                          same->created, true, "saved");
      return;
    }
  }

  set_panel_status(app, "asking", std::nullopt);
  // The last answer's scene goes with its drawing: its watchers must not judge the next run.
  reset_overlay_drawing(app);
  send_overlay_waiting(app, true, run.high_quality ? kCarefulPicture : "");
  if (auto layout = panel_layout()) show_overlay_over(app, layout->stage);
  spawn_panel_task(app, run,
                   [](shell::App& app, const PanelRun& run) { explain_stream(app, run); });
}

void ask_on_panel(shell::App& app, PanelQuestion question) {
  show_answer_panel(app, std::move(question));
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    // Must come between the two calls: `show_answer_panel` clears the flag and `start_panel_ask`
    // copies it.
    state.high_quality = true;
  }
  start_panel_ask(app, false);
}

void clear_panel_answer(shell::App& app) {
  auto& state = app.state<ExplainState>();
  std::lock_guard lock(state.mutex);
  state.answer.reset();
}

std::optional<PanelAnswerRecord> panel_answer(shell::App& app) {
  auto& state = app.state<ExplainState>();
  std::lock_guard lock(state.mutex);
  // Returns a copy, empty while no run has left a record since the last clear.
  return state.answer;
}

std::string extract_scene_code(std::string_view reply) {
  constexpr std::string_view kFence = "```";
  std::string_view code = trim_white_space(reply);
  if (const auto first = code.find(kFence); first != std::string_view::npos) {
    const auto line_end = code.find('\n', first + kFence.size());
    // Drops everything up to the end of the opening fence's line, language name included. A line
    // "Here:", a fence line with "js", "a()" and a closing fence give "a()". Without a line break
    // after the fence only the fence itself goes.
    code.remove_prefix(line_end == std::string_view::npos ? first + kFence.size() : line_end + 1);
    // Searches from the end, so fences inside the code stay. A reply cut off before its closing
    // fence keeps all that came, and one without any fence is used whole.
    if (const auto last = code.rfind(kFence); last != std::string_view::npos)
      code = code.substr(0, last);
  }
  return std::string(trim_white_space(code));
}

void play_saved_on_panel(shell::App& app, std::string text, bool high_quality, SavedSource source,
                         std::optional<std::int64_t> saved_at, bool can_ask_again,
                         std::string name) {
  // The old task is stopped before the panel is cleared, so that it does not write its steps or
  // status over the replay.
  cancel_explain_task(app);
  clear_panel_steps(app);
  {
    auto& panel = app.state<PanelState>();
    std::lock_guard lock(panel.mutex);
    panel.payload.saved_at = saved_at;
    panel.payload.can_ask_again = can_ask_again;
  }
  emit_panel_payload(app);
  set_panel_status(app, "asking", std::nullopt);
  reset_overlay_drawing(app);
  const auto layout = panel_layout();
  if (!layout) return;
  show_overlay_over(app, layout->stage);
  // Marks the entry as shown now; diagrams and plain plays have no history entry to mark.
  if (const auto* saved = std::get_if<HistoryEntry>(&source); saved && !saved->entry.id.empty()) {
    {
      auto& history = history_state(app);
      std::lock_guard lock(history.mutex);
      mark_answer_shown(history, saved->entry.id, unix_millis(wall_now()));
    }
    notify_history_changed(app);
  }
  PanelRun run = new_run(app);
  // The quality of the saved text counts here, not the one in the state, which may belong to the
  // question just asked.
  run.high_quality = high_quality;
  spawn_panel_task(app, run,
                   [text = std::move(text), name = std::move(name), source = std::move(source),
                    layout = *layout](shell::App& app, const PanelRun& run) mutable {
                     replay_task(app, run, std::move(text), std::move(name), std::move(source),
                                 layout);
                   });
}

void replay_on_panel(shell::App& app, std::string_view question, std::string text,
                     bool high_quality) {
  show_answer_panel(app, PanelQuestion{.question = std::string(question)});
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    state.high_quality = high_quality;
  }
  // `NoSource` means a failed play removes nothing from the history, and there is no saved time or
  // "Ask again" for it.
  play_saved_on_panel(app, std::move(text), high_quality, NoSource{}, std::nullopt, false, "play");
}

void set_explain_timings(const ExplainTimings& timings) {
  std::lock_guard lock(timings_mutex);
  explain_timings_value = timings;
}

void set_panel_shortcut_label(std::function<std::string()> label) {
  std::lock_guard lock(label_mutex);
  shortcut_label_source = std::move(label);
}

void set_panel_answer_keepers(PanelAnswerKeepers keepers) {
  std::lock_guard lock(keepers_mutex);
  // The parameter hides the `keepers()` function in here. A task that has already copied the old
  // set still calls that one.
  keepers_value = std::move(keepers);
}

void register_explain_commands() {
  // Gives the panel its way to start an ask; the forced flag is passed on unchanged.
  set_panel_asker([](shell::App& app, bool forced) { start_panel_ask(app, forced); });
}

}  // namespace tw
