/*
 * Answers each demo card request with the not-available error, playing nothing.
 */
#include "src/sample.h"

#include "src/commands.h"

namespace tw {

std::expected<void, std::string> play_demo_card(shell::App& /*app*/, std::string_view /*name*/) {
  return std::unexpected(std::string(kNotAvailableYet));
}

}  // namespace tw
