// Unicode text helpers (ICU): full case mapping, white space by the Unicode White_Space
// property, counting in scalar values, lossy UTF-8; and the ASCII-only id comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// Full Unicode case mapping (one character may become several), locale-independent.
std::string to_lower_full(std::string_view utf8);
std::string to_upper_full(std::string_view utf8);

bool is_white_space(char32_t c);
// The text without Unicode white space at both ends, at its start, at its end.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_start_white_space(std::string_view utf8);
std::string_view trim_end_white_space(std::string_view utf8);

// The number of Unicode scalar values (an ill-formed sequence counts as one).
std::size_t scalar_count(std::string_view utf8);

// The first `count` Unicode scalar values of the text (all of it when shorter).
std::string_view first_scalars(std::string_view utf8, std::size_t count);

// Bytes read as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Same length and the same characters when ASCII letters are compared without case; the rule
// every id lookup uses.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// "%" and two hex digits become that byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tw
