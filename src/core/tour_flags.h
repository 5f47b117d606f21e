// Whether the onboarding tour is on the screen, and the few ways other modules speak to it.
// With no `tour` window every operation here does nothing beyond its flags.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace tw {

// Atomic, read from any thread without a lock.
bool tour_open();
bool tour_ready();
bool gesture_tour_open();
// Set when the `tour` window is created: tour-open and the gesture-tour flag together.
void set_tour_open(bool open);
void set_tour_ready(bool ready);

// The step the next tour start opens on; the page's "ready" message takes it.
std::optional<std::string> take_tour_start_step();
void set_tour_start_step(std::optional<std::string> step);

// The last results the tour page reported with "selftest".
std::unique_lock<std::mutex> lock_tour_state();
std::optional<nlohmann::json>& tour_state();  // only under `lock_tour_state`

void send_to_tour(shell::App& app, std::string_view fn, const nlohmann::json& args);
void tell_tour_notch(shell::App& app, bool open);
void focus_tour_window(shell::App& app);
// Destroys the `tour` window (its page goes with it) and clears the three flags.
void close_tour_window(shell::App& app);

}  // namespace tw
