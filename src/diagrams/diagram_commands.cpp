// The 3D diagrams page's commands, opening a diagram on the panel, asking for a new one, keeping
// every finished 3D answer, the tile picture from the stage, and loading at start.
#include "src/diagrams/diagram_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "shell/log.h"
#include "shell/runtime.h"
#include "src/ask/explain.h"
#include "src/card/card.h"
#include "src/card/overlay.h"
#include "src/card/stage.h"
#include "src/core/commands.h"
#include "src/core/sync_requests.h"
#include "src/diagrams/diagrams.h"
#include "src/mark/mark.h"
#include "src/notch/pill.h"
#include "src/stores/history.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/text.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTypeSomething = "Type what tidewick should build in 3D.";
constexpr std::string_view kNoLongerHere = "That 3D diagram is no longer here.";
constexpr std::string_view kMadeFromScreen =
    "This one was made about your screen: mark it again to make it afresh.";
// Counts history entries before they are filtered: if 30 of the newest 500 are 3D answers, at most
// 30 are brought over.
constexpr std::size_t kMovedAnswers = 500;
// Time given to the scene to settle before its picture is taken.
constexpr std::chrono::milliseconds kPictureDelay{1800};

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("diagrams");
}

UtcTime now_utc() {
  return diagram_timestamp(utc_now());
}

std::int64_t unix_ms(UtcTime time) {
  // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
  return time.seconds * 1000 + std::int64_t(time.nanos / 1'000'000);
}

// Called with the diagrams lock held. The picture is looked up on disk for each tile, so
// hasPicture follows the folder and not a stored flag.
Payload tile_json(const fs::path& folder, const Diagram& diagram) {
  const std::string title = diagram_display_title(diagram);
  std::string subtitle = collapse_whitespace(diagram.question);
  // A question that differs from the title only in letter case or spacing would show the same
  // words twice, so the subtitle is left empty.
  if (to_lower_full(subtitle) == to_lower_full(title)) subtitle.clear();
  Payload tile = Payload::object();
  tile["id"] = diagram.id;
  tile["question"] = diagram.question;
  tile["title"] = title;
  tile["subtitle"] = subtitle;
  tile["steps"] = diagram.steps.size();
  tile["fromScreen"] = diagram.from_screen;
  tile["updated"] = unix_ms(diagram.updated_at);
  tile["hasPicture"] = picture_file_exists(folder, diagram.id);
  return tile;
}

// Both callers do this after show_answer_panel and before the saved scene is played or the new ask
// starts; keep that order when adding another caller.
void set_3d_flag(shell::App& app) {
  auto& state = app.state<ExplainState>();
  std::lock_guard lock(state.mutex);
  state.high_quality = true;
}

// Runs after the delay, when the user may have moved on. The token names the ask the picture
// belongs to: if another ask is current by then, or no scene is shown, the diagram simply stays
// without a picture.
void make_diagram_picture(shell::App& app, std::string id, std::uint64_t token) {
  if (!is_current_explain(app, token) || !stage_scene_shown(app)) return;
  auto picture = stage_card_picture(app);
  if (!picture) {
    log()->info("diagrams: no picture of {}", id);
    return;
  }
  // Checked again because another ask may have begun while the picture was being taken, and its
  // scene must not be stored under this id.
  if (!is_current_explain(app, token)) return;
  bool saved = false;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    saved = save_diagram_picture(state, id, *picture);
  }
  // The lock is released by now, as sync_soon requires. A failed save sends no event and asks for
  // no sync.
  if (!saved) return;
  app.emit_to("main", "diagram-picture", Json(id));
  sync_soon();
}

// Saved 3D answers of the history, oldest shown first, that the one-time move may bring over.
std::vector<HistoryAnswerForMove> history_answers_to_move(HistoryState& history,
                                                          const std::set<std::string>& imported) {
  auto newest = newest_history_entries(history.entries, kMovedAnswers);
  std::vector<HistoryAnswerForMove> answers;
  for (const auto& entry : std::views::reverse(newest)) {
    // The cheap tests come first, so a saved answer is read from disk only for entries that could
    // be moved. Skipping ids already imported keeps a repeated move from making duplicates.
    if (!entry.high_quality || entry.notebook || imported.contains(entry.id)) continue;
    auto text = read_saved_answer(history.folder, entry.id);
    // An entry whose text cannot be read is passed over, and so is one whose reply starts as a
    // flat drawing, since only 3D scenes are moved.
    if (!text || classify_reply_start(*text, true) == ReplyStart::Drawing) continue;
    answers.push_back({entry.id, entry.question, entry.title, std::move(*text), entry.has_picture,
                       entry.created});
  }
  return answers;
}

