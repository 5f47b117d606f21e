// The main window's Snippets, Reminders and History pages in the whole app on the test desktop,
// driven through the sidebar as a person would: what they do reaches the stores on disk, a copied
// snippet is on the X clipboard for other programs, and a saved answer opened from History is
// drawn on the card. Snapshots go to TW_BINARY_DIR/snapshots/.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/card/card.h"
#include "src/stores/history.h"
#include "src/util/paths.h"
#include "tests/support/main_page.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/x_clipboard.h"

namespace {

using shell::Json;
namespace fs = std::filesystem;
using namespace tw_test;

// Every record file (`<id>.json`) of a store folder, read; unreadable ones are skipped.
std::vector<Json> store_records(const fs::path& folder) {
  std::vector<Json> records;
  // Opening the iterator with an error code gives the end iterator on failure, so a store folder
  // that does not exist yet counts as holding no records instead of throwing. The waits below rely
  // on this, since they may look before the app has written its first file.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    // The last argument turns parse exceptions off: broken text gives a discarded value, which is
    // not an object. A file caught halfway through a write is therefore left out of this reading
    // and picked up by a later poll.
    Json record = Json::parse(in, nullptr, false);
    if (record.is_object()) records.push_back(std::move(record));
  }
  return records;
}

// Returns a copy of the first record whose whole title matches, so "Find big files" does not find
// "Find big files copy". Folder order is unspecified, so a test should keep its titles distinct. A
// record that has a deletedAt key is passed over, even if its value is null.
std::optional<Json> record_titled(const fs::path& folder, std::string_view title) {
  for (auto& record : store_records(folder))
    if (record.value("title", "") == title && !record.contains("deletedAt")) return record;
  return std::nullopt;
}

class DesktopMainPages : public DesktopMain {
 protected:
  // The parent of the snippets and reminders stores. It lies under the fixture's home_, and the
  // history folder used further down is its sibling, not one of its children.
  fs::path notes_folder() const { return home_ / "data" / "app.tidewick.desktop" / "Notes"; }
};

// Three lines with a tab, quotes and letters outside ASCII: a clipboard that loses any of them
// fails the comparison.
constexpr const char* kSnippetCode =
    "find . -type f -size +100M -exec ls -lh {} \\;\n"
    "\tdu -sh \"$HOME\"/* | sort -h  # größer als 100 MB\n"
    "echo 'done ✓'";

