// The tray icon of the running app: made at set-up, its menu and tooltip rebuilt whenever what
// they show changes, and what its items and its left click do.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/tray/tray_menu.h"

namespace tw {

// Makes the icon with its menu and tooltip, hides it when the settings say so, and starts the
// rebuilds (on request and every minute). An icon or a menu that cannot be made is the error.
std::expected<void, std::string> setup_tray(shell::App& app);

// The snapshot the menu is built at `now` from, read from the stores, the settings, the
// account, the plan and the updater.
TrayMenuFacts read_tray_facts(shell::App& app, UtcTime now);

// On the main thread: a fresh menu for the icon, then the tooltip. Nothing without the icon.
void rebuild_tray(shell::App& app);
void update_tray_tooltip(shell::App& app);

// What a chosen item does, by its id; ids of other menus match nothing and do nothing.
void on_tray_menu_event(shell::App& app, std::string_view id);

// What the tray asks of the tour and of the updater's install, handed in by the app's set-up (the
// tray stands below both). Until then "Replay onboarding" only logs, and a ready update is not
// installed from the tray.
void set_tray_tour_opener(std::function<void(shell::App&)> open_tour);
void set_tray_update_installer(
    std::function<std::expected<void, std::string>(shell::App&)> install_update);

}  // namespace tw
