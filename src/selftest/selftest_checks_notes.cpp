// Notes, snippets and reminders: made through the stores' own operations, then read back from
// disk in the older app's layout; a reminder due two seconds later must come up as a desktop
// notification, and its Complete action must close it.
#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <future>
#include <system_error>
#include <thread>

#include "shell/clipboard.h"
#include "src/core/main_window.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/util/files.h"
#include "src/util/local_time.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using shell::Json;

// Fills the notes, snippets and reminders stores through their own calls, then reads the JSON and
// HTML files back from disk and compares them with what was put in. Notes and snippets are seeded
// under their store's mutex, and their pages are photographed only if the files were right. A last
// reminder, due in two seconds, is followed from its alert record to the notification and on to
// its completion. Helpers return the first error as text, and the check functions turn it into a
// report entry.
constexpr std::string_view kGroceriesHtml = "<p>\u2610 milk</p>";
constexpr std::string_view kGroceriesText = "\u2610 milk\n\u2610 bread #home";
constexpr std::string_view kWeekendHtml =
    "<h2>Trip to Jaipur</h2><p>Pack <b>light</b>, it is <i>warm</i>.</p><ul "
    "class=\"checklist\"><li data-done=\"true\">Tickets</li><li>Sunscreen</li><li>Charger</li>"
    "</ul><ol><li>Hawa Mahal</li><li>Amber Fort</li></ol>";
// The same note as plain text: a ticked box for the done item, empty boxes for the others, and
// numbers for the ordered list. Both forms are saved together, so a change to one belongs in the
// other too.
constexpr std::string_view kWeekendText =
    "Trip to Jaipur\nPack light, it is warm.\n\u2611 Tickets\n\u2610 Sunscreen\n\u2610 "
    "Charger\n1. Hawa Mahal\n2. Amber Fort";

constexpr std::string_view kSnippetSource = "Safari \u00B7 developer.apple.com";
// Compared exactly with the clipboard after copying, so its line breaks, indentation, quotes and
// backslash all have to survive.
constexpr std::string_view kCounterCode =
    "import WrenUI\n\nstruct CounterView: View {\n    @State var count = 0\n\n    var body: some "
    "View {\n        Button(\"\\(count) taps\") {\n            count += 1\n        }\n"
    "        .padding(8)\n    }\n}";
// The keys a snippet's file must have. Only their presence is tested through this list; the values
// that matter are compared one by one.
constexpr std::array<std::string_view, 11> kSnippetKeys = {
    "id",       "title",     "language",  "languageIsManual", "code",     "source",
    "isPinned", "createdAt", "updatedAt", "lastCopiedAt",     "copyCount"};

std::expected<Json, std::string> read_json_file(const fs::path& path, std::string& text) {
  auto read = read_file(path);
  if (!read) return std::unexpected(read.error());
  // Filled before parsing, so that a caller who finds a wrong value can quote the whole file in
  // the message. If reading fails, text is left as it was.
  text = std::move(*read);
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    // Turns the parser's exception into an error value, the way the other helpers here report
    // failure.
    return std::unexpected(std::string(error.what()));
  }
}

bool is_whole_second_utc(const Json& value) {
  // The form YYYY-MM-DDTHH:MM:SSZ has exactly 20 characters; a fraction of a second makes it
  // longer, and an offset ends without the Z. The type is tested first because get would throw on
  // anything but a string.
  return value.is_string() && value.get<std::string>().size() == 20 &&
         value.get<std::string>().ends_with('Z');
}

std::string first_eight(std::string_view id) {
  return std::string(id.substr(0, 8));
}

// A window picture taken `pause` after the page was told, recorded under `name`.
void picture_after(shell::App& app, Report& report, std::chrono::milliseconds pause,
                   std::string_view name, std::string_view file) {
  // The clock starts after the pause, so the recorded time is that of the picture alone.
  std::this_thread::sleep_for(pause);
  const auto start = SteadyClock::now();
  record_outcome(report, name, start, save_window_picture(report.folder, app, "main", file));
}

