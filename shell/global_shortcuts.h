// System-wide key grabs through keybinder (X11). Main thread only: keybinder and the X
// connection it grabs on belong to GTK's main loop.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace shell {

// Called on the main thread with the accelerator that was registered ("<Control><Alt>n").
// keybinder delivers key presses only.
using GlobalShortcutHandler = std::function<void(const std::string& accelerator)>;

// Initialises keybinder once; the handler receives every press of a registered accelerator.
void init_global_shortcuts(GlobalShortcutHandler handler);

// GTK accelerator form. A grab that the X server refuses (another client holds it) is an error.
std::expected<void, std::string> grab_global_shortcut(std::string_view accelerator);
void ungrab_global_shortcut(std::string_view accelerator);
bool global_shortcut_grabbed(std::string_view accelerator);

}  // namespace shell
