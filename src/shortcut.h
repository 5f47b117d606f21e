// The four global shortcuts: their registration status and the keys in effect.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class ShortcutKind { Ask, NewNote, Notch, Reminder };

// App-wide state: per kind, whether a registration was tried and how it ended. Registering the
// shortcuts with the system comes with the shortcuts' own work.
struct Status {
  mutable std::mutex mutex;
  struct Registration {
    bool ok = false;
    std::string error;
  };
  std::array<std::optional<Registration>, 4> kinds;
};

struct ShortcutStatus {
  bool ok = false;
  std::optional<std::string> error;  // none when ok
};

// "ask", "newNote", "notch", "reminder"
std::string_view shortcut_kind_name(ShortcutKind kind);

// Not ok with "not registered yet" until a registration was tried.
ShortcutStatus shortcut_status(const Status& status, ShortcutKind kind);

// The label of the keys in effect ("Alt+Shift+E"); the kind's default while no other keys are
// registered.
std::string shortcut_label_in_effect(ShortcutKind kind);
bool shortcut_is_default(ShortcutKind kind);

}  // namespace tw
