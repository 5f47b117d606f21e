// The reminder store: the record, its file, repetition, and the operations on the locked state.
#include "src/stores/reminders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <span>
#include <system_error>

#include "shell/log.h"
#include "src/core/record_files.h"
#include "src/stores/notes.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/local_time.h"
#include "src/util/parallel.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kNotHere = "That reminder is not here any more.";
constexpr std::int64_t kSecondsPerDay = 86'400;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("reminders");
}

// Keys appear in the order they are set here when the type keeps insertion order, as both callers'
// type does. An optional field without a value is left out and not written as null.
template <class J>
J reminder_json(const Reminder& reminder) {
  J json = J::object();
  auto time = [](UtcTime t) { return format_rfc3339(t); };
  json["id"] = reminder.id;
  json["title"] = reminder.title;
  json["notes"] = reminder.notes;
  if (reminder.note_id) json["noteID"] = *reminder.note_id;
  if (reminder.due_at) json["dueAt"] = time(*reminder.due_at);
  if (reminder.repeat_rule) {
    J rule = J::object();
    rule["kind"] = reminder.repeat_rule->kind;
    if (reminder.repeat_rule->interval) rule["interval"] = *reminder.repeat_rule->interval;
    json["repeatRule"] = std::move(rule);
  }
  json["priority"] = reminder.priority;
  if (reminder.color) json["color"] = *reminder.color;
  if (reminder.list) json["list"] = *reminder.list;
  if (reminder.snoozed_until) json["snoozedUntil"] = time(*reminder.snoozed_until);
  if (reminder.completed_at) json["completedAt"] = time(*reminder.completed_at);
  if (reminder.last_completed_at) json["lastCompletedAt"] = time(*reminder.last_completed_at);
  json["createdAt"] = time(reminder.created_at);
  json["updatedAt"] = time(reminder.updated_at);
  if (reminder.deleted_at) json["deletedAt"] = time(*reminder.deleted_at);
  json["revision"] = reminder.revision;
  return json;
}

// A rule as a file holds it: an object {kind, interval} or an array [kind, interval]. The
// error says why the value is not a rule; the file reader then takes no rule, the `Edit`
// reader refuses the argument.
template <class J>
std::expected<RepeatRule, std::string> read_rule(const J& value) {
  // A missing kind means "daily", but a null kind is an error because it is not a string.
  auto kind_of = [](const J* kind) -> std::expected<std::string, std::string> {
    if (!kind) return std::string("daily");
    if (!kind->is_string()) return std::unexpected(std::string("`kind`: expected a string"));
    return kind->template get<std::string>();
  };
  // Missing and null both mean no interval. Any other value has to be a whole number; its range is
  // left to those who use the rule.
  auto interval_of =
      [](const J* interval) -> std::expected<std::optional<std::int64_t>, std::string> {
    if (!interval || interval->is_null()) return std::nullopt;
    if (auto number = record_json::as_int64(OrderedJson(*interval))) return *number;
    return std::unexpected(std::string("`interval`: expected a whole number of days"));
  };
  const J *kind = nullptr, *interval = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("kind"); it != value.end()) kind = &*it;
    if (auto it = value.find("interval"); it != value.end()) interval = &*it;
  } else if (value.is_array() && value.size() <= 2) {
    // The short form ["everyNDays", 3] reads like {"kind": "everyNDays", "interval": 3}, and an
    // empty array is a daily rule. Arrays with more than two items end in the error below.
    if (value.size() > 0) kind = &value[0];
    if (value.size() > 1) interval = &value[1];
  } else {
    return std::unexpected(std::string("expected an object {kind, interval}"));
  }
  auto read_kind = kind_of(kind);
  if (!read_kind) return std::unexpected(read_kind.error());
  auto read_interval = interval_of(interval);
  if (!read_interval) return std::unexpected(read_interval.error());
  // The kind is not checked against the known ones. One read from a file is therefore kept and
  // written back as it is, and repeats daily, while apply_reminder_edit drops it.
  return RepeatRule{std::move(*read_kind), *read_interval};
}

std::optional<UtcTime> whole(std::optional<UtcTime> time) {
  if (time) return whole_seconds(*time);
  return std::nullopt;
}

bool is_known_kind(std::string_view kind) {
  return std::find(std::begin(kRepeatKinds), std::end(kRepeatKinds), kind) !=
         std::end(kRepeatKinds);
}

