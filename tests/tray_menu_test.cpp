// The tray's menu and tooltip built from fixed snapshots, and what its items do in an app of
// the tests' own.
#include "src/tray/tray_menu.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/tray/tray.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/uuid.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/store_files.h"
#include "tests/support/xdg_home.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shell::TrayMenuItem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// GoogleTest takes ownership of the environment and deletes it itself, which is why release()
// gives up the pointer. Initialising a namespace-scope constant makes the call run before main, in
// time for the environment's SetUp to come ahead of the first test.
const auto* const kXdg =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

using tw_test::at;

// 14:00 UTC: the test's "now", in a zone where that is still the same day.
const UtcTime kNow = at("2025-03-10T14:00:00Z");

// The number is padded with zeros to twelve digits, so id_n(3) ends in "-000000000003" and the
// result has the shape of a version 4 UUID. Equal numbers give equal ids, so a test can name a
// record again later.
std::string id_n(int n) {
  return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// Without a due time due_at stays unset, as the "Undated" case needs. The other stamps lie nine
// days before kNow.
Reminder reminder(int n, std::string title, std::optional<std::string_view> due) {
  Reminder r;
  r.id = id_n(n);
  r.title = std::move(title);
  if (due) r.due_at = at(*due);
  r.created_at = r.updated_at = at("2025-03-01T08:00:00Z");
  return r;
}

// One argument sets both stamps, so a test decides a note's place in the newest-first order with a
// single value.
Note note(int n, std::string title, std::string body, std::string_view updated) {
  Note out;
  out.id = id_n(n);
  out.title = std::move(title);
  out.body = std::move(body);
  out.created_at = out.updated_at = at(updated);
  return out;
}

// The code is stored as given, line breaks and blanks included, because the label tests depend on
// it.
Snippet snippet(int n, std::string title, std::string code, std::string_view updated) {
  Snippet out;
  out.id = id_n(n);
  out.title = std::move(title);
  out.code = std::move(code);
  out.created_at = out.updated_at = at(updated);
  return out;
}

// Searches depth first, an item before its children, and returns the first match; an id that
// occurs twice gives the upper one. The pointer leads into `menu`, so it lasts only as long as
// that vector is alive and unchanged. Null means no entry has the id.
const TrayMenuItem* find(const std::vector<TrayMenuItem>& menu, std::string_view id) {
  for (const auto& item : menu) {
    if (item.id == id) return &item;
    if (auto* inside = find(item.children, id)) return inside;
  }
  return nullptr;
}

// Each entry as "label" (item), "-" (separator), "(label)" (disabled) or "label >" (submenu).
std::vector<std::string> outline(const std::vector<TrayMenuItem>& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    // About has no id either, so `about` has to be checked too, or it would read as a separator.
    // Only this level is listed; submenus show just as " >".
    if (item.id.empty() && !item.about) {
      out.push_back("-");
    } else if (!item.enabled) {
      out.push_back("(" + item.label + ")");
    } else {
      out.push_back(item.children.empty() ? item.label : item.label + " >");
    }
  }
  return out;
}

// Separators and About both come out as "", so their places have to be told apart with outline().
std::vector<std::string> ids(const std::vector<TrayMenuItem>& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.id);
  return out;
}

class TrayMenu : public ::testing::Test {
 protected:
  // Due times are shown, and sorted into days, by local time. Pinning the zone to UTC makes 09:05Z
  // read "9:05 AM" on every machine.
  tw_test::ScopedTz zone_{"UTC"};
};