// ---- notes ----

struct SeededNotes {
  std::string groceries;
  std::string weekend;
  std::string detail;
};

// The caller must hold the state's mutex. Makes one note outside any folder and one inside a
// folder, checks the second on disk, and stops at the first error. A third note exists only to be
// trashed, so two remain for the page picture.
std::expected<SeededNotes, std::string> seed_notes(NotesState& state) {
  auto folder = create_folder(state, "Travel");
  if (!folder) return std::unexpected(folder.error());
  auto groceries = create_note(state, std::nullopt, "Groceries");
  if (!groceries) return std::unexpected(groceries.error());
  if (auto filled = update_note_content(state, groceries->id, std::nullopt, kGroceriesHtml,
                                        kGroceriesText, std::nullopt);
      !filled)
    return std::unexpected(filled.error());
  auto weekend = create_note(state, folder->id, "Weekend plan");
  if (!weekend) return std::unexpected(weekend.error());
  if (auto filled = update_note_content(state, weekend->id, std::nullopt, kWeekendHtml,
                                        kWeekendText, std::nullopt);
      !filled)
    return std::unexpected(filled.error());
  if (auto pinned = change_note(state, weekend->id, NoteChange{.pinned = true}); !pinned)
    return std::unexpected(pinned.error());

  // From here the files are read instead of the state in memory, so the check covers what was
  // really written. The note's id names its folder.
  const fs::path note_folder = state.folder / weekend->id;
  std::string text;
  auto json = read_json_file(note_folder / "note.json", text);
  if (!json) return std::unexpected(json.error());
  const Json updated = json->value("updatedAt", Json());
  // An absent key reads as null and so differs from each expected value. hasRichText is not passed
  // in by this code; the store has to set it.
  if (json->value("folderID", Json()) != Json(folder->id) ||
      json->value("hasRichText", Json()) != Json(true) ||
      json->value("isPinned", Json()) != Json(true) || !is_whole_second_utc(updated))
    return std::unexpected("note.json is " + text);
  auto html = read_file(note_folder / "content.html");
  if (!html) return std::unexpected(html.error());
  // Byte for byte: even a harmless reformatting of the HTML would fail.
  if (*html != kWeekendHtml)
    return std::unexpected(std::string("content.html is not what was saved"));

  auto old = create_note(state, std::nullopt, "Old");
  if (!old) return std::unexpected(old.error());
  if (auto trashed = change_note(state, old->id, NoteChange{.trashed = true}); !trashed)
    return std::unexpected(trashed.error());
  std::error_code ignored;
  // The count must be exactly 1, so the Trash has to be empty before this check starts. The
  // error_code form of exists doesn't throw; a lookup that fails counts as the note being gone.
  if (empty_notes_trash(state) != 1 || fs::exists(state.folder / old->id, ignored))
    return std::unexpected(std::string("emptying the Trash left the note"));
  // Reading updated as a string can't throw here, because is_whole_second_utc has already accepted
  // it.
  return SeededNotes{groceries->id, weekend->id,
                     fmt::format("folder \"Travel\", 2 notes; note.json in the Wrenfold layout "
                                 "(updatedAt {}); Trash emptied",
                                 updated.get<std::string>())};
}

