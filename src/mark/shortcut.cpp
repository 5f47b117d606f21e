/*
 * Carries four global key combinations from the text of a setting to the action their press sets
 * off. `setup_shortcuts` parses the settings into `table`; registering reads the table and hands
 * the combinations to the `ShortcutFacility`, and a press is looked up in the same table to find
 * its action. So the table must be filled before anything is registered, and old keys must be
 * released before their slot changes, as `unregister_shortcuts` knows only what the table holds.
 * Results of registering are kept apart, in the app's `Status`. The table, the facility and the
 * notch's handler each have their own mutex.
 */
#include "src/mark/shortcut.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "shell/global_shortcuts.h"
#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/main_window.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/core/tray_refresh.h"
#include "src/mark/mark.h"
#include "src/stores/notes.h"

namespace tw {
namespace {

// `setting` points to a member of `Settings`, so the same code reads and writes the field of
// whichever kind it is given. An empty field means the default made of `modifiers` and `key`.
struct KindInfo {
  std::string_view name;
  std::string_view title;
  std::uint8_t modifiers;
  std::string_view key;
  std::optional<std::string> Settings::*setting;
};

constexpr auto kCtrl = static_cast<std::uint8_t>(Modifier::Control);
constexpr auto kAlt = static_cast<std::uint8_t>(Modifier::Alt);
constexpr auto kShift = static_cast<std::uint8_t>(Modifier::Shift);
constexpr auto kSuper = static_cast<std::uint8_t>(Modifier::Super);

// The rows must stand in the order of the `ShortcutKind` values, because `info` uses the value as
// an index with no bounds check. `table` and the kinds in `Status` are indexed the same way, so a
// new kind needs a place in all three.
const std::array<KindInfo, 4> kKinds{{
    {"ask", "Ask about anything", kAlt | kShift, "KeyE", &Settings::ask_shortcut},
    {"newNote", "New note (from any app)", kCtrl | kAlt, "KeyN", &Settings::new_note_shortcut},
    {"notch", "Open / close the notch", kCtrl | kAlt, "Space", &Settings::notch_shortcut},
    {"reminder", "New reminder (from any app)", kCtrl | kAlt, "KeyR", &Settings::reminder_shortcut},
}};

const KindInfo& info(ShortcutKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Keys beyond letters, digits and F-keys: code value, label, X keysym, plain character.
struct NamedKey {
  std::string_view code;
  std::string_view label;
  std::string_view keysym;
  // A second spelling that `key_code` accepts; empty when the key has none.
  std::string_view character;
};
constexpr std::array<NamedKey, 33> kNamedKeys{{
    {"Minus", "-", "minus", "-"},
    {"Equal", "=", "equal", "="},
    {"Comma", ",", "comma", ","},
    {"Period", ".", "period", "."},
    {"Slash", "/", "slash", "/"},
    {"Semicolon", ";", "semicolon", ";"},
    {"Quote", "'", "apostrophe", "'"},
    {"Backquote", "`", "grave", "`"},
    {"Backslash", "\\", "backslash", "\\"},
    {"BracketLeft", "[", "bracketleft", "["},
    {"BracketRight", "]", "bracketright", "]"},
    {"ArrowUp", "\u2191", "Up", "Up"},
    {"ArrowLeft", "\u2190", "Left", "Left"},
    {"ArrowDown", "\u2193", "Down", "Down"},
    {"ArrowRight", "\u2192", "Right", "Right"},
    {"Space", "Space", "space", " "},
    {"Enter", "Enter", "Return", "Return"},
    {"Tab", "Tab", "Tab", ""},
    {"Escape", "Escape", "Escape", "Esc"},
    {"Backspace", "Backspace", "BackSpace", ""},
    {"Delete", "Delete", "Delete", "Del"},
    {"Insert", "Insert", "Insert", ""},
    {"Home", "Home", "Home", ""},
    {"End", "End", "End", ""},
    {"PageUp", "PageUp", "Page_Up", ""},
    {"PageDown", "PageDown", "Page_Down", ""},
    {"PrintScreen", "PrintScreen", "Print", ""},
    {"Pause", "Pause", "Pause", ""},
    {"NumpadAdd", "NumpadAdd", "KP_Add", ""},
    {"NumpadSubtract", "NumpadSubtract", "KP_Subtract", ""},
    {"NumpadMultiply", "NumpadMultiply", "KP_Multiply", ""},
    {"NumpadDivide", "NumpadDivide", "KP_Divide", ""},
    {"NumpadEnter", "NumpadEnter", "KP_Enter", ""},
}};

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// False for an empty text, for which `all_of` alone would give true.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); });
}

// The key token as a code value, or none.
std::optional<std::string> key_code(std::string_view token) {
  // Matching ignores letter case and gives one spelling: "e" and "keye" both become "KeyE", "7"
  // becomes "Digit7" and "numpad7" becomes "Numpad7". The length checks let longer names such as
  // "NumpadAdd" go on to the named keys.
  const std::string up = upper(token);
  if (up.size() == 1 && std::isalpha(static_cast<unsigned char>(up[0]))) return "Key" + up;
  if (up.size() == 1 && std::isdigit(static_cast<unsigned char>(up[0]))) return "Digit" + up;
  if (up.size() == 4 && up.starts_with("KEY") && std::isalpha(static_cast<unsigned char>(up[3])))
    return "Key" + up.substr(3);
  if (up.size() == 6 && up.starts_with("DIGIT") && std::isdigit(static_cast<unsigned char>(up[5])))
    return "Digit" + up.substr(5);
  if (up.size() == 7 && up.starts_with("NUMPAD") && std::isdigit(static_cast<unsigned char>(up[6])))
    return "Numpad" + up.substr(6);
  if (up.size() >= 2 && up[0] == 'F' && all_digits(std::string_view(up).substr(1))) {
    const int n = std::stoi(up.substr(1));
    // The name is built again from the number, so "F05" and "F5" give the same code and compare
    // equal.
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  for (const auto& named : kNamedKeys) {
    if (up == upper(named.code)) return std::string(named.code);
    // Without the test for an empty character, the empty token at the end of "Ctrl+" would match
    // the first key that has none, Tab.
    if (!named.character.empty() && (token == named.character || up == upper(named.character)))
      return std::string(named.code);
  }
  return std::nullopt;
}

// Expects upper case, as the words are stored. The spellings for "command or control" mean Control
// here, while "CMD" alone means Super.
std::optional<std::uint8_t> modifier_bit(std::string_view up) {
  static const std::map<std::string, std::uint8_t, std::less<>> words{
      {"CONTROL", kCtrl},      {"CTRL", kCtrl},          {"ALT", kAlt},
      {"OPTION", kAlt},        {"SHIFT", kShift},        {"SUPER", kSuper},
      {"CMD", kSuper},         {"COMMAND", kSuper},      {"CMDORCTRL", kCtrl},
      {"CMDORCONTROL", kCtrl}, {"COMMANDORCTRL", kCtrl}, {"COMMANDORCONTROL", kCtrl},
  };
  auto it = words.find(up);
  if (it == words.end()) return std::nullopt;
  return it->second;
}

// The last token must be the key and those before it modifiers: "Ctrl + Shift + e" gives Control
// and Shift with "KeyE", while "E+Alt" fails because E is no modifier. A plus sign is a separator
// wherever it stands, so it cannot name the key itself.
std::optional<KeyCombo> parse_syntax(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    // For the last token `plus` is npos, and `substr` cuts the huge count that results to the rest
    // of the text.
    tokens.push_back(trim(text.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyCombo combo;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier_bit(upper(tokens[i]));
    if (!bit) return std::nullopt;
    combo.modifiers |= *bit;
  }
  auto key = key_code(tokens.back());
  if (!key) return std::nullopt;
  combo.key = std::move(*key);
  return combo;
}

// The table of combinations in effect; an empty slot is the kind's default.
std::mutex table_mutex;
std::array<std::optional<KeyCombo>, 4> table;

void put_in_table(ShortcutKind kind, KeyCombo combo) {
  std::lock_guard lock(table_mutex);
  table[static_cast<std::size_t>(kind)] = std::move(combo);
}

std::mutex facility_mutex;
std::shared_ptr<ShortcutFacility> facility_slot;

// Hands out a shared copy, so the service lives through a call even if `set_shortcut_facility`
// replaces it meanwhile, and `facility_mutex` is not held during that call.
std::shared_ptr<ShortcutFacility> facility() {
  std::lock_guard lock(facility_mutex);
  return facility_slot;
}

// With no service set, registering fails with a reason, while releasing does nothing and
// `facility_has` says no.
std::expected<void, std::string> facility_register(const KeyCombo& combo) {
  auto service = facility();
  if (!service) return std::unexpected("no shortcut service");
  return service->register_combo(combo);
}

void facility_unregister(const KeyCombo& combo) {
  if (auto service = facility()) service->unregister_combo(combo);
}

bool facility_has(const KeyCombo& combo) {
  auto service = facility();
  return service && service->is_registered(combo);
}

constexpr std::string_view kSwitchedOff = "switched off in Settings";

class KeybinderFacility : public ShortcutFacility {
 public:
  explicit KeybinderFacility(shell::App& app) {
    // The callback gets only the accelerator, so it compares it with that of each kind's current
    // combination; a changed shortcut therefore needs no new callback. `app` is held by reference
    // and must outlive the callback.
    shell::init_global_shortcuts([&app](const std::string& accelerator) {
      for (auto kind : kShortcutKinds) {
        const KeyCombo combo = current_shortcut(kind);
        if (shortcut_accelerator(combo) == accelerator) {
          on_global_shortcut(app, combo, KeyState::Pressed);
          return;
        }
      }
    });
  }
  std::expected<void, std::string> register_combo(const KeyCombo& combo) override {
    auto accelerator = shortcut_accelerator(combo);
    // A key without an accelerator is refused here, ignored by `unregister_combo` and never
    // reported by `is_registered`.
    if (!accelerator) return std::unexpected("the key cannot be used for a global shortcut");
    return shell::grab_global_shortcut(*accelerator);
  }
  void unregister_combo(const KeyCombo& combo) override {
    if (auto accelerator = shortcut_accelerator(combo)) shell::ungrab_global_shortcut(*accelerator);
  }
  bool is_registered(const KeyCombo& combo) const override {
    auto accelerator = shortcut_accelerator(combo);
    return accelerator && shell::global_shortcut_grabbed(*accelerator);
  }
};

}  // namespace

std::unique_ptr<ShortcutFacility> make_keybinder_facility(shell::App& app) {
  return std::make_unique<KeybinderFacility>(app);
}

void set_shortcut_facility(std::unique_ptr<ShortcutFacility> service) {
  std::lock_guard lock(facility_mutex);
  facility_slot = std::move(service);
}

std::string_view shortcut_kind_name(ShortcutKind kind) {
  return info(kind).name;
}

std::string_view shortcut_kind_title(ShortcutKind kind) {
  return info(kind).title;
}

std::optional<ShortcutKind> shortcut_kind_from_name(std::string_view name) {
  for (auto kind : kShortcutKinds)
    if (info(kind).name == name) return kind;
  return std::nullopt;
}

KeyCombo default_shortcut(ShortcutKind kind) {
  return {info(kind).modifiers, std::string(info(kind).key)};
}

// Returns a copy, so the caller needs no lock. The default comes from the constant rows and is
// built after the lock has ended.
KeyCombo current_shortcut(ShortcutKind kind) {
  {
    std::lock_guard lock(table_mutex);
    if (const auto& slot = table[static_cast<std::size_t>(kind)]) return *slot;
  }
  return default_shortcut(kind);
}

// Puts the defaults in effect, but releases nothing from the facility and leaves the settings
// alone.
void reset_shortcut_table() {
  std::lock_guard lock(table_mutex);
  table = {};
}

std::expected<KeyCombo, std::string> parse_shortcut(std::string_view text) {
  auto combo = parse_syntax(text);
  if (!combo)
    return std::unexpected("\"" + std::string(text) + "\" is not a shortcut tidewick can use");
  // Shift alone is not enough, since Shift with a letter is the ordinary typing of a capital:
  // "Shift+E" is refused and "Alt+Shift+E" accepted.
  if (!combo->has(Modifier::Control) && !combo->has(Modifier::Alt) && !combo->has(Modifier::Super))
    return std::unexpected("Use Ctrl or Alt with the key.");
  return *combo;
}

// The form kept in the settings, which `parse_shortcut` reads back to an equal combination.
// Control and Alt with "KeyN" give "Control+Alt+KeyN".
std::string shortcut_text(const KeyCombo& combo) {
  std::string out;
  for (auto [bit, word] : {std::pair{kCtrl, "Control"}, std::pair{kAlt, "Alt"},
                           std::pair{kShift, "Shift"}, std::pair{kSuper, "Super"}})
    if (combo.modifiers & bit) out += std::string(word) + "+";
  return out + combo.key;
}

// The form shown to people: Control and Alt with "KeyN" give "Ctrl+Alt+N", and an arrow key gets
// its sign. Codes that no rule here changes, such as "F5" or "Numpad7", stand as they are.
std::string shortcut_label(const KeyCombo& combo) {
  std::string out;
  for (auto [bit, word] : {std::pair{kCtrl, "Ctrl"}, std::pair{kAlt, "Alt"},
                           std::pair{kShift, "Shift"}, std::pair{kSuper, "Win"}})
    if (combo.modifiers & bit) out += std::string(word) + "+";
  std::string_view key = combo.key;
  if (key.starts_with("Key")) return out + std::string(key.substr(3));
  if (key.starts_with("Digit")) return out + std::string(key.substr(5));
  for (const auto& named : kNamedKeys)
    if (named.code == key) return out + std::string(named.label);
  return out + combo.key;
}

// The form the shell takes: the modifiers in angle brackets, then the key, which for "KeyE" is a
// lower-case e. `KeybinderFacility` compares these texts for equality, so the fixed order of the
// modifiers matters.
std::optional<std::string> shortcut_accelerator(const KeyCombo& combo) {
  std::string out;
  for (auto [bit, word] : {std::pair{kCtrl, "<Control>"}, std::pair{kAlt, "<Alt>"},
                           std::pair{kShift, "<Shift>"}, std::pair{kSuper, "<Super>"}})
    if (combo.modifiers & bit) out += word;
  const std::string_view key = combo.key;
  if (key.size() == 4 && key.starts_with("Key"))
    return out + static_cast<char>(std::tolower(static_cast<unsigned char>(key[3])));
  if (key.size() == 6 && key.starts_with("Digit")) return out + std::string(key.substr(5));
  // The length tells "Numpad7" from names such as "NumpadAdd", which the table below turns into
  // "KP_Add".
  if (key.size() == 7 && key.starts_with("Numpad")) return out + "KP_" + std::string(key.substr(6));
  if (key.size() >= 2 && key[0] == 'F' && all_digits(key.substr(1))) return out + combo.key;
  for (const auto& named : kNamedKeys)
    if (named.code == key) return out + std::string(named.keysym);
  return std::nullopt;
}

ShortcutStatus shortcut_status(const Status& status, ShortcutKind kind) {
  // An empty entry means that no result has been stored yet; it is reported as not ok, with a
  // reason of its own.
  std::lock_guard lock(status.mutex);
  const auto& tried = status.kinds[static_cast<std::size_t>(kind)];
  if (!tried) return {false, "not registered yet"};
  if (tried->ok) return {true, std::nullopt};
  return {false, tried->error};
}

// No `failure` means success, so `register_shortcuts` can pass on an optional that only a failed
// attempt fills.
void store_shortcut_status(Status& status, ShortcutKind kind, std::optional<std::string> failure) {
  std::lock_guard lock(status.mutex);
  auto& slot = status.kinds[static_cast<std::size_t>(kind)];
  if (failure)
    slot = Status::Registration{false, std::move(*failure)};
  else
    slot = Status::Registration{true, {}};
}

std::string shortcut_label_in_effect(ShortcutKind kind) {
  return shortcut_label(current_shortcut(kind));
}

bool shortcut_is_default(ShortcutKind kind) {
  return current_shortcut(kind) == default_shortcut(kind);
}

// The table is filled even when shortcuts are off, so that the labels and a later
// `set_shortcuts_on` have the stored keys.
void setup_shortcuts(shell::App& app) {
  const Settings settings = load_settings(app);
  for (auto kind : kShortcutKinds) {
    KeyCombo combo = default_shortcut(kind);
    // A stored text that does not parse leaves the default in effect; the setting itself is not
    // changed here.
    if (const auto& stored = settings.*(info(kind).setting))
      if (auto parsed = parse_shortcut(*stored)) combo = std::move(*parsed);
    put_in_table(kind, std::move(combo));
  }
  if (settings.shortcuts_on) {
    register_shortcuts(app);
  } else {
    shell::logger("shortcut")->info("shortcuts are switched off");
    mark_shortcuts_off(app);
  }
}

// Can be called again while some keys are held: a combination the facility already has is passed
// over and stored as a success. A failure does not stop the kinds after it, and its reason goes
// into `Status`.
void register_shortcuts(shell::App& app) {
  auto log = shell::logger("shortcut");
  for (auto kind : kShortcutKinds) {
    const KeyCombo combo = current_shortcut(kind);
    std::optional<std::string> failure;
    if (!facility_has(combo)) {
      if (auto registered = facility_register(combo); registered) {
        log->info("the shortcut {} ({}) is registered", shortcut_label(combo), info(kind).name);
      } else {
        log->warn("the shortcut {} ({}) could not be registered: {}", shortcut_label(combo),
                  info(kind).name, registered.error());
        failure = registered.error();
      }
    }
    store_shortcut_status(app.state<Status>(), kind, std::move(failure));
  }
}

// Releases what the table holds now and leaves `Status` as it is, so `set_shortcuts_on` calls
// `mark_shortcuts_off` after it.
void unregister_shortcuts(shell::App& /*app*/) {
  for (auto kind : kShortcutKinds) facility_unregister(current_shortcut(kind));
}

void mark_shortcuts_off(shell::App& app) {
  for (auto kind : kShortcutKinds)
    store_shortcut_status(app.state<Status>(), kind, std::string(kSwitchedOff));
}

nlohmann::ordered_json shortcut_keys_payload() {
  nlohmann::ordered_json keys;
  for (auto kind : kShortcutKinds)
    keys[std::string(info(kind).name)] = shortcut_label_in_effect(kind);
  return keys;
}

// Belongs after a change to the table, because the labels are read from there. `main` gets only a
// signal with a null payload, `pill` the labels themselves.
void announce_shortcuts(shell::App& app) {
  schedule_tray_refresh();
  app.emit_to("main", "info-changed", nullptr);
  app.emit_to("pill", "pill-keys", nlohmann::json(shortcut_keys_payload()));
}

// Without `keys` the kind goes back to its default. The steps that can refuse the keys come before
// any change to the table or the settings, so after an error both still hold the old combination.
std::expected<std::string, std::string> set_shortcut(shell::App& app, std::string_view kind_name,
                                                     std::optional<std::string_view> keys) {
  const auto kind = shortcut_kind_from_name(kind_name);
  if (!kind) return std::unexpected("That is not a tidewick shortcut.");
  KeyCombo wanted = default_shortcut(*kind);
  if (keys) {
    auto parsed = parse_shortcut(*keys);
    if (!parsed) return std::unexpected(parsed.error());
    wanted = std::move(*parsed);
  }
  const std::string label = shortcut_label(wanted);
  // Compares with the combinations in effect, whether stored or default. Asking for "Ctrl+Alt+N"
  // for `ask` while `newNote` has its default is refused, and the message names that kind's title.
  for (auto other : kShortcutKinds)
    if (other != *kind && current_shortcut(other) == wanted)
      return std::unexpected(label + " is already used for \u201c" +
                             std::string(info(other).title) + "\u201d.");

  const KeyCombo old = current_shortcut(*kind);
  const bool shortcuts_on = load_settings(app).shortcuts_on;
  if (shortcuts_on && wanted != old) {
    // The old keys are released first and asked for again when the new ones are refused. With
    // shortcuts switched off the facility is not touched, and the new keys wait in the table for
    // `set_shortcuts_on`.
    facility_unregister(old);
    if (auto registered = facility_register(wanted); !registered) {
      (void)facility_register(old);
      shell::logger("shortcut")->warn("shortcut: {} not taken ({})", label, registered.error());
      return std::unexpected(label + " could not be used: another app may have it. " +
                             shortcut_label(old) + " stays.");
    }
  }
  put_in_table(*kind, wanted);
  store_shortcut_status(app.state<Status>(), *kind,
                        shortcuts_on ? std::nullopt : std::optional<std::string>(kSwitchedOff));
  // Only this field: a whole copy read above would put back what another thread changed since.
  std::optional<std::string> stored = wanted == default_shortcut(*kind)
                                          ? std::nullopt
                                          : std::optional<std::string>(shortcut_text(wanted));
  // `stored` is empty when the wanted keys are the default, so that kind follows its row in
  // `kKinds` and not a fixed text.
  update_settings(app, [&](Settings& settings) { settings.*(info(*kind).setting) = stored; });
  shell::logger("shortcut")->info("shortcut: {} is now {}", info(*kind).name, label);
  announce_shortcuts(app);
  return label;
}

nlohmann::json shortcuts_list(shell::App& app) {
  auto list = nlohmann::json::array();
  for (auto kind : kShortcutKinds) {
    const ShortcutStatus status = shortcut_status(app.state<Status>(), kind);
    nlohmann::ordered_json row;
    row["kind"] = info(kind).name;
    row["title"] = info(kind).title;
    row["keys"] = shortcut_label_in_effect(kind);
    row["isDefault"] = shortcut_is_default(kind);
    row["ok"] = status.ok;
    row["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json();
    list.push_back(nlohmann::json(row));
  }
  return list;
}

// The choice is saved first and stays saved even if registering fails. Only a failure of `ask` is
// returned as an error; those of the other kinds show in `shortcuts_list`.
std::expected<void, std::string> set_shortcuts_on(shell::App& app, bool on) {
  update_settings(app, [on](Settings& settings) { settings.shortcuts_on = on; });
  if (on) {
    register_shortcuts(app);
  } else {
    unregister_shortcuts(app);
    mark_shortcuts_off(app);
  }
  announce_shortcuts(app);
  if (on) {
    const ShortcutStatus ask = shortcut_status(app.state<Status>(), ShortcutKind::Ask);
    if (!ask.ok) return std::unexpected(ask.error.value_or("not registered yet"));
  }
  return {};
}

// Lets go of the combinations while new keys are recorded, because a grabbed one would set off its
// action instead of reaching the page. With shortcuts off it must do nothing, or the end of a
// recording would register them against the setting.
void shortcut_recording(shell::App& app, bool on) {
  if (!load_settings(app).shortcuts_on) return;
  if (on) {
    unregister_shortcuts(app);
  } else {
    register_shortcuts(app);
  }
}

namespace {
std::mutex notch_handler_mutex;
NotchShortcutHandler notch_handler;

// The notch's handler, when the notch is on and has one.
NotchShortcutHandler notch_handler_in_effect(shell::App& app) {
  if (!load_settings(app).pill_on) return nullptr;
  // The caller gets a copy, so the handler runs without the lock and may itself call
  // `set_notch_shortcut_handler`.
  std::lock_guard lock(notch_handler_mutex);
  return notch_handler;
}
}  // namespace

void set_notch_shortcut_handler(NotchShortcutHandler handler) {
  std::lock_guard lock(notch_handler_mutex);
  notch_handler = std::move(handler);
}

// The lookup uses the table as it is at the press, so a combination that no longer belongs to a
// kind is ignored. Releases are dropped, or one stroke could act twice.
void on_global_shortcut(shell::App& app, const KeyCombo& combo, KeyState state) {
  if (state != KeyState::Pressed) return;
  const auto kind = std::ranges::find_if(
      kShortcutKinds, [&](ShortcutKind k) { return current_shortcut(k) == combo; });
  if (kind == kShortcutKinds.end()) return;
  switch (*kind) {
    case ShortcutKind::Ask:
      // While the tour is open the press goes to the tour, and no mark starts.
      if (tour_open())
        send_to_tour(app, "shortcut", nlohmann::json::array());
      else
        start_mark_thread(app);
      break;
    case ShortcutKind::NewNote:
      // The notch takes the press when it has a handler. Otherwise the note is made here, and the
      // main window is shown only if `add_note` gave one.
      if (auto notch = notch_handler_in_effect(app)) {
        notch(app, "newNote");
      } else if (auto note = add_note(app, std::nullopt, std::nullopt)) {
        show_main_window(app);
        emit_new_note_to_main(app, note->id);
      }
      break;
    case ShortcutKind::Notch:
      // Unlike the other kinds this one has no fallback: with the notch off or without a handler,
      // the press does nothing.
      if (auto notch = notch_handler_in_effect(app)) notch(app, "toggle");
      break;
    case ShortcutKind::Reminder:
      if (auto notch = notch_handler_in_effect(app))
        notch(app, "reminders");
      else
        show_page(app, "reminders");
      break;
  }
}

// The timer only launches the mark's own thread, because `begin_mark` sleeps and waits and must
// not hold up the thread the timer runs on.
void start_mark_after(shell::App& app, std::chrono::milliseconds delay) {
  // On the app's timers: a start still waiting when the app goes is dropped with them.
  app.runtime().after(delay, [&app] { start_mark_thread(app); });
}

void register_shortcut_commands() {
  register_command("set_shortcut", [](CommandCall& call) -> CommandResult {
    // `keys` has to stay a named variable, because the view passed to `set_shortcut` points into
    // it. Absent keys ask for the default.
    auto keys = call.args.opt_text("keys");
    auto label = set_shortcut(call.app, call.args.text("kind"),
                              keys ? std::optional<std::string_view>(*keys) : std::nullopt);
    if (!label) return std::unexpected(label.error());
    return Json(*label);
  });
  register_command("set_ask_shortcut", [](CommandCall& call) -> CommandResult {
    auto keys = call.args.opt_text("keys");
    auto label =
        set_shortcut(call.app, "ask", keys ? std::optional<std::string_view>(*keys) : std::nullopt);
    if (!label) return std::unexpected(label.error());
    return Json(*label);
  });
  register_command("shortcuts_list",
                   [](CommandCall& call) -> CommandResult { return shortcuts_list(call.app); });
  register_command("set_shortcuts_on", [](CommandCall& call) -> CommandResult {
    // An error means that `ask` could not be registered; the switch itself has been made and
    // saved.
    if (auto done = set_shortcuts_on(call.app, call.args.flag("on")); !done)
      return std::unexpected(done.error());
    return Json(nullptr);
  });
  register_command("shortcut_recording", [](CommandCall& call) -> CommandResult {
    shortcut_recording(call.app, call.args.flag("on"));
    return Json(nullptr);
  });
}

}  // namespace tw