// The steps fill these locals through reference captures and the expectations read them after run
// returns, so the locals are declared outside it. Page scripts alternate with waits on the store
// folder, because a change seen on the page does not by itself prove that the file changed.
TEST_F(DesktopMainPages, ASnippetIsWrittenCopiedToTheClipboardDuplicatedDeletedAndBroughtBack) {
  const fs::path store = notes_folder() / "snippets";
  Json opened, typed, copied, duplicated, deleted, undone;
  std::optional<Json> saved;
  // Declared out here because a future from std::async blocks in its destructor until the task
  // ends. Held as a local of the step that starts the reader, it would make that step wait for the
  // clipboard while the loop that has to serve it stands still.
  std::future<std::expected<std::string, std::string>> clipboard;
  // Three outcomes stay apart: empty means the reader never finished, an error inside means the
  // read failed, and a string is the text another program would paste.
  std::optional<std::expected<std::string, std::string>> on_clipboard;
  std::size_t files_after_delete = 0, files_after_undo = 0;
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          document.querySelector('.nav-row[data-page="snippets"]').click();
          await until(() => pageOf() === 'snippets' && text('.snip-side-empty'));
          const empty = text('.snip-side-empty');
          document.querySelector('.snip-side-head .snip-button--primary').click();
          await until(() => document.activeElement?.classList.contains('snip-title-input'));
          return {
            page: pageOf(),
            empty,
            rows: document.querySelectorAll('.snip-row').length,
            active: document.querySelector('.nav-row[data-page="snippets"]')
                .getAttribute('aria-current'),
          };)",
               &opened),
        script(R"(
          type('.snip-title-input', 'Find big files');
          const code = document.querySelector('.snip-code-input');
          code.focus();
          type(code, )" +
                   Json(kSnippetCode).dump() + R"();
          code.blur();
          await until(() => text('.snip-save') === 'Saved' &&
                            text('.snip-row-title') === 'Find big files', 4000);
          await settle();
          return {
            rowTitle: text('.snip-row-title'),
            save: text('.snip-save'),
            language: document.querySelector('.snip-lang select').selectedOptions[0].textContent,
            highlighted: document.querySelectorAll('.snip-code-layer [class^="hljs-"]').length,
          };)",
               &typed),
        wait_until("the snippet's file with the typed title and code",
                   [&] {
                     // Each poll reads the files again and looks at title and code together, since
                     // a save may land between the typing of the two. The record that ends the
                     // wait stays in saved for the language checks after the run.
                     saved = record_titled(store, "Find big files");
                     return saved && saved->value("code", "") == kSnippetCode;
                   }),
        script(R"(
          document.querySelector('.snip-tools .snip-button--primary').click();
          await until(() => text('.snip-notice-text') && text('.snip-meta-facts'));
          return {notice: text('.snip-notice-text'), facts: text('.snip-meta-facts')};)",
               &copied),
        // Read by another X client, so the GTK loop that owns the clipboard must keep running.
        act([&] {
          // The launch policy matters: with the default one the task may be deferred until get(),
          // and the zero-length wait_for in the next step would then report deferred on each poll
          // and never ready.
          clipboard = std::async(std::launch::async, [] { return read_x_clipboard_text(); });
        }),
        wait_until("the clipboard reader",
                   [&] {
                     // A zero timeout only asks for the state, so the poll does not hold up the
                     // loop that serves the clipboard.
                     if (clipboard.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                       return false;
                     // get() may be called once and leaves the future without a state, so this
                     // poll has to be the last one, which is why true follows directly.
                     on_clipboard = clipboard.get();
                     return true;
                   }),
        script(R"(
          document.querySelector('.snip-icon-button[title="Duplicate"]').click();
          await until(() => document.querySelectorAll('.snip-row').length === 2 &&
                            document.querySelector('.snip-title-input')?.value !== 'Find big files');
          await settle();
          return {
            title: document.querySelector('.snip-title-input').value,
            code: document.querySelector('.snip-code-input').value,
            selected: text('.snip-row--selected .snip-row-title'),
            notice: text('.snip-notice-text'),
          };)",
               &duplicated),
        script(R"(
          document.querySelector('.snip-icon-button--danger').click();
          await until(() => document.querySelectorAll('.snip-row').length === 1 &&
                            text('.snip-notice-action'));
          await settle();
          return {
            rows: texts('.snip-row-title'),
            notice: text('.snip-notice-text'),
            action: text('.snip-notice-action'),
          };)",
               &deleted),
        wait_until("the duplicate's file to go",
                   [&] {
                     // store_records also counts records that carry a deletedAt mark, unlike
                     // record_titled. Going from 2 to 1 therefore means the duplicate's file has
                     // left the folder, not merely that it was marked.
                     files_after_delete = store_records(store).size();
                     return files_after_delete == 1;
                   }),
        script(R"(
          document.querySelector('.snip-notice-action').click();
          await until(() => document.querySelectorAll('.snip-row').length === 2);
          await settle();
          return {
            rows: texts('.snip-row-title'),
            selected: text('.snip-row--selected .snip-row-title'),
            notice: text('.snip-notice'),
          };)",
               &undone),
        wait_until("the duplicate's file to come back",
                   [&] {
                     // The row can return to the list before its file does, so the count on disk
                     // is waited for separately.
                     files_after_undo = store_records(store).size();
                     return files_after_undo == 2;
                   }),
        snapshot("main-snippets.png"),
    };
  });
  // Checked before anything else: after a failed step the later results are still null, and the
  // expectations below would bury the real cause, which is in failure_.
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(opened["page"], "snippets");
  EXPECT_EQ(opened["active"], "page");
  // Compared exactly, including the missing space after "yet.", where the heading and the sentence
  // under it run together.
  EXPECT_EQ(opened["empty"],
            "No snippets yet.Keep the code you reach for often: commands, queries, the bits you "
            "always look up.");
  // The empty text was read before the click on the new snippet button and the rows were counted
  // after it, so one row here does not contradict the empty list above.
  EXPECT_EQ(opened["rows"], 1) << "the new snippet is listed at once";

  EXPECT_EQ(typed["rowTitle"], "Find big files");
  EXPECT_EQ(typed["save"], "Saved");
  EXPECT_EQ(typed["language"], "Auto · Shell") << "the guess follows the code";
  EXPECT_GT(typed["highlighted"], 0) << "the code is drawn without highlighting";
  ASSERT_TRUE(saved);
  // The page shows the label "Auto · Shell" while the file keeps the identifier "bash". The false
  // flag below records that the language was guessed from the code and not picked from the list.
  EXPECT_EQ((*saved)["language"], "bash");
  EXPECT_EQ((*saved)["languageIsManual"], false);

  EXPECT_EQ(copied["notice"], "Copied to the clipboard");
  EXPECT_EQ(copied["facts"], "Copied once");
  // The order of the three checks is needed: first that a reading arrived, then that it succeeded,
  // and only then may both layers be dereferenced to reach the text.
  ASSERT_TRUE(on_clipboard);
  ASSERT_TRUE(*on_clipboard) << on_clipboard->error();
  EXPECT_EQ(**on_clipboard, kSnippetCode);

  EXPECT_EQ(duplicated["title"], "Find big files copy");
  EXPECT_EQ(duplicated["code"], kSnippetCode);
  EXPECT_EQ(duplicated["selected"], "Find big files copy");
  EXPECT_EQ(duplicated["notice"], "Duplicated");

  EXPECT_EQ(deleted["rows"], Json::array({"Find big files"}));
  EXPECT_EQ(deleted["notice"], "Deleted “Find big files copy”");
  EXPECT_EQ(deleted["action"], "Undo");
  EXPECT_EQ(files_after_delete, 1u);

  // Newest change first: the snippet brought back is new again.
  EXPECT_EQ(undone["rows"], Json::parse(R"(["Find big files copy", "Find big files"])"));
  EXPECT_EQ(undone["selected"], "Find big files copy");
  EXPECT_TRUE(undone["notice"].is_null()) << "the notice stayed after its Undo";
  EXPECT_EQ(files_after_undo, 2u);
  // Since record_titled passes over records with a deletedAt key, finding the duplicate here shows
  // that Undo restored it as a live record, and the next check shows that its code came back too.
  auto back = record_titled(store, "Find big files copy");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["code"], kSnippetCode);
}