void check_notes(shell::App& app, Report& report) {
  const auto start = SteadyClock::now();
  std::expected<SeededNotes, std::string> seeded;
  {
    auto& state = app.state<NotesState>();
    // Held for the seeding only. The block ends before the window is shown and before the pauses,
    // so the store isn't kept locked for those seconds.
    std::lock_guard lock(state.mutex);
    seeded = seed_notes(state);
  }
  constexpr std::string_view kName = "Notes are kept in the Wrenfold app's layout";
  record_check(report, kName, seeded ? "pass" : "fail", seeded ? seeded->detail : seeded.error(),
               start);
  if (!seeded) return;
  show_main_window(app);
  notify_notes_changed(app, seeded->groceries);
  std::this_thread::sleep_for(500ms);
  notify_notes_changed(app, seeded->weekend);
  picture_after(app, report, 1200ms, "Notes page picture", "main-notes.png");
  // Folded for one picture and unfolded again below, so that later pictures of the main window
  // show the full sidebar.
  app.emit_to("main", "selftest-fold", true);
  picture_after(app, report, 600ms, "Folded sidebar picture", "main-folded.png");
  app.emit_to("main", "selftest-fold", false);
  std::this_thread::sleep_for(300ms);
  app.emit_to("main", "selftest-page", "home");
}

// ---- snippets ----

snippets::Edit seed_snippet_edit(std::string_view title, std::string_view code,
                                 std::string_view language) {
  snippets::Edit edit;
  edit.title = std::string(title);
  edit.code = std::string(code);
  edit.language = std::string(language);
  edit.source = std::string(kSnippetSource);
  return edit;
}

// The caller must hold the state's mutex. Returns the id of the counter snippet, which the copy
// check works on.
std::expected<std::string, std::string> seed_snippets(SnippetsState& state) {
  const std::array edits = {
      seed_snippet_edit("Top users",
                        "SELECT name, COUNT(*) AS asks\nFROM usage\nGROUP BY name\nORDER BY asks "
                        "DESC\nLIMIT 10;",
                        "sql"),
      seed_snippet_edit(
          "Read a file",
          "from pathlib import Path\n\ndef read(p: Path) -> str:\n    return p.read_text()",
          "python"),
      seed_snippet_edit("Counter view", kCounterCode, "wrenfold"),
  };
  std::string counter;
  for (const auto& edit : edits) {
    auto added = add_snippet(state, edit);
    if (!added) return std::unexpected(added.error());
    // Overwritten on each round, so it ends as the last edit's id. The counter snippet must
    // therefore stay last in the array, since the clipboard is compared with its code.
    counter = added->id;
  }
  auto index = find_snippet_index(state.snippets, counter);
  if (!index) return std::unexpected(index.error());
  // Copied out before the edit, which may change the record in place; a reference would then
  // compare the new time with itself.
  const UtcTime before = state.snippets[*index].updated_at;
  snippets::Edit pin;
  // Only the pin is set in this edit, so the store has to tell pinning from a change of content
  // and leave the edit time alone.
  pin.pinned = true;
  auto pinned = edit_snippet(state, counter, pin);
  if (!pinned) return std::unexpected(pinned.error());
  if (pinned->updated_at != before || !pinned->is_pinned)
    return std::unexpected(std::string("pinning changed the edit time"));
  return counter;
}

CheckOutcome snippets_outcome(shell::App& app) {
  auto& state = app.state<SnippetsState>();
  std::expected<std::string, std::string> counter;
  fs::path folder;
  {
    // Covers the seeding and the copy of the folder path. It is released before copy_snippet,
    // which gets the app and not the locked state.
    std::lock_guard lock(state.mutex);
    counter = seed_snippets(state);
    folder = state.folder;
  }
  if (!counter) return std::unexpected(counter.error());
  if (auto copied = copy_snippet(app, *counter); !copied) return std::unexpected(copied.error());
  // Reads the real clipboard on the main thread instead of trusting the copy call's result. A
  // failed read is reported as 0 characters.
  auto clipboard = on_main_and_wait(app, [] { return shell::clipboard::read_text(); });
  if (!clipboard || *clipboard != kCounterCode)
    return std::unexpected(fmt::format("the clipboard has {} characters, not the code",
                                       clipboard ? scalar_count(*clipboard) : 0));
  std::string text;
  // Read only after the copy, because the file must already show a copy count of 1 and the time of
  // that copy.
  auto json = read_json_file(record_file_path(folder, *counter), text);
  if (!json) return std::unexpected(json.error());
  // The order matters: for a value that is no object every key is reported missing, so the lookups
  // after it run on objects only.
  if (!missing_json_keys(*json, kSnippetKeys).empty() ||
      json->value("copyCount", Json()) != Json(1) ||
      json->value("isPinned", Json()) != Json(true) ||
      json->value("language", Json()) != Json("wrenfold") ||
      !json->value("lastCopiedAt", Json()).is_string() ||
      !json->value("lastCopiedAt", Json()).get<std::string>().ends_with('Z'))
    return std::unexpected(fmt::format("{}.json is {}", *counter, text));
  return fmt::format(
      "3 snippets; {}.json has the Wrenfold keys, copied once ({} characters on the clipboard), "
      "pinned without a new edit time",
      first_eight(*counter), scalar_count(kCounterCode));
}

