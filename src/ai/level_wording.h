// How each level is asked for, in an answer in words and in a drawn one: the one table both the
// first ask and the redraw at another level take their wording from.
#pragma once

#include <string_view>

#include "src/core/level.h"

namespace tw {

// The instruction added to the question for a level; empty for normal.
std::string_view level_instruction(bool words, ExplainLevel level);
// The level's wording inside the request to write or draw an answer again.
std::string_view level_again_phrase(bool words, ExplainLevel level);

}  // namespace tw