// ---- command bodies ----

CommandResult diagrams_list(CommandCall& call) {
  Payload items = Payload::array();
  // Keeps its default value unless a deletion can still be undone; then it carries the title of
  // the deleted diagram.
  Payload deleted;
  {
    auto& state = diagrams_state(call.app);
    std::lock_guard lock(state.mutex);
    for (const auto& diagram : state.diagrams) items.push_back(tile_json(state.folder, diagram));
    if (state.undo) deleted = diagram_display_title(state.undo->diagram);
  }
  Payload out = Payload::object();
  out["items"] = std::move(items);
  out["deleted"] = std::move(deleted);
  return out;
}

CommandResult make_command(CommandCall& call) {
  if (auto made = diagrams_make(call.app, call.args.text("question")); !made)
    return std::unexpected(made.error());
  return Json();
}

// Returns a copy so that callers can go on after the lock is released. open_saved_diagram takes
// the same lock itself, so it must not be called with the lock held.
std::optional<Diagram> find_copy(shell::App& app, std::string_view id) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  return clone_diagram(find_diagram(state.diagrams, id));
}

CommandResult diagrams_make_again(CommandCall& call) {
  const auto diagram = find_copy(call.app, call.args.text("id"));
  if (!diagram) return std::unexpected(std::string(kNoLongerHere));
  // Only the question is passed on to make_diagram, not what was marked on the screen, so such a
  // diagram cannot be made again from here.
  if (diagram->from_screen) return std::unexpected(std::string(kMadeFromScreen));
  // The true skips the search for a saved answer, which would otherwise just reopen this same
  // diagram.
  make_diagram(call.app, diagram->question, true);
  return Json();
}

CommandResult open_command(CommandCall& call) {
  if (auto opened = diagrams_open(call.app, call.args.text("id")); !opened)
    return std::unexpected(opened.error());
  return Json();
}

CommandResult diagrams_picture(CommandCall& call) {
  std::optional<std::string> bytes;
  {
    // Only the file read needs the lock; the base64 encoding below runs without it, so a large
    // picture does not hold up other users of the store.
    auto& state = diagrams_state(call.app);
    std::lock_guard lock(state.mutex);
    bytes = read_diagram_picture(state.folder, call.args.text("id"));
  }
  // No picture is not an error: the command answers with an empty Json value.
  if (!bytes) return Json();
  return Json("data:image/jpeg;base64," + base64_encode(*bytes));
}

// The answer is the same whether or not the id was found. What can still be undone is reported by
// the "deleted" field of diagrams_list.
CommandResult diagrams_delete(CommandCall& call) {
  delete_diagram(call.app, call.args.text("id"));
  return Json();
}

CommandResult diagrams_undo(CommandCall& call) {
  undo_diagram_delete(call.app);
  return Json();
}

CommandResult diagrams_commit(CommandCall& call) {
  commit_diagram_delete(call.app);
  return Json();
}

}  // namespace

std::expected<void, std::string> diagrams_make(shell::App& app, std::string_view typed) {
  const std::string question(trim_white_space(typed));
  // The length is measured after trimming, so spaces around the question do not count. Blank and
  // overlong questions get the same message.
  if (question.empty() || scalar_count(question) > kMaxDiagramQuestionChars)
    return std::unexpected(std::string(kTypeSomething));
  make_diagram(app, question, false);
  return {};
}

std::expected<void, std::string> diagrams_open(shell::App& app, std::string_view id) {
  const auto diagram = find_copy(app, id);
  if (!diagram) return std::unexpected(std::string(kNoLongerHere));
  return open_saved_diagram(app, *diagram);
}

