#include "src/notch/pill.h"

#include "src/core/floating_window.h"
#include "src/core/settings.h"
#include "src/mark/shortcut.h"

namespace tw {

void setup_pill_windows(shell::App& app) {
  const Settings settings = load_settings(app);
  if (!app.get_window("pill")) {
    const bool large = settings.notch_size == "large";
    // The panel ignores the cursor until it opens; the zone under the notch always takes it.
    auto pill =
        floating_window({"pill", "pill.html", "tidewick", large ? 732 : 592, large ? 616 : 476});
    pill.focus = false;
    pill.click_through = true;
    pill.drag_drop = false;
    (void)app.create_window(pill);
    auto zone = floating_window({"pill-zone", "pill.html#zone", "tidewick notch", 190, 8});
    zone.focus = false;
    zone.focusable = false;
    (void)app.create_window(zone);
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