// Leaves the person, plan line, reminders, notes and snippets unset, so the eighteen entries here
// are the base list that the positions used in other tests are counted from.
TEST_F(TrayMenu, WithNothingStoredHoldsTheFixedItemsAndTheSamples) {
  TrayMenuFacts facts;
  facts.ask_shortcut = "Ctrl+Alt+K";
  facts.mark_with_drag = true;
  facts.version = "1.4.0";
  const auto menu = build_tray_menu(facts, kNow);
  EXPECT_THAT(
      outline(menu),
      ElementsAre("Open tidewick", "-", "Ask about anything   Ctrl+Alt+K", "Mark with Ctrl-drag",
                  "Replay onboarding", "Recent explanations >", "Open the notch", "-", "New Note",
                  "New Reminder", "Notes >", "Snippets >", "-", "Sign in with Google\u2026",
                  "About tidewick", "Check for Updates\u2026", "Settings\u2026", "Quit tidewick"));
  EXPECT_THAT(ids(menu), ElementsAre("open", "", "ask", "drag", "tour", "recent", "notch", "",
                                     "new-note", "new-reminder", "notes", "snippets", "", "sign-in",
                                     "", "updates", "settings", "quit"));
  EXPECT_EQ(find(menu, "drag")->checked, std::optional<bool>(true));
  // `checked` has three states: unset for a plain item, and true or false for one with a tick box.
  // Only the drag item may carry a value.
  for (const auto& item : menu) {
    if (item.id != "drag") {
      EXPECT_FALSE(item.checked) << item.label;
    }
  }
  EXPECT_EQ(find(menu, "settings")->accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(find(menu, "quit")->accelerator, "CmdOrCtrl+Q");
  // About has no id for find() to look up, so it is taken by position: entry 14, right after
  // sign-in at 13. An entry added above it shifts this index.
  const auto& about = menu[14];
  ASSERT_TRUE(about.about);
  EXPECT_EQ(about.about->name, "tidewick");
  EXPECT_EQ(about.about->version, "1.4.0");
  EXPECT_EQ(about.about->comments, "Made in India");

  // With no saved answers the submenu offers samples under a disabled heading. That heading still
  // has an id, "off:" plus its text, so it is not taken for a separator and can be found.
  const auto* recent = find(menu, "recent");
  EXPECT_THAT(outline(recent->children),
              ElementsAre("(Try one:)", "How the F-35B hovers", "Muscles of the shoulder",
                          "Tensors and targets"));
  EXPECT_THAT(ids(recent->children),
              ElementsAre("off:Try one:", "sample:f35", "sample:deltoid", "sample:tensors"));
  // With no notes or snippets stored, both submenus begin straight with their fixed items: no
  // leading separator, and no heading above the snippets.
  EXPECT_THAT(outline(find(menu, "notes")->children),
              ElementsAre("Manage Notes\u2026", "All Reminders\u2026", "-", "Open Notes Folder"));
  EXPECT_THAT(outline(find(menu, "snippets")->children),
              ElementsAre("New Snippet from Clipboard", "Manage Snippets\u2026"));
}

// One row of the table: `set` changes default facts, `check` looks at the menu built from them.
// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct FactsCase {
  const char* name;
  std::function<void(TrayMenuFacts&)> set;
  std::function<void(const std::vector<TrayMenuItem>&)> check;
};

// Derives from TrayMenu to keep the UTC zone; WithParamInterface adds the parameter to that
// existing fixture.
class TrayMenuFactsTest : public TrayMenu, public ::testing::WithParamInterface<FactsCase> {};

// The facts start from their defaults each time, so a case states only what differs and cannot be
// affected by another case.
TEST_P(TrayMenuFactsTest, Shows) {
  TrayMenuFacts facts;
  GetParam().set(facts);
  GetParam().check(build_tray_menu(facts, kNow));
}

SavedAnswer answer(std::string id, std::string title, std::string question) {
  SavedAnswer out;
  out.id = std::move(id);
  out.title = std::move(title);
  out.question = std::move(question);
  return out;
}

