#include "src/ask_history.h"

#include "src/commands.h"

namespace tw {

// Until the history store is merged in, nothing is found or kept.
std::optional<CardReplay> find_card_replay(shell::App&, std::string_view, bool,
                                           const std::optional<PictureSignature>&, bool) {
  return std::nullopt;
}

std::optional<std::string> save_card_answer(shell::App&, const SavedCardAnswer&) {
  return std::nullopt;
}

void notify_saved_answers_changed(shell::App&) {}

std::expected<void, std::string> open_saved_answer(shell::App&, std::string_view) {
  return std::unexpected(std::string(kNotAvailableYet));
}

void register_ask_history_commands() {}

}  // namespace tw
