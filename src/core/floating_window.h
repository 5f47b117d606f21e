// The windows that float over other programs (card, mark, overlay, panel, pointer, notch):
// created hidden, undecorated, transparent, on top, on every workspace and out of the taskbar.
// Their pages load on first show, but for the mark, the card and the pointer, which must appear
// at once.
#pragma once

#include <string>

#include "shell/app.h"

namespace tw {

struct Floating {
  std::string label, url, title;
  int width = 800, height = 600;
};

// Click-through and never-focused windows (overlay, pointer, the notch zone) set those fields on
// the result.
inline shell::WindowConfig floating_window(Floating f) {
  return {.label = std::move(f.label),
          .url = std::move(f.url),
          .title = std::move(f.title),
          .width = f.width,
          .height = f.height,
          .visible = false,
          .resizable = false,
          .decorations = false,
          .transparent = true,
          .always_on_top = true,
          .skip_taskbar = true,
          .all_workspaces = true,
          .shadow = false,
          .load_on_show = true};
}

}  // namespace tw