void check_snippets(shell::App& app, Report& report) {
  const auto start = SteadyClock::now();
  auto outcome = snippets_outcome(app);
  record_check(report, "Snippets are kept in the Wrenfold app's layout and Copy works",
               outcome ? "pass" : "fail", outcome ? *outcome : outcome.error(), start);
  // After a failure the page is not photographed; the report has the reason already.
  if (!outcome) return;
  show_main_window(app);
  app.emit_to("main", "snippets-changed", true);
  picture_after(app, report, 1200ms, "Snippets page picture", "main-snippets.png");
  app.emit_to("main", "selftest-page", "home");
}

// ---- reminders ----

// Today's local date plus `days`, at that local time (the earlier of a time that happens twice,
// an hour on for one the clocks skip).
UtcTime local_time_at(int days, int hour, int minute) {
  const auto now = date::sys_seconds{std::chrono::seconds{utc_now().seconds}};
  const auto* zone = local_time_zone();
  const date::local_seconds local =
      zone ? zone->to_local(now) : date::local_seconds{now.time_since_epoch()};
  // The days and hours are added to local midnight, not to the present instant. At 14:20 today,
  // (1, 17, 0) gives tomorrow at 17:00, and a clock change in between doesn't shift the hour.
  const date::local_seconds wanted = date::floor<date::days>(local) + date::days{days} +
                                     std::chrono::hours{hour} + std::chrono::minutes{minute};
  // Without a time zone local time is taken as UTC, both here and in local_of, so the two still
  // agree.
  if (!zone) return UtcTime{wanted.time_since_epoch().count(), 0};
  const auto info = zone->get_info(wanted);
  // If the clocks jump from 2:00 to 3:00, a wanted 2:30 becomes 3:30. Left as it was, the
  // conversion below would give the moment of the jump and lose the minutes.
  const date::local_seconds at =
      info.result == date::local_info::nonexistent ? wanted + std::chrono::hours{1} : wanted;
  return UtcTime{zone->to_sys(at, date::choose::earliest).time_since_epoch().count(), 0};
}

date::local_seconds local_of(UtcTime time) {
  const date::sys_seconds instant{std::chrono::seconds{time.seconds}};
  const auto* zone = local_time_zone();
  return zone ? zone->to_local(instant) : date::local_seconds{instant.time_since_epoch()};
}

// Year and month together, so December and the January after it differ, and so does the same month
// a year on.
date::year_month local_month(UtcTime time) {
  const date::year_month_day day{date::floor<date::days>(local_of(time))};
  return day.year() / day.month();
}

reminders::Edit reminder_edit(std::string_view title, std::optional<UtcTime> due) {
  reminders::Edit edit;
  edit.title = std::string(title);
  // The time is wrapped in an optional of its own. With no due time the field is left untouched,
  // unlike the empty optional that reminders_outcome assigns further down.
  if (due) edit.due_at = std::optional<UtcTime>(*due);
  return edit;
}

