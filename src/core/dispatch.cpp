/*
 * Routes a page's call to the body registered for its command. A fixed table gives each command
 * its name, its arguments and whether it runs at once or on the blocking pool. dispatch_command
 * looks the command up and picks the thread; run_command then checks the arguments against the
 * table, finds the body and runs it. The checks only accept or refuse: a body reads its values
 * from the payload through CommandArgs. The table and its name index are built on first use and
 * not changed afterwards, so pointers to entries can cross threads.
 */
#include "src/core/dispatch.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "src/core/commands.h"

namespace tw {
namespace {

using Json = shell::Json;

// An entry holds the name, where it runs, the arguments in checking order and, if it borrows a
// body, the name of that body: open_accessibility_settings runs the one registered as
// open_screen_settings.
std::vector<CommandSpec> make_table() {
  std::vector<CommandSpec> table{
      {"set_mark_with_drag", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"platform_info", Runs::Sync, {}},
      {"login_item", Runs::Sync, {}},
      {"set_login_item", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"open_accessibility_settings", Runs::Sync, {}, "open_screen_settings"},
      {"open_screen_settings", Runs::Sync, {}},
      {"perm_helper_event", Runs::Sync, {{"msg", ArgKind::Record, records::kHelperMsg}}},
      {"set_pill_on", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"set_notch",
       Runs::Sync,
       {{"size", ArgKind::OptText},
        {"open", ArgKind::OptText},
        {"close", ArgKind::OptText},
        {"remember", ArgKind::OptFlag},
        {"dot", ArgKind::OptFlag},
        {"sort", ArgKind::OptText}}},
      {"set_agent_tasks", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"set_auto_update", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"presence_prefs", Runs::Sync, {}},
      {"set_presence_prefs", Runs::Sync, {{"prefs", ArgKind::Record, records::kPresencePrefs}}},
      {"editor_font", Runs::Sync, {}},
      {"set_editor_font", Runs::Sync, {{"font", ArgKind::Record, records::kEditorFont}}},
      {"set_reminder_prefs", Runs::Sync, {{"prefs", ArgKind::Record, records::kReminderPrefs}}},
      {"account_status", Runs::Async, {}},
      {"account_photo", Runs::Async, {}},
      {"sign_in_email_start", Runs::Async, {{"email", ArgKind::Text}}},
      {"sign_in_email_verify", Runs::Async, {{"code", ArgKind::Text}}},
      {"sign_in_google", Runs::Async, {}},
      {"sign_out", Runs::Async, {{"wipe", ArgKind::OptFlag}}},
      {"plan_status", Runs::Async, {}},
      {"referrals_me", Runs::Async, {}},
      {"referrals_join", Runs::Async, {{"confirm", ArgKind::Flag}}},
      {"referrals_cancel", Runs::Async, {{"id", ArgKind::Text}}},
      {"referrals_prompt", Runs::Async, {}},
      {"referrals_accept", Runs::Async, {{"code", ArgKind::Text}}},
      {"referrals_claim", Runs::Async, {{"claim", ArgKind::Record, records::kClaim}}},
      {"referrals_copy", Runs::Sync, {{"text", ArgKind::Text}}},
      {"referrals_open", Runs::Sync, {{"url", ArgKind::Text}}},
      {"start_marking", Runs::Sync, {}},
      {"mark_page_ready", Runs::Sync, {}},
      {"mark_done", Runs::Async, {{"points", ArgKind::Points}, {"view", ArgKind::Size}}},
      {"mark_ask", Runs::Sync, {{"question", ArgKind::Text}, {"mode", ArgKind::OptText}}},
      {"mark_hide", Runs::Sync, {{"run", ArgKind::OptWhole}}},
      {"mark_text", Runs::Async, {}},
      {"mark_wants_text", Runs::Sync, {{"question", ArgKind::Text}}},
      {"mark_save_text", Runs::Sync, {{"text", ArgKind::Text}, {"snippet", ArgKind::Flag}}},
      {"copy_text", Runs::Sync, {{"text", ArgKind::Text}}},
      {"pointer_page_ready", Runs::Sync, {}},
      {"panel_event", Runs::Sync, {{"msg", ArgKind::Value}}},
      {"overlay_event", Runs::Sync, {{"msg", ArgKind::Value}}},
      {"card_event", Runs::Sync, {{"msg", ArgKind::Value}}},
      {"card_quiz",
       Runs::Async,
       {{"question", ArgKind::Text}, {"title", ArgKind::Text}, {"scene", ArgKind::Text}}},
      {"play_sample", Runs::Async, {{"name", ArgKind::Text}}},
      {"history_list", Runs::Sync, {{"limit", ArgKind::OptWhole}}},
      {"history_thumbnail", Runs::Sync, {{"id", ArgKind::Text}}},
      {"history_open", Runs::Sync, {{"id", ArgKind::Text}}},
      {"history_delete", Runs::Sync, {{"id", ArgKind::Text}}},
      {"history_clear", Runs::Sync, {}},
      {"note_explanation", Runs::Async, {{"id", ArgKind::Text}}},
      {"ask_mode_get", Runs::Sync, {}},
      {"ask_mode_set", Runs::Sync, {{"mode", ArgKind::Text}}},
      {"ask_mode_pick",
       Runs::Sync,
       {{"question", ArgKind::Text}, {"marked", ArgKind::Flag}, {"mode", ArgKind::OptText}}},
      {"export_reply",
       Runs::Sync,
       {{"id", ArgKind::Whole64}, {"ok", ArgKind::Flag}, {"value", ArgKind::Value}}},
      {"shares_list", Runs::Async, {}},
      {"share_stop", Runs::Async, {{"code", ArgKind::Text}}},
      {"share_copy", Runs::Sync, {{"url", ArgKind::Text}}},
      {"share_open", Runs::Sync, {{"url", ArgKind::Text}}},
      {"hq_event", Runs::Sync, {{"msg", ArgKind::Value}}},
      {"library_list", Runs::Sync, {}},
      {"library_open", Runs::Sync, {{"id", ArgKind::Text}}},
      {"library_picture", Runs::Sync, {{"id", ArgKind::Text}}},
      {"library_pictures_make", Runs::Sync, {{"ids", ArgKind::OptTextList}}},
      {"diagrams_list", Runs::Sync, {}},
      {"diagrams_make", Runs::Sync, {{"question", ArgKind::Text}}},
      {"diagrams_open", Runs::Sync, {{"id", ArgKind::Text}}},
      {"diagrams_undo", Runs::Sync, {}},
      {"diagrams_commit", Runs::Sync, {}},
      {"diagrams_delete", Runs::Sync, {{"id", ArgKind::Text}}},
      {"diagrams_make_again", Runs::Sync, {{"id", ArgKind::Text}}},
      {"diagrams_picture", Runs::Sync, {{"id", ArgKind::Text}}},
      {"pill_event", Runs::Sync, {{"event", ArgKind::Record, records::kPillEvent}}},
      {"pill_setup", Runs::Sync, {}},
      {"tour_event", Runs::Sync, {{"msg", ArgKind::Value}}},
      {"tour_show", Runs::Sync, {}},
      {"update_status", Runs::Sync, {}},
      {"update_check", Runs::Async, {}},
      {"update_install", Runs::Async, {}},
      {"set_ask_shortcut", Runs::Sync, {{"keys", ArgKind::OptText}}},
      {"set_shortcut", Runs::Sync, {{"kind", ArgKind::Text}, {"keys", ArgKind::OptText}}},
      {"shortcuts_list", Runs::Sync, {}},
      {"set_shortcuts_on", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"shortcut_recording", Runs::Sync, {{"on", ArgKind::Flag}}},
      {"notes_all", Runs::Sync, {}},
      {"note_content", Runs::Sync, {{"id", ArgKind::Text}}},
      {"note_create", Runs::Sync, {{"folder", ArgKind::OptText}, {"title", ArgKind::OptText}}},
      {"note_copy_text", Runs::Sync, {{"id", ArgKind::Text}}},
      {"note_save",
       Runs::Sync,
       {{"id", ArgKind::Text},
        {"title", ArgKind::OptText},
        {"html", ArgKind::OptText},
        {"text", ArgKind::OptText},
        {"attachments", ArgKind::OptTextList}}},
      {"note_change",
       Runs::Sync,
       {{"id", ArgKind::Text}, {"change", ArgKind::Record, records::kChange}}},
      {"note_delete", Runs::Sync, {{"id", ArgKind::Text}}},
      {"note_discard_if_empty", Runs::Sync, {{"id", ArgKind::Text}}},
      {"note_duplicate", Runs::Sync, {{"id", ArgKind::Text}}},
      {"notes_empty_trash", Runs::Sync, {}},
      {"note_open_link", Runs::Sync, {{"url", ArgKind::Text}}},
      {"notes_folder", Runs::Sync, {}},
      {"folder_create", Runs::Sync, {{"name", ArgKind::Text}}},
      {"folder_rename", Runs::Sync, {{"id", ArgKind::Text}, {"name", ArgKind::Text}}},
      {"folder_delete", Runs::Sync, {{"id", ArgKind::Text}}},
      {"snippets_all", Runs::Sync, {}},
      {"snippet_create", Runs::Sync, {{"edit", ArgKind::OptRecord, records::kSnippetEdit}}},
      {"snippet_edit",
       Runs::Sync,
       {{"id", ArgKind::Text}, {"edit", ArgKind::Record, records::kSnippetEdit}}},
      {"snippet_copy", Runs::Sync, {{"id", ArgKind::Text}}},
      {"snippet_duplicate", Runs::Sync, {{"id", ArgKind::Text}}},
      {"snippet_delete", Runs::Sync, {{"id", ArgKind::Text}}},
      {"snippet_restore", Runs::Sync, {{"snippet", ArgKind::Record, records::kSnippet}}},
      {"snippet_save_file", Runs::Sync, {{"id", ArgKind::Text}, {"name", ArgKind::Text}}},
      {"snippet_discard_if_empty", Runs::Sync, {{"id", ArgKind::Text}}},
      {"reminders_all", Runs::Sync, {}},
      {"reminder_add", Runs::Sync, {{"edit", ArgKind::Record, records::kReminderEdit}}},
      {"reminder_edit",
       Runs::Sync,
       {{"id", ArgKind::Text}, {"edit", ArgKind::Record, records::kReminderEdit}}},
      {"reminder_complete", Runs::Sync, {{"id", ArgKind::Text}, {"done", ArgKind::Flag}}},
      {"reminder_snooze", Runs::Sync, {{"id", ArgKind::Text}, {"until", ArgKind::Text}}},
      {"reminder_delete", Runs::Sync, {{"id", ArgKind::Text}}},
      {"reminders_clear_completed", Runs::Sync, {}},
      {"reminder_prefs", Runs::Sync, {}},
      {"task_event", Runs::Sync, {{"event", ArgKind::Record, records::kTaskEvent}}},
      {"notion_status", Runs::Async, {}},
      {"notion_connect", Runs::Async, {{"secret", ArgKind::Text}, {"link", ArgKind::Text}}},
      {"notion_disconnect", Runs::Async, {}},
      {"sync_status", Runs::Sync, {}},
      {"sync_now", Runs::Sync, {}},
      {"sync_sign_out_check", Runs::Async, {}},
      {"note_html_pending", Runs::Sync, {{"id", ArgKind::Text}}},
      {"note_html_now", Runs::Async, {{"id", ArgKind::Text}}},
      {"backups_info", Runs::Sync, {}},
      {"set_backups", Runs::Sync, {{"on", ArgKind::Flag}, {"keep", ArgKind::Whole32}}},
      {"backup_now", Runs::Async, {}},
      {"open_backups", Runs::Sync, {}},
      {"selftest_event", Runs::Sync, {{"name", ArgKind::Text}}},
  };
  // An entry that names no body uses its own name, so run_command can look up spec.body without a
  // special case.
  for (auto& spec : table)
    if (spec.body.empty()) spec.body = spec.name;
  return table;
}

// A function-local static is built once, on the first call, even when several threads arrive
// together. The vector must not be changed afterwards: find_command_spec hands out pointers to its
// elements, and the index keeps views of their names.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = make_table();
  return commands;
}

// A new optional kind has to be listed here, or the default makes it required. Value is not
// optional: it accepts null, but its key must be present.
bool is_optional(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptText:
    case ArgKind::OptFlag:
    case ArgKind::OptWhole:
    case ArgKind::OptRecord:
    case ArgKind::OptTextList:
      return true;
    default:
      return false;
  }
}

