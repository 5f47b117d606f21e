// The tray menu and tooltip as values: built from a snapshot of what they show, so the whole
// menu can be checked without a session bus or a running app.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/tray.h"
#include "src/ai/clerk.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/util/time.h"

namespace tw {

inline constexpr std::size_t kTrayRecentAnswers = 12;
inline constexpr std::size_t kTrayReminders = 6;
inline constexpr std::size_t kTrayNotes = 15;
inline constexpr std::size_t kTraySnippets = 15;

// The first records the menu lists, in its order, and how many there are in all.
template <class Record>
struct MenuPick {
  std::vector<Record> first;
  std::size_t total = 0;
};

// Notes neither in the Trash nor archived, and snippets that are not empty: pinned first, then
// the newest change first, equal keys in store order; at most `limit` copied.
MenuPick<Note> pick_menu_notes(std::span<const Note> notes, std::size_t limit = kTrayNotes);
MenuPick<Snippet> pick_menu_snippets(std::span<const Snippet> snippets,
                                     std::size_t limit = kTraySnippets);

// Everything the menu shows, read from the stores and settings one lock at a time.
struct TrayMenuFacts {
  std::optional<std::string> ask_shortcut;  // its label; none while the shortcuts are off
  bool mark_with_drag = false;
  std::vector<SavedAnswer> recent;  // newest first, at most 12
  std::vector<Reminder> reminders;  // store order; those not due may be left out
  MenuPick<Note> notes;
  MenuPick<Snippet> snippets;
  std::optional<std::string> plan_line;
  std::optional<Person> person;          // who is signed in
  std::optional<std::string> update_to;  // the version of an update ready to install
  std::string version;                   // the running app's, for the About box
};

// A reminder that is due: at or before now, or later on today's local date.
struct DueReminder {
  Reminder reminder;
  UtcTime due;
  bool overdue = false;
};

// Open reminders with a due time at or before `now` or on the local date of `now`, earliest
// first (equal times in store order).
std::vector<DueReminder> due_reminders(std::span<const Reminder> reminders, UtcTime now);

// "tidewick · 3 overdue", "tidewick · 2 due today", or "tidewick" (nothing due, or the badge off).
std::string tray_tooltip(std::span<const DueReminder> due, bool reminder_badge);

// White space runs made one space and trimmed; past `limit` scalar values cut, trimmed again
// and ended with "…".
std::string shorten_label(std::string_view text, std::size_t limit);

// The label of a note in the menu ("buy milk  0/1") and of a snippet.
std::string tray_note_label(const Note& note);
std::string tray_snippet_label(const Snippet& snippet);

// The reminder's "Complete" picture: a red disc when overdue, else a grey ring; 32 × 32.
shell::TrayIcon complete_icon(bool overdue);

// "complete:<id>" → {"complete", "<id>"}; none without a ":".
std::optional<std::pair<std::string, std::string>> parse_reminder_item(std::string_view rest);

// "Update to 1.2.3…" or "Check for Updates…".
std::string update_menu_label(const std::optional<std::string>& ready_version);
// The notice (title, line) the tray shows once a check it started has ended, from the update
// status's state, offered version and current version.
std::pair<std::string, std::string> update_check_notice(std::string_view state,
                                                        const std::optional<std::string>& version,
                                                        std::string_view current);

std::vector<shell::TrayMenuItem> build_tray_menu(const TrayMenuFacts& facts, UtcTime now);

}  // namespace tw