// Stays at the largest value instead of wrapping, as signed overflow would be undefined.
std::int64_t raised(std::int64_t revision) {
  return revision == std::numeric_limits<std::int64_t>::max() ? revision : revision + 1;
}

// The change sequence every change of a stored reminder goes through: a copy is changed, and
// only a real change is written, with a new `updatedAt` and a raised `revision`.
template <class Change>
std::expected<Reminder, std::string> change_reminder(RemindersState& state, std::string_view id,
                                                     Change&& change) {
  // The caller must hold the state's mutex, because the index and the reference taken from it are
  // valid only while the list stays as it is.
  auto index = find_reminder_index(state.reminders, id);
  if (!index) return std::unexpected(index.error());
  const Reminder& stored = state.reminders[*index];
  Reminder copy = stored;
  if (auto changed = change(copy); !changed) return std::unexpected(changed.error());
  // A change that alters nothing, such as reopening an open reminder, succeeds without a write and
  // leaves the time and revision as they were.
  if (copy == stored) return copy;
  // Moving the due time ends a snooze.
  if (copy.due_at != stored.due_at && copy.snoozed_until == stored.snoozed_until)
    copy.snoozed_until.reset();
  copy.updated_at = now_utc_seconds();
  copy.revision = raised(copy.revision);
  // The file is written before the list is touched, so a failed save leaves memory and disk both
  // at the old record.
  if (auto saved = save_reminder_file(state.folder, copy); !saved)
    return std::unexpected(saved.error());
  state.reminders[*index] = copy;
  return copy;
}

// ---- calendar ----

using LocalSeconds = date::local_seconds;

constexpr date::year kFirstYear{0};
constexpr date::year kLastYear{9999};

// The sum is made in 64 bits and checked against the calendar range before it is narrowed, so a
// large interval ends in no result and does not overflow.
std::optional<date::local_days> add_days(date::local_days day, std::int64_t count) {
  const std::int64_t result = std::int64_t{day.time_since_epoch().count()} + count;
  // Outside the years RFC 3339 can write, the arithmetic counts as failed.
  const auto first = date::local_days{kFirstYear / date::January / 1}.time_since_epoch().count();
  const auto last = date::local_days{kLastYear / date::December / 31}.time_since_epoch().count();
  if (result < first || result > last) return std::nullopt;
  return date::local_days{date::days{static_cast<int>(result)}};
}

// Keeps the day of the month where the target month has it and otherwise takes that month's last
// day: 31 January goes to 28 February, or the 29th in a leap year. The following step starts from
// the shortened date, so it then gives 28 March. Callers pass positive counts, hence the single
// check on the upper year.
std::optional<date::local_days> add_months(date::local_days day, int count) {
  const date::year_month_day ymd{day};
  const date::year_month target = date::year_month{ymd.year(), ymd.month()} + date::months{count};
  if (target.year() > kLastYear) return std::nullopt;
  const date::year_month_day_last last_of_month{target.year(),
                                                date::month_day_last{target.month()}};
  const date::day kept = std::min(ymd.day(), last_of_month.day());
  return date::local_days{target.year() / target.month() / kept};
}

// Moves a calendar day by one period of the rule; the time of day and the zone are next_due_time's
// concern. No result means the step left the calendar range or the interval was too large.
std::optional<date::local_days> next_date(const RepeatRule& rule, date::local_days day) {
  if (rule.kind == "weekdays") {
    // From a Friday the first step lands on Saturday and the loop goes on to Monday. It also ends
    // when add_days runs out of calendar.
    auto next = add_days(day, 1);
    while (next && (date::weekday{*next} == date::Saturday || date::weekday{*next} == date::Sunday))
      next = add_days(*next, 1);
    return next;
  }
  if (rule.kind == "weekly") return add_days(day, 7);
  if (rule.kind == "monthly") return add_months(day, 1);
  if (rule.kind == "yearly") return add_months(day, 12);
  if (rule.kind == "everyNDays") {
    // A missing interval or one below 2 counts as 1, so the step always moves forward.
    const std::int64_t n = rule.interval && *rule.interval >= 2 ? *rule.interval : 1;
    if (n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return add_days(day, n);
  }
  return add_days(day, 1);  // "daily" and kinds this version does not know
}

// The instant of a local wall time: the earlier of two, none when the clocks skip it.
std::optional<date::sys_seconds> instant_of(const date::time_zone& zone, LocalSeconds local) {
  // When clocks go back from +2 to +1, 2:30 occurs twice. `first` describes the period before the
  // change, so 2:30 becomes 0:30 UTC and not 1:30 UTC.
  const auto info = zone.get_info(local);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  return date::sys_seconds{local.time_since_epoch()} - info.first.offset;
}

}  // namespace

