// The "reminders" thread: desktop notifications for reminders that come due, what their
// actions do, and the record of what was shown and withdrawn.
#include <embedded/notification_icon.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "shell/log.h"
#include "src/core/main_window.h"
#include "src/core/notification_icon.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/core/tray_refresh.h"
#include "src/platform/notify.h"
#include "src/stores/reminders.h"
#include "src/util/files.h"
#include "src/util/local_time.h"
#include "src/util/paths.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Applies to the first pass alone; later passes show whatever has come due since the one before.
constexpr std::size_t kMaxAlertsAtStart = 10;
// Past this count the oldest entry is dropped without being closed, so its notification may stay
// on screen while withdraw_reminder_toast can no longer find it.
constexpr std::size_t kMaxShownNotifications = 50;
// Lateness must exceed this before an alert says "Overdue": at exactly 90 seconds it does not, at
// 91 it does.
constexpr std::int64_t kOverdueAfterSeconds = 90;
constexpr std::size_t kMaxNotesChars = 200;
// The wait is measured as a duration although due times are wall-clock times, so a clock set
// forward during the wait is noticed after a minute at the latest.
constexpr auto kLongestWait = std::chrono::nanoseconds(60s);
// Serves twice: it is added to the time left, so the thread wakes just after the due time and not
// just before it, and it is the shortest wait, so a time that has already passed cannot make the
// loop spin.
constexpr auto kAfterDue = std::chrono::nanoseconds(300ms);
constexpr std::string_view kShownDetail = "a desktop notification";
constexpr std::string_view kNotSetUp = "notifications were not set up";

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("reminders");
}

struct ShownEntry {
  std::string id;
  std::shared_ptr<platform::ShownNotification> notification;
};

// Per app: the notifier, the due times already alerted, the notifications whose actions still
// work, the record for the self-test, and the wake signal of the thread. Each lock stands
// alone; the alerted map is only ever taken under `RemindersState`.
struct ReminderAlertsState {
  // Guards the notifier and the icon together. show_alert copies both out and calls the notifier
  // after releasing it.
  std::mutex notifier_mutex;
  std::shared_ptr<platform::Notifier> notifier;  // none: notifications were not set up
  std::string icon;

  std::mutex alerted_mutex;
  // A snooze, a repetition or an edit changes the effective due time, which then differs from the
  // one kept here, and that difference is what lets a reminder alert again.
  std::map<std::string, UtcTime> alerted;  // reminder id → effective due time last alerted

  std::mutex shown_mutex;
  std::deque<ShownEntry> shown;  // oldest first

  std::mutex log_mutex;
  std::vector<ReminderAlertRecord> log;
  std::vector<std::string> withdrawn;
  // Runs parallel to `withdrawn`, and both grow under `log_mutex`. A value of 3 means that three
  // alerts had been recorded when that notification was withdrawn.
  std::vector<std::size_t> withdrawn_after;  // for each withdrawal, the log's length then

  std::mutex wake_mutex;
  std::condition_variable_any wake;
  // Stays true until the thread takes it, so a change that arrives while a pass is running still
  // cuts the next wait short.
  bool changed = false;
};

ReminderAlertsState& alerts(shell::App& app) {
  if (auto* state = app.try_state<ReminderAlertsState>()) return *state;
  return app.manage(std::make_shared<ReminderAlertsState>());
}

// Negative when `to` is the earlier one. The nanosecond parts may differ in either direction: from
// 10 s 900'000'000 ns to 12 s 100'000'000 ns is 2 s less 0.8 s, so 1.2 s.
std::chrono::nanoseconds between(UtcTime from, UtcTime to) {
  return std::chrono::seconds(to.seconds - from.seconds) +
         std::chrono::nanoseconds(std::int64_t{to.nanos} - std::int64_t{from.nanos});
}

