// The signed-in account as the pages see it, and the sign-in link that comes back through the
// app's deep link.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace tw {

// Called for every deep link the app receives: at start, while running, and from second starts.
void handle_sign_in_link(shell::App& app, std::string_view url);

// TIDEWICK_TOKEN holds a value that is not empty after trimming white space. (A session set at
// run time and a stored signed-in person come with the sign-in.)
bool is_signed_in();

}  // namespace tw
