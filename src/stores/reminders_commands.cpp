// The reminder commands, the bodies other modules call, and the reminder preferences.
#include <algorithm>
#include <mutex>

#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/stores/reminders.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

// The reminder commands read and check a page's arguments, then run a change on the shared
// `RemindersState`. Changes to one stored reminder go through `change_and_announce`, which makes
// them under the lock and, only after success, asks for a sync, drops a stale notification and
// announces the change. Adding a reminder and clearing the completed ones take the lock themselves
// and follow their own steps. Lists and results leave the lock as copies and are turned into page
// JSON afterwards. `register_reminders_commands` ties the command names to these bodies.
constexpr std::uint32_t kLastMinuteOfDay = 1439;
constexpr std::uint32_t kMaxSnoozeMinutes = 1440;

RemindersState& reminders_of(shell::App& app) {
  return app.state<RemindersState>();
}

Payload page_list(const std::vector<Reminder>& reminders) {
  // Starting from an explicit array makes an empty list reach the page as [] and not as null.
  Payload list = Payload::array();
  for (const auto& reminder : reminders) list.push_back(reminder_page_json(reminder));
  return list;
}

CommandResult answer(const std::expected<Reminder, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return reminder_page_json(*result);
}

// A reminder that is done, gone or no longer due loses its notification; one still due keeps it.
void withdraw_if_not_due(shell::App& app, const Reminder& reminder) {
  const auto due = effective_due_time(reminder);
  // A repeating reminder that was completed has no `completed_at`, so the test for a later due
  // time is what catches it. The same test covers snoozing: at 10:00, a snooze until 10:10 makes
  // the effective due time later than now. A new title on an overdue reminder leaves its
  // notification up.
  if (reminder.completed_at || reminder.deleted_at || (due && *due > utc_now()))
    withdraw_reminder_toast(app, reminder.id);
}

// Runs one change of a stored reminder under the lock, then the after-steps of a success.
template <class Change>
std::expected<Reminder, std::string> change_and_announce(shell::App& app, std::string_view id,
                                                         Change&& change) {
  if (auto valid = check_reminder_id(id); !valid) return std::unexpected(valid.error());
  auto& state = reminders_of(app);
  std::expected<Reminder, std::string> changed;
  {
    // The block ends before the after-steps because announcing must not happen with the mutex
    // held. `change` runs inside it and so must not lock the state again.
    std::lock_guard lock(state.mutex);
    changed = change(state);
  }
  // A failed change returns here, so nothing is synced, withdrawn or announced for it.
  if (!changed) return changed;
  sync_soon();
  withdraw_if_not_due(app, *changed);
  emit_reminders_changed(app);
  return changed;
}

std::expected<reminders::Edit, std::string> edit_argument(CommandCall& call) {
  return read_reminder_edit(call.args.value("edit"));
}

// ---- command bodies ----

CommandResult reminders_all(CommandCall& call) {
  return page_list(list_reminders(call.app));
}

CommandResult reminder_add(CommandCall& call) {
  auto edit = edit_argument(call);
  if (!edit) return std::unexpected(edit.error());
  return answer(add_reminder(call.app, *edit));
}

CommandResult reminder_edit(CommandCall& call) {
  const auto id = call.args.text("id");
  // Checked here as well as in `change_and_announce`, so that a bad id is reported before a bad
  // edit.
  if (auto valid = check_reminder_id(id); !valid) return std::unexpected(valid.error());
  auto edit = edit_argument(call);
  if (!edit) return std::unexpected(edit.error());
  return answer(change_and_announce(
      call.app, id, [&](RemindersState& state) { return edit_reminder_record(state, id, *edit); }));
}

CommandResult reminder_complete(CommandCall& call) {
  return answer(set_reminder_done(call.app, call.args.text("id"), call.args.flag("done")));
}

CommandResult reminder_snooze(CommandCall& call) {
  const auto id = call.args.text("id");
  if (auto valid = check_reminder_id(id); !valid) return std::unexpected(valid.error());
  // Parsed before the lock is taken. An offset is converted to UTC: 09:05:00+01:00 becomes
  // 08:05:00.
  const auto until = parse_time_text(call.args.text("until"));
  if (!until) return std::unexpected(std::string("That is not a time."));
  return answer(change_and_announce(call.app, id, [&](RemindersState& state) {
    return snooze_reminder_record(state, id, *until);
  }));
}

