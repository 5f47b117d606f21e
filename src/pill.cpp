#include "src/pill.h"

#include "src/settings.h"
#include "src/shortcut.h"

namespace tw {

void setup_pill_windows(shell::App& app) {
  const Settings settings = load_settings(app);
  if (!app.get_window("pill")) {
    const bool large = settings.notch_size == "large";
    // The panel ignores the cursor until it opens; the zone under the notch always takes it.
    (void)app.create_window({.label = "pill",
                             .url = "pill.html",
                             .title = "tidewick",
                             .width = large ? 732 : 592,
                             .height = large ? 616 : 476,
                             .visible = false,
                             .focus = false,
                             .resizable = false,
                             .decorations = false,
                             .transparent = true,
                             .always_on_top = true,
                             .skip_taskbar = true,
                             .all_workspaces = true,
                             .click_through = true,
                             .shadow = false,
                             .drag_drop = false});
    (void)app.create_window({.label = "pill-zone",
                             .url = "pill.html#zone",
                             .title = "tidewick notch",
                             .width = 190,
                             .height = 8,
                             .visible = false,
                             .focus = false,
                             .focusable = false,
                             .resizable = false,
                             .decorations = false,
                             .transparent = true,
                             .always_on_top = true,
                             .skip_taskbar = true,
                             .all_workspaces = true,
                             .shadow = false});
  }
  // Placing and showing the notch and its hover thread come with the notch's own work.
  if (!settings.pill_on) {
    for (auto label : {"pill", "pill-zone"})
      if (auto window = app.get_window(label)) (void)window->hide();
  }
}

bool pill_is_open() {
  // The panel opens only through the notch's hover and click handling, which is not here yet.
  return false;
}

nlohmann::ordered_json pill_setup(shell::App& app) {
  const Settings settings = load_settings(app);
  nlohmann::ordered_json keys;
  for (auto kind :
       {ShortcutKind::Ask, ShortcutKind::NewNote, ShortcutKind::Notch, ShortcutKind::Reminder})
    keys[std::string(shortcut_kind_name(kind))] = shortcut_label_in_effect(kind);
  nlohmann::ordered_json record;
  record["geometry"] = nullptr;  // the notch's place comes with the notch's own work
  record["route"] = settings.notch_remember ? settings.notch_route : std::string("ask");
  record["remember"] = settings.notch_remember;
  record["dot"] = settings.notch_dot;
  record["sort"] = settings.note_sort;
  record["keys"] = keys;
  record["open"] = pill_is_open();
  record["size"] = settings.notch_size;
  record["openMode"] = settings.notch_open;
  record["closeMode"] = settings.notch_close;
  record["hasNotch"] = false;
  return record;
}

}  // namespace tw
