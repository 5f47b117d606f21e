#include "shell/global_shortcuts.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <set>

namespace shell {
namespace {

// Main-thread only, like keybinder itself.
GlobalShortcutHandler& handler() {
  static GlobalShortcutHandler value;
  return value;
}

std::set<std::string, std::less<>>& grabbed() {
  static std::set<std::string, std::less<>> value;
  return value;
}

void on_press(const char* keystring, void* /*data*/) {
  if (handler() && keystring) handler()(keystring);
}

}  // namespace

void init_global_shortcuts(GlobalShortcutHandler on_shortcut) {
  static const bool initialised = [] {
    keybinder_init();
    // Cooked matching takes Shift as consumed by the key's level, so Alt+Shift+E would arrive
    // as Alt+E and match nothing; the combinations here name physical keys.
    keybinder_set_use_cooked_accelerators(FALSE);
    return true;
  }();
  (void)initialised;
  handler() = std::move(on_shortcut);
}

std::expected<void, std::string> grab_global_shortcut(std::string_view accelerator) {
  const std::string key(accelerator);
  if (grabbed().contains(key)) return {};
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(key.c_str(), &keyval, &mods);
  if (keyval == 0) return std::unexpected("the key is not known to this keyboard");
  // keybinder reports a refused XGrabKey (BadAccess) as a false return.
  if (!keybinder_bind(key.c_str(), on_press, nullptr))
    return std::unexpected("the key combination is already taken by another program");
  grabbed().insert(key);
  return {};
}

void ungrab_global_shortcut(std::string_view accelerator) {
  const std::string key(accelerator);
  auto it = grabbed().find(key);
  if (it == grabbed().end()) return;
  keybinder_unbind_all(key.c_str());
  grabbed().erase(it);
}

bool global_shortcut_grabbed(std::string_view accelerator) {
  return grabbed().contains(accelerator);
}

}  // namespace shell
