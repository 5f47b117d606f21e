/*
 * Answers questions about the global shortcuts from two fixed tables and from the registration
 * results in Status, which is read under its mutex.
 */
#include "src/shortcut.h"

namespace tw {
namespace {

// Both tables are indexed by ShortcutKind's value, so their order must follow the enum: Notch is 2
// and gives "notch" and "Ctrl+Alt+Space".
constexpr std::array<std::string_view, 4> kNames{"ask", "newNote", "notch", "reminder"};
constexpr std::array<std::string_view, 4> kDefaults{"Alt+Shift+E", "Ctrl+Alt+N", "Ctrl+Alt+Space",
                                                    "Ctrl+Alt+R"};

}  // namespace

std::string_view shortcut_kind_name(ShortcutKind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

ShortcutStatus shortcut_status(const Status& status, ShortcutKind kind) {
  std::lock_guard lock(status.mutex);
  const auto& tried = status.kinds[static_cast<std::size_t>(kind)];
  if (!tried) return {false, "not registered yet"};
  if (tried->ok) return {true, std::nullopt};
  return {false, tried->error};
}

std::string shortcut_label_in_effect(ShortcutKind kind) {
  return std::string(kDefaults[static_cast<std::size_t>(kind)]);
}

bool shortcut_is_default(ShortcutKind /*kind*/) {
  return true;
}

}  // namespace tw