// "Later today" needs hours left in the day, whenever the suite runs: the app (and the web
// process it starts) runs in a zone where it is now about noon.
class DesktopMainReminders : public DesktopMainPages {
 protected:
  void SetUp() override {
    DesktopMainPages::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here, or
    // the zone would be set for a test that will not run.
    if (IsSkipped()) return;
    // The name is kept as a member because the test compares it with the zone the page reports. It
    // is declared before the guard, so it also outlives it. The guard is in place before the test
    // body starts the app, so the processes started from there inherit the zone.
    zone_ = tw_test::zone_where_it_is_about_noon();
    zone_guard_.emplace(zone_.c_str());
  }
  void TearDown() override {
    // The guard ends before the base teardown, the reverse of SetUp. After a skip the optional is
    // empty and reset does nothing.
    zone_guard_.reset();
    DesktopMainPages::TearDown();
  }
  std::string zone_;
  std::optional<tw_test::ScopedTz> zone_guard_;
};

// The due time is two hours from now with the Today chip chosen. At 12:20 that gives 14:20, which
// is later today and not late. At 23:10 it would give 01:10, which on today's date is long past,
// so the section, the count and the late mark all depend on the fixture's zone.
TEST_F(DesktopMainReminders, AReminderAddedForLaterTodayIsCountedAndCompleted) {
  const fs::path store = notes_folder() / "reminders";
  Json opened, added, completed, completed_tab;
  // The same record read twice, before and after it is completed, so that the two due times can be
  // compared at the end.
  std::optional<Json> saved, done;
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          document.querySelector('.nav-row[data-page="reminders"]').click();
          await until(() => pageOf() === 'reminders' && text('.rem-empty-title'));
          const before = {
            empty: text('.rem-empty-title'),
            sub: text('.rem-sub'),
            count: text('.nav-row[data-page="reminders"] .nav-count'),
          };
          buttonNamed('New reminder').click();
          await until(() => document.activeElement?.classList.contains('rem-title-input'));
          return {
            ...before,
            page: pageOf(),
            zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
            panel: text('.rem-panel-head h2'),
            addEnabled: !buttonNamed('Add reminder').disabled,
          };)",
               &opened),
        script(R"(
          type('.rem-title-input', 'Call the bike shop');
          buttonNamed('Today', document.querySelector('.rem-chips')).click();
          // Two hours from now, on the minute.
          const due = new Date(Date.now() + 2 * 3600e3);
          const pad = (n) => String(n).padStart(2, '0');
          type('input[aria-label="Time"]', `${pad(due.getHours())}:${pad(due.getMinutes())}`);
          await settle();
          buttonNamed('Add reminder').click();
          await until(() => !document.querySelector('.rem-panel') &&
                            document.querySelector('.rem-row[aria-label="Call the bike shop"]') &&
                            text('.nav-row[data-page="reminders"] .nav-count'));
          await settle();
          const tab = document.querySelector('.rem-tab--on');
          return {
            tab: tab.firstChild.textContent,
            tabCount: text('.rem-tab--on .rem-tab-count'),
            sections: texts('.rem-section-head'),
            rows: [...document.querySelectorAll('.rem-row')].map((r) => r.getAttribute('aria-label')),
            sub: text('.rem-sub'),
            count: text('.nav-row[data-page="reminders"] .nav-count'),
            late: document.querySelector('.nav-row[data-page="reminders"] .nav-count')
                .classList.contains('is-late'),
            dueHour: due.getHours(),
            hourNow: new Date().getHours(),
          };)",
               &added),
        wait_until(
            "the reminder's file",
            [&] { return (saved = record_titled(store, "Call the bike shop")).has_value(); }),
        snapshot("main-reminders.png"),
        script(R"(
          document.querySelector('.rem-row[aria-label="Call the bike shop"] .rem-check').click();
          await until(() => !document.querySelector('.rem-row[aria-label="Call the bike shop"]') &&
                            !text('.nav-row[data-page="reminders"] .nav-count'));
          await settle();
          return {
            empty: text('.rem-empty-title'),
            notice: text('.rem-notice-text'),
            undo: text('.rem-notice-action'),
            sub: text('.rem-sub'),
            count: text('.nav-row[data-page="reminders"] .nav-count'),
          };)",
               &completed),
        wait_until("the completion in the reminder's file",
                   [&] {
                     // The record already matched by title before the click, so the title alone
                     // would end this wait at once. The completion time must also be present and
                     // not null, as a null one still means not done.
                     done = record_titled(store, "Call the bike shop");
                     return done && done->contains("completedAt") &&
                            !(*done)["completedAt"].is_null();
                   }),
        script(R"(
          [...document.querySelectorAll('.rem-tab')].find((t) => t.textContent.startsWith('Completed'))
              .click();
          await until(() => document.querySelector('.rem-row[aria-label="Call the bike shop"]'));
          await settle();
          return {
            tab: document.querySelector('.rem-tab--on').firstChild.textContent,
            sections: texts('.rem-section-head'),
            rows: [...document.querySelectorAll('.rem-row')].map((r) => r.getAttribute('aria-label')),
            checked: document.querySelector('.rem-row .rem-check').title,
          };)",
               &completed_tab),
        snapshot("main-reminders-completed.png"),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  // Compared by name, as the page's own Intl reports it. If the web process ran in another zone,
  // the hours in the page's script would not be the ones this fixture arranged.
  EXPECT_EQ(opened["zone"], zone_) << "the web process does not run in the test's zone";
  EXPECT_EQ(opened["page"], "reminders");
  EXPECT_EQ(opened["empty"], "Nothing left for today.");
  EXPECT_EQ(opened["sub"], "Nothing due today.");
  EXPECT_TRUE(opened["count"].is_null()) << "a count with no reminders";
  EXPECT_EQ(opened["panel"], "New reminder");
  EXPECT_EQ(opened["addEnabled"], false) << "a reminder without a title can be added";

  // The accepted hours, 11 to 13, cover 11:00 to 13:59, so the due time is 15:59 at the latest and
  // stays within the day. These are assertions because the expectations after them mean nothing
  // outside that range.
  ASSERT_GE(added["hourNow"].get<int>(), 11) << "the zone did not put now near noon";
  ASSERT_LE(added["hourNow"].get<int>(), 13);
  EXPECT_EQ(added["tab"], "Today");
  // Counts are strings here because they are text read from the page. The tab's name is taken from
  // its first child node only, which keeps the count out of it.
  EXPECT_EQ(added["tabCount"], "1");
  EXPECT_EQ(added["sections"], Json::array({"Later today"}));
  EXPECT_EQ(added["rows"], Json::array({"Call the bike shop"}));
  EXPECT_EQ(added["sub"], "1 due today.");
  EXPECT_EQ(added["count"], "1");
  EXPECT_EQ(added["late"], false);
  ASSERT_TRUE(saved);
  ASSERT_TRUE((*saved)["dueAt"].is_string());
  // A missing completedAt and a null one both pass as not completed.
  EXPECT_FALSE(saved->contains("completedAt") && !(*saved)["completedAt"].is_null());

  EXPECT_EQ(completed["empty"], "Nothing left for today.");
  EXPECT_EQ(completed["notice"], "Completed");
  EXPECT_EQ(completed["undo"], "Undo");
  EXPECT_EQ(completed["sub"], "Nothing due today.");
  EXPECT_TRUE(completed["count"].is_null()) << "the sidebar still counts the completed reminder";
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["dueAt"], (*saved)["dueAt"]) << "completing moved a one-off reminder";

  EXPECT_EQ(completed_tab["tab"], "Completed");
  EXPECT_EQ(completed_tab["rows"], Json::array({"Call the bike shop"}));
  EXPECT_EQ(completed_tab["checked"], "Mark as not done");
}