// ---- records ----

std::optional<UtcTime> effective_due_time(const Reminder& reminder) {
  // A snooze takes precedence over the due time, which stays in the record beside it.
  return reminder.snoozed_until ? reminder.snoozed_until : reminder.due_at;
}

// Completed reminders are not open but still live; deleted ones are neither.
bool is_open(const Reminder& reminder) {
  return !reminder.completed_at && !reminder.deleted_at;
}

bool is_live(const Reminder& reminder) {
  return !reminder.deleted_at;
}

nlohmann::ordered_json reminder_to_json(const Reminder& reminder) {
  return reminder_json<OrderedJson>(reminder);
}

nlohmann::ordered_json reminder_page_json(const Reminder& reminder) {
  return reminder_json<nlohmann::ordered_json>(reminder);
}

std::string reminder_file_text(const Reminder& reminder) {
  return pretty_record_text(reminder_to_json(reminder));
}

std::expected<Reminder, std::string> reminder_from_json(const nlohmann::ordered_json& json,
                                                        UtcTime now) {
  namespace read = record_json;
  if (!json.is_object()) return std::unexpected(std::string("a reminder must be a JSON object"));
  // The id is required, but its form is not judged here; load_reminders_at does that before it
  // accepts the record.
  if (!json.contains("id")) return std::unexpected(std::string("missing field `id`"));
  Reminder reminder;
  FieldReader take;
  take([&] { return read::text(json, "id", ""); }, reminder.id);
  take([&] { return read::text(json, "title", ""); }, reminder.title);
  take([&] { return read::text(json, "notes", ""); }, reminder.notes);
  take([&] { return read::opt_text(json, "noteID"); }, reminder.note_id);
  take([&] { return read::lenient_time(json, "dueAt"); }, reminder.due_at);
  take([&] { return read::int64(json, "priority", 0); }, reminder.priority);
  take([&] { return read::opt_text(json, "color"); }, reminder.color);
  take([&] { return read::opt_text(json, "list"); }, reminder.list);
  take([&] { return read::lenient_time(json, "snoozedUntil"); }, reminder.snoozed_until);
  take([&] { return read::lenient_time(json, "completedAt"); }, reminder.completed_at);
  take([&] { return read::lenient_time(json, "lastCompletedAt"); }, reminder.last_completed_at);
  take([&] { return read::time(json, "createdAt", now); }, reminder.created_at);
  take([&] { return read::time(json, "updatedAt", now); }, reminder.updated_at);
  take([&] { return read::lenient_time(json, "deletedAt"); }, reminder.deleted_at);
  take([&] { return read::int64(json, "revision", 1); }, reminder.revision);
  // The fields above share one reader and its error is looked at once, so a reminder with a bad
  // field is refused as a whole.
  if (!take.error().empty()) return std::unexpected(take.error());
  // Any value may stand for the rule; what is not one reads as none.
  if (auto rule = json.find("repeatRule"); rule != json.end())
    if (auto read_rule_value = read_rule(*rule)) reminder.repeat_rule = std::move(*read_rule_value);
  // Times in memory are kept in whole seconds, the same form that now_utc_seconds and
  // parse_time_text give, so comparing a record with its changed copy does not trip over
  // fractions.
  for (auto* time : {&reminder.due_at, &reminder.snoozed_until, &reminder.completed_at,
                     &reminder.last_completed_at, &reminder.deleted_at})
    *time = whole(*time);
  reminder.created_at = whole_seconds(reminder.created_at);
  reminder.updated_at = whole_seconds(reminder.updated_at);
  return reminder;
}

std::expected<Reminder, std::string> deserialize_reminder(std::string_view text, UtcTime now) {
  // A key given twice inside `repeatRule` makes only the rule unreadable, and it reads as none.
  auto json = parse_json_strict(text, NestedDuplicates::Discard);
  if (!json) return std::unexpected(json.error());
  return reminder_from_json(*json, now);
}

