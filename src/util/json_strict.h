// The one strict JSON reader for record files and page arguments: never throws, and refuses an
// object that names a key twice (a record must not silently take the last of two values).
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Arrays and objects nested deeper than this are refused before parsing: the library's copies,
// comparisons and dumps recurse once per level, and outside input can nest 100,000 deep.
inline constexpr std::size_t kJsonDepthLimit = 512;

// Objects with more keys than this are refused: no record, list or answer the app reads comes
// near it, and each key costs memory and, in an ordered object, every later lookup.
inline constexpr std::size_t kJsonKeyLimit = 100'000;

// Whether the arrays and objects of the text nest at most `limit` deep (brackets inside strings
// do not count). A linear scan: no parse, no allocation.
bool json_depth_within(std::string_view text, std::size_t limit = kJsonDepthLimit);

// What a key given twice does below the top level. At the top level it always fails the read.
enum class NestedDuplicates {
  Refuse,   // the whole read fails
  Discard,  // the object holding it becomes a discarded value, for the record's reader to judge
};

// Refuses too deep a nesting and too many keys with the other read failures. Linear in the
// text's length: keys are checked against a hash set and appended without a search.
std::expected<nlohmann::ordered_json, std::string> parse_json_strict(
    std::string_view text, NestedDuplicates nested = NestedDuplicates::Refuse);

// A lenient read of outside input (no duplicate-key rule): a discarded value when the text is
// not JSON, nests too deep or holds an object of too many keys.
nlohmann::json parse_json_or_discarded(std::string_view text);

// The members of a top-level object (or the elements of a top-level array, with empty keys) as
// raw texts, without parsing the values, so that one value that does not read (a wrong type, a
// number too long for any type, bad UTF-8) costs only itself. Fails when the text around the
// values is not that of one object or array: a trailing comma, a comment, text after it.
struct RawJsonMember {
  std::string key;
  std::string_view value;
};
struct RawJsonContainer {
  bool is_object = false;
  std::vector<RawJsonMember> members;
};
std::expected<RawJsonContainer, std::string> split_json_members(std::string_view text);

// The elements of a top-level array, each read on its own with the strict reader: one element
// that does not read (a key twice, a number too long for any type, bad UTF-8) costs only itself.
// Fails when the text is not one array.
using JsonElementRead = std::expected<nlohmann::ordered_json, std::string>;
std::expected<std::vector<JsonElementRead>, std::string> parse_json_elements(std::string_view text);

// The same rule for a value already parsed elsewhere cannot be checked (duplicates are gone by
// then); readers of page arguments get their text through the shell and use the function above.

}  // namespace tw