std::string notification_body(const Reminder& reminder, UtcTime due, UtcTime now) {
  std::vector<std::string> lines;
  // Lateness is measured from `due`, which may be the end of a snooze, while the text names the
  // original due time. A reminder due at 9:00, snoozed to 10:00 and alerted at 10:05 reads
  // "Overdue since Today 9:00 AM"; alerted at 10:00:05 it has no such line.
  if (reminder.due_at && between(due, now) > std::chrono::seconds(kOverdueAfterSeconds))
    lines.push_back("Overdue since " + due_label(*reminder.due_at, now));
  if (const auto notes = trim_white_space(reminder.notes); !notes.empty())
    lines.emplace_back(first_scalars(notes, kMaxNotesChars));
  if (reminder.repeat_rule) lines.push_back("\U0001F501 " + repeat_label(*reminder.repeat_rule));
  if (lines.empty()) return "Reminder from tidewick";
  std::string body = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) body += " \u00B7 " + lines[i];
  return body;
}

std::string notification_title(const Reminder& reminder) {
  const std::string title = reminder_title_or_default(reminder.title);
  return reminder.priority >= 3 ? "\u203C\uFE0F " + title : title;
}

// The key is the action name and the reminder id joined by a colon, as show_alert builds it; a key
// without a colon is ignored. The split is at the first colon, so action names must not contain
// one.
void on_toast_activated(shell::App& app, std::string_view key) {
  const auto colon = key.find(':');
  if (colon == key.npos) return;
  run_reminder_action(app, key.substr(0, colon), key.substr(colon + 1));
}

void record(ReminderAlertsState& state, ReminderAlertRecord entry) {
  if (entry.shown)
    log()->info("reminders: alert shown ({})", entry.detail);
  else
    log()->warn("reminders: alert not shown: {}", entry.detail);
  std::lock_guard lock(state.log_mutex);
  state.log.push_back(std::move(entry));
}

// Callers move the entries out under `shown_mutex` and call this after releasing it, so that no
// lock on the alert state is held during a call into the notifier.
void close_all(std::vector<ShownEntry>& entries) {
  for (auto& entry : entries) entry.notification->close();
}

// What a notifier that lost the notification on its way hands back: it counts as shown, yet no
// notification server ever had it.
class NeverShown : public platform::ShownNotification {
 public:
  void close() override {}
  std::uint32_t server_id() const override { return 0; }
  bool closed_by_server() const override { return false; }
};

// Works on a copy of the reminder, with no store lock held. Each outcome, whether no notifier, a
// refusal by the desktop or success, ends in one entry of the log.
void show_alert(shell::App& app, const Reminder& reminder, UtcTime due, UtcTime now) {
  auto& state = alerts(app);
  std::shared_ptr<platform::Notifier> notifier;
  platform::Notification notification;
  {
    std::lock_guard lock(state.notifier_mutex);
    // The shared pointer keeps this notifier alive through the call below even if set_notifier
    // replaces it meanwhile.
    notifier = state.notifier;
    notification.icon = state.icon;
  }
  // The pass has already marked the due time as alerted, so this alert is not tried again until
  // the reminder's effective due time changes.
  if (!notifier) return record(state, {reminder.id, false, std::string(kNotSetUp)});

  notification.title = notification_title(reminder);
  notification.body = notification_body(reminder, due, now);
  // The names before the colon must match those that run_reminder_action tests for; one it does
  // not know would open the reminder instead. The id travels in the key, so the callback needs no
  // lookup of its own.
  notification.actions = {{"complete:" + reminder.id, "Complete"},
                          {"snooze10:" + reminder.id, "Snooze 10 min"},
                          {"snooze60:" + reminder.id, "Snooze 1 hour"}};
  notification.default_action = "open:" + reminder.id;
  auto shown = selftest_fault("no-notification")
                   ? std::shared_ptr<platform::ShownNotification>(std::make_shared<NeverShown>())
                   : notifier->show(notification, [app = &app](std::string_view key) {
                       // The callback holds a plain pointer, so the app must outlive the
                       // notifications whose actions can still fire.
                       on_toast_activated(*app, key);
                     });
  if (!shown)
    return record(state, {reminder.id, false,
                          fmt::format("the desktop did not show it ({})", shown.error())});

  std::vector<ShownEntry> replaced;
  {
    std::lock_guard lock(state.shown_mutex);
    for (auto it = state.shown.begin(); it != state.shown.end();) {
      if (it->id == reminder.id) {
        // Moved out before the erase, which destroys the entry and with it the handle needed for
        // closing.
        replaced.push_back(std::move(*it));
        it = state.shown.erase(it);
      } else {
        ++it;
      }
    }
    state.shown.push_back({reminder.id, std::move(*shown)});
    while (state.shown.size() > kMaxShownNotifications) state.shown.pop_front();
  }
  // A new alert of the same reminder takes the place of the old one on screen too.
  close_all(replaced);
  record(state, {reminder.id, true, std::string(kShownDetail)});
}

