// What this computer and this app offer and what is switched on, for the pages and the self-test.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace tw {

// The record with its sixteen keys in their order; `gestureWorking` (the Ctrl-drag switched on
// and its pointer grab held) lets Home teach the gesture only when it works.
nlohmann::ordered_json platform_info(shell::App& app);
// The same keys and values in a free-form object (keys in sorted order).
nlohmann::json platform_info_to_json(shell::App& app);

// The machine's processor architecture as the kernel names it ("x86_64").
std::string machine_architecture();

void register_platform_info_commands();

}  // namespace tw
