/*
 * Checks, normalizes and stores the preferences the pages send, then applies the change to the
 * windows or the tray icon where that is needed. Record arguments are described by field tables:
 * the registered readers test a record against its table, and the commands then fetch fields by
 * their index in the same table without testing again. Single arguments are taken straight from
 * the call. Changes go through update_settings first, and what is shown or answered follows from
 * the stored or normalized values.
 */
#include "src/system/preferences.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/core/tray_refresh.h"
#include "src/notch/pill.h"
#include "src/system/updater.h"

namespace tw {
namespace {

using OrderedJson = nlohmann::ordered_json;

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  for (auto item : list)
    if (value == item) return true;
  return false;
}

// Record arguments are a JSON object with every field (extra keys ignored) or an array of the
// field values in order.
struct Field {
  // Names the field in an object and in error texts; in the array form the field's place in its
  // table counts instead.
  std::string_view key;
  enum class Kind { Text, Flag, Number, Whole32 } kind;
};

std::string_view kind_name(Field::Kind kind) {
  switch (kind) {
    case Field::Kind::Text:
      return "a string";
    case Field::Kind::Flag:
      return "true or false";
    case Field::Kind::Number:
      return "a number";
    case Field::Kind::Whole32:
      return "a whole number from 0 to 4294967295";
  }
  // Reached only by a value outside the enumeration; the switch covers all the named kinds.
  return "a value";
}

// Tests the JSON type without converting: the text "12" is not a number, and 1 is not a flag.
bool fits(const Json& value, Field::Kind kind) {
  switch (kind) {
    case Field::Kind::Text:
      return value.is_string();
    case Field::Kind::Flag:
      return value.is_boolean();
    case Field::Kind::Number:
      return value.is_number();
    case Field::Kind::Whole32:
      // Written without fraction or exponent: such numbers parse as integers.
      if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
      // Integers held as signed come here, such as -1, which is refused. 5.0 is refused too, since
      // it parses as a floating-point number, and 4294967296 was already refused above as one too
      // large.
      return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
             value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  }
  return false;
}

// Reports the first misfit and changes nothing. Positions in the array form count from 0, so
// ["mono", "12"] for an editor font is answered with: value 1 (`size`): expected a number.
std::expected<void, std::string> read_record(const Json& value, std::span<const Field> fields) {
  if (value.is_array()) {
    if (value.size() != fields.size())
      return std::unexpected(
          fmt::format("expected an array of {} values, found {}", fields.size(), value.size()));
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!fits(value[i], fields[i].kind))
        return std::unexpected(fmt::format("value {} (`{}`): expected {}", i, fields[i].key,
                                           kind_name(fields[i].kind)));
    return {};
  }
  if (!value.is_object()) return std::unexpected(std::string("expected an object or an array"));
  for (const auto& field : fields) {
    auto it = value.find(std::string(field.key));
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", field.key));
    if (!fits(*it, field.kind))
      return std::unexpected(
          fmt::format("field `{}`: expected {}", field.key, kind_name(field.kind)));
  }
  return {};
}

// Needs a record that read_record has passed with the same table; nothing is tested here. The
// returned reference points into `record` and is valid as long as that is.
const Json& field_value(const Json& record, std::span<const Field> fields, std::size_t index) {
  return record.is_array() ? record[index] : record.at(std::string(fields[index].key));
}

// The order in these tables is part of the interface: it is the order of the array form, and the
// commands fetch fields by these indexes. A field moved here has to be moved in its command as
// well.
constexpr std::array kEditorFontFields{Field{"style", Field::Kind::Text},
                                       Field{"size", Field::Kind::Number}};
constexpr std::array kPresenceFields{Field{"menuBarIcon", Field::Kind::Flag},
                                     Field{"dockIcon", Field::Kind::Text},
                                     Field{"reminderBadge", Field::Kind::Flag}};
