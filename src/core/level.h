// The level an answer is drawn at.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace shell {
class App;
}

namespace tw {

enum class ExplainLevel : std::uint8_t { Kid = 0, Normal = 1, Expert = 2 };

inline constexpr ExplainLevel kExplainLevels[] = {ExplainLevel::Kid, ExplainLevel::Normal,
                                                  ExplainLevel::Expert};

// "kid", "normal", "expert".
std::string_view level_name(ExplainLevel level);

// The text trimmed and in lower-case ASCII, read as a level name; none for anything else.
std::optional<ExplainLevel> parse_explain_level(std::string_view text);

// The settings' `explainLevel`; normal when it is missing or unknown.
ExplainLevel current_explain_level(shell::App& app);
// Keeps the level for new answers when it differs from the current one.
void set_explain_level(shell::App& app, ExplainLevel level);

}  // namespace tw
