// The one strict JSON reader for record files and page arguments: never throws, and refuses an
// object that names a key twice (a record must not silently take the last of two values).
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text);

// The same rule for a value already parsed elsewhere cannot be checked (duplicates are gone by
// then); readers of page arguments get their text through the shell and use the function above.

}  // namespace tw
