// The signed-in account as the pages see it, and the sign-in link that comes back through the
// app's deep link.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace tw {

// Called for every deep link the app receives: at start, while running, and from second starts.
void handle_sign_in_link(shell::App& app, std::string_view url);

}  // namespace tw
