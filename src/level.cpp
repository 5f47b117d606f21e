/*
 * Converts an explanation level to its word and back; reading ignores case and surrounding white
 * space, and an unknown word gives nothing.
 */
#include "src/level.h"

#include <string>

#include "src/util/text.h"

namespace tw {

std::string_view level_name(ExplainLevel level) {
  switch (level) {
    case ExplainLevel::Kid:
      return "kid";
    case ExplainLevel::Normal:
      return "normal";
    case ExplainLevel::Expert:
      return "expert";
  }
  // Reached only by a value outside the three enumerators.
  return "normal";
}

std::optional<ExplainLevel> parse_explain_level(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  for (ExplainLevel level : kExplainLevels)
    if (word == level_name(level)) return level;
  return std::nullopt;
}

}  // namespace tw