// A card answer whose drawing the card page reports back: a title and three steps.
constexpr const char* kLiftFanAnswer =
    "{\"t\":\"card\",\"title\":\"How the lift fan works\"}\n"
    "{\"t\":\"step\",\"title\":\"A fan behind the cockpit\",\"say\":\"The engine turns a "
    "shaft.\",\"point\":{\"x\":1,\"y\":1}}\n"
    "{\"t\":\"box\",\"id\":\"fan\",\"x\":40,\"y\":40,\"text\":\"lift fan\"}\n"
    "{\"t\":\"step\",\"title\":\"It blows straight down\",\"say\":\"Cold air pushes the nose "
    "up.\"}\n"
    "{\"t\":\"step\",\"title\":\"The nozzle turns down too\",\"say\":\"Hot air lifts the "
    "tail.\"}\n";

// The order matters to the test: the first entry must also be the first row on the page, because
// that row is the one clicked. It is also the one given an answer to draw.
const std::vector<SavedAnswerFixture> kHistory = {
    {"0b7f6a4e-3f0c-4d59-9a51-2f3b1c9d8e01", "how does this hover?", "How the lift fan works", 2,
     true, kLiftFanAnswer},
    {"5c2d9b1a-7e44-4b8f-8c3e-91d0a7b6f502", "what is a tensor", "Tensors, slowly", 24 * 3, false},
};

