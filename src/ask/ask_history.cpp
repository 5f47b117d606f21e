/*
 * Moves answers between the history store and the card or panel that shows them. A repeated ask is
 * looked up, and a finished card answer stored, under the history mutex. Opening an entry copies
 * its text and its levels or picture out under one hold of that mutex, lets go, and only then
 * touches the ask, card or panel state. The `notebook` flag picks the road: flagged entries fill
 * `AskState` and play on the card, the others play on the answer panel.
 */
#include "src/ask/ask_history.h"

#include <mutex>

#include "shell/log.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/ask/explain.h"
#include "src/card/card.h"
#include "src/card/card_script.h"
#include "src/card/panel.h"
#include "src/core/commands.h"
#include "src/stores/history.h"
#include "src/util/base64.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/text.h"

namespace tw {
namespace {

constexpr std::string_view kNoLongerSaved = "That explanation is no longer saved.";

// A file with only white space counts as no answer, just like one that cannot be read, so the
// result always has text to draw.
std::optional<std::string> read_level_file(const HistoryState& history, std::string_view id,
                                           ExplainLevel level) {
  auto path = level_answer_path(history.folder, id, level);
  if (!path) return std::nullopt;
  auto text = read_store_file(*path, kReadFileCap);
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return std::move(*text);
}

// A new card without a mark, its slider at the level, the whole answer fed at once.
std::expected<void, std::string> show_finished_answer(shell::App& app, std::string_view question,
                                                      ExplainLevel level, std::string_view text) {
  // The start comes first because the feed needs its token, and a failed start returns before a
  // level or text is sent. Callers fill `AskState` and let its mutex go before they come here.
  auto token =
      start_card(app, std::nullopt, question.empty() ? std::string_view("Explain this") : question);
  if (!token) return std::unexpected(token.error());
  send_card_level(app, level, levels_in_state(app), false);
  feed_whole_answer(app, *token, text);
  return {};
}

}  // namespace

std::vector<ExplainLevel> kept_levels(const HistoryState& history, std::string_view id) {
  auto entry = find_history_entry(history.entries, id);
  if (!entry) return {};
  // The entry's own level goes in without a look at the disk. The others are only checked for
  // existence, so a blank level file is listed here and dropped later by `load_kept_levels`.
  std::vector<ExplainLevel> levels{entry->level};
  for (ExplainLevel level : kExplainLevels) {
    if (level == entry->level) continue;
    // With an error code `exists` reports a failed lookup as false instead of throwing.
    std::error_code error;
    if (auto path = level_answer_path(history.folder, id, level);
        path && std::filesystem::exists(*path, error))
      levels.push_back(level);
  }
  return levels;
}

std::map<ExplainLevel, std::string> load_kept_levels(const HistoryState& history,
                                                     std::string_view id) {
  std::map<ExplainLevel, std::string> kept;
  const auto entry = find_history_entry(history.entries, id);
  for (ExplainLevel level : kept_levels(history, id)) {
    // The text of the entry's own level is the main saved answer; only the other levels have level
    // files. If either read fails the level is missing from the map, even the entry's own.
    if (entry && level == entry->level) {
      if (auto text = read_saved_answer(history.folder, id)) kept[level] = std::move(*text);
    } else if (auto text = read_level_file(history, id, level)) {
      kept[level] = std::move(*text);
    }
  }
  return kept;
}

std::optional<CardReplay> find_card_replay(shell::App& app, std::string_view question,
                                           bool has_picture,
                                           const std::optional<PictureSignature>& signature,
                                           bool words) {
  // Before the set-up step has loaded the history there is nothing to replay.
  auto* history = app.try_state<HistoryState>();
  if (!history) return std::nullopt;
  // One hold covers the search, the reads and the mark, so the entry cannot change between them
  // through code that takes this mutex.
  std::lock_guard lock(history->mutex);
  auto found = find_same_ask(*history, question, false, has_picture,
                             signature ? &*signature : nullptr, true, words);
  if (!found) return std::nullopt;
  // Read before the mark: an entry whose text is gone must not be marked as shown.
  auto text = read_saved_answer(history->folder, found->id);
  if (!text) return std::nullopt;
  mark_answer_shown(*history, found->id, unix_millis(wall_now()));
  return CardReplay{found->id, found->level, std::move(*text),
                    load_kept_levels(*history, found->id)};
}

std::optional<std::string> save_card_answer(shell::App& app, const SavedCardAnswer& answer) {
  auto* history = app.try_state<HistoryState>();
  if (!history) return std::nullopt;
  AnswerRecord record;
  record.answer = answer.answer;
  record.step_count = answer.steps;
  record.question = answer.question;
  record.has_picture = answer.has_picture;
  record.signature = answer.signature;
  // This flag makes `open_saved_answer` play the entry on the card; panel answers are saved with
  // false.
  record.notebook = true;
  record.title = answer.title;
  record.level = answer.level;
  record.picture_png = answer.thumbnail;
  // The record is filled before the lock, so the history is held only for the save itself.
  std::lock_guard lock(history->mutex);
  auto saved = save_answer_to_history(*history, record, answer.now_ms);
  if (!saved) return std::nullopt;
  return saved->id;
}

namespace {

// A panel answer plays on the panel with no request. "Ask again" is offered only for a question
// asked without a picture: the saved one is only a thumbnail, so a new ask would lose the mark.
void open_panel_answer(shell::App& app, const SavedAnswer& entry, std::string text,
                       std::optional<std::string> picture) {
  hide_marking(app);
  reset_card(app);
  if (auto window = app.get_window("card")) (void)window->hide();
  // This call clears the picture and sets `high_quality` to false in `ExplainState`, so the
  // thumbnail and the entry's quality must be set after it.
  show_answer_panel(app, PanelQuestion{.question = entry.question});
  if (picture) {
    {
      auto& panel = app.state<PanelState>();
      std::lock_guard lock(panel.mutex);
      panel.payload.thumbnail = "data:image/png;base64," + base64_encode(*picture);
    }
    emit_panel_payload(app);
  }
  {
    auto& state = app.state<ExplainState>();
    std::lock_guard lock(state.mutex);
    // The replay gets the quality as an argument; this copy is what `new_run` reads if the user
    // asks again.
    state.high_quality = entry.high_quality;
  }
  play_saved_on_panel(app, std::move(text), entry.high_quality, HistoryEntry{entry}, entry.created,
                      !entry.has_picture, "saved");
}

std::mutex read_hook_mutex;
std::function<void(std::string_view)> read_hook;

void run_saved_answer_read_hook(std::string_view id) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(read_hook_mutex);
    // Copied out so the hook runs without the mutex; a hook that calls
    // `set_saved_answer_read_hook` would otherwise lock it twice.
    hook = read_hook;
  }
  if (hook) hook(id);
}

}  // namespace