constexpr std::array kReminderFields{Field{"defaultMinutes", Field::Kind::Whole32},
                                     Field{"snoozeMinutes", Field::Kind::Whole32}};

OrderedJson font_json(const EditorFont& font) {
  OrderedJson out;
  out["style"] = font.style;
  out["size"] = font.size;
  return out;
}

OrderedJson presence_json(const Settings& settings) {
  OrderedJson out;
  out["menuBarIcon"] = settings.show_menu_bar_icon;
  out["dockIcon"] = settings.dock_icon;
  out["reminderBadge"] = settings.reminder_badge;
  return out;
}

OrderedJson reminder_prefs_json(const Settings& settings) {
  OrderedJson out;
  out["defaultMinutes"] = settings.reminder_minutes;
  out["snoozeMinutes"] = settings.snooze_minutes;
  return out;
}

// Each argument is optional, so a page can send just the one that changed. They are applied in a
// single update of the settings.
CommandResult set_notch(CommandCall& call) {
  const auto& args = call.args;
  update_settings(call.app, [&](Settings& settings) {
    auto pick = [&](std::string_view key, std::string& field,
                    std::initializer_list<std::string_view> list) {
      // A value outside the list leaves the stored one as it was; unlike the dock icon below, it
      // is not replaced by a default.
      if (auto value = args.opt_text(key); value && one_of(*value, list)) field = *value;
    };
    pick("size", settings.notch_size, {"compact", "large"});
    pick("open", settings.notch_open, {"dwell1s", "dwell2s", "dwellHalf", "instant", "clickOnly"});
    pick("close", settings.notch_close, {"instant", "short", "clickOnly"});
    pick("sort", settings.note_sort, {"edited", "created", "title"});
    if (auto remember = args.opt_flag("remember")) settings.notch_remember = *remember;
    if (auto dot = args.opt_flag("dot")) settings.notch_dot = *dot;
  });
  // The closed notch's windows follow `notchSize` at once; an open panel is resized when it opens.
  if (!pill_is_open()) place_pill_windows(call.app);
  // Sent after the update, never before it, so that the setup is not built from the previous
  // settings.
  call.app.emit_to("pill", "pill-settings", pill_setup(call.app));
  return nullptr;
}

CommandResult set_presence_prefs(CommandCall& call) {
  const Json& prefs = call.args.value("prefs");
  const bool menu_bar_icon = field_value(prefs, kPresenceFields, 0).get<bool>();
  std::string dock = field_value(prefs, kPresenceFields, 1).get<std::string>();
  // An unknown word does not fail the command: it is stored as "always".
  if (!one_of(dock, {"always", "whileOpen", "never"})) dock = "always";
  const bool reminder_badge = field_value(prefs, kPresenceFields, 2).get<bool>();
  update_settings(call.app, [&](Settings& settings) {
    settings.show_menu_bar_icon = menu_bar_icon;
    settings.dock_icon = dock;
    settings.reminder_badge = reminder_badge;
  });
  apply_presence_prefs(call.app, menu_bar_icon);
  schedule_tray_refresh();  // the tooltip follows `reminderBadge`
  // The answer is read back from the settings, so the page sees what is stored, including a
  // replaced dock value.
  return presence_json(load_settings(call.app));
}

CommandResult set_editor_font(CommandCall& call) {
  const Json& font = call.args.value("font");
  // Normalized once, before storing, so the settings, the event and the answer carry the same
  // font. A size of 40 is stored, announced and answered as 14.
  const EditorFont normal =
      normalize_editor_font(field_value(font, kEditorFontFields, 0).get<std::string>(),
                            field_value(font, kEditorFontFields, 1).get<double>());
  update_settings(call.app, [&](Settings& settings) {
    settings.editor_font = normal.style;
    settings.editor_font_size = normal.size;
  });
  call.app.emit("editor-font", font_json(normal));
  return font_json(normal);
}

