/*
 * Turns the level into its settings word and back, with the settings as the only place the choice
 * is kept: reading parses that text and writing stores the name again.
 */
#include "src/core/level.h"

#include <string>

#include "src/core/settings.h"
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

ExplainLevel current_explain_level(shell::App& app) {
  return parse_explain_level(load_settings(app).explain_level).value_or(ExplainLevel::Normal);
}

void set_explain_level(shell::App& app, ExplainLevel level) {
  // An unknown stored word counts as normal, so choosing normal then leaves it untouched.
  if (current_explain_level(app) == level) return;
  update_settings(app, [level](Settings& settings) {
    settings.explain_level = std::string(level_name(level));
  });
}

}  // namespace tw