// Adds a mixed set of reminders, completes a one-time and a monthly one, checks the monthly one in
// memory and on disk, and then deletes another. The due times are relative to today, so the set
// always has overdue and coming ones.
std::expected<std::string, std::string> reminders_outcome(shell::App& app) {
  const UtcTime now = now_utc_seconds();
  auto call_mom = reminder_edit("Call mom", local_time_at(1, 17, 0));
  call_mom.list = std::optional<std::string>("Family");
  auto pay_rent = reminder_edit("Pay rent", local_time_at(-1, 10, 0));
  pay_rent.repeat_rule = std::optional<RepeatRule>(RepeatRule{"monthly", std::nullopt});
  pay_rent.priority = 3;
  pay_rent.notes = "Transfer to the landlord";
  auto plants = reminder_edit("Water the plants", local_time_at(0, 23, 30));
  plants.repeat_rule = std::optional<RepeatRule>(RepeatRule{"daily", std::nullopt});
  auto passport = reminder_edit("Renew the passport", add_seconds(now, -7200));
  passport.priority = 2;
  // The order is relied on below: added[0] is Call mom, added[1] is Pay rent and added[5] is Book
  // train tickets.
  const std::array edits = {call_mom, pay_rent,
                            plants,   reminder_edit("Read the React docs", std::nullopt),
                            passport, reminder_edit("Book train tickets", local_time_at(-2, 9, 0))};
  std::vector<Reminder> added;
  for (const auto& edit : edits) {
    auto reminder = add_reminder(app, edit);
    if (!reminder) return std::unexpected(reminder.error());
    added.push_back(*reminder);
  }
  // A reference into the vector, valid because nothing is added to it from here on. It holds the
  // reminder as it was first added; the state after completion is in moved.
  const Reminder& rent = added[1];
  if (auto done = set_reminder_done(app, added[5].id, true); !done)
    return std::unexpected(done.error());
  auto moved = set_reminder_done(app, rent.id, true);
  if (!moved) return std::unexpected(moved.error());
  if (!moved->due_at) return std::unexpected(std::string("rent lost its date"));
  const auto local_due = local_of(*moved->due_at);
  const auto time_of_day = local_due - date::floor<date::days>(local_due);
  // Completing a repeating reminder must move it on, not close it: no completion time, but a last
  // completion, and a due time in another month at the same local hour. If it was due on the 14th
  // at 10:00, the 14th of the next month at 10:00 passes, while a time in the same month or at
  // 9:00 fails.
  if (moved->completed_at || !moved->last_completed_at || time_of_day < std::chrono::hours{10} ||
      time_of_day >= std::chrono::hours{11} ||
      local_month(*moved->due_at) == local_month(local_time_at(-1, 10, 0)))
    return std::unexpected("completing a monthly reminder gave " + debug_reminder(*moved));

  fs::path folder;
  {
    auto& notes = app.state<NotesState>();
    std::lock_guard lock(notes.mutex);
    // Reminders are kept under the notes folder, so the path is read from the notes state, under
    // its mutex.
    folder = notes.folder / "reminders";
  }
  std::string text;
  auto json = read_json_file(folder / (rent.id + ".json"), text);
  if (!json) return std::unexpected(json.error());
  const Json due = json->value("dueAt", Json());
  // The rule is compared as a whole object, so an extra key, even an interval of null, would fail.
  // Revision 2 is expected after one add and one completion.
  if (!is_whole_second_utc(due) || json->value("repeatRule", Json()) != Json{{"kind", "monthly"}} ||
      json->value("priority", Json()) != Json(3) || json->value("revision", Json()) != Json(2))
    return std::unexpected(fmt::format("{}.json is {}", rent.id, text));

  auto old_edit = make_old_reminder_edit(now);
  old_edit.due_at = std::optional<UtcTime>();  // no due time
  auto old = add_reminder(app, old_edit);
  if (!old) return std::unexpected(old.error());
  if (auto deleted = delete_reminder(app, old->id); !deleted)
    return std::unexpected(deleted.error());
  std::string tombstone;
  auto kept = read_json_file(folder / (old->id + ".json"), tombstone);
  bool listed = false;
  // Stays true once the id is seen, whatever reminders follow it.
  for (const auto& reminder : list_reminders(app)) listed = listed || reminder.id == old->id;
  // Deleting keeps the file and marks it with deletedAt, while the list must leave the reminder
  // out. The file is tested first, because kept can't be used when reading it failed.
  if (!kept || !kept->value("deletedAt", Json()).is_string() || listed)
    return std::unexpected(std::string("a deleted reminder left no tombstone, or is still listed"));

  return fmt::format(
      "6 reminders + 1 done; {}.json has the Wrenfold keys (dueAt {}); Pay rent moved to {}; "
      "Call mom in list Family ({})",
      first_eight(rent.id), due.get<std::string>(), format_due_short(*moved->due_at),
      first_eight(added[0].id));
}

