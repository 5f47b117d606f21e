// Coalesced requests for a tray rebuild, callable from any module and thread before the tray
// exists: until the tray's set-up hands in its rebuild, a request does nothing.
#pragma once

#include <functional>
#include <string_view>

#include "shell/app.h"

namespace tw {

// The tray's set-up stores how to rebuild the tray (the rebuild itself runs on the main
// thread); none takes it away again.
void set_tray_rebuild(std::function<void()> rebuild);

// Returns at once; requests within 300 ms of the first one lead to one rebuild.
void schedule_tray_refresh();

// The body of a thread that asks for a rebuild every 60 s, so due times and the tooltip follow
// the clock; it ends when the app shuts down.
void start_tray_refresh_loop(shell::App& app);

// Brings `main` forward, then emits "show-page" with the page name to it.
void show_page(shell::App& app, std::string_view page);

}  // namespace tw
