// The ask-mode commands `ask_mode_get`, `ask_mode_set` and `ask_mode_pick`.
#pragma once

namespace tw {

void register_askmode_commands();

}  // namespace tw
