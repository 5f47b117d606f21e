// The card window and its channel.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tw {

// App-wide state; the page channel and the answer's fields come with the card's own work.
struct CardState {
  std::mutex mutex;
  std::uint64_t request = 0;  // raised by every new card and reset; a stream of an older one stops
};

// The window `card`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> ensure_card_window(shell::App& app);

// Stops what the card shows: raises the request counter, hides the red pointer and tells the
// page to reset. Never fails.
void reset_card(shell::App& app);

}  // namespace tw
