// The onboarding tour: a transparent window over the whole primary monitor whose page walks the
// user through the notch, the ask shortcut and marking. The flags that the rest of the app reads
// live in core/tour_flags.h; this module makes and answers the window.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.h"
#include "src/notch/pill.h"
#include "src/platform/platform.h"

namespace tw {

// The window over that monitor: its frame divided by its scale, so it covers the monitor exactly.
shell::WindowConfig tour_window_config(const platform::Monitor& primary);

// The notch relative to the primary monitor in page pixels; a default place without geometry.
nlohmann::ordered_json tour_notch_payload(const std::optional<PillGeometry>& geometry);

// The page's "setup" record, read from the settings, the notch and the shortcuts as they are now.
nlohmann::ordered_json tour_setup(std::optional<std::string> start_step);

// Brings an open tour forward, or makes the window over the primary monitor (main thread).
void open_tour_window(shell::App& app);
// A close asked of the tour window (its frame, a window manager key) ends the tour: a hidden
// tour would still hold the ask shortcut and the Ctrl-drag gesture.
void on_tour_window_event(shell::App& app, const shell::WindowEvent& event);
// The first start: 1.2 s after the set-up, `tourShown` is saved and the tour opens.
void start_first_run_tour(shell::App& app);

// One message of the tour page (`tour_event`'s `msg`); always answers null.
nlohmann::json handle_tour_message(shell::App& app, const nlohmann::json& msg);

void register_tour_commands();

}  // namespace tw
