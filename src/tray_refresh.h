// Coalesced requests for a tray rebuild, callable from any module and thread before the tray
// exists: until the tray's set-up hands in its rebuild, a request does nothing.
#pragma once

#include <functional>

namespace tw {

// The tray's set-up stores how to rebuild the tray (the rebuild itself runs on the main
// thread); none takes it away again.
void set_tray_rebuild(std::function<void()> rebuild);

// Returns at once; requests within 300 ms of the first one lead to one rebuild.
void schedule_tray_refresh();

}  // namespace tw