// An empty result means that the index could not be read or has no such id, while 0 means that the
// entry is there and has no showings counted. Comparing the result with 0 therefore also proves
// that the entry exists.
std::optional<std::uint32_t> times_shown_on_disk(const fs::path& history, std::string_view id) {
  std::ifstream in(history / "index.json");
  const Json index = Json::parse(in, nullptr, false);
  if (!index.is_array()) return std::nullopt;
  for (const auto& entry : index)
    if (entry.value("id", "") == id) return entry.value("timesShown", 0u);
  return std::nullopt;
}

TEST_F(DesktopMainPages, ASavedAnswerOpenedFromHistoryIsDrawnOnTheCard) {
  const fs::path history = home_ / "data" / "app.tidewick.desktop" / "history";
  // Written before run starts the app, so the saved answers are on disk by the time anything in
  // the app looks for them.
  write_history_fixture(history, kHistory);
  // The fixture's path is spelled out by hand, so it is checked against the app's own. If the two
  // differed, the history page would not list these answers and the steps would fail without
  // naming the cause.
  ASSERT_EQ(tw::app_data_dir(), home_ / "data" / "app.tidewick.desktop");

  Json listed, after_open, card_page;
  bool hidden_before = false, shown_after = false;
  std::optional<Json> drawn;
  std::optional<std::uint32_t> times_before, times_after, times_in_state;
  const int code = run(nullptr, [&](shell::App& app) {
    return std::vector<Step>{
        act([&] {
          // Both values are taken before the click on the answer, since opening it shows the card
          // and raises the count. The card window must already exist at this point, only hidden.
          hidden_before = !app.get_window("card")->is_visible();
          times_before = times_shown_on_disk(history, kHistory[0].id);
        }),
        script(R"(
          await until(() => shell());
          document.querySelector('.nav-row[data-page="history"]').click();
          await until(() => document.querySelectorAll('.history-page .answer-row').length === 2);
          await settle();
          return {
            page: pageOf(),
            titles: texts('.history-page .answer-title'),
            first: document.querySelector('.history-page .answer-row').dataset.id,
          };)",
               &listed),
        snapshot("main-history.png"),
        script(R"(
          document.querySelector('.history-page .answer-row .answer-open').click();
          await settle();
          return {banner: text('.banner')};)",
               &after_open),
        wait_until("the card to draw the saved answer",
                   [&] {
                     // The title can be there while steps are still arriving, so the wait also
                     // needs streaming to be false. A snapshot without that key is taken as still
                     // streaming, through the default of true. The last snapshot stays in drawn
                     // for the step titles below.
                     drawn = tw::card_snapshot(app);
                     return drawn && drawn->value("title", "") == "How the lift fan works" &&
                            !drawn->value("streaming", true);
                   }),
        act([&] {
          shown_after = app.get_window("card")->is_visible();
          // Read once and not polled, so this step has to stay after the wait for the finished
          // drawing. Read before the click, the count would still be 0.
          times_after = times_shown_on_disk(history, kHistory[0].id);
          auto& state = tw::history_state(app);
          // The entries are shared with the running app, so the lock covers both the search and
          // the reading of the result, and only the plain number is carried out of it.
          std::lock_guard lock(state.mutex);
          if (auto entry = tw::find_history_entry(state.entries, kHistory[0].id))
            times_in_state = entry->times_shown;
        }),
        script_in("card", R"(
          await settle();
          return {question: text('.nb-question')};)",
                  &card_page),
        snapshot_of("card", "main-history-card.png"),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(listed["page"], "history");
  EXPECT_EQ(listed["titles"], Json::parse(R"(["How the lift fan works", "Tensors, slowly"])"));
  EXPECT_EQ(listed["first"], kHistory[0].id);
  EXPECT_TRUE(after_open["banner"].is_null()) << after_open.dump();

  EXPECT_TRUE(hidden_before);
  EXPECT_TRUE(shown_after) << "the card stayed hidden";
  ASSERT_TRUE(drawn);
  // The saved answer has five lines: the card's title, three steps and one box. Only the steps
  // belong in this list, so three titles are expected, in the order they were written.
  std::vector<std::string> steps;
  for (const auto& step : (*drawn)["steps"]) steps.push_back(step.value("title", ""));
  EXPECT_EQ(steps, (std::vector<std::string>{"A fan behind the cockpit", "It blows straight down",
                                             "The nozzle turns down too"}));
  EXPECT_EQ((*drawn)["skipped"], 0);
  // The question is not part of the answer's lines, so the card must have taken it from the saved
  // history entry.
  EXPECT_EQ(card_page["question"], "how does this hover?");

  // One opening must raise the count from 0 to exactly 1, both in memory and in index.json. An
  // empty optional is not equal to any number, so an entry that was not found fails here as well.
  EXPECT_EQ(times_before, 0u);
  EXPECT_EQ(times_in_state, 1u);
  EXPECT_EQ(times_after, 1u) << "the count was not written to index.json";
}

}  // namespace