void check_reminders(shell::App& app, Report& report) {
  const auto start = SteadyClock::now();
  auto outcome = reminders_outcome(app);
  record_check(report, "Reminders are kept in the Wrenfold app's layout", outcome ? "pass" : "fail",
               outcome ? *outcome : outcome.error(), start);
}

// The reminder the notification checks made, and the notification the app shows for it.
struct DueReminder {
  std::string id;
  // Null while no alert was found, or when the alert was recorded but not shown. The completion
  // check then looks at the reminder alone.
  std::shared_ptr<platform::ShownNotification> shown;
};

// The due reminder's notification; the reminder when it was added.
std::optional<DueReminder> check_due_notification(shell::App& app, Report& report) {
  constexpr std::string_view kName = "A due reminder is shown as a notification";
  const auto start = SteadyClock::now();
  reminders::Edit edit = reminder_edit("Stand-up call", add_seconds(utc_now(), 2));
  edit.notes = "Join from the calendar link";
  auto added = add_reminder(app, edit);
  if (!added) {
    record_check(report, kName, "fail", added.error(), start);
    return std::nullopt;
  }
  DueReminder due{added->id, nullptr};
  // The first look comes at once and the other 39 after 250 ms each, so the waiting adds up to
  // 9.75 s.
  for (int look = 0; look < 40; ++look) {
    if (look > 0) std::this_thread::sleep_for(250ms);
    auto entry = find_alert_record(app, added->id);
    // No record yet means the alert has not been handled, so the loop looks again. Once there is a
    // record, each path below returns.
    if (!entry) continue;
    const auto ms = whole_ms(SteadyClock::now() - start);
    // The alert came on time but could not be put on screen, which is a warning and not a failure.
    // The reminder is still returned, so completing it is checked anyway.
    if (!entry->shown) {
      record_check(report, kName, "warn",
                   fmt::format("due on time ({} ms) but not shown: {}", ms, entry->detail), start);
      return due;
    }
    const std::string shown =
        fmt::format("shown as {} {} ms after it was added (due after 2 s)", entry->detail, ms);
    due.shown = reminder_notification(app, added->id);
    // Shown by the app's word alone is no notification: the server must have taken it.
    if (!due.shown || due.shown->server_id() == 0) {
      record_check(report, kName, "fail", shown + ", but no notification server ever had it",
                   start);
      return due;
    }
    // An answer in three parts: empty if the notification centre could not be read, otherwise
    // whether the notification is in it. Only a notification that is found passes; both other
    // cases are warnings, since the server had already taken it.
    auto in_history = toast_in_history(app, added->id);
    if (!in_history)
      record_check(report, kName, "warn", shown + ", the notification centre could not be read",
                   start);
    else if (*in_history)
      record_check(report, kName, "pass", shown + ", found in the notification centre", start);
    else
      record_check(report, kName, "warn", shown + ", but it is not in the notification centre",
                   start);
    return due;
  }
  record_check(report, kName, "fail", "the alert thread did not show it within 10 s", start);
  // The reminder exists even though its alert was not seen, so its id goes on to the completion
  // check.
  return due;
}

