// The commands with which the pages read and change the user's preferences.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"

namespace tw {

struct EditorFont {
  std::string style;
  double size = 14.0;
  friend bool operator==(const EditorFont&, const EditorFont&) = default;
};

// A style outside "system", "rounded", "serif", "mono" becomes "system"; a size from 9 up to
// below 32.5 is rounded to a whole number (halves away from zero), any other size becomes 14.
EditorFont normalize_editor_font(std::string_view style, double size);

// Shows or hides the tray icon; nothing when there is none.
void apply_presence_prefs(shell::App& app, bool visible);

// The tray icon's id.
inline constexpr std::string_view kTrayId = "tidewick";

void register_preference_commands();

}  // namespace tw