CommandResult set_reminder_prefs(CommandCall& call) {
  const Json& prefs = call.args.value("prefs");
  const auto minutes = field_value(prefs, kReminderFields, 0).get<std::uint64_t>();
  const auto snooze = field_value(prefs, kReminderFields, 1).get<std::uint64_t>();
  update_settings(call.app, [&](Settings& settings) {
    // Kept within 0 to 1439, so 2000 becomes 1439. The reader has limited both numbers to 32 bits,
    // and the casts lose nothing.
    settings.reminder_minutes = static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, 1439));
    // Kept within 1 to 1440: a snooze of 0 minutes becomes 1.
    settings.snooze_minutes =
        static_cast<std::uint32_t>(snooze == 0 ? 1 : std::min<std::uint64_t>(snooze, 1440));
  });
  return reminder_prefs_json(load_settings(call.app));
}

// A switch command: one boolean field set to `on`, then `after` runs.
template <class After>
CommandBody switch_command(bool Settings::*field, After after) {
  // Both captures are copies, as the command runs long after this function has returned. `after`
  // is called once the setting is stored, and its result is the command's answer.
  return [field, after](CommandCall& call) -> CommandResult {
    const bool on = call.args.flag("on");
    update_settings(call.app, [&](Settings& settings) { settings.*field = on; });
    return after(call.app);
  };
}

}  // namespace

// Worked sizes: 9 stays 9, 14.5 becomes 15, 32.4 becomes 32, while 8.9, 32.5 and a value that is
// not finite give 14.
EditorFont normalize_editor_font(std::string_view style, double size) {
  EditorFont font;
  font.style = one_of(style, {"system", "rounded", "serif", "mono"}) ? std::string(style)
                                                                     : std::string("system");
  // Sizes that round into 9..32 from above the top (32.4) are kept; from below 9 (8.9) they are
  // not pulled in.
  font.size = std::isfinite(size) && size >= 9 && size < 32.5 ? std::round(size) : 14.0;
  return font;
}

void apply_presence_prefs(shell::App& app, bool visible) {
  // The result is dropped on purpose: the preference does not depend on whether the icon could be
  // changed.
  if (auto tray = app.find_tray(kTrayId)) (void)tray->set_visible(visible);
}

void register_preference_commands() {
  // Each record type is tied here to the table its command reads by index; the two have to stay
  // the same.
  register_record_reader(records::kEditorFont,
                         [](const Json& value) { return read_record(value, kEditorFontFields); });
  register_record_reader(records::kPresencePrefs,
                         [](const Json& value) { return read_record(value, kPresenceFields); });
  register_record_reader(records::kReminderPrefs,
                         [](const Json& value) { return read_record(value, kReminderFields); });

  register_command("set_pill_on",
                   switch_command(&Settings::pill_on, [](shell::App& app) -> CommandResult {
                     // Runs for switching on and for switching off alike, after the new value is
                     // stored.
                     setup_pill_windows(app);
                     return nullptr;
                   }));
  register_command("set_agent_tasks",
                   switch_command(&Settings::agent_tasks_on,
                                  [](shell::App&) -> CommandResult { return nullptr; }));
  register_command("set_auto_update",
                   switch_command(&Settings::auto_update, [](shell::App& app) -> CommandResult {
                     // The status carries this setting as `autoInstall`, so the page gets the new
                     // value along with the rest.
                     return update_status(app);
                   }));
  register_command("set_notch", set_notch);
  register_command("presence_prefs", [](CommandCall& call) -> CommandResult {
    return presence_json(load_settings(call.app));
  });
  register_command("set_presence_prefs", set_presence_prefs);
  register_command("editor_font", [](CommandCall& call) -> CommandResult {
    const Settings settings = load_settings(call.app);
    // Normalized on reading too, so a stored font outside the allowed values does not reach the
    // page.
    return font_json(normalize_editor_font(settings.editor_font, settings.editor_font_size));
  });
  register_command("set_editor_font", set_editor_font);
  register_command("set_reminder_prefs", set_reminder_prefs);
}

}  // namespace tw