DiagramsState& load_diagrams(shell::App& app, const fs::path& notes_folder, bool selftest) {
  // A second call returns the store already managed and does not read the folder again.
  if (app.try_state<DiagramsState>()) return app.state<DiagramsState>();
  // Nobody else can reach this object until app.manage at the end, so it is filled without taking
  // its lock.
  auto state = std::make_shared<DiagramsState>();
  const fs::path folder = notes_folder / kDiagramsFolderName;
  read_diagrams_folder(*state, folder);
  std::error_code ec;
  // The marker file makes the move happen once per notes folder; a self-test run neither moves
  // anything nor writes the marker.
  if (!selftest && !fs::exists(folder / kHistoryImportedMarker, ec)) {
    std::size_t kept = 0;
    // The history has to be managed by the app before this runs. Without it nothing is moved, yet
    // the marker below is still written, and later starts will not try again.
    if (auto* history = app.try_state<HistoryState>()) {
      std::lock_guard lock(history->mutex);
      // History ids that a loaded diagram already names as its source. They matter when diagrams
      // were brought over but the marker is absent.
      std::set<std::string> imported;
      for (const auto& diagram : state->diagrams)
        if (diagram.imported_from) imported.insert(*diagram.imported_from);
      kept = move_history_answers(*state, history_answers_to_move(*history, imported), utc_now());
    }
    std::error_code ignored;
    // The folder may not exist yet on a first start, and the marker needs it.
    create_private_folders(folder, ignored);
    (void)write_file_atomically(folder / kHistoryImportedMarker, "1");
    if (kept > 0) log()->info("diagrams: {} earlier 3D answers brought over", kept);
  }
  log()->info("diagrams: {} 3D diagrams", state->diagrams.size());
  return app.manage<DiagramsState>(std::move(state));
}

// Clears away the mark window, the card and the pill before the answer panel is shown. The pill is
// closed without giving the focus back.
void clear_screen_for_diagram(shell::App& app) {
  hide_mark_window(app, std::nullopt);
  reset_card(app);
  if (auto card = app.get_window("card")) (void)card->hide();
  close_pill(app, FocusBack::No);
}

bool window_visible_by_label(shell::App& app, std::string_view label) {
  auto window = app.get_window(label);
  return window && window->is_visible();
}

std::expected<void, std::string> open_saved_diagram(shell::App& app, const Diagram& diagram) {
  // Read before anything on the screen changes, so a diagram whose scene is gone gives an error
  // and leaves the screen as it was.
  std::optional<std::string> scene;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    scene = read_diagram_scene(state.folder, diagram.id);
  }
  if (!scene) return std::unexpected(std::string(kNoLongerHere));
  clear_screen_for_diagram(app);
  // A diagram made from the screen gets an empty context; the others get the instruction of the
  // diagrams page, the same one make_diagram uses for a new ask.
  show_answer_panel(
      app, PanelQuestion{.question = diagram.question,
                         .context = diagram.from_screen ? std::string()
                                                        : std::string(kDiagramsPageInstruction)});
  set_3d_flag(app);
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    // The lock was released since the scene was read, so the diagram is looked up again by id. If
    // it has been deleted meanwhile, nothing matches and no record is written back. The time goes
    // on the listed entry because `diagram` is the caller's own object.
    for (auto& listed : state.diagrams)
      if (listed.id == diagram.id) {
        listed.opened_at = now_utc();
        (void)save_diagram_record(state.folder, listed);
      }
  }
  play_saved_on_panel(app, std::move(*scene), true, DiagramEntry{diagram.id, diagram.from_screen},
                      unix_ms(diagram.created_at), !diagram.from_screen, "diagram");
  return {};
}

// Turns a matching 3D answer from the history into a diagram without asking again. The history
// lock is released before the diagrams lock is taken, so this function never holds both. None when
// there is no match, its text cannot be read, or it is a flat drawing.
std::optional<Diagram> keep_saved_3d_answer(shell::App& app, std::string_view question) {
  std::optional<SavedAnswer> same;
  std::optional<std::string> text;
  if (auto* history = app.try_state<HistoryState>()) {
    std::lock_guard lock(history->mutex);
    same = find_same_ask(*history, question, true, false, nullptr, false, std::nullopt);
    if (same)
      if (auto read = read_saved_answer(history->folder, same->id)) text = std::move(*read);
  }
  if (!same || !text || classify_reply_start(*text, true) == ReplyStart::Drawing)
    return std::nullopt;
  // The diagram keeps the time of the history answer, not the time it was brought over.
  const UtcTime created = datetime_from_epoch_ms(same->created, utc_now());
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  return keep_diagram(state, question, same->title, {}, *text, false, false, same->id, created);
}