CommandResult reminder_delete(CommandCall& call) {
  return answer(delete_reminder(call.app, call.args.text("id")));
}

CommandResult reminders_clear_completed(CommandCall& call) {
  auto& state = reminders_of(call.app);
  std::uint64_t cleared = 0;
  {
    std::lock_guard lock(state.mutex);
    // The ids are copied first, so the marking loop does not walk the list that it changes.
    std::vector<std::string> done;
    for (const auto& reminder : state.reminders)
      if (reminder.completed_at && !reminder.deleted_at) done.push_back(reminder.id);
    // A reminder that cannot be marked is left out of the count and does not stop the rest: with
    // three done and one failure the answer is 2.
    for (const auto& id : done)
      if (mark_reminder_deleted(state, id)) ++cleared;
  }
  sync_soon();
  emit_reminders_changed(call.app);
  return cleared;
}

CommandResult reminder_prefs(CommandCall& call) {
  return prefs_json(read_reminder_prefs(call.app));
}

}  // namespace

// ---- bodies called elsewhere ----

std::vector<Reminder> list_reminders(shell::App& app) {
  auto& state = reminders_of(app);
  std::lock_guard lock(state.mutex);
  // The caller gets its own vector, which stays valid after the lock is released.
  return live_reminders(state.reminders);
}

std::expected<Reminder, std::string> add_reminder(shell::App& app, const reminders::Edit& edit) {
  auto& state = reminders_of(app);
  Reminder reminder;
  {
    std::lock_guard lock(state.mutex);
    // One reading of the clock serves both times, so a new reminder starts with them equal.
    const UtcTime now = now_utc_seconds();
    reminder.id = new_uuid_v4();
    reminder.created_at = now;
    reminder.updated_at = now;
    if (auto applied = apply_reminder_edit(reminder, edit); !applied)
      return std::unexpected(applied.error());
    // The file is written before the list grows, so a failed write leaves the list in memory as it
    // was.
    if (auto saved = save_reminder_file(state.folder, reminder); !saved)
      return std::unexpected(saved.error());
    state.reminders.push_back(reminder);
  }
  sync_soon();
  emit_reminders_changed(app);
  return reminder;
}

std::expected<Reminder, std::string> set_reminder_done(shell::App& app, std::string_view id,
                                                       bool done) {
  return change_and_announce(app, id, [&](RemindersState& state) {
    // Both branches run under the lock held by `change_and_announce`, which has already checked
    // the id.
    return done ? complete_reminder_record(state, id, now_utc_seconds())
                : reopen_reminder_record(state, id);
  });
}

std::expected<Reminder, std::string> delete_reminder(shell::App& app, std::string_view id) {
  return change_and_announce(
      app, id, [&](RemindersState& state) { return mark_reminder_deleted(state, id); });
}

reminders::Prefs read_reminder_prefs(shell::App& app) {
  const Settings settings = load_settings(app);
  // Filled by position: both fields are 32-bit minutes, so swapping them would still compile.
  return {settings.reminder_minutes, settings.snooze_minutes};
}

void register_reminders_commands() {
  // This reader only reports whether the JSON is a valid edit and discards the result; the command
  // bodies parse it again through `edit_argument`.
  register_record_reader(records::kReminderEdit,
                         [](const Json& json) -> std::expected<void, std::string> {
                           if (auto edit = read_reminder_edit(json); !edit)
                             return std::unexpected(edit.error());
                           return {};
                         });
  register_command("reminders_all", reminders_all);
  register_command("reminder_add", reminder_add);
  register_command("reminder_edit", reminder_edit);
  register_command("reminder_complete", reminder_complete);
  register_command("reminder_snooze", reminder_snooze);
  register_command("reminder_delete", reminder_delete);
  register_command("reminders_clear_completed", reminders_clear_completed);
  register_command("reminder_prefs", reminder_prefs);
  // `set_reminder_prefs` is a preference command: its body is with the others.
}

}  // namespace tw
