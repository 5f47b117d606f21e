// The notch ("pill") at the top of the primary monitor: its two windows and its start-up record.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace tw {

// Creates `pill` and `pill-zone` when `pill` does not exist yet, then applies `pillOn`: off
// hides both. Window failures are ignored.
void setup_pill_windows(shell::App& app);

// Whether the notch panel is open now.
bool pill_is_open();

// The notch page's start-up record, built from the settings at the moment of the call.
nlohmann::ordered_json pill_setup(shell::App& app);

}  // namespace tw
