// The main window's page in the whole app on the test desktop: Home comes first, the sidebar and
// "show-page" switch pages, the folded sidebar survives a restart, and a saved answer written to
// the history folder before the start is listed on History and opened through `history_open`.
// Snapshots of the pages go to TW_BINARY_DIR/snapshots/.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/core/commands.h"
#include "src/selftest/selftest_mock.h"
#include "src/util/links.h"
#include "src/util/paths.h"
#include "tests/support/main_page.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/sign_in_world.h"

namespace {

using shell::Json;
namespace fs = std::filesystem;

using tw_test::act;
using tw_test::DesktopMain;
using tw_test::kSecondsFrom1970To2001;
using tw_test::record_calls;
using tw_test::SavedAnswerFixture;
using tw_test::script;
using tw_test::snapshot;
using tw_test::Step;

// One run of the app walks through the whole list of steps, and each step starts from the page and
// fold the one before it left behind. The scripts only collect what the page shows into the Json
// values below. The checks come after the run has ended, so a wrong text does not cut the walk
// short.
TEST_F(DesktopMain, HomeComesFirstAndTheSidebarAndCoreEventsSwitchPages) {
  Json home, by_sidebar, by_event, settings_page, invite, needed, notes_quiet, note_opened,
      reminder_shown, fold_events, samples;
  // Guards played and reports. The recorders get it together with the vectors, and the test takes
  // it again whenever it reads them.
  std::mutex mutex;
  std::vector<std::string> played, reports;
  // Two counts taken at different moments, because only the growth between them is checked. Reads
  // of the platform report made earlier in the run, such as at the start, do not matter.
  std::size_t reports_before_focus = 0, reports_after_focus = 0;
  // Takes the lock just long enough to copy the size out. Do not call it with mutex already held,
  // since a std::mutex cannot be locked twice by one thread.
  const auto reports_read = [&] {
    std::lock_guard lock(mutex);
    return reports.size();
  };
  // The first callable sets up commands, the second returns the steps. Both capture the locals
  // above by reference, and the scripts hold pointers to them, so those locals must live until run
  // has returned.
  const int code = run(
      [&](shell::App&) {
        // The "name" argument of each call is what lands in played, so the check at the end can
        // tell which sample was asked for as well as how often.
        record_calls("play_sample", "name", played, mutex);
        // For this command only the number of calls is used. What is stored for each one is never
        // looked at.
        record_calls("platform_info", "-", reports, mutex);
      },
      [&](shell::App& app) {
        // The order of the steps is part of the test. The account-needed step expects to start on
        // Settings, for example, where the invite script ends.
        return std::vector<Step>{
            script(R"(
          // The saved answers come by their own call, after the page has drawn.
          await until(() => text('.hero') && text('.way-card') && text('.recent-empty'));
          await settle();
          return {
            page: pageOf(),
            hero: text('.hero'),
            signIn: text('#signin-title'),
            recent: text('.recent-empty'),
            rows: [...document.querySelectorAll('.nav-row .nav-label')].map((e) => e.textContent),
            foldTitle: document.querySelector('.fold-button')?.title,
            comingSoon: document.querySelectorAll('.coming-soon').length,
          };)",
                   &home),
            snapshot("main-home-empty.png"),
            script(R"(
          const content = document.querySelector('.content');
          content.scrollTo(0, content.scrollHeight);
          await settle();
          return {};)"),
            snapshot("main-home-bottom.png"),
            script(R"(
          document.querySelector('.nav-row[data-page="history"]').click();
          await until(() => pageOf() === 'history' && text('.page-header h1') === 'History');
          return {page: pageOf(), empty: text('.empty')};)",
                   &by_sidebar),
            act([&app] { app.emit_to("main", "show-page", "notes"); }),
            script(R"(
          await until(() => pageOf() === 'notes');
          return {page: pageOf()};)",
                   &by_event),
            // Not a page: nothing changes; then Settings.
            act([&app] {
              // Both events go out back to back, so the next script sees the page after the two of
              // them. An unknown page name must not keep the following show-page from working.
              app.emit_to("main", "show-page", "nowhere");
              app.emit_to("main", "show-page", "settings");
            }),
            script(R"(
          await until(() => pageOf() === 'settings' && text('.page-header h1'));
          return {page: pageOf(), title: text('.page-header h1'),
                  comingSoon: document.querySelectorAll('.coming-soon').length};)",
                   &settings_page),
            // Invite friends has a row only while its page is open (no referral program here).
            act([&app] { app.emit_to("main", "show-page", "invite"); }),
            script(R"(
              await until(() => pageOf() === 'invite');
              const rows = () => [...document.querySelectorAll('.nav-row .nav-label')]
                  .map((e) => e.textContent);
              await until(() => text('.invite-page .empty'));
              const open = {panel: text('.invite-page .empty'), row: rows().includes('Invite friends')};
              document.querySelector('.nav-row[data-page="settings"]').click();
              await until(() => pageOf() === 'settings');
              return {...open, rowAfter: rows().includes('Invite friends')};)",
                   &invite),
            // On Settings, "account-needed" brings Home with its sign-in block asking for
            // attention.
            act([&app] { app.emit_to("main", "account-needed", nullptr); }),
            script(R"(
          await until(() => pageOf() === 'home' && document.querySelector('.signin.is-needed'));
          await settle();
          return {
            page: pageOf(),
            needed: !!document.querySelector('.signin.is-needed'),
            focus: document.activeElement?.getAttribute('aria-label') ?? null,
          };)",
                   &needed),
            act([&app] { app.emit_to("main", "notes-changed", nullptr); }),
            script(R"(
          await settle();
          return {page: pageOf()};)",
                   &notes_quiet),
            act([&app] {
              // The page is still Home here, as the quiet event before it carried null. Reaching
              // Notes can therefore only come from the id in this event.
              app.emit_to("main", "notes-changed", "9d2c4e1a-0b7f-4c3e-8a5d-6f1e2b3c4d5e");
            }),
            script(R"(
          await until(() => pageOf() === 'notes');
          return {page: pageOf()};)",
                   &note_opened),
            act([&app] {
              // Starts from Notes, so arriving on Reminders shows that the event itself switches
              // the page, with no show-page beside it.
              app.emit_to("main", "show-reminder", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
            }),
            script(R"(
          await until(() => pageOf() === 'reminders');
          return {page: pageOf()};)",
                   &reminder_shown),
            act([&app] {
              // The script after this waits for the fold and the page together, so it does not
              // matter which of the two events the page handles first. Home is needed again for
              // the sample buttons further down.
              app.emit_to("main", "selftest-fold", true);
              app.emit_to("main", "selftest-page", "home");
            }),
            script(R"(
          await until(() => shell().classList.contains('is-folded') && pageOf() === 'home');
          const folded = shell().classList.contains('is-folded');
          return {folded, page: pageOf()};)",
                   &fold_events),
            act([&app] { app.emit_to("main", "selftest-fold", false); }),
            // Two presses in one moment play the sample once; every button waits while it opens.
            script(R"(
          await until(() => !shell().classList.contains('is-folded'));
          const buttons = () => [...document.querySelectorAll('.sample-buttons button')];
          buttons()[0].click();
          buttons()[0].click();
          await new Promise((r) => requestAnimationFrame(r));
          const opening = buttons().map((b) => [b.textContent, b.disabled]);
          await until(() => buttons().every((b) => !b.disabled), 30000);
          return {opening, after: buttons().map((b) => [b.textContent, b.disabled])};)",
                   &samples),
            // Gaining the focus again reads the platform report again.
            act([&] {
              // The count is taken before the window is hidden, so any read caused by the focus
              // coming back falls after it. Hiding the window is what makes the page lose the
              // focus.
              reports_before_focus = reports_read();
              app.get_window("main")->hide();
            }),
            script(R"(
              await new Promise((r) => setTimeout(r, 300));
              return {};)"),
            act([&app] {
              // A hidden window cannot take the focus, so it is shown first. The script that
              // follows waits for document.hasFocus() and then half a second more, which gives the
              // new read time to reach the recorder before the second count.
              app.get_window("main")->show();
              app.get_window("main")->set_focus();
            }),
            script(R"(
              await until(() => document.hasFocus(), 3000);
              await new Promise((r) => setTimeout(r, 500));
              return {};)"),
            act([&] { reports_after_focus = reports_read(); }),
        };
      });
  // Stops here when the run failed, because the Json values below are filled only by scripts that
  // finished. Checking them anyway would bury the real reason, which failure_ carries.
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(home["page"], "home");
  // Neighbouring parts of the hero come back with no space between them, as in "drawnAsk now". A
  // change to how the hero is split into elements can alter this string even if the page looks the
  // same.
  EXPECT_EQ(home["hero"], "Ask about anythingon your screen, and see it drawnAsk now AltShiftE");
  EXPECT_EQ(home["signIn"], "Sign in to ask about your screen");
  EXPECT_EQ(home["recent"], "What you ask shows up here, and opens again at once, for free.");
  // The array is compared as a whole, so adding, renaming or moving a sidebar row fails here and
  // not just a missing one.
  EXPECT_EQ(home["rows"], Json::parse(R"(["Home", "History", "3D models", "3D diagrams", "Notes",
                                            "Snippets", "Reminders", "Settings"])"))
      << "Invite friends shows only while the referral program runs";
  EXPECT_EQ(home["foldTitle"], "Hide the sidebar (Ctrl+\\)");
  EXPECT_EQ(home["comingSoon"], 0);

  EXPECT_EQ(by_sidebar["page"], "history");
  EXPECT_EQ(by_sidebar["empty"],
            "Nothing yet. Press Alt+Shift+E and ask about anything on your screen.");
  EXPECT_EQ(by_event["page"], "notes");
  EXPECT_EQ(settings_page["page"], "settings");
  EXPECT_EQ(settings_page["title"], "Settings");
  EXPECT_EQ(settings_page["comingSoon"], 0);
  // Nobody is signed in here: the page asks for a sign-in.
  EXPECT_EQ(invite["panel"], "Sign in to invite friends");
  // The row was looked up twice in one script: once with the invite page open, and once after the
  // click on Settings had taken effect.
  EXPECT_EQ(invite["row"], true);
  EXPECT_EQ(invite["rowAfter"], false);

  EXPECT_EQ(needed["page"], "home");
  // The focus is read by its aria-label. It is not enough for the block to be marked as needed;
  // the cursor must be waiting in the email field.
  EXPECT_EQ(needed["focus"], "Email address");
  EXPECT_EQ(notes_quiet["page"], "home") << "notes-changed without an id stays on the page";
  EXPECT_EQ(note_opened["page"], "notes");
  EXPECT_EQ(reminder_shown["page"], "reminders");
  EXPECT_EQ(fold_events["folded"], true);
  EXPECT_EQ(fold_events["page"], "home");

  // Read one animation frame after the two clicks. Only the pressed button changes its label, but
  // all three are disabled, so no other sample can be started meanwhile.
  EXPECT_EQ(samples["opening"], Json::parse(R"([["Opening…", true],
      ["Muscles of the shoulder", true], ["Tensors and targets", true]])"));
  // Once the buttons are enabled again the first has its own name back, which shows that
  // "Opening…" was temporary.
  EXPECT_EQ(samples["after"], Json::parse(R"([["How the F-35B hovers", false],
      ["Muscles of the shoulder", false], ["Tensors and targets", false]])"));
  EXPECT_GT(reports_after_focus, reports_before_focus) << "no platform_info read on focus";
  // Held to the end of the test, which is fine because nothing below calls reports_read. Two
  // clicks must have left exactly one "f35"; a second entry would mean that the second press got
  // through.
  std::lock_guard lock(mutex);
  EXPECT_EQ(played, std::vector<std::string>{"f35"});
}