// Words for the "found" half of an error. Booleans and numbers are shown with their value, while
// strings, lists and objects are only named by kind, so their contents do not end up in the
// message.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("the boolean {}", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("the integer {}", value.dump());
    case Json::value_t::number_float:
      return fmt::format("the number {}", value.dump());
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

using Mismatch = std::optional<std::string>;

// For a flag sent as 1 the text reads "expected true or false, found the integer 1".
Mismatch expected_found(std::string_view expected, const Json& found) {
  return fmt::format("expected {}, found {}", expected, describe(found));
}

// The JSON parser stores a non-negative integer as unsigned, so -1 fails the type test before any
// comparison. With the 32-bit limit 4294967295 passes and 4294967296 does not. A Json built in C++
// from a signed int keeps the signed type and is refused even when positive.
Mismatch check_whole(const Json& value, std::uint64_t max) {
  // A number written with a fraction or an exponent is parsed as a float and refused.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return std::nullopt;
  return expected_found(fmt::format("a whole number from 0 to {}", max), value);
}

// The array and size tests must come first, because indexing a const array past its end is
// undefined. Integers and fractions both count as numbers, and no range or sign is checked.
bool is_number_pair(const Json& value) {
  return value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number();
}

// An empty list passes. The first bad element ends the check and is named by its index: [[0, 0],
// [1]] gives "expected an [x, y] pair of numbers at index 1, found a list".
Mismatch check_points(const Json& value) {
  if (!value.is_array()) return expected_found("a list of [x, y] pairs of numbers", value);
  for (std::size_t i = 0; i < value.size(); ++i)
    if (!is_number_pair(value[i]))
      return expected_found(fmt::format("an [x, y] pair of numbers at index {}", i), value[i]);
  return std::nullopt;
}