// Runs the action by name, as the notification's button would, and then looks at the store and at
// the notification centre.
void check_complete_on_notification(shell::App& app, Report& report, const DueReminder& due) {
  constexpr std::string_view kName = "Complete on the notification";
  const auto start = SteadyClock::now();
  run_reminder_action(app, "complete", due.id);
  // Starts as false, so a reminder that has left the list counts as not completed.
  bool completed = false;
  for (const auto& reminder : list_reminders(app))
    if (reminder.id == due.id) completed = reminder.completed_at.has_value();
  if (!completed) return record_check(report, kName, "fail", "the reminder is still open", start);
  // With no notification on a server there is nothing to watch disappear, so the completed
  // reminder is enough.
  if (!due.shown || due.shown->server_id() == 0)
    return record_check(report, kName, "pass", "completed", start);
  // The server says it closed the notification a moment after the app asked it to.
  if (wait_until(5s, [&] { return !in_notification_centre(*due.shown); }))
    record_check(report, kName, "pass", "completed, and the toast left the notification centre",
                 start);
  else
    record_check(report, kName, "warn",
                 "completed, but the toast is still in the notification centre", start);
}

}  // namespace

std::vector<std::string> missing_json_keys(const Json& value,
                                           std::span<const std::string_view> keys) {
  std::vector<std::string> missing;
  // A value that is no object lacks every key. The result keeps the order of keys, and an empty
  // result means all are there.
  for (auto key : keys)
    if (!value.is_object() || !value.contains(key)) missing.emplace_back(key);
  return missing;
}

// Writes every field on one line for failure messages. Optional fields read Some(...) or None, so
// an empty text can be told from an absent one; the doubled braces in the format print as single
// ones.
std::string debug_reminder(const Reminder& reminder) {
  const auto time = [](const std::optional<UtcTime>& at) {
    return at ? "Some(" + debug_quoted(format_rfc3339(*at)) + ")" : std::string("None");
  };
  const std::string rule =
      reminder.repeat_rule
          ? fmt::format("Some(RepeatRule {{ kind: {}, interval: {} }})",
                        debug_quoted(reminder.repeat_rule->kind),
                        reminder.repeat_rule->interval
                            ? fmt::format("Some({})", *reminder.repeat_rule->interval)
                            : "None")
          : "None";
  return fmt::format(
      "Reminder {{ id: {}, title: {}, notes: {}, note_id: {}, due_at: {}, repeat_rule: {}, "
      "priority: {}, color: {}, list: {}, snoozed_until: {}, completed_at: {}, "
      "last_completed_at: {}, created_at: {}, updated_at: {}, deleted_at: {}, revision: {} }}",
      debug_quoted(reminder.id), debug_quoted(reminder.title), debug_quoted(reminder.notes),
      debug_optional_text(reminder.note_id), time(reminder.due_at), rule, reminder.priority,
      debug_optional_text(reminder.color), debug_optional_text(reminder.list),
      time(reminder.snoozed_until), time(reminder.completed_at), time(reminder.last_completed_at),
      debug_quoted(format_rfc3339(reminder.created_at)),
      debug_quoted(format_rfc3339(reminder.updated_at)), time(reminder.deleted_at),
      reminder.revision);
}

void run_notes_checks(shell::App& app, Report& report) {
  check_notes(app, report);
  check_snippets(app, report);
  check_reminders(app, report);
  // Completion is checked only if the reminder could be added; otherwise the failure is already in
  // the report.
  if (auto due = check_due_notification(app, report))
    check_complete_on_notification(app, report, *due);
  // The Reminders page comes last, so its picture is taken after the reminders from both checks
  // were added and changed.
  show_main_window(app);
  app.emit_to("main", "reminders-changed", true);
  picture_after(app, report, 1200ms, "Reminders page picture", "main-reminders.png");
  app.emit_to("main", "selftest-page", "home");
}

}  // namespace tw
