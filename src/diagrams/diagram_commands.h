// The 3D diagrams page's commands and what the panel's 3D answers hand over to be kept.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/ask/explain.h"
#include "src/diagrams/diagrams.h"

namespace tw {

// The bodies of `diagrams_make` and `diagrams_open`: the error is the page's sentence.
std::expected<void, std::string> diagrams_make(shell::App& app, std::string_view question);
std::expected<void, std::string> diagrams_open(shell::App& app, std::string_view id);

// Hides the marking, the card and the notch's panel so a diagram has the screen.
void clear_screen_for_diagram(shell::App& app);
// Plays the diagram's scene on the panel as a saved answer; the error is the page's sentence.
std::expected<void, std::string> open_saved_diagram(shell::App& app, const Diagram& diagram);
// Opens the kept diagram or saved 3D answer for the question, else asks anew; `again` always
// asks.
void make_diagram(shell::App& app, std::string_view question, bool again);
// Keeps the history's saved 3D answer to the same question (not about the screen, not a card
// drawing) as a diagram made from it; none when there is no such answer or it cannot be kept.
std::optional<Diagram> keep_saved_3d_answer(shell::App& app, std::string_view question);
void keep_3d_diagram(shell::App& app, const KeptPanelAnswer& answer);
void keep_flat_diagram(shell::App& app, const KeptPanelAnswer& answer);
// The tile picture of the diagram, taken from the stage 1.8 s from now while `token` is the
// panel's current ask.
void start_diagram_picture_task(shell::App& app, std::string id, std::uint64_t token);

// Whether a window with that label exists and says it is shown.
bool window_visible_by_label(shell::App& app, std::string_view label);

// Registers the page's command bodies and the keepers of the panel's answers.
void register_diagrams_commands();

}  // namespace tw
