/*
 * Turns a snapshot of the app's state into the tray's menu tree, its tooltip and the picture
 * beside a reminder's "Complete". build_tray_menu lays out the top level in display order and
 * takes the longer parts from helpers, which pass user text through shorten_label. String ids such
 * as "note:" or "rem:snooze10:" plus a record's id tell the lines apart once one is chosen. The
 * functions keep no state between calls and get the current time as `now`, so one snapshot and one
 * time zone give the same menu.
 */
#include "src/tray/tray_menu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "src/util/local_time.h"
#include "src/util/text.h"

namespace tw {
namespace {

using shell::TrayMenuItem;

// These limits count Unicode scalar values, not bytes, and leave out the ellipsis: an answer cut
// at 44 can be 45 long.
constexpr std::size_t kAnswerLimit = 44;
constexpr std::size_t kNameLimit = 40;
constexpr std::size_t kReminderLimit = 34;
constexpr std::string_view kTick = "\u2611";
constexpr std::string_view kBox = "\u2610";
constexpr std::string_view kBullet = "\u2022";

TrayMenuItem item(std::string id, std::string label) {
  return TrayMenuItem{.id = std::move(id), .label = std::move(label)};
}

TrayMenuItem separator() {
  return TrayMenuItem{};
}

// A line that only informs: disabled, with an id no handler acts on.
TrayMenuItem info_item(std::string text) {
  // The "off:" prefix keeps the text from matching a real id, even if it reads "open".
  TrayMenuItem line = item("off:" + text, text);
  line.enabled = false;
  return line;
}

// Without a zone the UTC reading stands in for local time, so day and clock labels still come out,
// only in UTC.
date::local_seconds local_time_of(UtcTime time) {
  const date::sys_seconds instant{std::chrono::seconds{time.seconds}};
  const auto* zone = local_time_zone();
  return zone ? zone->to_local(instant) : date::local_seconds{instant.time_since_epoch()};
}

date::local_days local_day_of(UtcTime time) {
  return date::floor<date::days>(local_time_of(time));
}

// Twelve-hour clock, where hour 0 and hour 12 both read 12: 00:05 gives "12:05 AM", 12:00 gives
// "12:00 PM" and 13:07 gives "1:07 PM".
std::string clock_label(UtcTime time) {
  const auto at = local_time_of(time);
  const date::hh_mm_ss clock{at - date::floor<date::days>(at)};
  const auto hours = clock.hours().count();
  return fmt::format("{}:{:02} {}", hours % 12 == 0 ? 12 : hours % 12, clock.minutes().count(),
                     hours < 12 ? "AM" : "PM");
}

bool blank(std::string_view text) {
  return trim_white_space(text).empty();
}

// The views point into `text`, which must outlive them. There is at least one line, even for empty
// text, and a final newline adds an empty one: "a\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return lines;
    start = end + 1;
  }
}

// Marks and spaces go in any mix, so "☐ • milk" becomes "milk", and a line of marks alone becomes
// empty. Only the plain space is skipped; a tab stops the loop.
std::string_view drop_list_marks(std::string_view line) {
  while (!line.empty()) {
    if (line.starts_with(kTick) || line.starts_with(kBox) || line.starts_with(kBullet)) {
      line.remove_prefix(kTick.size());  // all three are three bytes long
    } else if (line.front() == ' ') {
      line.remove_prefix(1);
    } else {
      break;
    }
  }
  return line;
}

// Pinned first, then the newest change first; equal keys keep store order. Only the records
// listed are copied: a large store costs the menu an index sort, not a copy of every body.
template <class Record, class Keep>
MenuPick<Record> pick_for_menu(std::span<const Record> records, std::size_t limit, Keep keep) {
  // Pointers into the caller's span, valid because nothing touches the records before the copies
  // are made.
  std::vector<const Record*> kept;
  for (const auto& record : records)
    if (keep(record)) kept.push_back(&record);
  std::stable_sort(kept.begin(), kept.end(), [](const Record* a, const Record* b) {
    if (a->is_pinned != b->is_pinned) return a->is_pinned;
    return a->updated_at > b->updated_at;
  });
  MenuPick<Record> pick;
  // Counted before the limit applies, so the menu can tell how many it leaves out: 20 kept with a
  // limit of 15 gives 15 copies and a total of 20.
  pick.total = kept.size();
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) pick.first.push_back(*kept[i]);
  return pick;
}