// An edit tells three cases apart: an absent key leaves the field alone, null clears it where the
// field can be empty, and a value sets it. The first key of a wrong type refuses the whole edit.
// Lengths, known kinds and ranges are left to apply_reminder_edit.
std::expected<reminders::Edit, std::string> read_reminder_edit(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(std::string("an edit must be a JSON object"));
  reminders::Edit edit;
  // A null pointer means the key is absent, which is not the same as a key whose value is JSON
  // null.
  auto find = [&](const char* key) -> const nlohmann::json* {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  auto wrong = [](const char* key, std::string_view expected) {
    return std::unexpected(fmt::format("`{}`: expected {}", key, expected));
  };
  // Keys whose null leaves the field alone.
  for (auto [key, out] : {std::pair{"title", &edit.title}, std::pair{"notes", &edit.notes}}) {
    const auto* value = find(key);
    if (!value || value->is_null()) continue;
    if (!value->is_string()) return wrong(key, "a string");
    *out = value->get<std::string>();
  }
  // Keys whose null clears the field.
  for (auto [key, out] : {std::pair{"noteID", &edit.note_id}, std::pair{"list", &edit.list}}) {
    const auto* value = find(key);
    if (!value) continue;
    if (value->is_null()) {
      *out = std::optional<std::string>();
    } else if (value->is_string()) {
      *out = value->get<std::string>();
    } else {
      return wrong(key, "a string or null");
    }
  }
  if (const auto* value = find("dueAt")) {
    if (value->is_null()) {
      // Assigns an empty inner optional, which makes the outer one set: the due time is to be
      // cleared. Assigning nullopt to the field would instead mean "leave it alone".
      edit.due_at = std::optional<UtcTime>();
    } else if (!value->is_string()) {
      return wrong("dueAt", "an RFC 3339 time or null");
    } else if (auto time = parse_time_text(value->get_ref<const std::string&>())) {
      edit.due_at = *time;
    } else {
      return std::unexpected(std::string("not a date"));
    }
  }
  // Unlike a rule in a reminder's file, one that cannot be read is reported to the caller here and
  // not taken as no rule.
  if (const auto* value = find("repeatRule")) {
    if (value->is_null()) {
      edit.repeat_rule = std::optional<RepeatRule>();
    } else if (auto rule = read_rule(*value)) {
      edit.repeat_rule = std::move(*rule);
    } else {
      return std::unexpected(fmt::format("`repeatRule`: {}", rule.error()));
    }
  }
  if (const auto* value = find("priority"); value && !value->is_null()) {
    auto number = record_json::as_int64(OrderedJson(*value));
    if (!number) return wrong("priority", "a whole number");
    edit.priority = *number;
  }
  return edit;
}

// Takes an object, or an array in the order default minutes, snooze minutes. Both values are
// required; further keys or items are ignored.
std::expected<reminders::Prefs, std::string> read_prefs_record(const nlohmann::json& json) {
  const nlohmann::json *default_minutes = nullptr, *snooze_minutes = nullptr;
  if (json.is_object()) {
    if (auto it = json.find("defaultMinutes"); it != json.end()) default_minutes = &*it;
    if (auto it = json.find("snoozeMinutes"); it != json.end()) snooze_minutes = &*it;
  } else if (json.is_array()) {
    if (json.size() > 0) default_minutes = &json[0];
    if (json.size() > 1) snooze_minutes = &json[1];
  } else {
    return std::unexpected(std::string("expected an object {defaultMinutes, snoozeMinutes}"));
  }
  reminders::Prefs prefs;
  for (auto [key, value, out] :
       {std::tuple{"defaultMinutes", default_minutes, &prefs.default_minutes},
        std::tuple{"snoozeMinutes", snooze_minutes, &prefs.snooze_minutes}}) {
    if (!value) return std::unexpected(fmt::format("missing field `{}`", key));
    const auto number = record_json::as_int64(OrderedJson(*value));
    // Checked while still 64 bits wide, since the narrowing below would turn -1 into 4294967295.
    if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(
          fmt::format("`{}`: expected a whole number from 0 to 4294967295", key));
    *out = static_cast<std::uint32_t>(*number);
  }
  return prefs;
}

nlohmann::json prefs_json(const reminders::Prefs& prefs) {
  // The two keys are in field order and in byte order alike.
  return {{"defaultMinutes", prefs.default_minutes}, {"snoozeMinutes", prefs.snooze_minutes}};
}

std::optional<UtcTime> parse_time_text(std::string_view text) {
  auto time = parse_rfc3339(text);
  if (!time) return std::nullopt;
  return whole_seconds(*time);
}

UtcTime now_utc_seconds() {
  return whole_seconds(utc_now());
}

// ---- repetition ----

UtcTime next_due_time(const RepeatRule& rule, UtcTime due) {
  // 9999-12-31T23:59:59Z: the last time RFC 3339 can write, where a repetition stops.
  const UtcTime last{253'402'300'799, 0};
  // One day later, but not past the last writable time: from noon on 9999-12-31 this gives
  // 23:59:59 that day, and from that last second it gives the same second again. Callers can tell
  // from a result that does not advance that the repetition has ended. The inner max keeps a due
  // time beyond the limit from being moved back.
  const UtcTime fallback = std::min(add_seconds(due, kSecondsPerDay), std::max(due, last));
  const date::time_zone* zone = local_time_zone();
  if (!zone) return fallback;
  try {
    const LocalSeconds local = zone->to_local(date::sys_seconds{std::chrono::seconds{due.seconds}});
    const auto day = date::floor<date::days>(local);
    // The local time of day is what repeats, not a fixed number of seconds. A daily 9:00 reminder
    // stays at 9:00 when the clocks change, even though that day lasts 23 or 25 hours.
    const auto wall_clock = local - day;
    const auto next_day = next_date(rule, day);
    if (!next_day) return fallback;
    const LocalSeconds wanted = *next_day + wall_clock;
    auto instant = instant_of(*zone, wanted);
    // A wall time skipped by the clocks is moved an hour on: with 2:00 to 3:00 skipped, a 2:30
    // reminder falls at 3:30 on that day.
    if (!instant) instant = instant_of(*zone, wanted + std::chrono::hours{1});
    if (!instant) return fallback;
    const UtcTime next{instant->time_since_epoch().count(), due.nanos};
    // Keeps the promise that a step moves forward, on which the loop in first_due_after depends.
    return next > due ? next : fallback;
  } catch (const std::exception&) {
    return fallback;  // a zone file that cannot be read
  }
}

namespace {

// An occurrence of the rule at most a few periods before `now`, reached on the calendar alone,
// or `from` itself: the steps from a due time centuries back would each ask the zone.
UtcTime skip_missed_periods(const RepeatRule& rule, UtcTime from, UtcTime now) {
  const date::time_zone* zone = local_time_zone();
  if (!zone) {  // every rule steps whole days then
    // Stops two days short of now and leaves the rest to first_due_after. At 10 days and 3 hours
    // behind, this jumps 8 days. When `from` is less than three days behind, or ahead, the count
    // is not positive and nothing is skipped.
    const std::int64_t days = (now.seconds - from.seconds) / kSecondsPerDay - 2;
    return days > 0 ? add_seconds(from, days * kSecondsPerDay) : from;
  }
  try {
    const LocalSeconds local =
        zone->to_local(date::sys_seconds{std::chrono::seconds{from.seconds}});
    const auto day = date::floor<date::days>(local);
    const auto now_day = date::floor<date::days>(
        zone->to_local(date::sys_seconds{std::chrono::seconds{now.seconds}}));
    auto target = day;
    if (rule.kind == "monthly" || rule.kind == "yearly") {
      // Month by month as the steps go, so the day of the month is kept or cut the same way.
      const int months = rule.kind == "monthly" ? 1 : 12;
      // The margin is 62 days for monthly and 744 for yearly rules, about two periods. With now on
      // 1 June and a reminder on the 15th, 15 March is accepted because 62 days later is 16 May,
      // while 15 April would reach 16 June; the jump ends at 15 March and the loop in
      // first_due_after walks on from there.
      const date::days margin{months * 62};
      while (auto next = add_months(target, months)) {
        if (*next + margin > now_day) break;
        target = *next;
      }
    } else {
      std::int64_t period = 1;  // "daily" and kinds this version does not know
      if (rule.kind == "weekly" || rule.kind == "weekdays") period = 7;  // keeps the weekday
      // The same bounds as in next_date: an interval outside them makes next_due_time advance by
      // one day, so the jump has to count in single days too.
      if (rule.kind == "everyNDays" && rule.interval && *rule.interval >= 2 &&
          *rule.interval <= std::numeric_limits<std::int32_t>::max())
        period = *rule.interval;
      // Whole periods keep the rhythm of the rule. With an interval of 3 and 20 days behind, 20 /
      // 3 - 2 is 4 periods, so the jump is 12 days and the steps after it fall on days 15, 18 and
      // 21.
      const std::int64_t periods = (now_day - day).count() / period - 2;
      // A jump that leaves the calendar range falls back to the starting day, which the next check
      // turns into `from`.
      if (periods > 0) target = add_days(day, periods * period).value_or(day);
    }
    if (target == day) return from;
    const LocalSeconds wanted = target + (local - day);
    auto instant = instant_of(*zone, wanted);
    // Treats a skipped wall time as next_due_time does, so that a jump and single steps agree.
    if (!instant) instant = instant_of(*zone, wanted + std::chrono::hours{1});
    if (!instant) return from;
    const UtcTime skipped{instant->time_since_epoch().count(), from.nanos};
    return skipped > from ? skipped : from;
  } catch (const std::exception&) {
    return from;
  }
}

}  // namespace

// Takes one step from `due` before looking at the clock, so completing a reminder early still
// moves it to the following occurrence. A daily reminder due Monday 9:00 and completed Thursday
// 10:00 goes through Tuesday, Wednesday and Thursday to Friday 9:00.
UtcTime first_due_after(const RepeatRule& rule, UtcTime due, UtcTime now) {
  UtcTime next = skip_missed_periods(rule, next_due_time(rule, due), now);
  // An occurrence exactly at `now` counts as missed, so in the ordinary case the result lies
  // strictly after it.
  while (next <= now) {
    const UtcTime step = next_due_time(rule, next);
    if (step <= next) break;  // the last writable time
    next = step;
  }
  return next;
}

// ---- store operations ----

RemindersResult check_reminder_id(std::string_view id) {
  if (!is_uuid_text(id)) return std::unexpected(std::string("That is not a reminder."));
  return {};
}

RemindersResult save_reminder_file(const fs::path& folder, const Reminder& reminder) {
  auto failed = [](std::string_view reason) {
    return std::unexpected(fmt::format("The reminder could not be saved ({}).", reason));
  };
  // The id becomes the file name, so anything but a UUID is refused before a path is built from
  // it.
  if (!is_uuid_text(reminder.id)) return failed("its id is not a UUID");
  std::error_code error;
  // Done at each save, so the first reminder needs no folder prepared beforehand.
  create_private_folders(folder, error);
  if (error) return failed(error.message());
  if (auto written = write_file_atomically(record_file_path(folder, reminder.id),
                                           reminder_file_text(reminder));
      !written)
    return failed(written.error());
  return {};
}

// Compares ids without regard to case. Two files may hold one id and both load; operations then
// act on the first of them in list order.
std::expected<std::size_t, std::string> find_reminder_index(const std::vector<Reminder>& reminders,
                                                            std::string_view id) {
  for (std::size_t i = 0; i < reminders.size(); ++i)
    if (equal_ignoring_ascii_case(reminders[i].id, id)) return i;
  return std::unexpected(std::string(kNotHere));
}

RemindersResult apply_reminder_edit(Reminder& reminder, const reminders::Edit& edit) {
  // The edit is built up in a copy and moved over at the end, so a refused note id leaves the
  // caller's reminder unchanged.
  Reminder changed = reminder;
  if (edit.title)
    changed.title =
        std::string(first_scalars(trim_white_space(*edit.title), kMaxReminderTitleChars));
  // Notes are cut to length but not trimmed, so their white space is kept, unlike that of the
  // title.
  if (edit.notes) changed.notes = std::string(first_scalars(*edit.notes, kMaxReminderNotesChars));
  if (edit.note_id) {
    if (*edit.note_id) {
      if (auto valid = check_note_id(**edit.note_id); !valid) return std::unexpected(valid.error());
      changed.note_id = ascii_lower(**edit.note_id);
    } else {
      changed.note_id.reset();
    }
  }
  // Copies the inner optional, so an edit that clears the due time and one that sets it both pass
  // through here.
  if (edit.due_at) changed.due_at = *edit.due_at;
  if (edit.repeat_rule) {
    // Cleared first, so that null and an unknown kind both end with no repetition.
    changed.repeat_rule.reset();
    if (const auto& rule = *edit.repeat_rule; rule && is_known_kind(rule->kind)) {
      // An interval is kept for "everyNDays" alone; a weekly rule sent with an interval of 3 is
      // stored without it. A missing interval becomes 1, and others are brought into the range
      // from 1 to the maximum.
      RepeatRule kept{rule->kind, std::nullopt};
      if (rule->kind == "everyNDays")
        kept.interval =
            std::clamp<std::int64_t>(rule->interval.value_or(1), 1, kMaxRepeatIntervalDays);
      changed.repeat_rule = std::move(kept);
    }
  }
  // A priority of 7 is stored as 3 and -1 as 0; neither is refused.
  if (edit.priority) changed.priority = std::clamp<std::int64_t>(*edit.priority, 0, 3);
  if (edit.list) {
    changed.list.reset();
    if (*edit.list) {
      auto name = first_scalars(trim_white_space(**edit.list), kMaxReminderListChars);
      // A name of nothing but white space leaves the reminder without a list.
      if (!name.empty()) changed.list = std::string(name);
    }
  }
  reminder = std::move(changed);
  return {};
}

std::expected<Reminder, std::string> edit_reminder_record(RemindersState& state,
                                                          std::string_view id,
                                                          const reminders::Edit& edit) {
  return change_reminder(state, id,
                         [&](Reminder& reminder) { return apply_reminder_edit(reminder, edit); });
}

std::expected<Reminder, std::string> complete_reminder_record(RemindersState& state,
                                                              std::string_view id, UtcTime now) {
  now = whole_seconds(now);
  return change_reminder(state, id, [&](Reminder& reminder) -> RemindersResult {
    // A repeating reminder stays open: its due time moves on and the completion is noted in
    // `last_completed_at`. Without a rule, or with a rule but no due time to count from, it is
    // completed for good.
    if (reminder.repeat_rule && reminder.due_at) {
      // Missed occurrences are skipped: the reminder moves to its first one after now.
      reminder.due_at = first_due_after(*reminder.repeat_rule, *reminder.due_at, now);
      reminder.last_completed_at = now;
    } else {
      reminder.completed_at = now;
    }
    // Otherwise the old snooze would still take precedence over the new due time in
    // effective_due_time.
    reminder.snoozed_until.reset();
    return {};
  });
}

// The due time is left as it was, so a reminder already alerted for it in this run does not alert
// again merely because it was reopened.
std::expected<Reminder, std::string> reopen_reminder_record(RemindersState& state,
                                                            std::string_view id) {
  return change_reminder(state, id, [](Reminder& reminder) -> RemindersResult {
    reminder.completed_at.reset();
    return {};
  });
}

// With a due time, the snooze is stored beside it, so the original time remains for the overdue
// text and for counting the next repetition. Without one, `until` becomes the due time itself.
std::expected<Reminder, std::string> snooze_reminder_record(RemindersState& state,
                                                            std::string_view id, UtcTime until) {
  until = whole_seconds(until);
  return change_reminder(state, id, [&](Reminder& reminder) -> RemindersResult {
    if (reminder.due_at) {
      reminder.snoozed_until = until;
    } else {
      reminder.due_at = until;
      reminder.snoozed_until.reset();
    }
    return {};
  });
}

// Sets a mark and keeps the file; load_reminders_at removes it once the mark is old enough. From
// here on is_open is false, so the alert pass ignores the reminder.
std::expected<Reminder, std::string> mark_reminder_deleted(RemindersState& state,
                                                           std::string_view id) {
  const UtcTime now = now_utc_seconds();
  return change_reminder(state, id, [&](Reminder& reminder) -> RemindersResult {
    reminder.deleted_at = now;
    return {};
  });
}

std::vector<Reminder> live_reminders(std::span<const Reminder> reminders) {
  std::vector<Reminder> live;
  std::copy_if(reminders.begin(), reminders.end(), std::back_inserter(live), is_live);
  return live;
}

bool reminder_note_listed(const Reminder& reminder, std::span<const std::string> note_ids) {
  return reminder.note_id &&
         std::any_of(note_ids.begin(), note_ids.end(), [&](const std::string& id) {
           return equal_ignoring_ascii_case(*reminder.note_id, id);
         });
}

// Returns true for a reminder that stays and false for one on the list. The listed one's file is
// removed here, but the state's own list is not changed; taking the record out of it is up to the
// caller.
bool drop_listed_reminder(const RemindersState& state, std::span<const std::string> reminder_ids,
                          const Reminder& reminder) {
  const bool listed = std::any_of(reminder_ids.begin(), reminder_ids.end(), [&](const auto& id) {
    return equal_ignoring_ascii_case(reminder.id, id);
  });
  if (!listed) return true;
  if (is_uuid_text(reminder.id)) {
    // A file that is missing or cannot be removed does not change the answer.
    std::error_code ignored;
    fs::remove(record_file_path(state.folder, reminder.id), ignored);
  }
  return false;
}

// ---- loading ----

RemindersState& load_reminders(shell::App& app) {
  fs::path notes_folder;
  {
    auto& notes = app.state<NotesState>();
    // Held just long enough to copy the folder path, so the notes are not blocked while reminder
    // files are read.
    std::lock_guard lock(notes.mutex);
    notes_folder = notes.folder;
  }
  return load_reminders(app, notes_folder / "reminders");
}

RemindersState& load_reminders(shell::App& app, const fs::path& reminders_folder) {
  return load_reminders_at(app, reminders_folder, utc_now());
}

// Builds the state privately, in a fixed order: clear leftovers, read the files, set aside
// unreadable ones that a save would overwrite, drop old deletions, then hand the state to the app.
RemindersState& load_reminders_at(shell::App& app, const fs::path& reminders_folder, UtcTime now) {
  auto state = std::make_shared<RemindersState>();
  state->folder = reminders_folder;
  // Runs before the names are listed, so leftovers of interrupted writes are not among them.
  remove_interrupted_temp_files(reminders_folder);
  auto names = sorted_entry_names(reminders_folder);
  std::erase_if(names, [](const std::string& name) { return !json_file_stem(name); });
  std::set<std::string> unread;
  // Results keep the order of `names`, so loaded[i] belongs to names[i]; the warning and the list
  // of unread files below rely on that.
  auto loaded =
      read_all_in_order(std::span<const std::string>(names), [&](const std::string& name) {
        auto text = read_store_file(reminders_folder / name);
        return text ? deserialize_reminder(*text, whole_seconds(now))
                    : std::expected<Reminder, std::string>(std::unexpected(text.error()));
      });
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& reminder = loaded[i];
    // Only a UUID ever names a file: later saves go to the file named by the record's own id,
    // whatever the name of the file it was read from. Two files holding one id both load.
    if (!reminder || !is_uuid_text(reminder->id)) {
      log()->warn("reminders: skipping unreadable {}", (reminders_folder / names[i]).string());
      unread.insert(names[i]);
      continue;
    }
    state->reminders.push_back(std::move(*reminder));
  }
  // An unreadable file where a loaded record's saves will go is kept aside before they do.
  for (const auto& reminder : state->reminders)
    keep_unread_record_file(reminders_folder, reminder.id, unread, "reminders");

  const UtcTime cutoff = add_seconds(now, -kDeletedReminderKeepSeconds);
  // The test also removes the file of each reminder it drops. A failed removal is ignored: the
  // record is still gone from memory, and a later load finds the file and tries again.
  std::erase_if(state->reminders, [&](const Reminder& reminder) {
    // A deletion exactly at the cutoff is still kept, and reminders without a deletion mark are
    // not affected, however old they are.
    if (!reminder.deleted_at || !(*reminder.deleted_at < cutoff)) return false;
    std::error_code ignored;
    fs::remove(record_file_path(state->folder, reminder.id), ignored);
    return true;
  });

  const auto open = std::count_if(state->reminders.begin(), state->reminders.end(), is_open);
  log()->info("reminders: {} ({} open)", state->reminders.size(), open);
  // Handed over once it is complete, so the alert thread finds either no reminder state at all or
  // a fully loaded one.
  return app.manage<RemindersState>(std::move(state));
}

}  // namespace tw
