// Tells an agent task (something to write, save, send, schedule or remember) from a question
// about the screen, by fixed English and Hinglish word tables; no state, no failures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Lower-cased, curly apostrophes straightened, sentence punctuation turned into spaces, and the
// words joined by single spaces.
std::string normalize_question(std::string_view text);

bool looks_like_task(std::string_view text);

// The text cut at Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view utf8);

}  // namespace tw