TrayMenuItem recent_menu(const TrayMenuFacts& facts) {
  TrayMenuItem menu = item("recent", "Recent explanations");
  // With no saved answers the submenu offers samples instead, and neither the dividing line nor
  // "History…".
  if (facts.recent.empty()) {
    menu.children = {info_item("Try one:"), item("sample:f35", "How the F-35B hovers"),
                     item("sample:deltoid", "Muscles of the shoulder"),
                     item("sample:tensors", "Tensors and targets")};
    return menu;
  }
  for (std::size_t i = 0; i < facts.recent.size() && i < kTrayRecentAnswers; ++i) {
    const auto& answer = facts.recent[i];
    menu.children.push_back(
        item("saved:" + answer.id,
             shorten_label(blank(answer.title) ? answer.question : answer.title, kAnswerLimit)));
  }
  menu.children.push_back(separator());
  menu.children.push_back(item("history", "History\u2026"));
  return menu;
}

// Expects `due` earliest first, as due_reminders returns it, so the overdue ones take the limited
// places first. The heading counts every overdue reminder, listed or not: eight overdue give "8
// overdue" above six lines. The section brings its own dividing line, so an empty one leaves no
// trace in the menu.
std::vector<TrayMenuItem> reminders_section(std::span<const DueReminder> due, UtcTime now) {
  if (due.empty()) return {};
  const auto overdue = std::count_if(due.begin(), due.end(), [](auto& d) { return d.overdue; });
  std::vector<TrayMenuItem> section{
      separator(), info_item(overdue > 0 ? fmt::format("Reminders \u00B7 {} overdue", overdue)
                                         : std::string("Reminders today"))};
  const auto today = local_day_of(now);
  for (std::size_t i = 0; i < due.size() && i < kTrayReminders; ++i) {
    // Bound by position to DueReminder's fields: `at` is its due time and `late` its overdue flag.
    // Reordering that struct would change what these names mean.
    const auto& [reminder, at, late] = due[i];
    // A time today shows as a clock reading. In a list from due_reminders any other day is a past
    // one, where the hour alone would mislead, so due_label words it.
    const std::string when = local_day_of(at) == today ? clock_label(at) : due_label(at, now);
    TrayMenuItem menu =
        item("rem:" + reminder.id,
             fmt::format("{}  \u00B7  {}",
                         shorten_label(reminder_title_or_default(reminder.title), kReminderLimit),
                         when));
    // The action sits between "rem:" and the reminder's id, the shape parse_reminder_item splits
    // once "rem:" is gone. The parent line's id has no action part.
    TrayMenuItem complete = item("rem:complete:" + reminder.id, "Complete");
    complete.icon = complete_icon(late);
    menu.children = {std::move(complete), item("rem:snooze10:" + reminder.id, "Snooze 10 Minutes"),
                     item("rem:snooze60:" + reminder.id, "Snooze 1 Hour"),
                     item("rem:open:" + reminder.id, "Open")};
    section.push_back(std::move(menu));
  }
  return section;
}

TrayMenuItem notes_menu(const TrayMenuFacts& facts) {
  const auto& [live, total] = facts.notes;
  TrayMenuItem menu = item("notes", "Notes");
  for (std::size_t i = 0; i < live.size() && i < kTrayNotes; ++i)
    menu.children.push_back(item("note:" + live[i].id, tray_note_label(live[i])));
  // The remainder comes from the total, not from the lines added above, so the pick must have been
  // made with a limit of at least kTrayNotes. With 17 notes, 15 are listed and this line reads "2
  // more…"; it shares its id with "Manage Notes…" and so does the same.
  if (total > kTrayNotes)
    menu.children.push_back(item("manage-notes", fmt::format("{} more\u2026", total - kTrayNotes)));
  // Only when there are notes; otherwise the submenu would open with a dividing line.
  if (total > 0) menu.children.push_back(separator());
  menu.children.push_back(item("manage-notes", "Manage Notes\u2026"));
  menu.children.push_back(item("all-reminders", "All Reminders\u2026"));
  menu.children.push_back(separator());
  menu.children.push_back(item("notes-folder", "Open Notes Folder"));
  return menu;
}

TrayMenuItem snippets_menu(const TrayMenuFacts& facts) {
  const auto& [kept, total] = facts.snippets;
  TrayMenuItem menu = item("snippets", "Snippets");
  // The hint, the list and the dividing line come and go together, so without snippets the submenu
  // holds just its two commands.
  if (total > 0) {
    menu.children.push_back(info_item("Click one to copy it"));
    for (std::size_t i = 0; i < kept.size() && i < kTraySnippets; ++i)
      menu.children.push_back(item("snip:" + kept[i].id, tray_snippet_label(kept[i])));
    if (total > kTraySnippets)
      menu.children.push_back(
          item("manage-snippets", fmt::format("{} more\u2026", total - kTraySnippets)));
    menu.children.push_back(separator());
  }
  menu.children.push_back(item("snip-new", "New Snippet from Clipboard"));
  menu.children.push_back(item("manage-snippets", "Manage Snippets\u2026"));
  return menu;
}

}  // namespace