// Notifier and icon change under one lock, so show_alert cannot pair the new notifier with the old
// icon.
void set_notifier(shell::App& app, std::shared_ptr<platform::Notifier> notifier, std::string icon) {
  auto& state = alerts(app);
  std::lock_guard lock(state.notifier_mutex);
  state.notifier = std::move(notifier);
  state.icon = std::move(icon);
}

}  // namespace

// ---- texts ----

std::string reminder_title_or_default(std::string_view title) {
  const auto trimmed = trim_white_space(title);
  return trimmed.empty() ? std::string("Reminder") : std::string(trimmed);
}

// Follows the steps of next_date: a kind it does not know, or "everyNDays" with no interval or one
// below 2, repeats daily and is labelled so. An interval of 3 gives "Every 3 days".
std::string repeat_label(const RepeatRule& rule) {
  if (rule.kind == "weekly") return "Every week";
  if (rule.kind == "yearly") return "Every year";
  if (rule.kind == "monthly") return "Every month";
  if (rule.kind == "weekdays") return "Every weekday";
  if (rule.kind == "everyNDays" && rule.interval && *rule.interval >= 2)
    return fmt::format("Every {} days", *rule.interval);
  return "Every day";
}

namespace {

constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Falls back to UTC when the local zone is not available, so the labels still have a time to show.
date::local_seconds local_time_of(UtcTime time) {
  const date::sys_seconds instant{std::chrono::seconds{time.seconds}};
  const auto* zone = local_time_zone();
  return zone ? zone->to_local(instant) : date::local_seconds{instant.time_since_epoch()};
}

}  // namespace

reminders::Edit make_old_reminder_edit(UtcTime due) {
  reminders::Edit edit;
  edit.title = "Old one";
  // The outer optional says that the edit touches the due time, the inner one holds the new value;
  // an empty inner one would clear it.
  edit.due_at = std::optional<UtcTime>(due);
  return edit;
}

// Gives day, month and a 24-hour clock without a year, such as "5 Mar 09:07".
std::string format_due_short(UtcTime time) {
  const auto at = local_time_of(time);
  const auto day = date::floor<date::days>(at);
  const date::hh_mm_ss clock{at - day};
  const date::year_month_day date{day};
  return fmt::format("{} {} {:02}:{:02}", static_cast<unsigned>(date.day()),
                     kMonthNames[static_cast<unsigned>(date.month()) - 1], clock.hours().count(),
                     clock.minutes().count());
}

std::string due_label(UtcTime time) {
  return due_label(time, utc_now());
}

// Compares calendar days in the local zone, not spans of 24 hours: at 23:50, a time twenty minutes
// ahead is already "Tomorrow 12:10 AM". Days further off get the form "Thu 5 Mar, 9:07 AM".
std::string due_label(UtcTime time, UtcTime now) {
  const auto at = local_time_of(time);
  const auto day = date::floor<date::days>(at);
  const date::hh_mm_ss clock{at - day};
  const auto hours = clock.hours().count();
  // Hours 0 and 12 both print as 12, told apart by AM and PM; hour 15 prints as 3 PM.
  const auto time_text = fmt::format("{}:{:02} {}", hours % 12 == 0 ? 12 : hours % 12,
                                     clock.minutes().count(), hours < 12 ? "AM" : "PM");
  switch ((day - date::floor<date::days>(local_time_of(now))).count()) {
    case 0:
      return "Today " + time_text;
    case 1:
      return "Tomorrow " + time_text;
    case -1:
      return "Yesterday " + time_text;
    default:
      break;
  }
  const date::year_month_day date{day};
  return fmt::format("{} {} {}, {}", kDayNames[date::weekday{day}.c_encoding()],
                     static_cast<unsigned>(date.day()),
                     kMonthNames[static_cast<unsigned>(date.month()) - 1], time_text);
}