// Starts the app twice within one test. The page's localStorage carries the fold from the first
// run to the second: the first ends with "1" stored, and the second must come up folded before
// anything is pressed.
TEST_F(DesktopMain, TheFoldedSidebarStaysFoldedAfterARestart) {
  Json first, second;
  // Folded with Ctrl+\ as a key press reaches the page.
  int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          await settle();  // the page's key listener is in place once it has painted
          const before = shell().classList.contains('is-folded');
          window.dispatchEvent(new KeyboardEvent('keydown',
              {key: '\\', code: 'Backslash', ctrlKey: true, bubbles: true}));
          await until(() => shell().classList.contains('is-folded'));
          // The web process writes page storage to disk a moment later.
          await new Promise((r) => setTimeout(r, 1500));
          return {
            before,
            folded: shell().classList.contains('is-folded'),
            stored: localStorage.getItem('sidebar.folded'),
            title: document.querySelector('.fold-button').title,
            wordmark: document.querySelectorAll('.wordmark').length,
          };)",
               &first),
        snapshot("main-folded.png"),
    };
  });
  // The second run means something only if the first one really stored the fold, so a failed first
  // run ends the test here.
  ASSERT_EQ(code, 0) << failure_;

  // Nothing is cleared between the two runs. The script reads the fold before it clicks the
  // button, so the value comes from the start of the page and not from this run's own click.
  code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          await settle();
          const folded = shell().classList.contains('is-folded');
          document.querySelector('.fold-button').click();
          await until(() => !shell().classList.contains('is-folded'));
          return {folded, stored: localStorage.getItem('sidebar.folded')};)",
               &second),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  // The sidebar starts open, so the folded state that follows is the work of the key press and not
  // a default.
  EXPECT_EQ(first["before"], false);
  EXPECT_EQ(first["folded"], true);
  // localStorage keeps strings, so the fold is compared with "1" and "0" and not with true and
  // false.
  EXPECT_EQ(first["stored"], "1");
  EXPECT_EQ(first["title"], "Show the sidebar (Ctrl+\\)");
  // Counts elements in the document, so the wordmark has to be gone from the page when folded, not
  // merely hidden by a style.
  EXPECT_EQ(first["wordmark"], 0);
  EXPECT_EQ(second["folded"], true) << "the fold was not kept across the restart";
  // Opening the sidebar writes "0" over the old value, so the choice is saved in both directions.
  EXPECT_EQ(second["stored"], "0");
}