MenuPick<Note> pick_menu_notes(std::span<const Note> notes, std::size_t limit) {
  return pick_for_menu(notes, limit,
                       [](const Note& note) { return !note.deleted_at && !note.archived_at; });
}

// Either text is enough: a snippet with code but no title stays and is labelled by its code.
MenuPick<Snippet> pick_menu_snippets(std::span<const Snippet> snippets, std::size_t limit) {
  return pick_for_menu(snippets, limit, [](const Snippet& snippet) {
    return !blank(snippet.title) || !blank(snippet.code);
  });
}

std::vector<DueReminder> due_reminders(std::span<const Reminder> reminders, UtcTime now) {
  std::vector<DueReminder> due;
  const auto today = local_day_of(now);
  for (const auto& reminder : reminders) {
    if (reminder.completed_at || reminder.deleted_at) continue;
    const auto at = effective_due_time(reminder);
    if (!at) continue;
    // A reminder due exactly now is already overdue. At 14:00, one from yesterday and one from
    // 13:00 are kept as overdue, one for 18:00 is kept as not overdue, and one for tomorrow
    // morning is left out.
    if (*at <= now || local_day_of(*at) == today) due.push_back({reminder, *at, *at <= now});
  }
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.due < b.due; });
  return due;
}

std::string tray_tooltip(std::span<const DueReminder> due, bool reminder_badge) {
  if (!reminder_badge || due.empty()) return "tidewick";
  const auto overdue = std::count_if(due.begin(), due.end(), [](auto& d) { return d.overdue; });
  // Overdue wins over due today: one overdue and two later today read "1 overdue". The line below
  // is reached only with none overdue, so the size of the list is the number still to come today.
  if (overdue > 0) return fmt::format("tidewick \u00B7 {} overdue", overdue);
  return fmt::format("tidewick \u00B7 {} due today", due.size());
}

// Goes one scalar value at a time, so a cut never splits a UTF-8 character. White space is only
// remembered and is written as one space before the next visible character. For "a \n b" with
// limit 2, the text becomes "a b" with count 3, is cut to "a ", trimmed, and returned as "a…".
std::string shorten_label(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  bool space = false;
  for (std::string_view rest = trim_white_space(text); !rest.empty();) {
    const auto scalar = first_scalars(rest, 1);
    rest.remove_prefix(scalar.size());
    if (trim_white_space(scalar).empty()) {
      space = true;
      continue;
    }
    if (space) {
      out += ' ';
      // The inserted space counts too, so `count` stays equal to the number of scalar values in
      // `out`.
      ++count;
      space = false;
    }
    out += scalar;
    ++count;
  }
  if (count <= limit) return out;
  std::string cut(trim_white_space(first_scalars(out, limit)));
  return cut + "\u2026";
}

std::string tray_note_label(const Note& note) {
  std::string label;
  if (!blank(note.title)) {
    label = std::string(trim_white_space(note.title));
  } else {
    // Without a title the first line that has text besides list marks names the note; a body of
    // empty boxes falls through to "New Note".
    for (const auto line : lines_of(note.body)) {
      const auto rest = drop_list_marks(line);
      if (!blank(rest)) {
        label = std::string(trim_white_space(rest));
        break;
      }
    }
    if (label.empty()) label = "New Note";
  }
  // Shortened before the tally is added, so a long title can't push the tally out of the label.
  label = shorten_label(label, kNameLimit);
  std::size_t ticked = 0, boxes = 0;
  for (const auto line : lines_of(note.body)) {
    const auto start = trim_start_white_space(line);
    if (start.starts_with(kTick)) ++ticked;
    // A ticked line counts in both numbers: "☑ milk" and "☐ eggs" give "1/2". Bullets don't count,
    // nor do marks further along a line.
    if (start.starts_with(kTick) || start.starts_with(kBox)) ++boxes;
  }
  if (boxes > 0) label = fmt::format("{}  {}/{}", label, ticked, boxes);
  return label;
}

std::string tray_snippet_label(const Snippet& snippet) {
  if (!blank(snippet.title)) return shorten_label(snippet.title, kNameLimit);
  for (const auto line : lines_of(snippet.code))
    if (!blank(line)) return shorten_label(trim_white_space(line), kNameLimit);
  // Reached only when title and code are both blank, which pick_menu_snippets filters out.
  return "Snippet";
}

