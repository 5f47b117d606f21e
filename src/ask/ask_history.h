// The ask's side of the answer history: the saved answer of the same ask, a finished card answer
// kept, and a saved card answer opened again from the history.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/core/capture.h"
#include "src/core/level.h"

namespace tw {

// A saved card answer found for the same ask, already marked as shown now.
struct CardReplay {
  std::string id;
  ExplainLevel level = ExplainLevel::Normal;  // the level it was made at
  std::string answer;                         // its text at that level
  std::map<ExplainLevel, std::string> kept;   // every version kept with it
};

std::optional<CardReplay> find_card_replay(shell::App& app, std::string_view question,
                                           bool has_picture,
                                           const std::optional<PictureSignature>& signature,
                                           bool words);

struct SavedCardAnswer {
  std::string question;
  ExplainLevel level = ExplainLevel::Normal;
  std::string answer;
  std::string title;
  std::uint32_t steps = 0;
  bool has_picture = false;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;  // kept as the answer's picture
  std::int64_t now_ms = 0;
};

// The new entry's id, or none when the history refused or could not keep it.
std::optional<std::string> save_card_answer(shell::App& app, const SavedCardAnswer& answer);

struct HistoryState;
// The levels kept with a saved answer: its own level first, then each other level that has a
// file, in the order kid, normal, expert. The caller holds the history lock.
std::vector<ExplainLevel> kept_levels(const HistoryState& history, std::string_view id);
// Their texts; a level whose file cannot be read (or holds only white space) is left out.
std::map<ExplainLevel, std::string> load_kept_levels(const HistoryState& history,
                                                     std::string_view id);

// Replays a saved answer: a card answer on the card at the user's level. An error is a sentence
// for the page.
std::expected<void, std::string> open_saved_answer(shell::App& app, std::string_view id);
// Runs in every opening once the history lock is let go after the entry was read: where tests
// delete the entry in between. Empty by default.
void set_saved_answer_read_hook(std::function<void(std::string_view id)> hook);

// A finished card script as a new answer without a mark, at the normal level: a saved
// explanation played again. An error is the card window's.
std::expected<void, std::string> play_script_on_card(shell::App& app, std::string_view question,
                                                     std::string_view script);

// `history_open`.
void register_ask_history_commands();

}  // namespace tw