// An empty list passes here too. A null inside the list is refused, although a null in place of
// the whole list counts as an absent argument in read_argument.
Mismatch check_text_list(const Json& value) {
  if (!value.is_array()) return expected_found("a list of strings", value);
  for (std::size_t i = 0; i < value.size(); ++i)
    if (!value[i].is_string())
      return expected_found(fmt::format("a string at index {}", i), value[i]);
  return std::nullopt;
}

// A record with a registered reader is judged by that reader, whose own error text is passed on
// unchanged. Only the verdict is used; the value it read is dropped.
Mismatch check_record(const Json& value, std::string_view record) {
  if (auto reader = find_record_reader(record)) {
    // A reader written against the record's own rules must not end the process on odd input.
    try {
      if (auto read = (*reader)(value); !read) return read.error();
      return std::nullopt;
    } catch (const std::exception& error) {
      return fmt::format("the record `{}` could not be read: {}", record, error.what());
    }
  }
  // With no reader registered under the name, only the outer shape is checked: any object or array
  // passes, whatever its fields.
  if (value.is_object() || value.is_array()) return std::nullopt;
  return expected_found(fmt::format("the record `{}`", record), value);
}

// Returns nothing when the value fits. read_argument has already dealt with a missing key and with
// null for an optional kind, which is why an optional kind can share the case of its required
// twin.
Mismatch check_kind(const ArgSpec& arg, const Json& value) {
  constexpr auto max64 = std::numeric_limits<std::uint64_t>::max();
  switch (arg.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return value.is_string() ? std::nullopt : expected_found("a string", value);
    case ArgKind::Flag:
    case ArgKind::OptFlag:
      return value.is_boolean() ? std::nullopt : expected_found("true or false", value);
    case ArgKind::Whole32:
      return check_whole(value, std::numeric_limits<std::uint32_t>::max());
    case ArgKind::Whole64:
    case ArgKind::OptWhole:
      return check_whole(value, max64);
    case ArgKind::Value:
      // Any JSON fits, null included, so the body has to deal with whatever shape arrives.
      return std::nullopt;
    case ArgKind::Record:
    case ArgKind::OptRecord:
      return check_record(value, arg.record);
    case ArgKind::Points:
      return check_points(value);
    case ArgKind::Size:
      return is_number_pair(value) ? std::nullopt
                                   : expected_found("a [width, height] pair of numbers", value);
    case ArgKind::OptTextList:
      return check_text_list(value);
  }
  // Each kind returns from the switch above; a kind added to the enum without a case there would
  // be accepted unchecked.
  return std::nullopt;
}