// Fills the picture row by row, four bytes a pixel: red, green, blue, then alpha. The shape lies
// in the alpha alone; the colour is written at full strength even where the pixel is clear.
shell::TrayIcon complete_icon(bool overdue) {
  constexpr int kSide = 32;
  shell::TrayIcon icon{kSide, kSide, std::string(kSide * kSide * 4, '\0')};
  const std::uint8_t colour[3] = {static_cast<std::uint8_t>(overdue ? 235 : 142),
                                  static_cast<std::uint8_t>(overdue ? 66 : 142),
                                  static_cast<std::uint8_t>(overdue ? 61 : 147)};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // The middle of 32 pixels numbered 0 to 31 lies between 15 and 16, hence 15.5.
      const double d = std::hypot(x - 15.5, y - 15.5);
      // Opaque up to a distance of 11.5 and clear from 12.5, with a one-pixel ramp between that
      // smooths the edge: distance 12 gives 0.5, stored as 127.
      double a = std::min(1.0, std::max(0.0, 12.5 - d));
      // Hollows the disc into a ring with the same kind of ramp: clear up to 9, full from 10.
      if (!overdue) a *= std::min(1.0, std::max(0.0, d - 9));
      const auto at = static_cast<std::size_t>(y * kSide + x) * 4;
      for (int c = 0; c < 3; ++c) icon.rgba[at + c] = static_cast<char>(colour[c]);
      icon.rgba[at + 3] =
          static_cast<char>(static_cast<std::uint8_t>(std::clamp(a * 255, 0.0, 255.0)));
    }
  }
  return icon;
}

std::optional<std::pair<std::string, std::string>> parse_reminder_item(std::string_view rest) {
  // Split at the first colon, so an id may hold more of them: "snooze10:a:b" gives "snooze10" and
  // "a:b". Either part may come out empty.
  const auto colon = rest.find(':');
  if (colon == rest.npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::string update_menu_label(const std::optional<std::string>& ready_version) {
  return ready_version ? fmt::format("Update to {}\u2026", *ready_version)
                       : std::string("Check for Updates\u2026");
}

std::pair<std::string, std::string> update_check_notice(std::string_view state,
                                                        const std::optional<std::string>& version,
                                                        std::string_view current) {
  // "ready" without a version falls through to the last notice, as does any state not named here.
  // The quoted menu text repeats update_menu_label's wording, so the two must change together.
  if (state == "ready" && version)
    return {
        fmt::format("tidewick {} is ready", *version),
        fmt::format("Choose \u201cUpdate to {}\u2026\u201d in the tray menu to restart into it.",
                    *version)};
  if (state == "latest")
    return {"tidewick is up to date", fmt::format("Version {} is the latest.", current)};
  if (state == "error") return {"Could not check for updates", "Settings \u2192 About shows why."};
  return {"Checking for updates\u2026", "Settings \u2192 About shows how it goes."};
}

std::vector<TrayMenuItem> build_tray_menu(const TrayMenuFacts& facts, UtcTime now) {
  std::vector<TrayMenuItem> menu{
      item("open", "Open tidewick"), separator(),
      item("ask", facts.ask_shortcut ? "Ask about anything   " + *facts.ask_shortcut
                                     : std::string("Ask about anything"))};
  TrayMenuItem drag = item("drag", "Mark with Ctrl-drag");
  drag.checked = facts.mark_with_drag;
  menu.push_back(std::move(drag));
  menu.push_back(item("tour", "Replay onboarding"));
  menu.push_back(recent_menu(facts));
  menu.push_back(item("notch", "Open the notch"));
  menu.push_back(separator());
  menu.push_back(item("new-note", "New Note"));
  menu.push_back(item("new-reminder", "New Reminder"));
  // The section starts with its own dividing line, so with nothing due "Notes" follows "New
  // Reminder" directly.
  for (auto& entry : reminders_section(due_reminders(facts.reminders, now), now))
    menu.push_back(std::move(entry));
  menu.push_back(notes_menu(facts));
  menu.push_back(snippets_menu(facts));
  menu.push_back(separator());
  if (facts.plan_line) {
    menu.push_back(info_item(*facts.plan_line));
    menu.push_back(separator());
  }
  if (facts.person) {
    // An account with a blank name is shown by its email.
    const auto& who = blank(facts.person->name) ? facts.person->email : facts.person->name;
    menu.push_back(info_item("Signed in as " + shorten_label(who, kNameLimit)));
    menu.push_back(item("sign-out", "Sign Out"));
  } else {
    menu.push_back(item("sign-in", "Sign in with Google\u2026"));
  }
  // The id is empty because the item carries its About details itself instead of naming an action.
  TrayMenuItem about = item("", "About tidewick");
  about.about = shell::TrayAbout{"tidewick", facts.version, "Made in India"};
  menu.push_back(std::move(about));
  menu.push_back(item("updates", update_menu_label(facts.update_to)));
  TrayMenuItem settings = item("settings", "Settings\u2026");
  settings.accelerator = "CmdOrCtrl+,";
  menu.push_back(std::move(settings));
  TrayMenuItem quit = item("quit", "Quit tidewick");
  quit.accelerator = "CmdOrCtrl+Q";
  menu.push_back(std::move(quit));
  return menu;
}

}  // namespace tw