// Each row runs as a test of its own, named by the lambda at the end, for example
// Cases/TrayMenuFactsTest.Shows/AReadyUpdate.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayMenuFactsTest,
    ::testing::Values(
        FactsCase{
            "ShortcutsOffAskHasNoLabel", [](TrayMenuFacts&) {},
            [](const auto& menu) { EXPECT_EQ(find(menu, "ask")->label, "Ask about anything"); }},
        FactsCase{"DragUnticked", [](TrayMenuFacts& f) { f.mark_with_drag = false; },
                  [](const auto& menu) {
                    // Compares with an optional holding false, so an item that lost its tick box
                    // altogether fails as well as one that is ticked.
                    EXPECT_EQ(find(menu, "drag")->checked, std::optional<bool>(false));
                  }},
        FactsCase{"SavedAnswersByTitleElseQuestion",
                  [](TrayMenuFacts& f) {
                    // a1 has a title and shows it. The title of a2 is blank, so its question is
                    // used, with each run of blanks and the line break squeezed to one space. The
                    // fifty letters of a3 are cut to 44 plus an ellipsis.
                    f.recent = {answer("a1", "Why the sky is blue", "q1"),
                                answer("a2", "  ", "What   is\na tensor?"),
                                answer("a3", std::string(50, 'x'), "q3")};
                  },
                  [](const auto& menu) {
                    const auto& items = find(menu, "recent")->children;
                    // One saved answer is enough to replace the samples and their heading; a
                    // separator and History then close the list.
                    EXPECT_THAT(outline(items),
                                ElementsAre("Why the sky is blue", "What is a tensor?",
                                            std::string(44, 'x') + "\u2026", "-", "History\u2026"));
                    EXPECT_THAT(ids(items),
                                ElementsAre("saved:a1", "saved:a2", "saved:a3", "", "history"));
                  }},
        FactsCase{"PlanLineAndThePerson",
                  [](TrayMenuFacts& f) {
                    f.plan_line = "Pro \u00B7 3D: 2 left today";
                    f.person = Person{"u1", "ana@example.com", "Ana Lima", ""};
                  },
                  [](const auto& menu) {
                    const auto names = outline(menu);
                    // With no reminders, entries 0 to 11 run from Open to Snippets, so index 12 is
                    // the separator where the plan and account part starts. The plan line brings a
                    // second separator after it.
                    const std::vector<std::string> tail(names.begin() + 12, names.end());
                    EXPECT_THAT(tail, ElementsAre("-", "(Pro \u00B7 3D: 2 left today)", "-",
                                                  "(Signed in as Ana Lima)", "Sign Out",
                                                  "About tidewick", "Check for Updates\u2026",
                                                  "Settings\u2026", "Quit tidewick"));
                    // The disabled name line and Sign Out take the place of the sign-in item; the
                    // two forms never show together here.
                    EXPECT_FALSE(find(menu, "sign-in"));
                    EXPECT_TRUE(find(menu, "off:Signed in as Ana Lima"));
                  }},
        FactsCase{
            "ABlankNameShowsTheAddress",
            [](TrayMenuFacts& f) {
              // A name of one space counts as blank, so the address is shown instead of an empty
              // "Signed in as".
              f.person = Person{"u1", "ana@example.com", " ", ""};
            },
            [](const auto& menu) { EXPECT_TRUE(find(menu, "off:Signed in as ana@example.com")); }},
        FactsCase{"AReadyUpdate", [](TrayMenuFacts& f) { f.update_to = "2.0.1"; },
                  [](const auto& menu) {
                    // Only the label changes. The id stays "updates", so a click arrives under the
                    // same id whether or not an update is ready.
                    EXPECT_EQ(find(menu, "updates")->label, "Update to 2.0.1\u2026");
                  }},
        FactsCase{"SeventeenNotesShowFifteenAndAMoreItem",
                  [](TrayMenuFacts& f) {
                    std::vector<Note> notes;
                    // Note i is dated March i + 1, so Note 16 is the newest and Note 0 the oldest.
                    // The padding to two digits keeps the dates valid.
                    for (int i = 0; i < 17; ++i)
                      notes.push_back(note(i, fmt::format("Note {}", i), "",
                                           fmt::format("2025-03-{:02}T08:00:00Z", i + 1)));
                    f.notes = pick_menu_notes(notes);
                  },
                  [](const auto& menu) {
                    const auto& items = find(menu, "notes")->children;
                    // Fifteen notes, then six more entries: the "more" item, a separator, Manage
                    // Notes, All Reminders, a separator and Open Notes Folder.
                    ASSERT_EQ(items.size(), 15u + 6u);
                    EXPECT_EQ(items[0].label, "Note 16");  // newest first
                    EXPECT_EQ(items[14].label, "Note 2");
                    // Notes 16 down to 2 fill the fifteen places, which leaves 1 and 0: 17 - 15 =
                    // 2.
                    EXPECT_EQ(items[15].label, "2 more\u2026");
                    // The "more" item shares its id with Manage Notes, so both open the same page,
                    // and find() would return this upper one.
                    EXPECT_EQ(items[15].id, "manage-notes");
                  }},
        FactsCase{"NotesPinnedFirstTrashAndArchiveLeftOut",
                  [](TrayMenuFacts& f) {
                    // Each row guards one rule. Pinned has the oldest date yet must lead; Trashed
                    // and Archived have the newest and would come right after it if they were not
                    // left out; Old and Same time tie and must keep the order they were given in.
                    std::vector<Note> notes = {note(1, "Old", "", "2025-03-01T08:00:00Z"),
                                               note(2, "New", "", "2025-03-09T08:00:00Z"),
                                               note(3, "Pinned", "", "2025-02-01T08:00:00Z"),
                                               note(4, "Trashed", "", "2025-03-09T09:00:00Z"),
                                               note(5, "Archived", "", "2025-03-09T09:00:00Z"),
                                               note(6, "Same time", "", "2025-03-01T08:00:00Z")};
                    // The index is one less than the number in the id: notes[2] is note 3,
                    // "Pinned".
                    notes[2].is_pinned = true;
                    notes[3].deleted_at = at("2025-03-09T10:00:00Z");
                    notes[4].archived_at = at("2025-03-09T10:00:00Z");
                    f.notes = pick_menu_notes(notes);
                  },
                  [](const auto& menu) {
                    EXPECT_THAT(
                        outline(find(menu, "notes")->children),
                        ElementsAre("Pinned", "New", "Old", "Same time", "-", "Manage Notes\u2026",
                                    "All Reminders\u2026", "-", "Open Notes Folder"));
                    EXPECT_EQ(find(menu, "notes")->children[0].id, "note:" + id_n(3));
                  }},
        FactsCase{"SeventeenSnippetsShowFifteenAndAMoreItem",
                  [](TrayMenuFacts& f) {
                    std::vector<Snippet> snippets;
                    // Dated like the notes above: S16 is the newest, and S1 and S0 are the two
                    // that do not fit.
                    for (int i = 0; i < 17; ++i)
                      snippets.push_back(snippet(i, fmt::format("S{}", i), "x",
                                                 fmt::format("2025-03-{:02}T08:00:00Z", i + 1)));
                    f.snippets = pick_menu_snippets(snippets);
                  },
                  [](const auto& menu) {
                    const auto& items = find(menu, "snippets")->children;
                    // One heading, fifteen snippets, then four entries: the "more" item, a
                    // separator, New Snippet from Clipboard and Manage Snippets. The heading moves
                    // the first snippet to index 1.
                    ASSERT_EQ(items.size(), 1u + 15u + 4u);
                    EXPECT_EQ(items[1].label, "S16");
                    EXPECT_EQ(items[16].label, "2 more\u2026");
                    EXPECT_EQ(items[16].id, "manage-snippets");
                  }},
        FactsCase{"SnippetsPinnedFirstEmptyOnesLeftOut",
                  [](TrayMenuFacts& f) {
                    // Snippet 1 has no title, so its first line with text, trimmed, becomes the
                    // label. Snippet 2 is blank in both title and code and is dropped although it
                    // is the newest. Snippet 3 is the oldest but pinned, so it comes first.
                    std::vector<Snippet> snippets = {
                        snippet(1, "", "\n  git status  \nmore", "2025-03-01T08:00:00Z"),
                        snippet(2, " ", " \n ", "2025-03-09T08:00:00Z"),
                        snippet(3, "Deploy", "make", "2025-02-01T08:00:00Z")};
                    snippets[2].is_pinned = true;
                    f.snippets = pick_menu_snippets(snippets);
                  },
                  [](const auto& menu) {
                    const auto& items = find(menu, "snippets")->children;
                    EXPECT_THAT(outline(items),
                                ElementsAre("(Click one to copy it)", "Deploy", "git status", "-",
                                            "New Snippet from Clipboard", "Manage Snippets\u2026"));
                    EXPECT_EQ(items[1].id, "snip:" + id_n(3));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reminders ----

TEST_F(TrayMenu, OverdueRemindersLeadWithRedDiscsAndCountInTheTooltip) {
  TrayMenuFacts facts;
  // Given out of order on purpose. At 14:00, reminders 2, 3 and 4 are overdue, 1 and 5 are still
  // to come today, and the last three must not show: one falls tomorrow, one is done and one has
  // no date.
  facts.reminders = {reminder(1, "Later one", "2025-03-10T18:30:00Z"),
                     reminder(2, "Pay rent", "2025-03-10T09:05:00Z"),
                     reminder(3, "Call Ana", "2025-03-09T16:00:00Z"),
                     reminder(4, "Water plants", "2025-03-10T13:59:00Z"),
                     reminder(5, "Later two", "2025-03-10T21:00:00Z"),
                     reminder(6, "Tomorrow", "2025-03-11T09:00:00Z"),
                     reminder(7, "Done", "2025-03-10T09:00:00Z"),
                     reminder(8, "Undated", std::nullopt)};
  // Index 6 is reminder 7, "Done". It was due at 09:00, so without this stamp it would count as a
  // fourth overdue one.
  facts.reminders[6].completed_at = at("2025-03-10T09:01:00Z");
  const auto menu = build_tray_menu(facts, kNow);
  auto names = outline(menu);
  // Reminders are put in before Notes, at index 10 of the base list: a separator, the heading and
  // five reminders fill 10 to 16 and push Notes to 17.
  const std::vector<std::string> section(names.begin() + 10, names.begin() + 17);
  EXPECT_THAT(section, ElementsAre("-", "(Reminders \u00B7 3 overdue)",
                                   "Call Ana  \u00B7  Yesterday 4:00 PM >",
                                   "Pay rent  \u00B7  9:05 AM >", "Water plants  \u00B7  1:59 PM >",
                                   "Later one  \u00B7  6:30 PM >", "Later two  \u00B7  9:00 PM >"));
  EXPECT_EQ(names[17], "Notes >");
  // The reminder's own entry is "rem:" plus its id; its actions put a verb between the two.
  // on_tray_menu_event takes these ids apart again, so both sides must keep the same form.
  const auto* call = find(menu, "rem:" + id_n(3));
  ASSERT_TRUE(call);
  EXPECT_THAT(ids(call->children), ElementsAre("rem:complete:" + id_n(3), "rem:snooze10:" + id_n(3),
                                               "rem:snooze60:" + id_n(3), "rem:open:" + id_n(3)));
  EXPECT_THAT(outline(call->children),
              ElementsAre("Complete", "Snooze 10 Minutes", "Snooze 1 Hour", "Open"));
  // The icons are compared byte for byte: the filled disc marks an overdue reminder, the ring one
  // that is due later today.
  for (int n : {3, 2, 4})
    EXPECT_EQ(find(menu, "rem:complete:" + id_n(n))->icon->rgba, complete_icon(true).rgba);
  for (int n : {1, 5})
    EXPECT_EQ(find(menu, "rem:complete:" + id_n(n))->icon->rgba, complete_icon(false).rgba);

  // Once something is overdue the tooltip counts only that: 3, not the 5 due in all. With the
  // badge argument false the name stands alone, whatever is due.
  const auto due = due_reminders(facts.reminders, kNow);
  EXPECT_EQ(tray_tooltip(due, true), "tidewick \u00B7 3 overdue");
  EXPECT_EQ(tray_tooltip(due, false), "tidewick");
}

TEST_F(TrayMenu, OnlyLaterTodayIsDueTodayAndASnoozeCountsAtItsTime) {
  TrayMenuFacts facts;
  // Reminder 1 was due at 08:00 but is snoozed to 16:45, so it is not overdue and sorts after the
  // one at 15:00. Reminder 3 falls exactly on midnight, which already belongs to tomorrow. The
  // blank title is shown as "Reminder".
  facts.reminders = {reminder(1, "Snoozed", "2025-03-10T08:00:00Z"),
                     reminder(2, "  ", "2025-03-10T15:00:00Z"),
                     reminder(3, "Tomorrow", "2025-03-11T00:00:00Z")};
  facts.reminders[0].snoozed_until = at("2025-03-10T16:45:00Z");
  const auto menu = build_tray_menu(facts, kNow);
  const auto names = outline(menu);
  // No more than two reminders are left, so the section is four entries long, 10 to 13, and Notes
  // follows at 14.
  const std::vector<std::string> section(names.begin() + 10, names.begin() + 14);
  EXPECT_THAT(section, ElementsAre("-", "(Reminders today)", "Reminder  \u00B7  3:00 PM >",
                                   "Snoozed  \u00B7  4:45 PM >"));
  EXPECT_EQ(names[14], "Notes >");
  const auto due = due_reminders(facts.reminders, kNow);
  EXPECT_EQ(tray_tooltip(due, true), "tidewick \u00B7 2 due today");
  EXPECT_EQ(find(menu, "rem:complete:" + id_n(2))->icon->rgba, complete_icon(false).rgba);
}

// The zone set here lies over the fixture's UTC. A local is destroyed before the fixture's
// members, so the two end in reverse order.
TEST_F(TrayMenu, TheLocalDateDecidesWhatIsToday) {
  // 14:00 UTC is 23:00 in Tokyo: 15:30 UTC falls on the next local day there.
  tw_test::ScopedTz tokyo("Asia/Tokyo");
  // 14:50 UTC is 23:50 in Tokyo, still the same evening, while the other is 00:30 there. By the
  // UTC date both would be today.
  const std::vector<Reminder> reminders = {reminder(1, "Tonight", "2025-03-10T14:50:00Z"),
                                           reminder(2, "Past midnight", "2025-03-10T15:30:00Z")};
  const auto due = due_reminders(reminders, kNow);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].reminder.title, "Tonight");
  EXPECT_FALSE(due[0].overdue);
}

TEST_F(TrayMenu, AtMostSixReminders) {
  TrayMenuFacts facts;
  // Due on the hour from 15:00 to 22:00, so all eight fall later today. The menu keeps the six
  // earliest, R0 to R5, while the tooltip still counts eight: the limit belongs to the menu, not
  // to due_reminders.
  for (int i = 0; i < 8; ++i)
    facts.reminders.push_back(
        reminder(i, fmt::format("R{}", i), fmt::format("2025-03-10T{:02}:00:00Z", 15 + i)));
  const auto menu = build_tray_menu(facts, kNow);
  EXPECT_TRUE(find(menu, "rem:" + id_n(5)));
  EXPECT_FALSE(find(menu, "rem:" + id_n(6)));
  EXPECT_EQ(tray_tooltip(due_reminders(facts.reminders, kNow), true),
            "tidewick \u00B7 8 due today");
}

// ---- texts and pictures ----

TEST(TrayTexts, ShortenLabel) {
  // The limit counts the text without the ellipsis, so a cut label can be one character longer
  // than `limit`. Text of exactly that length stays whole. Blanks are trimmed and squeezed before
  // the length is measured.
  struct Case {
    const char* text;
    std::size_t limit;
    const char* shown;
  } cases[] = {
      {"  a \t b\n\nc  ", 40, "a b c"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef\u2026"},
      {"abcde fg", 6, "abcde\u2026"},                               // the cut's trailing blank goes
      {"\u00E9\u00E9\u00E9\u00E9", 3, "\u00E9\u00E9\u00E9\u2026"},  // scalars, not bytes
      {"   ", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_label(c.text, c.limit), c.shown) << c.text;
}

TEST(TrayTexts, NoteLabels) {
  // The label is the title, or else the first body line that has text once its marks are taken
  // off, then "done/total" if there are boxes. A box counts when it starts its line, indented or
  // not: the second row gives 1/2. Behind a bullet it does not count, so the third row has no
  // tally.
  struct Case {
    const char* title;
    const char* body;
    const char* shown;
  } cases[] = {
      {"", "\u2610 buy milk", "buy milk  0/1"},
      {"  Shopping ", "\u2611 eggs\n  \u2610 milk\n\u2022 not a box", "Shopping  1/2"},
      {"", "\u2022 \u2610  \n\n  second line", "second line"},
      {"", "", "New Note"},
      {"", "   \n\u2610", "New Note  0/1"},
  };
  for (const auto& c : cases) {
    Note n;
    n.title = c.title;
    n.body = c.body;
    EXPECT_EQ(tray_note_label(n), c.shown) << c.body;
  }
  // With neither title nor code the label falls back to a fixed word, even though
  // pick_menu_snippets leaves such a snippet out of the menu.
  Snippet nameless;
  EXPECT_EQ(tray_snippet_label(nameless), "Snippet");
}

// What a check started from the tray says when it ends.
TEST(TrayTexts, UpdateCheckNotice) {
  using Notice = std::pair<std::string, std::string>;
  EXPECT_EQ(tw::update_check_notice("latest", std::nullopt, "1.2.1"),
            (Notice{"tidewick is up to date", "Version 1.2.1 is the latest."}));
  // The quoted words have to match the label build_tray_menu gives the "updates" item once
  // update_to is set, or the notice would point to an item the user cannot find.
  EXPECT_EQ(
      tw::update_check_notice("ready", "1.3.0", "1.2.1"),
      (Notice{"tidewick 1.3.0 is ready",
              "Choose \u201cUpdate to 1.3.0\u2026\u201d in the tray menu to restart into it."}));
  EXPECT_EQ(tw::update_check_notice("error", std::nullopt, "1.2.1"),
            (Notice{"Could not check for updates", "Settings \u2192 About shows why."}));
  // A state that is neither finished nor failed gets the neutral text, without the new version
  // even though one is passed.
  EXPECT_EQ(tw::update_check_notice("downloading", "1.3.0", "1.2.1"),
            (Notice{"Checking for updates\u2026", "Settings \u2192 About shows how it goes."}));
}

TEST(TrayTexts, ParseReminderItem) {
  using Parsed = std::optional<std::pair<std::string, std::string>>;
  // Takes what follows "rem:" and splits at the first colon only, so "open:a:b" keeps "a:b" as the
  // id. Without a colon there is no result.
  EXPECT_EQ(parse_reminder_item("complete:abc"), Parsed({"complete", "abc"}));
  EXPECT_EQ(parse_reminder_item("open:a:b"), Parsed({"open", "a:b"}));
  EXPECT_EQ(parse_reminder_item("complete"), Parsed());
}

TEST(TrayTexts, CompleteIconIsADiscOrARing) {
  const auto disc = complete_icon(true);
  const auto ring = complete_icon(false);
  ASSERT_EQ(disc.rgba.size(), 32u * 32u * 4u);
  auto pixel = [](const shell::TrayIcon& icon, int x, int y) {
    // Four bytes a pixel, row after row from the top left. The cast to unsigned matters: where
    // char is signed, 235 would read as -21.
    const auto* p = reinterpret_cast<const unsigned char*>(icon.rgba.data()) + (y * 32 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // The centre lies between pixels 15 and 16, so (15, 15) is about 0.71 away from it. The disc is
  // opaque there; the ring is fully transparent but still carries its grey in the colour bytes.
  EXPECT_EQ(pixel(disc, 15, 15), (std::array<int, 4>{235, 66, 61, 255}));
  EXPECT_EQ(pixel(ring, 15, 15), (std::array<int, 4>{142, 142, 147, 0}));
  // (15, 5): d = 10.51, inside the ring and the disc alike; (15, 4): d = 11.51, the soft edge.
  EXPECT_EQ(pixel(ring, 15, 5)[3], 255);
  EXPECT_EQ(pixel(disc, 15, 5)[3], 255);
  // The numbers fit an outer coverage of 12.5 - d: 12.5 - 11.511 = 0.989, times 255 is 252.2, cut
  // to 252. At the ring's inner edge, d - 9 = 0.513 gives 130.8, cut to 130 and not rounded to
  // 131.
  EXPECT_EQ(pixel(ring, 15, 4)[3], 252);
  // (15, 3): d = 12.51, coverage 0 (the corner is outside both).
  EXPECT_EQ(pixel(disc, 15, 3)[3], 0);
  EXPECT_EQ(pixel(disc, 0, 0)[3], 0);
  // (15, 6): d = 9.51, the ring's inner edge: half covered, cut to a whole byte.
  EXPECT_EQ(pixel(ring, 15, 6)[3], 130);
  // The disc has no inner edge, so the pixel that is half covered in the ring is solid here.
  EXPECT_EQ(pixel(disc, 15, 6)[3], 255);
}

// ---- actions, in an app of the tests' own ----

class TrayActions : public ::testing::Test {
 protected:
  // The tests share one XDG home, so it is cleared before the app loads anything. The Notes folder
  // is made before load_notes is given its path, and the random part of its name keeps runs at the
  // same time apart.
  void SetUp() override {
    tw_test::XdgHome::clear();
    root_ = fs::temp_directory_path() / ("tw-tray-" + new_uuid_v4());
    fs::create_directories(root_ / "Notes");
    load_notes(app_, root_ / "Notes");
    load_reminders(app_);
    // This is the "notch off" that the tests below speak of: New Note and a click on a note then
    // go to the main page.
    update_settings([](Settings& s) { s.pill_on = false; });
  }
  // The error_code form of remove_all does not throw, so a failed clean-up cannot fail a test that
  // passed.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  RemindersState& reminders() { return app_.state<RemindersState>(); }
  // Returns the pages in the order they were asked for. A payload that is not a string makes get()
  // throw, which fails the test.
  std::vector<std::string> pages() {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("show-page"))
      out.push_back(e.payload.get<std::string>());
    return out;
  }

  fs::path root_;
  shell::testing::RecordingApp app_;
};

TEST_F(TrayActions, ItemsThatOpenAPage) {
  struct Case {
    const char* id;
    const char* page;
  } cases[] = {
      {"history", "history"},    {"settings", "settings"},       {"sign-out", "settings"},
      {"manage-notes", "notes"}, {"all-reminders", "reminders"}, {"manage-snippets", "snippets"},
      {"new-note", "notes"},     {"new-reminder", "reminders"},  {"updates", "settings"}};
  for (const auto& c : cases) {
    // app_ gathers events over the whole test; without clearing, each case would also see the
    // pages of the ones before it.
    app_.clear_events();
    on_tray_menu_event(app_, c.id);
    EXPECT_THAT(pages(), ElementsAre(c.page)) << c.id;
  }
  // With the notch off, New Note only opens the page: no note is made.
  std::lock_guard lock(app_.state<NotesState>().mutex);
  EXPECT_TRUE(app_.state<NotesState>().notes.empty());
}

TEST_F(TrayActions, IdsThatNameNothingDoNothing) {
  // Three kinds of id: entries that only hold a submenu or a heading, ids no item has, and
  // reminder ids that lead nowhere. "rem:complete" has no second colon to split at; the last one
  // splits, but matches no reminder.
  for (const char* id : {"rem:complete", "rem:", "recent", "notes", "snippets",
                         "off:Try one:", "menu-7", "", "rem:complete:not-a-uuid"}) {
    on_tray_menu_event(app_, id);
    EXPECT_TRUE(app_.events().empty()) << id;
    EXPECT_FALSE(app_.exit_code()) << id;
  }
}

// A note typed a moment ago is still in its page's save queue.
TEST_F(TrayActions, QuitHasThePagesSaveWhatTheyHoldThenEndsWithZero) {
  // The app records the flush and the exit code instead of ending the process, so both can be read
  // after the call.
  on_tray_menu_event(app_, "quit");
  EXPECT_EQ(app_.page_flushes(), 1);
  EXPECT_EQ(app_.exit_code(), std::optional<int>(0));
}

// Only the switch-off: switching on starts the desktop-wide gesture hook, which a test process
// of its own must not leave running.
TEST_F(TrayActions, DragFlipsTheSavedSettingAndTellsMain) {
  // Starts from a saved true, so the flip always takes the switch-off path. The result is read
  // back with load_settings.
  update_settings([](Settings& s) { s.mark_with_drag = true; });
  on_tray_menu_event(app_, "drag");
  EXPECT_FALSE(load_settings().mark_with_drag);
  EXPECT_EQ(app_.events_named("info-changed").size(), 1u);
}

TEST_F(TrayActions, NoteWithTheNotchOffOpensItOnTheMainPage) {
  // No note 4 is stored, so the event is made from the id in the menu item alone.
  on_tray_menu_event(app_, "note:" + id_n(4));
  const auto events = app_.events_named("notes-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, id_n(4));
}

TEST_F(TrayActions, ReminderItemsChangeTheReminderFile) {
  // Holds the wall clock at kNow. A snooze counts from then and not from the due time of 13:00:
  // 14:00 plus ten minutes gives 14:10, plus sixty gives 15:00.
  const ScopedClock clock({.wall = [] { return WallTime(std::chrono::seconds(kNow.seconds)); }});
  struct Case {
    const char* action;
    const char* key;
    const char* value;
  } cases[] = {{"snooze10", "snoozedUntil", "2025-03-10T14:10:00Z"},
               {"snooze60", "snoozedUntil", "2025-03-10T15:00:00Z"},
               {"complete", "completedAt", "2025-03-10T14:00:00Z"}};
  int n = 10;
  for (const auto& c : cases) {
    // A fresh reminder for each action, numbers 11 to 13, so that one change cannot hide another.
    // Number 11 is used again after the loop.
    const Reminder r = reminder(++n, "Call Ana", "2025-03-10T13:00:00Z");
    {
      // The reminder goes into both the file and the list in memory. The lock ends with this
      // block, before the menu event, whose handler works on the same reminders.
      std::lock_guard lock(reminders().mutex);
      ASSERT_TRUE(save_reminder_file(reminders().folder, r));
      reminders().reminders.push_back(r);
    }
    on_tray_menu_event(app_, std::string("rem:") + c.action + ":" + r.id);
    const auto text = read_file(reminders().folder / (r.id + ".json"));
    ASSERT_TRUE(text);
    // A missing key gives null here, so it shows up as a failed comparison and not as an
    // exception.
    EXPECT_EQ(Json::parse(*text).value(c.key, Json()), c.value) << c.action;
  }
  on_tray_menu_event(app_, "rem:open:" + id_n(11));
  const auto shown = app_.events_named("show-reminder");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload, id_n(11));
}

TEST_F(TrayActions, TheTooltipFollowsTheBadgeSetting) {
  const ScopedClock clock({.wall = [] { return WallTime(std::chrono::seconds(kNow.seconds)); }});
  tw_test::ScopedTz utc("UTC");
  shell::TrayConfig config;
  // The tray must exist before its tooltip can change; fake_tray finds it by this id below.
  config.id = "tidewick";
  ASSERT_TRUE(app_.create_tray(config));
  // Due an hour before the fixed clock, hence one overdue. It is put only in memory, with no file,
  // so the tooltip must come from the loaded list.
  const Reminder r = reminder(1, "Call Ana", "2025-03-10T13:00:00Z");
  {
    std::lock_guard lock(reminders().mutex);
    reminders().reminders.push_back(r);
  }
  update_settings([](Settings& s) { s.reminder_badge = true; });
  update_tray_tooltip(app_);
  EXPECT_EQ(app_.fake_tray("tidewick")->config().tooltip, "tidewick \u00B7 1 overdue");
  // The reminder is still overdue; only the setting has changed, and the next update has to take
  // the count away again.
  update_settings([](Settings& s) { s.reminder_badge = false; });
  update_tray_tooltip(app_);
  EXPECT_EQ(app_.fake_tray("tidewick")->config().tooltip, "tidewick");
}

}  // namespace
}  // namespace tw