// ---- registration and the thread ----

void register_for_toasts(shell::App& app) {
  std::string icon;
  if (auto data = app_data_dir()) {
    ensure_notification_icon(*data);
    icon = (*data / "notification-icon.png").string();
  }
  // Needed before the first alert pass: reminders that come due without a notifier are recorded as
  // not shown and stay marked as alerted.
  set_notifier(app, platform::desktop_notifier("tidewick"), std::move(icon));
}

void register_for_toasts(shell::App& app, std::shared_ptr<platform::Notifier> notifier) {
  set_notifier(app, std::move(notifier), {});
}

// Collects what is due under the locks, shows it after releasing them, and returns how long the
// thread may sleep. The caller may run it again at any time, since a due time already alerted is
// passed over.
std::chrono::nanoseconds reminder_alert_pass(shell::App& app, UtcTime now, bool first_pass) {
  auto& state = alerts(app);
  auto* reminders = app.try_state<RemindersState>();
  if (!reminders) return kLongestWait;

  std::vector<std::pair<Reminder, UtcTime>> due_now;
  std::optional<UtcTime> next_due;
  {
    // Taken before the alerted map's lock, and both are released before show_alert, because an
    // action chosen on a notification needs this mutex too.
    std::lock_guard reminders_lock(reminders->mutex);
    std::lock_guard alerted_lock(state.alerted_mutex);
    for (const auto& reminder : reminders->reminders) {
      const auto due = effective_due_time(reminder);
      if (!is_open(reminder) || !due) continue;
      // A due time equal to `now` counts as due. Later ones only compete for the next wake-up.
      if (*due > now) {
        next_due = next_due ? std::min(*next_due, *due) : *due;
        continue;
      }
      // An insertion means the first alert for this reminder. Otherwise the stored time decides:
      // alerted for 9:00 and snoozed to 9:10, it finds 9:00 here at 9:10, stores the new time and
      // alerts again.
      auto [it, added] = state.alerted.try_emplace(reminder.id, *due);
      if (!added && it->second == *due) continue;
      it->second = *due;
      due_now.emplace_back(reminder, *due);
    }
  }
  // At a start with many due, only the ten due last are shown; the others stay marked alerted.
  if (first_pass && due_now.size() >= 2) {
    // Sorting has to come before the cut, so that the latest due times are the ones kept. Equal
    // times keep their order in the store.
    std::stable_sort(due_now.begin(), due_now.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (due_now.size() > kMaxAlertsAtStart) due_now.resize(kMaxAlertsAtStart);
  }
  for (const auto& [reminder, due] : due_now) show_alert(app, reminder, due, now);

  if (!next_due) return kLongestWait;
  // The clock is read again because showing the alerts took time. A reminder due in 5 s gives a
  // wait of 5.3 s, one due in ten minutes is cut to 60 s, and one that passed meanwhile gives 300
  // ms.
  const auto until = between(utc_now(), *next_due) + kAfterDue;
  return std::clamp(until, kAfterDue, kLongestWait);
}

void run_reminder_alerts(shell::App& app, std::stop_token stop) {
  pthread_setname_np(pthread_self(), "reminders");
  auto& state = alerts(app);
  for (bool first = true; !stop.stop_requested(); first = false) {
    const auto wait = reminder_alert_pass(app, utc_now(), first);
    std::unique_lock lock(state.wake_mutex);
    // Ends on a change, on the timeout or on a stop request. The stop token is why the condition
    // variable is the `_any` kind.
    if (!state.changed) state.wake.wait_for(lock, stop, wait, [&] { return state.changed; });
    // Cleared under the same lock that sets it. A change signalled after this point stays set for
    // the next round, and the pass in between already reads the changed store.
    state.changed = false;
  }
}

void emit_reminders_changed(shell::App& app) {
  auto& state = alerts(app);
  {
    std::lock_guard lock(state.wake_mutex);
    // Set under the mutex, so the thread cannot test the flag, miss the change and then go to
    // sleep.
    state.changed = true;
  }
  state.wake.notify_all();
  app.emit_to("main", "reminders-changed", false);
  app.emit_to("pill", "reminders-changed", false);
  schedule_tray_refresh();
}

// ---- actions ----

void run_reminder_action(shell::App& app, std::string_view action, std::string_view id) {
  if (!is_uuid_text(id)) return;
  const bool completes = action == "complete";
  std::optional<std::int64_t> snooze_seconds;
  if (action == "snooze10") {
    snooze_seconds = 600;
  } else if (action == "snooze60") {
    snooze_seconds = 3600;
  } else if (action == "snooze") {
    // A setting of 0 snoozes for one minute, and anything above 1440 for one day.
    const auto minutes = std::clamp<std::uint32_t>(load_settings(app).snooze_minutes, 1, 1440);
    snooze_seconds = std::int64_t{minutes} * 60;
  }
  if (!completes && !snooze_seconds) {  // "open", from a click on the body or the tray
    sync_soon();
    show_main_window(app);
    app.emit_to("main", "show-reminder", ascii_lower(id));
    return;
  }

  const UtcTime now = now_utc_seconds();
  auto& reminders = app.state<RemindersState>();
  std::expected<Reminder, std::string> changed;
  {
    // Held for the record operation, including its file write, and released before the alerts are
    // told, since the thread woken by emit_reminders_changed takes the same mutex.
    std::lock_guard lock(reminders.mutex);
    changed = completes ? complete_reminder_record(reminders, id, now)
                        : snooze_reminder_record(reminders, id, add_seconds(now, *snooze_seconds));
  }
  // When the reminder is gone or could not be saved, its notification is left on screen and no
  // change is announced.
  if (!changed) {
    log()->warn("reminders: {} failed: {}", action, changed.error());
    return;
  }
  sync_soon();
  // Uses the id as the store spells it: the store lookup ignores case, but shown notifications are
  // matched exactly.
  withdraw_reminder_toast(app, changed->id);
  emit_reminders_changed(app);
}

void withdraw_reminder_toast(shell::App& app, std::string_view id) {
  auto& state = alerts(app);
  std::vector<ShownEntry> withdrawn;
  {
    std::lock_guard lock(state.shown_mutex);
    for (auto it = state.shown.begin(); it != state.shown.end();) {
      if (it->id == id) {
        withdrawn.push_back(std::move(*it));
        it = state.shown.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A reminder with no notification on record leaves no trace in the withdrawal lists.
  if (withdrawn.empty()) return;
  close_all(withdrawn);
  std::lock_guard lock(state.log_mutex);
  state.withdrawn.emplace_back(id);
  state.withdrawn_after.push_back(state.log.size());
}

// ---- the record ----

std::vector<ReminderAlertRecord> reminder_alert_log(shell::App& app) {
  auto& state = alerts(app);
  std::lock_guard lock(state.log_mutex);
  return state.log;
}

// Searches from the newest entry back, so a reminder alerted several times yields its latest
// outcome.
std::optional<ReminderAlertRecord> find_alert_record(shell::App& app, std::string_view id) {
  auto& state = alerts(app);
  std::lock_guard lock(state.log_mutex);
  for (auto it = state.log.rbegin(); it != state.log.rend(); ++it)
    if (it->id == id) return *it;
  return std::nullopt;
}

// The returned pointer shares ownership and stays usable after the entry is withdrawn or pushed
// out by newer ones.
std::shared_ptr<platform::ShownNotification> reminder_notification(shell::App& app,
                                                                   std::string_view id) {
  auto& state = alerts(app);
  std::lock_guard lock(state.shown_mutex);
  for (auto it = state.shown.rbegin(); it != state.shown.rend(); ++it)
    if (it->id == id) return it->notification;
  return nullptr;
}

std::vector<std::string> withdrawn_reminder_notifications(shell::App& app) {
  auto& state = alerts(app);
  std::lock_guard lock(state.log_mutex);
  return state.withdrawn;
}

}  // namespace tw