// Saved answers in the history folder, the first with its marked picture.
const std::vector<SavedAnswerFixture> kSaved = {
    {"0b7f6a4e-3f0c-4d59-9a51-2f3b1c9d8e01", "how does this hover?", "How the lift fan works", 2,
     true},
    {"5c2d9b1a-7e44-4b8f-8c3e-91d0a7b6f502", "what is a tensor", "Tensors, slowly", 24 * 3, false},
    {"a9e1c3d7-2b5f-4e6a-b8c9-0d1e2f3a4b03", "", "Muscles of the shoulder", 24 * 20, false},
};

// Until the history commands land in this tree the page's list comes from this reading of the
// fixture (the same JSON the real `history_list` answers); once they exist they are used as they
// are.
tw::CommandResult fixture_history_list(const fs::path& folder) {
  // Read afresh on each call. If the file is absent or is not valid JSON, parse throws and no list
  // is returned.
  std::ifstream in(folder / "index.json");
  const Json index = Json::parse(in);
  // Starts as an array so that an index without entries answers [] and not null.
  Json list = Json::array();
  for (const auto& entry : index) {
    // Turns seconds counted from 2001 into whole milliseconds counted from 1970. The offset is in
    // seconds too, so it is added before the multiplication. A stored 0 gives
    // kSecondsFrom1970To2001 * 1000, and a stored 1.5 gives 1500 more than that. Any part of a
    // millisecond left over is cut off.
    const auto ms = [](const Json& s) {
      return static_cast<std::int64_t>((s.get<double>() + kSecondsFrom1970To2001) * 1000);
    };
    // Entries keep the order of the index; nothing is sorted or left out. Only "notebook" may be
    // absent and then counts as false. The other keys are read with [] on a const value, which
    // requires them to be there.
    list.push_back({{"id", entry["id"]},
                    {"question", entry["question"]},
                    {"title", entry["title"]},
                    {"stepCount", entry["stepCount"]},
                    {"hasPicture", entry["hasPicture"]},
                    {"highQuality", entry["highQuality"]},
                    {"notebook", entry.value("notebook", false)},
                    {"created", ms(entry["created"])},
                    {"lastShown", ms(entry["lastShown"])},
                    {"timesShown", entry["timesShown"]}});
  }
  return list;
}