void set_saved_answer_read_hook(std::function<void(std::string_view id)> hook) {
  std::lock_guard lock(read_hook_mutex);
  read_hook = std::move(hook);
}

std::expected<void, std::string> open_saved_answer(shell::App& app, std::string_view id) {
  auto& history = history_state(app);
  SavedAnswer entry;
  std::string saved_text;
  std::map<ExplainLevel, std::string> kept;
  std::optional<std::string> thumbnail;
  {
    // Everything the replay needs is copied out in this block, so a delete after it cannot pull
    // the text away from the card or panel.
    std::lock_guard lock(history.mutex);
    auto found = find_history_entry(history.entries, id);
    if (!found) return std::unexpected(std::string(kNoLongerSaved));
    auto text = read_saved_answer(history.folder, id);
    if (!text) return std::unexpected(std::string(kNoLongerSaved));
    entry = std::move(*found);
    saved_text = std::move(*text);
    // A panel entry is not marked as shown here: `play_saved_on_panel` does that when it starts
    // the replay.
    if (!entry.notebook) {
      auto picture = read_history_picture(history.folder, entry.id);
      if (picture) thumbnail = std::move(*picture);
    } else {
      // Under the same hold as the find: a delete in between must not leave a shown mark and
      // kept levels for an entry that is gone.
      mark_answer_shown(history, entry.id, unix_millis(wall_now()));
      kept = load_kept_levels(history, entry.id);
    }
  }
  run_saved_answer_read_hook(entry.id);
  if (!entry.notebook) {
    open_panel_answer(app, entry, std::move(saved_text), std::move(thumbnail));
    return {};
  }
  hide_marking(app);

  const ExplainLevel wanted = current_explain_level(app);
  const bool at_wanted = kept.contains(wanted);
  // With the user at kid and an entry made at normal, a kept kid text is played at kid; without
  // one the normal text plays and the slider goes to normal.
  const ExplainLevel level = at_wanted ? wanted : entry.level;
  const std::string text = at_wanted ? kept[wanted] : saved_text;
  // Puts the entry's own text back if its second read failed, so the level it was made at stays
  // among the kept ones. An existing text is left alone.
  kept.try_emplace(entry.level, saved_text);
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // The reset clears the last ask's answer and levels, so it must come before the new values are
    // filled in.
    reset_ask_locked(ask, std::nullopt, std::nullopt);
    ask.question = entry.question;
    ask.answer = text;
    ask.shown_level = level;
    ask.first_level = entry.level;
    ask.kept_levels = kept;
    ask.saved_answer_id = entry.id;
    ask.words = is_word_card(text);
  }
  if (auto shown = show_finished_answer(app, entry.question, level, text); !shown) return shown;
  notify_history_changed(app);
  return {};
}

std::expected<void, std::string> play_script_on_card(shell::App& app, std::string_view question,
                                                     std::string_view script) {
  hide_marking(app);
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    reset_ask_locked(ask, std::nullopt, std::nullopt);
    ask.question = std::string(question);
    ask.answer = std::string(script);
    ask.shown_level = ExplainLevel::Normal;
    ask.first_level = ExplainLevel::Normal;
    // The script is the only kept version, so there is no text here for another level.
    ask.kept_levels = {{ExplainLevel::Normal, std::string(script)}};
    ask.words = is_word_card(script);
  }
  return show_finished_answer(app, question, ExplainLevel::Normal, script);
}

void register_ask_history_commands() {
  register_command("history_open", [](CommandCall& call) -> CommandResult {
    const std::string id = call.args.text("id");
    // The id comes with the command and is later used to find files, so its form is checked before
    // the history is touched.
    if (!is_valid_history_id(id)) return std::unexpected(std::string("no such explanation"));
    if (auto opened = open_saved_answer(call.app, id); !opened)
      return std::unexpected(opened.error());
    return nullptr;
  });
}

}  // namespace tw
