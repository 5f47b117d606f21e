// The ask's own state: only src/ask/ (and the ask's tests) include this. Every other component
// goes through the calls of src/ask/ask.h.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/ask/ask.h"

namespace tw {

// App-wide: the one ask in progress. The mark's part (picture, rectangle, context, signature,
// thumbnail and the two readings) comes from `ask_mark_begun` and `ask_mark_done`.
struct AskState {
  std::mutex mutex;
  std::optional<MarkRect> mark_rect;
  std::string question;
  std::vector<AskTurn> turns;
  std::string answer;
  MarkContext context;
  std::string context_text;
  std::optional<KeptPicture> picture;
  std::optional<AskOutcome> outcome;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
  std::optional<std::string> saved_answer_id;
  std::map<ExplainLevel, std::string> kept_levels;
  // The words read in the mark, and the project scan that completes the mark's context: the ask
  // waits for each a short while and then goes on without it.
  std::optional<BlockingTask<std::string>> words_task;
  std::optional<BlockingTask<MarkContext>> project_scan;
  bool words = false;
  ExplainLevel shown_level = ExplainLevel::Normal;
  ExplainLevel first_level = ExplainLevel::Normal;
  std::optional<ExplainLevel> pending_redraw;
  // The card token of the ask that owns `answer` (0: none yet); the card's own counter is not
  // read under this lock.
  std::uint64_t card_token = 0;
  // Cancelled when the app goes down, so no ask holds the runtime up for its whole answer.
  std::shared_ptr<shell::CancelToken> stopping;
};

// Clears what the last mark's ask left (turns, answer, words, signature, thumbnail, kept
// levels) and takes the given picture part and rectangle. The caller holds `ask.mutex`.
void reset_ask_locked(AskState& ask, std::optional<KeptPicture> picture,
                      std::optional<MarkRect> rect);

}  // namespace tw
