// The built-in sample answers played on the card.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace tw {

std::expected<void, std::string> play_demo_card(shell::App& app, std::string_view name);

}  // namespace tw
