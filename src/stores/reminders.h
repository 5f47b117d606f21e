// The user's reminders: the record and its repetition, one JSON file per reminder in the
// reminders folder inside the Notes folder, the app-wide `RemindersState`, the reminder `Edit`
// and `Prefs`, the reminder commands, and the "reminders" thread that raises desktop
// notifications for due reminders.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/util/time.h"

namespace tw {

namespace platform {
class Notifier;
class ShownNotification;
}  // namespace platform

inline constexpr std::size_t kMaxReminderTitleChars = 500;
inline constexpr std::size_t kMaxReminderNotesChars = 20'000;
inline constexpr std::size_t kMaxReminderListChars = 60;
inline constexpr std::int64_t kMaxRepeatIntervalDays = 365;
inline constexpr std::int64_t kDeletedReminderKeepSeconds = 2'592'000;  // 30 days

// The six kinds an `Edit` may set; a file may hold any text, which repeats daily.
inline constexpr std::string_view kRepeatKinds[] = {"daily",   "weekdays", "weekly",
                                                    "monthly", "yearly",   "everyNDays"};

struct RepeatRule {
  std::string kind;
  std::optional<std::int64_t> interval;  // days, for "everyNDays"

  friend bool operator==(const RepeatRule&, const RepeatRule&) = default;
};

struct Reminder {
  std::string id;
  std::string title;
  std::string notes;
  std::optional<std::string> note_id;  // the note it belongs to; not checked to exist
  std::optional<UtcTime> due_at;
  std::optional<RepeatRule> repeat_rule;
  std::int64_t priority = 0;         // 0 (none) to 3 (highest) when set through an `Edit`
  std::optional<std::string> color;  // carried unchanged
  std::optional<std::string> list;
  std::optional<UtcTime> snoozed_until;
  std::optional<UtcTime> completed_at;       // a reminder that does not repeat was completed
  std::optional<UtcTime> last_completed_at;  // the last completion of a repeating one
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<UtcTime> deleted_at;  // a tombstone for the sync until the purge
  std::int64_t revision = 1;