// Tries the cheapest source first: a kept diagram with this question, then a saved 3D answer from
// the history, and only then a new ask. With `again` set it goes straight to the new ask.
void make_diagram(shell::App& app, std::string_view typed, bool again) {
  const std::string question(trim_white_space(typed));
  if (question.empty()) return;
  if (!again) {
    std::optional<Diagram> kept;
    {
      auto& state = diagrams_state(app);
      std::lock_guard lock(state.mutex);
      kept = clone_diagram(find_diagram_by_question(state.diagrams, question));
    }
    // Once a saved diagram is found the call ends here, even if opening it fails: the error is
    // dropped and no new ask is started.
    if (kept) {
      (void)open_saved_diagram(app, *kept);
      return;
    }
    if (auto from_history = keep_saved_3d_answer(app, question)) {
      // Sent before the opening, because the list has already changed whether or not the scene can
      // be shown.
      notify_diagrams_changed(app);
      (void)open_saved_diagram(app, *from_history);
      return;
    }
  }
  clear_screen_for_diagram(app);
  show_answer_panel(
      app, PanelQuestion{.question = question, .context = std::string(kDiagramsPageInstruction)});
  set_3d_flag(app);
  start_panel_ask(app, true);
}

// Stores a finished 3D answer. The lock covers only the storing; the change notice and the picture
// task follow after it. When keep_diagram returns none, neither happens.
void keep_3d_diagram(shell::App& app, const KeptPanelAnswer& answer) {
  std::optional<Diagram> kept;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    kept = keep_diagram(state, answer.question, answer.title, answer.steps, answer.script,
                        answer.from_screen, false, std::nullopt, utc_now());
  }
  if (!kept) return;
  log()->info("diagrams: kept {}", kept->id);
  notify_diagrams_changed(app);
  start_diagram_picture_task(app, kept->id, answer.token);
}

// Works like keep_3d_diagram for a flat drawing, but starts no picture task, so its tile gets no
// picture from here.
void keep_flat_diagram(shell::App& app, const KeptPanelAnswer& answer) {
  std::optional<Diagram> kept;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    kept = keep_diagram(state, answer.question, answer.title, answer.steps, answer.script, false,
                        true, std::nullopt, utc_now());
  }
  if (!kept) return;
  log()->info("diagrams: kept {}", kept->id);
  notify_diagrams_changed(app);
}

// The task holds `app` by reference, so the app must outlive the delay, while the id is moved into
// it. Nothing cancels the task when the user moves on; the token checks in make_diagram_picture
// make it end without effect.
void start_diagram_picture_task(shell::App& app, std::string id, std::uint64_t token) {
  // The picture waits on the stage page: a blocking thread once the scene has settled.
  start_diagram_timer(
      app, kPictureDelay,
      [&app, id = std::move(id), token] { make_diagram_picture(app, id, token); }, true);
}

void register_diagrams_commands() {
  set_panel_answer_keepers(PanelAnswerKeepers{
      // Apps without the store (tests of the ask alone) keep nothing.
      .scene =
          [](shell::App& app, KeptPanelAnswer answer) {
            if (app.try_state<DiagramsState>()) keep_3d_diagram(app, answer);
          },
      .flat =
          [](shell::App& app, KeptPanelAnswer answer) {
            if (app.try_state<DiagramsState>()) keep_flat_diagram(app, answer);
          },
      .diagram_shown =
          [](shell::App& app, const std::string& id, std::uint64_t token) {
            // Gives a diagram that missed its picture another try when it is shown again, for
            // example one left within the first 1.8 s. One that has a picture keeps it.
            if (!app.try_state<DiagramsState>() || diagram_has_picture(app, id)) return;
            start_diagram_picture_task(app, id, token);
          },
  });
  register_command("diagrams_list", diagrams_list);
  register_command("diagrams_make", make_command);
  register_command("diagrams_make_again", diagrams_make_again);
  register_command("diagrams_open", open_command);
  register_command("diagrams_picture", diagrams_picture);
  register_command("diagrams_delete", diagrams_delete);
  register_command("diagrams_undo", diagrams_undo);
  register_command("diagrams_commit", diagrams_commit);
}

}  // namespace tw