// The three fixtures are 2, 72 and 480 hours old, one for each heading on History. They are
// written before the app starts, so the page has to find them by itself.
TEST_F(DesktopMain, ASavedAnswerIsListedOnHistoryAndOpens) {
  // "2 hours ago" is today only where it is now past 02:00; the web process the app starts takes
  // the zone too.
  tw_test::ScopedTz zone(tw_test::zone_where_it_is_about_noon());
  const fs::path history = home_ / "data" / "app.tidewick.desktop" / "history";
  tw_test::write_history_fixture(history, kSaved);
  // Checks that the app looks in the folder just filled. If the paths differed, the lists would
  // stay empty and the page scripts could not say why.
  ASSERT_EQ(tw::app_data_dir(), home_ / "data" / "app.tidewick.desktop");

  std::mutex mutex;
  std::vector<std::string> opened, deleted;
  // Set while the app is being set up and read again after the run, where it decides which results
  // the open and the delete must have.
  bool real_list = false;
  Json home, listed, after_open, after_delete;
  const int code = run(
      [&](shell::App& app) {
        // Looked up before anything is registered under this name, or the test would find its own
        // command and take it for the real one.
        real_list = tw::find_command_body("history_list").has_value();
        if (!real_list)
          tw::register_command("history_list", [history](tw::CommandCall&) {
            // The folder is captured by value, so the command does not depend on a local variable
            // of this test for as long as it stays registered.
            return fixture_history_list(history);
          });
        // The open and the delete are recorded in separate lists, so a click that reached the
        // wrong command shows up in the checks.
        record_calls("history_open", "id", opened, mutex);
        record_calls("history_delete", "id", deleted, mutex);
        // Sent after the registration, so a list fetched in answer to this event finds the command
        // in place.
        app.emit_to("main", "history-changed", nullptr);
      },
      [&](shell::App&) {
        return std::vector<Step>{
            script(R"(
              await until(() => document.querySelectorAll('.home-page .answer-row').length === 3);
              await settle();
              return {
                hero: text('.hero-text'),
                recent: [...document.querySelectorAll('.home-page .answer-title')]
                    .map((e) => e.textContent),
                count: text('.nav-row[data-page="history"] .nav-count'),
              };)",
                   &home),
            snapshot("main-home.png"),
            script(R"(
              document.querySelector('.nav-row[data-page="history"]').click();
              await until(() => document.querySelectorAll('.history-page .answer-row').length === 3);
              await settle();
              const rows = [...document.querySelectorAll('.history-page .answer-row')];
              return {
                headings: [...document.querySelectorAll('.group-heading')].map((e) => e.textContent),
                ids: rows.map((r) => r.dataset.id),
                titles: rows.map((r) => r.querySelector('.answer-title').textContent),
                subtitles: rows.map((r) => r.querySelector('.answer-subtitle')?.textContent ?? null),
                deleteTitle: rows[0].querySelector('.answer-delete').title,
              };)",
                   &listed),
            snapshot("main-history.png"),
            script(R"(
              document.querySelector('.history-page .answer-row .answer-open').click();
              await until(() => text('.banner'), 1500);
              return {banner: text('.banner')};)",
                   &after_open),
            script(R"(
              const id = document.querySelectorAll('.history-page .answer-row')[1].dataset.id;
              document.querySelectorAll('.history-page .answer-delete')[1].click();
              await settle();
              return {gone: !document.querySelector(`.answer-row[data-id="${id}"]`)};)",
                   &after_delete),
        };
      });
  ASSERT_EQ(code, 0) << failure_;

  // The answers that are 2 and 72 hours old fall within the week, the one of 480 hours does not,
  // and only the first is from today: 2 and 1. The number and the words come back joined.
  EXPECT_EQ(home["hero"], "2explained this week, 1 today");
  EXPECT_EQ(home["recent"], Json::parse(R"(["How the lift fan works", "Tensors, slowly",
                                              "Muscles of the shoulder"])"));
  // The sidebar counts all saved answers, including the one too old for the week's figure above.
  EXPECT_EQ(home["count"], "3");

  // With the clock at about noon, 2 hours ago is still today, 72 hours is three days back and 480
  // hours is twenty days back.
  EXPECT_EQ(listed["headings"], Json::parse(R"(["Today", "This week", "Earlier"])"));
  EXPECT_EQ(listed["ids"], Json::array({kSaved[0].id, kSaved[1].id, kSaved[2].id}));
  EXPECT_EQ(listed["titles"], Json::parse(R"(["How the lift fan works", "Tensors, slowly",
                                                "Muscles of the shoulder"])"));
  // The third fixture has an empty question. Its row has no subtitle element at all, which the
  // script reports as null.
  EXPECT_EQ(listed["subtitles"],
            Json::parse(R"(["how does this hover?", "what is a tensor", null])"));
  EXPECT_EQ(listed["deleteTitle"], "Delete from History");

  std::lock_guard lock(mutex);
  // The script opened the first row and deleted the second, so each list must hold just that one
  // id. This also shows that pressing delete does not open the row.
  EXPECT_EQ(opened, std::vector<std::string>{kSaved[0].id});
  EXPECT_EQ(deleted, std::vector<std::string>{kSaved[1].id});
  if (!real_list) {
    // Without the history commands in this tree the open is answered "not available yet", and
    // the page shows that sentence as it came.
    EXPECT_EQ(after_open["banner"], tw::kNotAvailableYet);
  } else {
    // Here null is the good result: the script waits up to 1.5 seconds for a banner, and none may
    // appear when the answer opens.
    EXPECT_TRUE(after_open["banner"].is_null()) << after_open.dump();
    EXPECT_EQ(after_delete["gone"], true);
  }
}

