// The one strict JSON reader for record files and page arguments: never throws, and refuses an
// object that names a key twice (a record must not silently take the last of two values).
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

// Arrays and objects nested deeper than this are refused before parsing: the library's copies,
// comparisons and dumps recurse once per level, and outside input can nest 100,000 deep.
inline constexpr std::size_t kJsonDepthLimit = 512;

// Whether the arrays and objects of the text nest at most `limit` deep (brackets inside strings
// do not count). A linear scan: no parse, no allocation.
bool json_depth_within(std::string_view text, std::size_t limit = kJsonDepthLimit);

// Refuses too deep a nesting with the other read failures.
std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text);

// A lenient read of outside input (no duplicate-key rule): a discarded value when the text is
// not JSON or nests too deep.
nlohmann::json parse_json_or_discarded(std::string_view text);

// The same rule for a value already parsed elsewhere cannot be checked (duplicates are gone by
// then); readers of page arguments get their text through the shell and use the function above.

}  // namespace tw