  friend bool operator==(const Reminder&, const Reminder&) = default;
};

// `snoozedUntil` when set, else `dueAt`.
std::optional<UtcTime> effective_due_time(const Reminder& reminder);
// Neither completed nor deleted.
bool is_open(const Reminder& reminder);
// Not deleted.
bool is_live(const Reminder& reminder);

namespace reminders {

// A key of the `Edit` that `null` clears: missing (outer none), cleared (inner none) or set.
template <class T>
using Clearable = std::optional<std::optional<T>>;

// The change a page asks for (also built by agent tasks and the sync).
struct Edit {
  std::optional<std::string> title;  // null: unchanged
  std::optional<std::string> notes;  // null: unchanged
  Clearable<std::string> note_id;
  Clearable<UtcTime> due_at;
  Clearable<RepeatRule> repeat_rule;
  std::optional<std::int64_t> priority;  // null: unchanged
  Clearable<std::string> list;
};

// The reminder preferences, as the settings hold them.
struct Prefs {
  std::uint32_t default_minutes = 540;  // the time of day given to a typed day without a time
  std::uint32_t snooze_minutes = 10;
};

}  // namespace reminders

struct RemindersState {
  std::mutex mutex;  // guards everything below, file writes included
  std::filesystem::path folder;
  std::vector<Reminder> reminders;  // store order; deleted ones stay until the purge
};

using RemindersResult = std::expected<void, std::string>;

// ---- records ----

nlohmann::ordered_json reminder_to_json(const Reminder& reminder);
nlohmann::ordered_json reminder_page_json(const Reminder& reminder);
// Pretty JSON, two-space indent, no final line feed: the text of the reminder's file.
std::string reminder_file_text(const Reminder& reminder);
// The reading rules of a reminder file (missing times: `now`).
std::expected<Reminder, std::string> reminder_from_json(const nlohmann::ordered_json& json,
                                                        UtcTime now);
std::expected<Reminder, std::string> deserialize_reminder(std::string_view text, UtcTime now);
std::expected<reminders::Edit, std::string> read_reminder_edit(const nlohmann::json& json);
std::expected<reminders::Prefs, std::string> read_prefs_record(const nlohmann::json& json);
nlohmann::json prefs_json(const reminders::Prefs& prefs);
// RFC 3339 text as a UTC time, the fraction dropped; none for other text.
std::optional<UtcTime> parse_time_text(std::string_view text);
// The current UTC time cut to the whole second.
UtcTime now_utc_seconds();

// ---- repetition ----

// The next occurrence after `due` on the calendar of the local time zone, at the same wall-clock
// time: a day, the next weekday, a week, a month or a year later (month ends clamp), or every n
// days. A wall time the clocks skip moves one hour on; one that happens twice takes the earlier.
// Falls back to `due` plus one day when the calendar gives nothing later, and never passes
// 9999-12-31T23:59:59Z (the last time the files can hold).
UtcTime next_due_time(const RepeatRule& rule, UtcTime due);
// The first occurrence after `now`, found without stepping through every missed one.
UtcTime first_due_after(const RepeatRule& rule, UtcTime due, UtcTime now);

// ---- store operations: the caller holds `state.mutex` ----

// "That is not a reminder." unless the text is a 36-character UUID.
RemindersResult check_reminder_id(std::string_view id);
RemindersResult save_reminder_file(const std::filesystem::path& folder, const Reminder& reminder);
std::expected<std::size_t, std::string> find_reminder_index(const std::vector<Reminder>& reminders,
                                                            std::string_view id);
// Applies the edit by its limits; changes no time and no revision.
RemindersResult apply_reminder_edit(Reminder& reminder, const reminders::Edit& edit);
std::expected<Reminder, std::string> edit_reminder_record(RemindersState& state,
                                                          std::string_view id,
                                                          const reminders::Edit& edit);
std::expected<Reminder, std::string> complete_reminder_record(RemindersState& state,
                                                              std::string_view id, UtcTime now);
std::expected<Reminder, std::string> reopen_reminder_record(RemindersState& state,
                                                            std::string_view id);
std::expected<Reminder, std::string> snooze_reminder_record(RemindersState& state,
                                                            std::string_view id, UtcTime until);
std::expected<Reminder, std::string> mark_reminder_deleted(RemindersState& state,
                                                           std::string_view id);
std::vector<Reminder> live_reminders(std::span<const Reminder> reminders);
// For the sync, under the lock: whether the reminder points to one of the notes; and false
// (after removing its file) when the reminder is one of the listed ids, so the sync drops it.
bool reminder_note_listed(const Reminder& reminder, std::span<const std::string> note_ids);
bool drop_listed_reminder(const RemindersState& state, std::span<const std::string> reminder_ids,
                          const Reminder& reminder);

// ---- loading ----

// Loads the reminders folder, drops reminders deleted more than 30 days ago (with their files)
// and registers `RemindersState`. The first form takes the folder from `NotesState`.
RemindersState& load_reminders(shell::App& app);
RemindersState& load_reminders(shell::App& app, const std::filesystem::path& reminders_folder);
RemindersState& load_reminders_at(shell::App& app, const std::filesystem::path& reminders_folder,
                                  UtcTime now);

// ---- bodies that lock the state themselves and announce the change ----

std::vector<Reminder> list_reminders(shell::App& app);
std::expected<Reminder, std::string> add_reminder(shell::App& app, const reminders::Edit& edit);
std::expected<Reminder, std::string> set_reminder_done(shell::App& app, std::string_view id,
                                                       bool done);
std::expected<Reminder, std::string> delete_reminder(shell::App& app, std::string_view id);
reminders::Prefs read_reminder_prefs(shell::App& app);

// Wakes the "reminders" thread, emits "reminders-changed" (false) to `main` and then `pill`,
// and asks for a tray rebuild. Never call with `RemindersState` locked.
void emit_reminders_changed(shell::App& app);

// Registers the reminder commands, `set_reminder_prefs`, and the readers of the reminder
// `Edit` and `Prefs`.
void register_reminders_commands();

// ---- alerts ----

// One attempt to show a due reminder.
struct ReminderAlertRecord {
  std::string id;
  bool shown = false;
  std::string detail;  // "a desktop notification", or why it was not shown
};

// Makes the notifier the one alerts go through and writes the notification icon into the app
// data folder. Until this ran, alerts are recorded as not shown. The first form uses the
// desktop's notification service.
void register_for_toasts(shell::App& app);
void register_for_toasts(shell::App& app, std::shared_ptr<platform::Notifier> notifier);

// The body of the "reminders" thread: a pass over the reminders, then a wait until the next due
// time plus 0.3 s (at most 60 s) or until `emit_reminders_changed`; again until stopped.
void run_reminder_alerts(shell::App& app, std::stop_token stop = {});
// One pass at `now`: shows the reminders that came due and were not yet shown for that due
// time (on the first pass at most the ten due last); answers how long to wait.
std::chrono::nanoseconds reminder_alert_pass(shell::App& app, UtcTime now, bool first_pass);

// What a notification action does: "complete", "snooze" (the user's snooze length), "snooze10",
// "snooze60"; any other action ("open") shows the reminder on the main page. The id must be a
// UUID. Also the tray's reminder items.
void run_reminder_action(shell::App& app, std::string_view action, std::string_view id);
// Takes the reminder's notifications off the screen.
void withdraw_reminder_toast(shell::App& app, std::string_view id);

// The record of alerts and of withdrawn notifications, oldest first (the self-test reads it).
std::vector<ReminderAlertRecord> reminder_alert_log(shell::App& app);
std::optional<ReminderAlertRecord> find_alert_record(shell::App& app, std::string_view id);
std::vector<std::string> withdrawn_reminder_notifications(shell::App& app);
// The reminder's last shown notification while the app has not withdrawn it (the desktop may
// have let it time out since); none when there is no such notification.
std::shared_ptr<platform::ShownNotification> reminder_notification(shell::App& app,
                                                                   std::string_view id);

// Texts the tray uses as well.
// "9:05 AM" in the local time zone, with "Today ", "Tomorrow ", "Yesterday " or "Fri 7 Mar, "
// before it, as seen at `now`.
std::string due_label(UtcTime time);
std::string due_label(UtcTime time, UtcTime now);
// The title trimmed, or "Reminder" when nothing is left.
std::string reminder_title_or_default(std::string_view title);
// "Every day", "Every weekday", "Every week", "Every month", "Every year", "Every 3 days".
std::string repeat_label(const RepeatRule& rule);

// For the self-test: an `Edit` titled "Old one" due at `due`, and "7 Mar 09:05" in local time.
reminders::Edit make_old_reminder_edit(UtcTime due);
std::string format_due_short(UtcTime time);

}  // namespace tw
