// Redrawing a finished answer at another level: a version kept at that level is shown at once,
// otherwise the AI draws the same explanation again, continuing the conversation behind it.
#pragma once

#include <cstdint>
#include <string>

#include "shell/app.h"
#include "src/core/level.h"

namespace tw {

// The last user turn of a redraw: the "again" template of the answer's kind with the level's
// phrase.
std::string level_redraw_request_text(bool words, ExplainLevel level);

// The card's level slider moved.
void show_card_at_level(shell::App& app, ExplainLevel level);
// Starts the card again for the current mark and question, then redraws it at the level.
void restart_card_at_level(shell::App& app, ExplainLevel level);
// Starts a redraw on the card that owns the token.
void redraw_at_level(shell::App& app, std::uint64_t token, ExplainLevel level);

}  // namespace tw
