// The four global shortcuts: their key combinations, registration with the desktop, the
// commands of the settings page and the press handler.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace tw {

enum class ShortcutKind { Ask, NewNote, Notch, Reminder };
inline constexpr std::array kShortcutKinds{ShortcutKind::Ask, ShortcutKind::NewNote,
                                           ShortcutKind::Notch, ShortcutKind::Reminder};

enum class Modifier : std::uint8_t { Control = 1, Alt = 2, Shift = 4, Super = 8 };

struct KeyCombo {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // the physical key's code value ("KeyE", "Space", "F5")

  bool has(Modifier m) const { return (modifiers & static_cast<std::uint8_t>(m)) != 0; }
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// App-wide state: per kind, whether a registration was tried and how it ended.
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

// The desktop's global-shortcut service. Called on the main thread only.
class ShortcutFacility {
 public:
  virtual ~ShortcutFacility() = default;
  virtual std::expected<void, std::string> register_combo(const KeyCombo& combo) = 0;
  virtual void unregister_combo(const KeyCombo& combo) = 0;
  virtual bool is_registered(const KeyCombo& combo) const = 0;
};

// The keybinder service, with `on_global_shortcut` as its press handler. Main thread.
std::unique_ptr<ShortcutFacility> make_keybinder_facility(shell::App& app);
// Process-wide; none (the default) makes every registration fail with "no shortcut service".
void set_shortcut_facility(std::unique_ptr<ShortcutFacility> facility);

// "ask", "newNote", "notch", "reminder"
std::string_view shortcut_kind_name(ShortcutKind kind);
std::string_view shortcut_kind_title(ShortcutKind kind);
std::optional<ShortcutKind> shortcut_kind_from_name(std::string_view name);

KeyCombo default_shortcut(ShortcutKind kind);
KeyCombo current_shortcut(ShortcutKind kind);
std::expected<KeyCombo, std::string> parse_shortcut(std::string_view text);
// "Control+Alt+KeyK"
std::string shortcut_text(const KeyCombo& combo);
// "Ctrl+Alt+K"
std::string shortcut_label(const KeyCombo& combo);
// GTK accelerator form ("<Control><Alt>k"); none for a key this build cannot grab.
std::optional<std::string> shortcut_accelerator(const KeyCombo& combo);

// Not ok with "not registered yet" until a registration was tried.
ShortcutStatus shortcut_status(const Status& status, ShortcutKind kind);
void store_shortcut_status(Status& status, ShortcutKind kind, std::optional<std::string> failure);

// The label of the combination in effect, and whether it is the kind's default.
std::string shortcut_label_in_effect(ShortcutKind kind);
bool shortcut_is_default(ShortcutKind kind);

void setup_shortcuts(shell::App& app);
void register_shortcuts(shell::App& app);
void unregister_shortcuts(shell::App& app);
void mark_shortcuts_off(shell::App& app);
void announce_shortcuts(shell::App& app);
nlohmann::ordered_json shortcut_keys_payload();

std::expected<std::string, std::string> set_shortcut(shell::App& app, std::string_view kind_name,
                                                     std::optional<std::string_view> keys);
nlohmann::json shortcuts_list(shell::App& app);
std::expected<void, std::string> set_shortcuts_on(shell::App& app, bool on);
void shortcut_recording(shell::App& app, bool on);

enum class KeyState { Pressed, Released };
void on_global_shortcut(shell::App& app, const KeyCombo& combo, KeyState state);

// Starts a mark after `delay`, on the app's timers.
// What the notch does with its shortcut kinds ("newNote", "toggle", "reminders") while it is on;
// the notch sits above this module and hands it in at start.
using NotchShortcutHandler = std::function<void(shell::App&, std::string_view kind)>;
void set_notch_shortcut_handler(NotchShortcutHandler handler);

void start_mark_after(shell::App& app, std::chrono::milliseconds delay);

// Test support: every table slot back to the default.
void reset_shortcut_table();

void register_shortcut_commands();

}  // namespace tw