// No catch-all around a body: a fault it did not expect ends the process here, unwinding nothing.
CommandResult run_body(const CommandBody& body, CommandCall& call) noexcept {
  return body(call);
}

// Shared by both paths of dispatch_command, so it may run on the main thread or on a pool thread.
// It checks every argument in table order before it looks for the body, and the first failure
// becomes the answer; a body therefore starts only when the whole payload has passed.
CommandResult run_command(shell::App& app, const CommandSpec& spec, const shell::Invoke& call) {
  for (const auto& arg : spec.args)
    if (auto read = read_argument(spec.name, arg, call.payload, call.raw.has_value()); !read)
      return std::unexpected(std::move(read.error()));
  auto body = find_command_body(spec.body);
  // A command can be in the table with no body registered for it. The page then gets this fixed
  // text, but only after its arguments have passed.
  if (!body) return std::unexpected(std::string(kNotAvailableYet));
  CommandArgs args(call.payload);
  // The call carries the name the page used, not spec.body, so a body shared by two commands is
  // given the name that was called. Both objects are locals of this frame and end when the body
  // returns.
  CommandCall command_call{app, call.window, spec.name, args};
  return run_body(*body, command_call);
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return table();
}

// Returns null for a name that is not in the table. Otherwise the pointer stays good for the rest
// of the run, which lets an asynchronous task carry it.
const CommandSpec* find_command_spec(std::string_view name) {
  static const auto by_name = [] {
    std::map<std::string_view, const CommandSpec*> index;
    // The keys are views of the names stored in the static table, so no text is copied. emplace
    // keeps the first entry if a name appears twice.
    for (const auto& spec : table()) index.emplace(spec.name, &spec);
    return index;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

// The tests run in a fixed order: bytes payload, missing key, null, then the kind. Success carries
// no value; it only says that the body may read this key.
std::expected<void, std::string> read_argument(std::string_view command, const ArgSpec& arg,
                                               const Json& payload, bool raw_body) {
  // Wraps every reason in the same frame. A missing flag gives "invalid args `on` for command
  // `set_pill_on`: command set_pill_on missing required key on".
  auto fail = [&](std::string reason) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: {}", arg.key, command, reason));
  };
  // Bytes have no keys, so even an optional argument fails. A command without arguments never gets
  // here and can be called with a bytes payload.
  if (raw_body)
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, arg.key));
  const Json* value = nullptr;
  // A payload that is not an object, such as null, counts as one without keys: a command with only
  // optional arguments still passes.
  if (payload.is_object())
    if (auto it = payload.find(std::string(arg.key)); it != payload.end()) value = &*it;
  if (!value) {
    if (is_optional(arg.kind)) return {};
    return fail(fmt::format("command {} missing required key {}", command, arg.key));
  }
  // For an optional kind null means absent. For a required kind it goes on to check_kind, where
  // Value lets it through.
  if (value->is_null() && is_optional(arg.kind)) return {};
  if (auto mismatch = check_kind(arg, *value)) return fail(std::move(*mismatch));
  return {};
}

// A synchronous command is answered before this returns. For an asynchronous one the request is
// moved out of `call`, so the caller must not use `call` after a true result.
bool dispatch_command(shell::App& app, shell::Invoke& call) {
  const CommandSpec* spec = find_command_spec(call.command);
  if (!spec) return false;
  if (spec->runs == Runs::Sync) {
    call.responder.answer(run_command(app, *spec, call));
    return true;
  }
  // std::function needs a copyable task; the request itself is move-only. An asynchronous
  // command is one that waits (the server, the keyring, the disk): on the blocking pool, so that
  // the workers stay free for the timers and tasks that only hand work on.
  auto request = std::make_shared<shell::Invoke>(std::move(call));
  // The task holds `app` by reference, so the app must outlive it. The spec points into the static
  // table, and the shared request keeps the payload and the responder alive until the answer is
  // sent.
  app.runtime().spawn_blocking(
      [&app, spec, request] { request->responder.answer(run_command(app, *spec, *request)); });
  // True means that the command was taken on; the answer may still be on its way.
  return true;
}

}  // namespace tw