// Sign-in from Home against the self-test's mock of the sign-in service: the core's sentences
// show as they come, a good code signs in and the account shows, sign-out brings the block back.
class DesktopMainSignIn : public DesktopMain {
 protected:
  // Puts the credential store and the mock server in place before the test body starts the app.
  // The base class goes first, since it may decide to skip the test.
  void SetUp() override {
    DesktopMain::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the server
    // would be started for a test that will not run.
    if (IsSkipped()) return;
    tw::set_credential_store(credentials_);
    tw::MockRoutes routes;
    // The routes work on the same objects that the fixture keeps, so a test can prepare the
    // server's data beforehand and look at it afterwards.
    routes.clerk = tw::mock_clerk_route(sign_in_);
    routes.app_api = tw::mock_app_api_route(store_);
    auto server = tw::testing::serve_the_account(std::move(routes));
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without its server.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  // Undoes SetUp in reverse order. GoogleTest calls it after a skip or a failed SetUp as well, so
  // server_ may still be empty here.
  void TearDown() override {
    tw::testing::stop_serving_the_account();
    // The store is set for the whole process, so it is taken out again before another test can
    // find this one's sign-in in it.
    tw::set_credential_store(nullptr);
    DesktopMain::TearDown();
  }
  // GoogleTest builds a new fixture object for each test, so the sign-in state, the rows and the
  // credentials all start fresh.
  std::shared_ptr<tw::SignInMock> sign_in_ = std::make_shared<tw::SignInMock>();
  std::shared_ptr<tw::MockStore> store_ = std::make_shared<tw::MockStore>();
  std::shared_ptr<tw::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tw::testing::MemoryCredentialStore>();
  // Declared last and therefore destroyed first, while the state its routes use is still held by
  // the members above.
  std::unique_ptr<tw::MockServer> server_;
};

// One walk through an account's life: a bad address, a good one, a wrong code, the right code,
// Settings, a link that is stopped, and sign-out. Each script needs the state the one before it
// reached.
TEST_F(DesktopMainSignIn, AnEmailCodeSignsInFromHomeAndSettingsShowsTheAccountAndSignsOut) {
  {
    // The block releases the lock before the app starts. Held during the run, it would block
    // anything else that needs the store's mutex.
    std::lock_guard lock(store_->mutex);
    // The shared link that Settings will list. Its "live" flag starts as true so that the check at
    // the end can see it change.
    tw::mock_put_row(*store_, "shares",
                     Json{{"id", "shareA1b2c3"},
                          {"url", "https://" + std::string(tw::kWebHost) + "/s/shareA1b2c3"},
                          {"title", "How a heat pump works"},
                          {"question", "How does this work?"},
                          {"views", 3},
                          {"created_at", 1767225600000},
                          {"live", true}});
  }
  Json no_at, sent, wrong, signed_in, settings, stopped, signed_out;
  // No setup callable here: no command is recorded or replaced, so the app's own commands have to
  // do the work against the mock server.
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => text('#signin-title'));
          await settle();
          type('input[aria-label="Email address"]', 'not an address');
          submit('input[aria-label="Email address"]');
          await until(() => text('.signin .banner'));
          return {banner: text('.signin .banner')};)",
               &no_at),
        script(R"(
          type('input[aria-label="Email address"]', '  reader@example.com ');
          submit('input[aria-label="Email address"]');
          await until(() => document.querySelector('input[aria-label="Code from the email"]'));
          await settle();
          return {
            sent: text('.signin-sent'),
            focus: document.activeElement?.getAttribute('aria-label') ?? null,
          };)",
               &sent),
        script(R"(
          type('input[aria-label="Code from the email"]', '000000');
          submit('input[aria-label="Code from the email"]');
          await until(() => text('.signin .banner'));
          return {banner: text('.signin .banner')};)",
               &wrong),
        script(R"(
          type('input[aria-label="Code from the email"]', '424242');
          submit('input[aria-label="Code from the email"]');
          await until(() => text('.account-row .account-sub') === 'reader@example.com' &&
                            !text('#signin-title') && text('.plan-card'));
          await settle();
          return {
            row: text('.account-row .account-sub'),
            signIn: text('#signin-title'),
            plan: text('.plan-card'),
          };)",
               &signed_in),
        snapshot("main-home-signed-in.png"),
        script(R"(
          document.querySelector('.account-row').click();
          await until(() => pageOf() === 'settings' && text('[data-row="person"]') &&
                            text('.settings-plan') && document.querySelector('[data-row^="share-"]'));
          await settle();
          return {
            person: text('[data-row="person"] .settings-row-title'),
            email: text('[data-row="person"] .settings-row-detail'),
            plan: text('.settings-plan'),
            shares: texts('[data-row^="share-"] .settings-row-title'),
            shareDetail: text('[data-row^="share-"] .settings-row-detail'),
            shareButtons: texts('[data-row^="share-"] button'),
          };)",
               &settings),
        snapshot("settings-account-signed-in.png"),
        script(R"(
          buttonNamed('Stop sharing').click();
          await until(() => !document.querySelector('[data-row^="share-"]'));
          await settle();
          return {empty: text('[data-row="shares-empty"] .settings-row-title')};)",
               &stopped),
        script(R"(
          buttonNamed('Sign out').click();
          await until(() => text('[data-section="account"] #signin-title'));
          return {row: text('.account-row .account-name'), page: pageOf(),
                  person: text('[data-row="person"]')};)",
               &signed_out),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(no_at["banner"], "Enter an email address.");
  // The address was typed with spaces around it. The sentence shows it without them, so they are
  // trimmed on the way.
  EXPECT_EQ(sent["sent"], "We sent a code to reader@example.com. It may take a minute to arrive.");
  EXPECT_EQ(sent["focus"], "Code from the email");
  EXPECT_EQ(wrong["banner"], "That code isn't right. Check the email and try again.");
  EXPECT_EQ(signed_in["row"], "reader@example.com");
  EXPECT_TRUE(signed_in["signIn"].is_null()) << "the sign-in block stayed";
  // The plan's name and the count are joined here without a space, while Settings puts a dot
  // between them.
  EXPECT_EQ(signed_in["plan"], "Pro1 of 1 3D answers left today");
  EXPECT_EQ(settings["email"], "reader@example.com");
  EXPECT_EQ(settings["plan"], "Pro · 1 of 1 3D answers left today");
  EXPECT_EQ(settings["shares"], Json::array({"How a heat pump works"}));
  EXPECT_EQ(settings["shareButtons"], Json::parse(R"(["Copy", "Open", "Stop sharing"])"));
  // Stopping the only link must bring up the line for an empty list, not just remove the row.
  EXPECT_EQ(stopped["empty"], "No shared links");
  {
    // Looks at the server's own row after the run, because a page could drop the link from its
    // list without the server having heard of it.
    std::lock_guard lock(store_->mutex);
    auto share = tw::mock_get_row(*store_, "shares", "shareA1b2c3");
    ASSERT_TRUE(share);
    EXPECT_EQ((*share)["live"], false) << "the server still shares the link";
  }
  // Sync is off here, so the sign-out check finds nothing synced and signs out at once.
  EXPECT_EQ(signed_out["row"], "Sign in");
  // Signing out happens on Settings and stays there. The sign-in block appears in the account
  // section of the same page.
  EXPECT_EQ(signed_out["page"], "settings");
  EXPECT_TRUE(signed_out["person"].is_null());
}

}  // namespace
