// The Settings page in the whole app on the test desktop, reached from the sidebar's account row
// and walked section by section as a person would: each control's change reaches settings.json
// (or the autostart entry, the keyring, the backups folder, the history), a shortcut is recorded
// from real key presses and then held on the X server, a combination another program holds shows
// why it was refused, and a second start of the program shows every change again. Snapshots of
// each section go to TW_BINARY_DIR/snapshots/.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/agent/notion.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/backups/backups.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/core/version.h"
#include "src/selftest/selftest_mock.h"
#include "src/sync/sync_shared.h"
#include "src/sync/sync_status.h"
#include "src/util/paths.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/keep_screen.h"
#include "tests/support/main_page.h"
#include "tests/support/sign_in_world.h"
#include "tests/support/x_other_client.h"

namespace {

using shell::Json;
namespace fs = std::filesystem;
using namespace tw_test;

// Reading a row of the page: its switch, its detail, its select, its keys.
constexpr const char* kSettingsPrelude = R"(
  const row = (name) => document.querySelector(`[data-row="${name}"]`);
  const sw = (name) => row(name)?.querySelector('[role="switch"]') ?? null;
  const on = (name) => sw(name)?.getAttribute('aria-checked') ?? null;
  const detail = (name) => row(name)?.querySelector('.settings-row-detail')?.textContent ?? null;
  const errors = (name) => [...(row(name)?.querySelectorAll('.settings-row-error') ?? [])]
      .map((e) => e.textContent);
  const select = (label) => document.querySelector(`select[aria-label="${label}"]`);
  const pick = (label, value) => {
    const field = select(label);
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('change', {bubbles: true}));
  };
  const keyButton = (kind) => row(`shortcut-${kind}`)?.querySelector('.key-button') ?? null;
  const keysOf = (kind) => [...(keyButton(kind)?.querySelectorAll('kbd') ?? [])]
      .map((k) => k.textContent).join('+');
  const section = (id) => document.querySelector(`[data-section="${id}"]`);
  const show = async (id) => {
    section(id).scrollIntoView({block: 'start'});
    await settle();
  };
)";

// The prelude and the body run as one script in one scope, so a body can use `row`, `on`, `pick`
// and the rest at once but must not declare a `const` of the same name. For that reason the sync
// line scripts, whose own prelude has a `row` without an argument, are not built with this
// function.
std::string page_script(std::string body) {
  return std::string(kSettingsPrelude) + body;
}

// Waits for xdotool to end and is true only when it exits with 0. The steps below drop the result,
// so a press that failed shows up later, as a script that waits in vain for the page to change.
// The text goes to the shell unquoted: pass plain key names such as "ctrl+alt+k".
bool press_keys(const char* keys) {
  return std::system((std::string("xdotool key --clearmodifiers ") + keys).c_str()) == 0;
}

// Reads the file afresh on each call and does not ask the app, so a change counts only once it has
// been written. A missing file, or text that does not decode, gives the defaults. A wait on a
// value that equals its default therefore proves nothing by itself; wait on a value the page has
// moved away from the default.
tw::Settings settings_on_disk() {
  auto path = tw::settings_path();
  if (!path) return tw::default_settings();
  std::ifstream in(*path);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return tw::decode_settings(bytes.str()).value_or(tw::default_settings());
}

// The two processes agree on this one path: the restarted program writes its answer here and the
// test that started it reads it. Its standard output cannot carry the answer, since that goes to
// restart.log together with what gtest prints.
fs::path restart_answer_file(const fs::path& home) {
  return home / "restart-page.json";
}

// What the page shows after a second start, written by the test below in a process of its own.
constexpr const char* kReadBack = R"(
  await until(() => shell());
  document.querySelector('.account-row').click();
  await until(() => pageOf() === 'settings' && on('login') !== null && on('tray') !== null &&
                    select('Font') && keysOf('newNote') && select('Opens') &&
                    detail('notion') && select('Snooze for') && select('Keep') &&
                    on('auto-update') !== null, 20000);
  return {
    login: on('login'),
    tray: on('tray'),
    font: select('Font').value,
    size: text('.stepper-value'),
    newNote: keysOf('newNote'),
    reminder: keysOf('reminder'),
    gesture: on('gesture'),
    notchSize: select('Size').value,
    opens: select('Opens').value,
    closes: select('Closes').value,
    remember: on('notch-remember'),
    dot: on('notch-dot'),
    tasks: on('typed-tasks'),
    time: document.querySelector('input[type="time"]').value,
    snooze: select('Snooze for').value,
    backups: on('backups-on'),
    keep: select('Keep').value,
    autoUpdate: on('auto-update'),
  };)";

// Runs the app against a local server for updates and Notion and an in-memory keyring, on the home
// folder that DesktopMain prepares. The set-up is process-wide (an environment variable, the
// Notion base, the credential store), so it has to be in place before `run` starts the app and is
// undone in TearDown.
class DesktopMainSettings : public DesktopMain {
 protected:
  // The base set-up may skip the test, for which GTEST_SKIP returns only from the base's own
  // function. Without the IsSkipped check this one would go on and start a server for a test that
  // will not run.
  void SetUp() override {
    DesktopMain::SetUp();
    if (IsSkipped()) return;
    // The feed offers the version that is already running, so "Check now" has nothing newer to
    // find and ends at "You have the latest version". The download address is not meant to be
    // reached: a feed with a newer version would need a real one here.
    feed_->feed = nlohmann::json{{"version", std::string(tw::kAppVersion)},
                                 {"url", "http://127.0.0.1:1/linux/tidewick"},
                                 {"signature", "c2lnbmF0dXJl"}}
                      .dump();
    // The route shares `feed_` with the fixture, so the feed is filled in before the server can be
    // asked for it. If the server does not start, the ASSERT ends SetUp and gtest leaves out the
    // test body, so no step runs against a missing server.
    tw::MockRoutes routes;
    routes.update_feed = tw::mock_update_feed_route(feed_);
    auto server = tw::MockServer::start(std::move(routes));
    ASSERT_TRUE(server) << server.error();
    // Kept in a member so that the server stays up for the whole test. Its address can be asked
    // for only once it runs, which is why the update address and the Notion base are set after
    // this line.
    server_ = std::move(*server);
    ::setenv("TIDEWICK_UPDATE_URL", (server_->base_url() + "/linux/latest.json").c_str(), 1);
    tw::set_notion_base_override(server_->base_url() + "/notion");
    // The session's keyring would ask for a password on this desktop.
    tw::set_credential_store(credentials_);
  }
  // gtest also calls this after a skipped or failed SetUp, so each line has to work when its
  // counterpart never ran. The server is a member and goes with the fixture, after the overrides
  // that point at it have been dropped.
  void TearDown() override {
    tw::set_notion_base_override(std::nullopt);
    tw::set_credential_store(nullptr);
    ::unsetenv("TIDEWICK_UPDATE_URL");
    DesktopMain::TearDown();
  }

  fs::path app_data() const { return home_ / "data" / "app.tidewick.desktop"; }
  // Start at login has no field that this test reads from settings.json: the entry's presence is
  // the state. The step that switches it off waits for the file to go, and the next one waits for
  // it to come back.
  fs::path autostart_entry() const {
    return home_ / "config" / "autostart" / "app.tidewick.desktop.desktop";
  }

  // The program started again on the same home folder, in a process of its own, reading its page.
  std::optional<Json> read_back_after_restart() {
    // The link is resolved here, in the test's process, because handed on as it is it would name
    // the shell that opens it. The error_code form returns the failure instead of throwing, and
    // the caller then sees an empty answer.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // The variable is what lets the restart fixture run at all, and the filter keeps every other
    // test out of the second process. The single quotes let the paths hold spaces; a path with a
    // single quote in it would break the command.
    const std::string command = "TW_SETTINGS_RESTART_HOME='" + home_.string() + "' '" +
                                self.string() +
                                "' --gtest_filter='DesktopMainSettingsRestart.*' > '" +
                                (home_ / "restart.log").string() + "' 2>&1";
    // A failed test makes the second process exit with something other than 0, which ends here. A
    // skipped one exits with 0: with no display, for example, nothing is written, and it is the
    // parse below that notices.
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(restart_answer_file(home_));
    // The last argument turns exceptions off, so a missing, empty or cut-off file gives a
    // discarded value. That becomes an empty optional, and the test can tell "no answer" from an
    // answer with wrong values.
    Json answer = Json::parse(in, nullptr, false);
    if (answer.is_discarded()) return std::nullopt;
    return answer;
  }

  std::shared_ptr<tw::UpdateFeedMock> feed_ = std::make_shared<tw::UpdateFeedMock>();
  std::unique_ptr<tw::MockServer> server_;
  std::shared_ptr<tw::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tw::testing::MemoryCredentialStore>();
};

constexpr std::string_view kNotionSecret = "secret_settingsPageTest000000000000000";

// The steps run in order on one running app, and each starts from what the earlier ones left
// behind. Scripts store what they saw in the Json variables, and the expectations read these after
// `run` has returned. Start at login, the shortcuts switch and the notch switch are turned off and
// on again, so they end as they began; the other changes stay and are what the second start has to
// show. A step added in between must keep to that.
TEST_F(DesktopMainSettings, EverySectionChangesWhatItShowsAndTheChangesSurviveARestart) {
  // Written before `run`, so the app finds the two answers when it starts. They are what the page
  // later counts as "2 explanations saved on this computer" and what "Clear all" has to remove
  // from the index.
  write_history_fixture(app_data() / "history",
                        std::vector<SavedAnswerFixture>{
                            {"a1", "How does a heat pump work?", "Heat pumps", 3, false},
                            {"a2", "What is this chart?", "The chart", 30, false},
                        });
  // Stands for the other program. Mod1 is the Alt key, so the grab below takes Ctrl+Alt+R, which
  // is the reminder shortcut's default, and the X server gives a key combination to one client at
  // a time. The object lives to the end of the test: the app is refused these keys at its start,
  // and again when the default is asked back.
  OtherXClient other;
  // Held by another program before the app starts.
  ASSERT_TRUE(other.grab("r", ControlMask | Mod1Mask));

  // The steps keep pointers to these variables and fill them while `run` is going, so they have to
  // be declared out here, where they outlive it. One whose step never ran stays null.
  Json opened, app_rows, app_rows_after, editor, asking, hint, recorded, taken, held, escaped,
      off_rows, notch, notch_off, tasks, notion_refused, notion, reminders, storage, saved_asking,
      saved, bottom, about, help;
  // Found out from the other side: the other client tries to grab Ctrl+Alt+K, and its being
  // refused means that the combination is already held. Starting from false, a step that never ran
  // counts as a failure.
  bool new_keys_held_by_us = false;
  const int code = run(
      nullptr,
      [&](shell::App& app) {
        // xdotool sends its keys to the window that has the focus, and `set_focus` only asks for
        // it, so the wait goes with the request. The two steps are made once and placed in the
        // list before the key presses of each recording. Ctrl+Alt+K for the new note follows the
        // lone "n" without them, as the window still has the focus then.
        auto focus_main = act([&app] { (void)app.get_window("main")->set_focus(); });
        auto main_focused = wait_until("main to have the focus",
                                       [&app] { return app.get_window("main")->is_focused(); });
        // Many scripts are followed by a `wait_until` on the disk. The script shows that the page
        // took the change, the wait that it was stored; the wait looks repeatedly, so a write that
        // comes a little after the page's own change still counts.
        return std::vector<Step>{
            script(page_script(R"(
          await until(() => shell());
          document.querySelector('.account-row').click();
          await until(() => pageOf() === 'settings' && keysOf('ask') && on('tray') !== null &&
                            select('Font') && text('[data-row="system"] .settings-row-detail') !== '…'
                            && detail('updates'));
          await settle();
          return {
            page: pageOf(),
            title: text('.page-header h1'),
            line: text('.page-line'),
            headings: texts('.settings-section > .section-title'),
            signIn: text('[data-section="account"] #signin-title'),
            version: detail('version'),
            system: detail('system'),
            updates: detail('updates'),
            shares: text('[data-row="shares-empty"] .settings-row-title'),
            comingSoon: document.querySelectorAll('.coming-soon').length,
          };)"),
                   &opened),
            snapshot("settings-1-account-app.png"),

            // App: start at login (switched on by the first start) off and on again; the tray icon.
            script(page_script(R"(
          const first = on('login');
          sw('login').click();
          await until(() => on('login') === 'false');
          return {first};)"),
                   &app_rows),
            wait_until("the autostart entry to go", [&] { return !fs::exists(autostart_entry()); }),
            script(page_script(R"(
          sw('login').click();
          await until(() => on('login') === 'true');
          sw('tray').click();
          await until(() => on('tray') === 'false');
          return {login: on('login'), tray: on('tray'), errors: errors('login')};)"),
                   &app_rows_after),
            wait_until("the autostart entry and the tray setting",
                       [&] {
                         // The step before last waited until the entry was gone, so finding it
                         // here means that the second click wrote it again. Without that wait the
                         // file from the first start could pass for the new one.
                         return fs::exists(autostart_entry()) &&
                                !settings_on_disk().show_menu_bar_icon;
                       }),

            // Editor: the font and its size.
            script(page_script(R"(
          await show('editor');
          pick('Font', 'serif');
          await until(() => select('Font').value === 'serif');
          for (const want of ['15 pt', '16 pt']) {
            document.querySelector('.stepper-button[aria-label="Larger"]').click();
            await until(() => text('.stepper-value') === want);
          }
          return {
            font: select('Font').value,
            size: text('.stepper-value'),
            sample: document.querySelector('.settings-sample').style.fontFamily,
            sampleSize: document.querySelector('.settings-sample').style.fontSize,
          };)"),
                   &editor),
            snapshot("settings-2-editor.png"),
            wait_until("the editor font in settings.json",
                       [] {
                         // Two presses of "Larger" lead here, and the script waits for "15 pt"
                         // before it presses again. A press that got lost would leave 15 in the
                         // file, and a wait on "any change" would not notice that.
                         const auto s = settings_on_disk();
                         return s.editor_font == "serif" && s.editor_font_size == 16;
                       }),

            // Asking: the rows as the core lists them, then a shortcut recorded from real presses.
            script(page_script(R"(
          await show('asking');
          const rows = [...section('asking').querySelectorAll('[data-row^="shortcut-"]')];
          const before = {
            titles: rows.map((r) => r.querySelector('.settings-row-title').textContent),
            details: rows.map((r) => r.querySelector('.settings-row-detail').textContent),
            reminderWarning: errors('shortcut-reminder'),
            links: texts('.settings-default-link'),
            gesture: text('[data-row="gesture"] .settings-row-title'),
          };
          // All shortcuts off, then on again.
          sw('shortcuts-on').click();
          await until(() => on('shortcuts-on') === 'false');
          await settle();
          const off = {
            disabled: [...section('asking').querySelectorAll('.key-button')].map((b) => b.disabled),
            warnings: errors('shortcut-reminder'),
          };
          sw('shortcuts-on').click();
          // The rows and the report are read one after the other: wait for both.
          await until(() => on('shortcuts-on') === 'true' &&
                            errors('shortcut-reminder').join('').includes('already taken'));
          const backOn = {
            backOn: on('shortcuts-on'),
            enabled: [...section('asking').querySelectorAll('.key-button')].map((b) => b.disabled),
            warningsBack: errors('shortcut-reminder'),
          };
          keyButton('newNote').click();
          await until(() => keyButton('newNote').textContent === 'Press the new keys…');
          return {...before, off, ...backOn, recording: keyButton('newNote').textContent,
                  title: keyButton('newNote').title};)"),
                   &asking),
            snapshot("settings-3-asking-recording.png"),
            focus_main,
            main_focused,
            act([] { press_keys("n"); }),
            script(page_script(R"(
          await until(() => errors('shortcut-newNote').length > 0);
          return {hint: errors('shortcut-newNote'), recording: keyButton('newNote').textContent};)"),
                   &hint),
            act([] { press_keys("ctrl+alt+k"); }),
            script(page_script(R"(
          await until(() => keysOf('newNote') === 'Ctrl+Alt+K' &&
                            texts('.settings-default-link').length > 0);
          return {keys: keysOf('newNote'), links: texts('.settings-default-link'),
                  errors: errors('shortcut-newNote')};)"),
                   &recorded),
            wait_until("the new keys in settings.json",
                       [] { return settings_on_disk().new_note_shortcut == "Control+Alt+KeyK"; }),
            act([&] { new_keys_held_by_us = !other.grab("k", ControlMask | Mod1Mask); }),
            // Keys another tidewick shortcut has, pressed for the ask shortcut.
            script(page_script(R"(
          keyButton('ask').click();
          await until(() => keyButton('ask').textContent === 'Press the new keys…');
          return {};)")),
            focus_main,
            main_focused,
            act([] { press_keys("ctrl+alt+k"); }),
            script(page_script(R"(
          await until(() => errors('shortcut-ask').length > 0 && keysOf('ask'));
          return {errors: errors('shortcut-ask'), keys: keysOf('ask')};)"),
                   &taken),
            // The reminder shortcut moved off the keys another program holds, then asked back.
            script(page_script(R"(
          keyButton('reminder').click();
          await until(() => keyButton('reminder').textContent === 'Press the new keys…');
          return {};)")),
            focus_main,
            main_focused,
            act([] { press_keys("ctrl+alt+l"); }),
            script(page_script(R"(
          await until(() => keysOf('reminder') === 'Ctrl+Alt+L' &&
                            row('shortcut-reminder').querySelector('.settings-default-link'));
          const moved = {keys: keysOf('reminder'), warnings: errors('shortcut-reminder')};
          row('shortcut-reminder').querySelector('.settings-default-link').click();
          await until(() => errors('shortcut-reminder').length > 0);
          await settle();
          return {...moved, back: errors('shortcut-reminder'), after: keysOf('reminder')};)"),
                   &held),
            snapshot("settings-4-asking-refused.png"),
            script(page_script(R"(
          keyButton('notch').click();
          await until(() => keyButton('notch').textContent === 'Press the new keys…');
          return {};)")),
            focus_main,
            main_focused,
            act([] { press_keys("Escape"); }),
            script(page_script(R"(
          await until(() => keysOf('notch'));
          return {keys: keysOf('notch'), page: pageOf()};)"),
                   &escaped),
            // The gesture off.
            script(page_script(R"(
          sw('gesture').click();
          await until(() => on('gesture') === 'false');
          return {gesture: on('gesture')};)"),
                   &off_rows),
            wait_until("the gesture and the shortcuts in settings.json",
                       [] {
                         // Looks at both values in one read: the gesture has just been switched
                         // off, while the shortcuts switch, turned off and on again some steps
                         // earlier, must have stayed on. Switching the gesture must not take the
                         // shortcuts with it.
                         const auto s = settings_on_disk();
                         return !s.mark_with_drag && s.shortcuts_on;
                       }),

            // Notch: each choice, then the notch off and on.
            script(page_script(R"(
          await show('notch');
          const before = detail('notch-open');
          pick('Size', 'large');
          await until(() => select('Size').value === 'large');
          pick('Opens', 'clickOnly');
          await until(() => select('Opens').value === 'clickOnly');
          pick('Closes', 'short');
          await until(() => select('Closes').value === 'short');
          sw('notch-remember').click();
          await until(() => on('notch-remember') === 'false');
          sw('notch-dot').click();
          await until(() => on('notch-dot') === 'false');
          await settle();
          return {before, after: detail('notch-open'), size: select('Size').value,
                  rows: section('notch').querySelectorAll('[data-row]').length};)"),
                   &notch),
            snapshot("settings-5-notch.png"),
            wait_until("the notch's choices in settings.json",
                       [] {
                         // All five choices are asked of the same read. They were made one after
                         // another, so a write that put back an older copy of the settings would
                         // lose one of them, and this condition would never hold.
                         const auto s = settings_on_disk();
                         return s.notch_size == "large" && s.notch_open == "clickOnly" &&
                                s.notch_close == "short" && !s.notch_remember && !s.notch_dot;
                       }),
            script(page_script(R"(
          sw('notch-on').click();
          await until(() => on('notch-on') === 'false');
          await settle();
          const rows = section('notch').querySelectorAll('[data-row]').length;
          sw('notch-on').click();
          await until(() => on('notch-on') === 'true' && select('Size'));
          return {rowsOff: rows, rowsOn: section('notch').querySelectorAll('[data-row]').length};)"),
                   &notch_off),

            // Tasks: typed tasks off, and Notion refused then connected through the mock API.
            script(page_script(R"(
          await show('tasks');
          sw('typed-tasks').click();
          await until(() => on('typed-tasks') === 'false');
          buttonNamed('Connect…').click();
          await until(() => document.querySelector('.notion-form'));
          const connect = () => buttonNamed('Connect', section('tasks'));
          const blank = connect().disabled;
          type('input[aria-label="Integration secret"]', 'too short');
          type('input[aria-label="Link of the Notion page"]', 'https://www.notion.so/Reading-list-)" +
                               std::string(tw::kMockNotionPageDigits) + R"(');
          await settle();
          connect().click();
          await until(() => errors('notion').length);
          return {tasks: on('typed-tasks'), blank, errors: errors('notion'),
                  steps: texts('.notion-steps li').length};)"),
                   &notion_refused),
            snapshot("settings-6-notion-form.png"),
            script(page_script(R"(
          type('input[aria-label="Integration secret"]', ')" +
                               std::string(kNotionSecret) + R"(');
          await settle();
          buttonNamed('Connect', section('tasks')).click();
          await until(() => buttonNamed('Disconnect', section('tasks')));
          await settle();
          return {detail: detail('notion'), form: !!document.querySelector('.notion-form')};)"),
                   &notion),
            snapshot("settings-7-tasks-reminders.png"),

            // Reminders: the time for a day without one, and the snooze.
            script(page_script(R"(
          await show('reminders');
          type('input[type="time"]', '07:30');
          await until(() => document.querySelector('input[type="time"]').value === '07:30');
          pick('Snooze for', '30');
          await until(() => select('Snooze for').value === '30');
          return {time: document.querySelector('input[type="time"]').value,
                  snooze: select('Snooze for').selectedOptions[0].textContent,
                  choices: [...select('Snooze for').options].map((o) => o.textContent)};)"),
                   &reminders),
            wait_until("the reminder times in settings.json",
                       [] {
                         // The time is stored as minutes since midnight: "07:30" is 7 * 60 + 30 =
                         // 450. The snooze is the select's value '30' stored as a number, and the
                         // page shows it as "30 minutes".
                         const auto s = settings_on_disk();
                         return s.reminder_minutes == 7 * 60 + 30 && s.snooze_minutes == 30;
                       }),

            // Storage: keep 14, a backup made now, then daily backups off.
            script(page_script(R"(
          await show('storage');
          const before = detail('last-backup');
          pick('Keep', '14');
          await until(() => select('Keep').value === '14');
          buttonNamed('Back up now').click();
          await until(() => detail('last-backup') === 'Backed up just now.', 20000);
          sw('backups-on').click();
          await until(() => on('backups-on') === 'false');
          await settle();
          return {before, after: detail('last-backup'), keepDisabled: select('Keep').disabled,
                  keep: [...select('Keep').options].map((o) => o.textContent)};)"),
                   &storage),
            snapshot("settings-8-storage.png"),
            wait_until("the backups setting in settings.json",
                       [] {
                         // The number to keep is chosen before daily backups are switched off,
                         // because the select is disabled afterwards. Both are checked together:
                         // switching backups off must leave the 14 in place for when they are
                         // switched on again.
                         const auto s = settings_on_disk();
                         return !s.auto_backup && s.backups_to_keep == 14;
                       }),

            // Saved explanations cleared.
            script(page_script(R"(
          await show('saved');
          const before = text('[data-row="saved"] .settings-row-title');
          buttonNamed('Clear…').click();
          await until(() => buttonNamed('Clear all'));
          const asking = [...section('saved').querySelectorAll('button')].map((b) => b.textContent);
          return {before, asking};)"),
                   &saved_asking),
            snapshot("settings-9-saved-clear.png"),
            script(page_script(R"(
          buttonNamed('Clear all').click();
          await until(() => text('[data-row="saved"] .settings-row-title').startsWith('0 '));
          return {after: text('[data-row="saved"] .settings-row-title'),
                  buttons: section('saved').querySelectorAll('button').length};)"),
                   &saved),
            script(page_script(R"(
          const content = document.querySelector('.content');
          content.scrollTo(0, content.scrollHeight);
          await settle();
          return {shares: text('[data-row="shares-empty"]'),
                  notes: texts('.settings-note')};)"),
                   &bottom),
            snapshot("settings-10-bottom.png"),

            // About: a check against the feed, and automatic install off.
            script(page_script(R"(
          buttonNamed('Check now').click();
          await until(() => detail('updates') === 'You have the latest version', 20000);
          sw('auto-update').click();
          await until(() => on('auto-update') === 'false');
          return {updates: detail('updates'), autoUpdate: on('auto-update')};)"),
                   &about),
            wait_until("automatic install in settings.json",
                       [] { return !settings_on_disk().auto_update; }),

            // Help: the tour again.
            script(page_script(R"(
          buttonNamed('Replay').click();
          await settle();
          return {errors: errors('tour')};)"),
                   &help),
            wait_until("the tour window",
                       [&app] {
                         // There is no tour window until "Replay" has been handled, so the pointer
                         // is tested before it is used. Existing is not enough either: a window
                         // that was made but not shown would leave the user with nothing.
                         auto tour = app.get_window("tour");
                         return tour && tour->is_visible();
                       }),
        };
      },
      std::chrono::seconds(240));
  // An ASSERT, because after a failed step the later Json variables are still null and the
  // expectations would only add noise to the one failure that counts. It also keeps the second
  // start from running on a half-changed home folder.
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(opened["page"], "settings") << "the account row opens Settings";
  EXPECT_EQ(opened["title"], "Settings");
  EXPECT_EQ(opened["line"], "Your account, how you ask, and what tidewick keeps on this computer.");
  EXPECT_EQ(opened["headings"],
            Json::parse(R"(["Account", "App", "Editor", "Asking", "Notch", "Tasks", "Reminders",
                            "Storage", "Saved explanations", "Shared links", "Help", "About"])"));
  EXPECT_EQ(opened["signIn"], "Sign in to ask about your screen");
  EXPECT_EQ(opened["version"], "tidewick " + std::string(tw::kAppVersion));
  // `rfind` with position 0 can match only at the very start, so this asks whether the text begins
  // with "Linux · ". What follows depends on the machine and is left open.
  EXPECT_EQ(opened["system"].get<std::string>().rfind("Linux · ", 0), 0u) << opened["system"];
  EXPECT_EQ(opened["shares"], "No shared links");
  EXPECT_EQ(opened["comingSoon"], 0);

  // Read before the script's first click, so it is the state the app itself made on a new home
  // folder. "true" also makes the clicks that follow mean off and then on.
  EXPECT_EQ(app_rows["first"], "true") << "the first start did not switch start at login on";
  EXPECT_EQ(app_rows_after["login"], "true");
  EXPECT_EQ(app_rows_after["tray"], "false");
  EXPECT_EQ(app_rows_after["errors"], Json::array());

  EXPECT_EQ(editor["font"], "serif");
  EXPECT_EQ(editor["size"], "16 pt");
  // A font family may be a list with fallbacks, so the sample's style is searched for the name and
  // not compared as a whole. In the next line the same number appears with another unit: the
  // stepper labels it "16 pt", while the sample is drawn at 16px.
  EXPECT_NE(editor["sample"].get<std::string>().find("serif"), std::string::npos) << editor;
  EXPECT_EQ(editor["sampleSize"], "16px");

  // The raw string has the delimiter `j` because the titles contain `)"`, as in "New note (from
  // any app)". That pair would end a plain `R"(` string in the middle of the list.
  EXPECT_EQ(asking["titles"], Json::parse(R"j(["Ask about the screen", "New note (from any app)",
                             "Open / close the notch", "New reminder (from any app)"])j"))
      << asking;
  // The details were collected from the same rows in the same order as the titles, so index 0
  // belongs to "Ask about the screen" and index 3 to "New reminder (from any app)".
  EXPECT_EQ(asking["details"][0], "Press it anywhere, then draw around what you mean.");
  EXPECT_EQ(asking["details"][3], "Opens the notch on Reminders, ready to type one.");
  // The result of the grab made before the start: the app could not have Ctrl+Alt+R, and the row
  // says so without having been touched. The same text must return after the shortcuts have been
  // off and on.
  EXPECT_EQ(asking["reminderWarning"],
            Json::array({"Ctrl+Alt+R is not working: the key combination is already taken by "
                         "another program. Another app may use it; choose other keys."}));
  // A link back to the default shows only on a row whose keys differ from it, so there is none
  // yet. Once the new note has moved to Ctrl+Alt+K, its row offers "Use Ctrl+Alt+N".
  EXPECT_EQ(asking["links"], Json::array());
  EXPECT_EQ(asking["gesture"], "Mark with Ctrl-drag");
  EXPECT_EQ(asking["recording"], "Press the new keys…");
  EXPECT_EQ(asking["title"], "Click, then press the new keys");

  // The press was the letter "n" alone, with neither Ctrl nor Alt. The row explains itself and
  // goes on recording, which is why the next press, Ctrl+Alt+K, is taken without another click on
  // the button.
  EXPECT_EQ(hint["hint"], Json::array({"Use Ctrl or Alt with the key."}));
  EXPECT_EQ(hint["recording"], "Press the new keys…") << "a letter alone keeps recording";
  EXPECT_EQ(recorded["keys"], "Ctrl+Alt+K");
  EXPECT_EQ(recorded["links"], Json::array({"Use Ctrl+Alt+N"}));
  EXPECT_EQ(recorded["errors"], Json::array());
  EXPECT_TRUE(new_keys_held_by_us) << "Ctrl+Alt+K was not grabbed on the X server";
  // Ctrl+Alt+K was given to the new note a few steps earlier, so here the clash is between two of
  // the app's own shortcuts and the message names the one that has the keys. The ask shortcut
  // keeps what it had.
  EXPECT_EQ(taken["errors"],
            Json::array({"Ctrl+Alt+K is already used for “New note (from any app)”."}));
  EXPECT_EQ(taken["keys"], "Alt+Shift+E");
  // Three stages in one script. The shortcut moves to Ctrl+Alt+L and its warning goes; then the
  // link asks for the default Ctrl+Alt+R, which the other client still holds; the row reports the
  // refusal, and "after" shows that Ctrl+Alt+L was kept. A refused change must not leave the
  // shortcut without keys.
  EXPECT_EQ(held["keys"], "Ctrl+Alt+L");
  EXPECT_EQ(held["warnings"], Json::array()) << "the moved shortcut still reads as not working";
  EXPECT_EQ(held["back"], Json::array({"Ctrl+Alt+R could not be used: another app may have it. "
                                       "Ctrl+Alt+L stays."}));
  EXPECT_EQ(held["after"], "Ctrl+Alt+L");
  // The button was recording when Escape came. The press ends the recording and is not taken as a
  // shortcut, so the row shows its old keys again, and it does not leave the Settings page either.
  EXPECT_EQ(escaped["keys"], "Ctrl+Alt+Space") << "Escape changed the keys";
  EXPECT_EQ(escaped["page"], "settings");

  // One value for each of the four shortcut rows. With the shortcuts switched off the buttons
  // cannot be pressed, and the warning about Ctrl+Alt+R goes as well.
  EXPECT_EQ(asking["off"]["disabled"], Json::parse("[true, true, true, true]"));
  EXPECT_EQ(asking["off"]["warnings"], Json::array()) << "no warning while shortcuts are off";
  EXPECT_EQ(asking["backOn"], "true");
  // Despite its key, "enabled" holds each button's `disabled` property, so four times false means
  // that all four can be pressed again.
  EXPECT_EQ(asking["enabled"], Json::parse("[false, false, false, false]"));
  EXPECT_EQ(asking["warningsBack"], asking["reminderWarning"]);
  EXPECT_EQ(off_rows["gesture"], "false");

  EXPECT_EQ(
      notch["before"],
      "Rest the pointer on the notch; it grows slightly, then opens. Passing by does nothing.");
  EXPECT_EQ(notch["after"], "Click the notch, or press its shortcut.");
  // The count is of every row in the section, its own switch included. Switched off, that switch
  // is the one row left; switched on, the script waits for the Size select to return before it
  // counts, so that it does not count a section still being filled.
  EXPECT_EQ(notch["rows"], 6);
  EXPECT_EQ(notch_off["rowsOff"], 1) << "with the notch off only its switch shows";
  EXPECT_EQ(notch_off["rowsOn"], 6);

  EXPECT_EQ(notion_refused["tasks"], "false");
  // Holds the Connect button's `disabled` property, read before anything was typed, so true means
  // that the button cannot be pressed with both fields empty.
  EXPECT_EQ(notion_refused["blank"], true) << "Connect works with blank fields";
  EXPECT_EQ(notion_refused["steps"], 3);
  // The secret typed was "too short", and it is refused in the form, with the form left open. The
  // next script types only a new secret and connects, so the page link typed here has to be still
  // in its field after the refusal.
  EXPECT_EQ(notion_refused["errors"],
            Json::array({"That does not look like a Notion secret. Copy it from the integrations "
                         "page of your Notion profile (notion.so/profile/integrations)."}));
  EXPECT_EQ(notion["detail"], "New pages go inside “Reading list”.");
  EXPECT_EQ(notion["form"], false);
  // Connecting stores the page's name along with the connection. The row can then name the page at
  // a later start from the settings alone; the slow keyring fixture below prepares the same field
  // by hand.
  EXPECT_EQ(settings_on_disk().notion_page_name, std::string(tw::kMockNotionPageTitle));

  EXPECT_EQ(reminders["time"], "07:30");
  EXPECT_EQ(reminders["snooze"], "30 minutes");
  EXPECT_EQ(reminders["choices"],
            Json::parse(R"(["5 minutes", "10 minutes", "15 minutes", "30 minutes", "1 hour"])"));

  EXPECT_EQ(storage["before"], "None yet");
  EXPECT_EQ(storage["after"], "Backed up just now.");
  // Follows from daily backups having just been switched off, not from the choice of 14. Anything
  // that changes the number has to do so while backups are on.
  EXPECT_EQ(storage["keepDisabled"], true);
  EXPECT_EQ(storage["keep"], Json::parse(R"(["3 backups", "7 backups", "14 backups",
                                             "30 backups"])"));
  // Counts the files of the one press on "Back up now". The result has to be exactly 1: 0 would
  // mean that the page said "Backed up just now." without a file, 2 that one press made two.
  std::size_t made_here = 0;
  // Both prefixes are tested so that a backup the app made on its own is not counted, even where
  // the automatic prefix begins with the manual one. Each comparison adds 0 or 1. If the folder
  // does not exist, the iterator throws and the test fails.
  for (const auto& entry : fs::directory_iterator(app_data() / "Backups"))
    made_here += entry.path().filename().string().starts_with(tw::kManualPrefix) &&
                 !entry.path().filename().string().starts_with(tw::kAutomaticPrefix);
  EXPECT_EQ(made_here, 1u) << "Back up now made no zip";

  EXPECT_EQ(saved_asking["before"], "2 explanations saved on this computer");
  // The first press deletes nothing: it replaces the button by a choice between "Cancel" and
  // "Clear all". With nothing saved any more, the section has no button at all.
  EXPECT_EQ(saved_asking["asking"], Json::parse(R"(["Cancel", "Clear all"])"));
  EXPECT_EQ(saved["after"], "0 explanations saved on this computer");
  EXPECT_EQ(saved["buttons"], 0);
  std::ifstream index(app_data() / "history" / "index.json");
  // Asks the disk as well as the page. The index has to be there and hold an empty list: a missing
  // or unreadable file parses to a discarded value, which is not equal to `[]`, so deleting the
  // index would fail here too.
  EXPECT_EQ(Json::parse(index, nullptr, false), Json::array()) << "the history was not cleared";

  EXPECT_EQ(bottom["notes"].size(), 4u) << bottom;
  EXPECT_EQ(about["updates"], "You have the latest version");
  EXPECT_EQ(about["autoUpdate"], "false");
  EXPECT_EQ(help["errors"], Json::array());

  // A second start of the program reads it all back.
  auto again = read_back_after_restart();
  // An ASSERT, since the lines below look into the optional, which must not be done when it is
  // empty. When this fails, restart.log in the home folder has the second process's output.
  ASSERT_TRUE(again) << "the second start did not read the page back";
  // Switches come back as the text of `aria-checked` and selects as the value of the chosen
  // option, so "true" and "30" are strings here and do not equal the JSON values true and 30.
  EXPECT_EQ((*again)["login"], "true");
  EXPECT_EQ((*again)["tray"], "false");
  EXPECT_EQ((*again)["font"], "serif");
  EXPECT_EQ((*again)["size"], "16 pt");
  EXPECT_EQ((*again)["newNote"], "Ctrl+Alt+K");
  // The keys that stayed after the default was refused. Ctrl+Alt+R here would mean that the
  // refused request had been stored although the page said that Ctrl+Alt+L stays.
  EXPECT_EQ((*again)["reminder"], "Ctrl+Alt+L");
  EXPECT_EQ((*again)["gesture"], "false");
  EXPECT_EQ((*again)["notchSize"], "large");
  EXPECT_EQ((*again)["opens"], "clickOnly");
  EXPECT_EQ((*again)["closes"], "short");
  EXPECT_EQ((*again)["remember"], "false");
  EXPECT_EQ((*again)["dot"], "false");
  EXPECT_EQ((*again)["tasks"], "false");
  EXPECT_EQ((*again)["time"], "07:30");
  EXPECT_EQ((*again)["snooze"], "30");
  // Backups are off, and the select still has its 14 although it is disabled: the second start
  // must not fall back to the default number because the switch is off.
  EXPECT_EQ((*again)["backups"], "false");
  EXPECT_EQ((*again)["keep"], "14");
  EXPECT_EQ((*again)["autoUpdate"], "false");
}

// Sign-out from Settings with sync on, against the mock sign-in service and app API: after a
// finished sync it only asks to confirm; a note that cannot reach the account (the server gone)
// is named in a warning, Cancel keeps it, and signing out anyway deletes it from this computer.
class DesktopMainSignOut : public DesktopMain {
 protected:
  // Sync has to run in these tests, so the variable that the restart fixture sets to "off" must
  // not be set. The sync set-up is cleared and the keyring replaced before the app starts, because
  // the app uses both from its start.
  void SetUp() override {
    DesktopMain::SetUp();
    if (IsSkipped()) return;
    ::unsetenv("TIDEWICK_SYNC");
    // The app fills the process's sync set-up at its start only when none is left from before.
    tw::set_up_sync(std::nullopt);
    tw::set_credential_store(credentials_);
    // An ASSERT inside `start_server` returns only from that function. This wrapper passes the
    // failure on, so that SetUp stops as well and the test body does not run without a server.
    ASSERT_NO_FATAL_FAILURE(start_server());
  }
  // The mock sign-in service and app API, on a new port each time (again after a test stopped it).
  void start_server() {
    // Only the server is new on each call. The sign-in state and the account's store are shared
    // objects of the fixture, so a server started again after a stop still knows the session and
    // the notes, and the app can go on syncing without a new sign-in.
    tw::MockRoutes routes;
    routes.clerk = tw::mock_clerk_route(sign_in_);
    // The account's plan as the mock serves it, with the day's one 3D answer used once the test
    // says so.
    routes.app_api = [api = tw::mock_app_api_route(store_), used = quota_used_](
                         std::string_view method, std::string_view target,
                         std::string_view body) -> std::optional<tw::MockApiAnswer> {
      // The target is accepted with and without its leading slash. While the flag is false, or for
      // any other request, the call goes through to the ordinary mock. With it set, the plan says
      // limit 1, used 1, left 0, which the page shows as "0 of 1 3D answers left today".
      if (*used && method == "GET" && (target == "/v1/me" || target == "v1/me"))
        return tw::mock_json_ok(
            Json{{"user", {{"id", tw::kMockApiUser}, {"role", "user"}}},
                 {"plan", {{"name", "Pro"}}},
                 {"usage", {{"three_d", {{"limit", 1}, {"used", 1}, {"left", 0}}}}}});
      return api(method, target, body);
    };
    // Starts the server through the support code for the account, not with MockServer::start
    // directly, so its counterpart `stop_serving_the_account` has to be called in TearDown.
    auto server = tw::testing::serve_the_account(std::move(routes));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  // The server goes first, then what pointed the app at it. A test may have stopped the server
  // already; resetting an empty pointer does nothing, so that needs no check.
  void TearDown() override {
    server_.reset();
    tw::testing::stop_serving_the_account();
    tw::set_credential_store(nullptr);
    tw::set_up_sync(std::nullopt);
    // The sync context is the process's: a test that ends signed in leaves none to the next.
    tw::sync::lock_sync_context().context().reset();
    DesktopMain::TearDown();
  }
  // Each note is a folder named by its id, with a note.json inside. The tests look at both: the
  // file shows that a note was stored, and the folder's absence that it was deleted.
  fs::path notes_folder() const { return home_ / "data" / "app.tidewick.desktop" / "Notes"; }

  std::shared_ptr<tw::SignInMock> sign_in_ = std::make_shared<tw::SignInMock>();
  std::shared_ptr<tw::MockStore> store_ = std::make_shared<tw::MockStore>();
  // Shared because the route keeps a copy of the pointer, and atomic because the test sets it
  // while the server may be reading it on another thread.
  std::shared_ptr<std::atomic<bool>> quota_used_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<tw::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tw::testing::MemoryCredentialStore>();
  std::unique_ptr<tw::MockServer> server_;
};

// Signing in on Home with the mock's e-mail code.
constexpr const char* kSignInScript = R"(
  await until(() => text('#signin-title'));
  type('input[aria-label="Email address"]', 'reader@example.com');
  submit('input[aria-label="Email address"]');
  await until(() => document.querySelector('input[aria-label="Code from the email"]'));
  type('input[aria-label="Code from the email"]', '424242');
  submit('input[aria-label="Code from the email"]');
  await until(() => text('.account-row .account-sub') === 'reader@example.com', 20000);
  return {row: text('.account-row .account-sub')};)";

// The sign-out dialog as it shows: its title, text and buttons; null while none is open.
constexpr const char* kSignOutPrelude = R"(
  const dialog = () => document.querySelector('[data-section="account"] [role="dialog"]');
  const shown = () => dialog() && {
    title: dialog().querySelector('h2').textContent,
    text: dialog().querySelector('p').textContent,
    buttons: [...dialog().querySelectorAll('button')].map((b) => b.textContent),
    // Every button within the sheet's edges.
    inside: [...dialog().querySelectorAll('button')].every((b) => {
      const sheet = dialog().getBoundingClientRect();
      const box = b.getBoundingClientRect();
      return box.left >= sheet.left && box.right <= sheet.right;
    }),
  };
  const signedIn = () => !!document.querySelector('[data-row="person"]');
  const pressSignOut = async () => {
    buttonNamed('Sign out', document.querySelector('[data-section="account"]')).click();
    return until(() => shown(), 40000);
  };
)";

// The sync line of the account panel as it shows, and every state it passes through from the
// moment `watch` is called (its text with its marks and whether "Sync now" is disabled).
constexpr const char* kSyncLinePrelude = R"(
  const row = () => document.querySelector('[data-section="account"] [data-row="sync"]');
  const line = () => {
    const r = row();
    if (!r) return null;
    const dot = r.querySelector('.settings-sync-dot');
    const button = r.querySelector('button');
    return {text: r.querySelector('.settings-sync-text').textContent,
            detail: r.querySelector('.settings-row-detail').textContent,
            bad: dot.classList.contains('is-bad'), busy: dot.classList.contains('is-busy'),
            button: button.textContent, disabled: button.disabled};
  };
  const watch = () => {
    const seen = [];
    const note = () => {
      const l = line();
      if (!l) return;
      const state = [l.text, l.bad && 'bad', l.busy && 'busy', l.disabled && 'disabled']
                        .filter(Boolean).join(' ');
      if (seen[seen.length - 1] !== state) seen.push(state);
    };
    note();
    new MutationObserver(note).observe(document.querySelector('[data-section="account"]'),
                                       {childList: true, subtree: true, attributes: true,
                                        characterData: true});
    return () => seen;
  };
)";

// `pressSignOut` in the prelude hands back the dialog as an object once it shows, which is why the
// scripts can return it directly. It allows 40 seconds, since pressing "Sign out" first checks
// whether everything has reached the account.
std::string sign_out_script(std::string body) {
  return std::string(kSignOutPrelude) + body;
}

// One note takes the account from "everything is saved" to "something would be lost": it is made
// after the server has stopped, so it exists on this computer alone. The dialog is cancelled in
// both states before the last script signs out, because signing out ends what the other steps
// need.
TEST_F(DesktopMainSignOut, TheCheckConfirmsWhenSyncedAndWarnsOfANoteThatDidNotReachTheAccount) {
  Json signed_in, confirm, cancelled, warning, kept, signed_out;
  std::string note_id;
  std::vector<std::string> checks;
  // The calls may be recorded on another thread than the one that runs the steps, so the list has
  // a lock. It is read without it only after `run` has returned.
  std::mutex checks_mutex;
  // Handed to `run` as its first argument, apart from the steps, so that the counting is in place
  // before the first press of "Sign out". Both variables it fills are declared before `run` and
  // outlive it.
  const auto count_checks = [&](shell::App&) {
    record_calls("sync_sign_out_check", "none", checks, checks_mutex);
  };
  const int code = run(
      count_checks,
      [&](shell::App& app) {
        return std::vector<Step>{
            script(kSignInScript, &signed_in),
            wait_until("the first sync to finish",
                       [] {
                         // All three conditions are needed. Sync that is on but has not begun is
                         // also "not running", and only `synced_at` tells it from one that has
                         // finished. Pressing "Sign out" too early could show the warning where
                         // the plain question is expected.
                         const auto status = tw::sync::current_sync_status();
                         return status.on && !status.running && status.synced_at.has_value();
                       }),
            script(sign_out_script(R"(
          document.querySelector('.account-row').click();
          await until(() => pageOf() === 'settings' && signedIn());
          const asked = await pressSignOut();
          await settle();
          return asked;)"),
                   &confirm),
            snapshot("settings-sign-out-confirm.png"),
            script(sign_out_script(R"(
          buttonNamed('Cancel', dialog()).click();
          await until(() => !dialog());
          await settle();
          return {dialog: !!dialog(), signedIn: signedIn(),
                  row: text('.account-row .account-sub')};)"),
                   &cancelled),
            // The server goes away; a note made now cannot reach the account.
            act([this] { server_.reset(); }),
            act([&] {
              // The note is made through the app's own command and not by typing in the page, so
              // Settings stays open. An answer without an id leaves `note_id` empty.
              const Json note = main_ok(app, "note_create", {{"title", "Call the plumber"}});
              note_id = note.value("id", "");
            }),
            wait_until("the new note's folder",
                       [&] {
                         // Waits until the note is really on the disk; otherwise its absence at
                         // the end could mean that it had never been written. The test for an
                         // empty id comes first, because without an id the path would point into
                         // the notes folder itself.
                         return !note_id.empty() &&
                                fs::exists(notes_folder() / note_id / "note.json");
                       }),
            script(sign_out_script(R"(
          const asked = await pressSignOut();
          await settle();
          return asked;)"),
                   &warning),
            snapshot("settings-sign-out-warning.png"),
            script(sign_out_script(R"(
          buttonNamed('Cancel', dialog()).click();
          await until(() => !dialog());
          await settle();
          return {dialog: !!dialog(), signedIn: signedIn()};)"),
                   &kept),
            wait_until("the note to stay after Cancel",
                       [&] { return fs::exists(notes_folder() / note_id / "note.json"); }),
            script(sign_out_script(R"(
          const again = await pressSignOut();
          // The warning goes while the check runs again, however short that is.
          const account = document.querySelector('[data-section="account"]');
          const gone = new Promise((resolve) => {
            new MutationObserver((_, watch) => {
              if (!dialog()) {
                watch.disconnect();
                resolve(true);
              }
            }).observe(account, {childList: true, subtree: true});
            setTimeout(() => resolve(false), 20000);
          });
          buttonNamed('Try Again', dialog()).click();
          const closed = await gone;
          const retried = await until(() => shown(), 40000);
          buttonNamed('Sign Out and Delete Them', dialog()).click();
          await until(() => text('[data-section="account"] #signin-title'), 20000);
          return {again, closed, retried, row: text('.account-row .account-name'),
                  page: pageOf()};)"),
                   &signed_out),
        };
      },
      std::chrono::seconds(180));
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(signed_in["row"], "reader@example.com");
  EXPECT_EQ(confirm["title"], "Sign out?") << confirm;
  EXPECT_EQ(confirm["text"],
            "Your notes are saved in your account. They'll be removed from this computer and "
            "come back when you sign in.");
  EXPECT_EQ(confirm["buttons"], Json::parse(R"(["Cancel", "Sign Out"])"));
  // Computed from the rectangles on the screen: every button's left and right edges must lie
  // within the sheet's. A label that grew too long for the dialog would be caught here, though the
  // texts all matched.
  EXPECT_EQ(confirm["inside"], true) << "a button sticks out of the dialog";
  EXPECT_EQ(cancelled["dialog"], false);
  EXPECT_EQ(cancelled["signedIn"], true) << "Cancel signed out";
  EXPECT_EQ(cancelled["row"], "reader@example.com");

  EXPECT_EQ(warning["title"], "1 note hasn't reached your account yet.") << warning;
  EXPECT_EQ(warning["text"],
            "Couldn't reach tidewick's server. Signing out now deletes it from this computer for "
            "good.");
  EXPECT_EQ(warning["buttons"],
            Json::parse(R"(["Try Again", "Cancel", "Sign Out and Delete Them"])"));
  EXPECT_EQ(warning["inside"], true) << "a button sticks out of the dialog";
  EXPECT_EQ(kept["dialog"], false);
  EXPECT_EQ(kept["signedIn"], true) << "Cancel on the warning signed out";

  // Compares the whole object, title, text, buttons and layout, with the first warning. Cancel
  // changed nothing and the server is still gone, so a new check has to come to the same answer.
  EXPECT_EQ(signed_out["again"], warning) << "the second check said something else";
  EXPECT_EQ(signed_out["closed"], true) << "Try Again left the warning up while checking";
  EXPECT_EQ(signed_out["retried"], warning);
  // The presses that ran the check are the first confirmation, the first warning, the one in the
  // last script, and "Try Again": 3 + 1 = 4. Fewer would mean that a dialog was shown from an old
  // result, and more that one press checked twice.
  EXPECT_EQ(checks.size(), 4u) << "three presses of Sign out and one of Try Again";
  EXPECT_EQ(signed_out["row"], "Sign in");
  EXPECT_EQ(signed_out["page"], "settings");
  // Signing out anyway must do what its button says. The id cannot be empty here, since an earlier
  // step waited for that; with an empty one this would ask about the notes folder itself.
  EXPECT_FALSE(fs::exists(notes_folder() / note_id)) << "the unsent note stayed on this computer";
  EXPECT_FALSE(tw::sync::current_sync_status().on);
}

// The account panel's sync line against the mock app API: synced after the first run; with the
// server stopped, "Sync now" runs again and the line shows the run's error with the bad dot; with
// the server back, "Sync now" retries and the line reads synced again.
TEST_F(DesktopMainSignOut, TheSyncLineShowsAFailedSyncAndSyncNowRetriesIt) {
  // The three snapshots of the line are taken around one stop and one new start of the server. For
  // the last two, the scripts also return the states the line passed through; these are not
  // checked, but they are printed when the first expectation on the line fails.
  Json synced, failed, retried;
  const int code =
      run([](shell::App&) {},
          [&](shell::App&) {
            return std::vector<Step>{
                script(kSignInScript),
                wait_until("the first sync to finish",
                           [] {
                             // As in the test above, `synced_at` is what tells a finished first
                             // run from one that has not begun. Stopping the server before that
                             // would test a first sync that failed, not one that fails after a
                             // good one.
                             const auto status = tw::sync::current_sync_status();
                             return status.on && !status.running && status.synced_at.has_value();
                           }),
                script(std::string(kSyncLinePrelude) + R"(
          document.querySelector('.account-row').click();
          await until(() => pageOf() === 'settings' && line() && line().text.startsWith('Synced'));
          await settle();
          return line();)",
                       &synced),
                act([] { tw_test::keep_screen("desktop-sync-line-synced.png"); }),
                act([this] { server_.reset(); }),
                script(std::string(kSyncLinePrelude) + R"(
          const states = watch();
          buttonNamed('Sync now', row()).click();
          await until(() => line().bad && !line().busy, 40000);
          await settle();
          return {...line(), states: states()};)",
                       &failed),
                act([] { tw_test::keep_screen("desktop-sync-line-failed.png"); }),
                act([this] { start_server(); }),
                script(std::string(kSyncLinePrelude) + R"(
          const states = watch();
          buttonNamed('Sync now', row()).click();
          await until(() => line().text.startsWith('Synced') && !line().bad, 40000);
          await settle();
          return {...line(), states: states()};)",
                       &retried),
                act([] { tw_test::keep_screen("desktop-sync-line-retried.png"); }),
            };
          },
          std::chrono::seconds(180));
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(synced["text"], "Synced just now") << synced;
  EXPECT_EQ(synced["bad"], false);
  EXPECT_EQ(synced["busy"], false);
  EXPECT_EQ(synced["detail"], "Notes, reminders and snippets sync with your account");
  EXPECT_EQ(synced["button"], "Sync now");
  EXPECT_EQ(synced["disabled"], false);

  EXPECT_EQ(failed["text"], "Couldn't reach tidewick's server.") << failed;
  // The button has to be usable again after a failed run, because the retry in the next step is a
  // press on it.
  EXPECT_EQ(failed["disabled"], false);
  // The busy state between press and answer can be shorter than a page frame against a server
  // that refuses at once: the page's tests cover how it reads; here the outcomes count.
  EXPECT_EQ(retried["text"], "Synced just now") << retried;
  EXPECT_EQ(retried["bad"], false);
}

// A 3D answer uses the day's quota on the server; the Settings page asks for the plan soon after
// the app announces the answer, and the sidebar's plan card shows the same count.
TEST_F(DesktopMainSignOut, SettingsReadsThePlanSoonAfterA3DAnswer) {
  // The plan is served with one answer left, and the flag later makes the same server say that
  // none is. Nothing is clicked in between: the change on the page can come only from its reading
  // the plan again after the event.
  Json signed_in, before, after;
  const int code = run(nullptr, [&](shell::App& app) {
    return std::vector<Step>{
        script(kSignInScript, &signed_in),
        script(R"(
          document.querySelector('.account-row').click();
          await until(() => pageOf() === 'settings' && text('.settings-plan'));
          return {settings: text('.settings-plan'), card: text('.plan-card .plan-line')};)",
               &before),
        act([&] {
          *quota_used_ = true;
          // The flag is set before the event goes out. The other way round, the page could ask at
          // once, get the old count and have no reason to ask again, and the script would wait in
          // vain.
          app.emit_to("main", "diagrams-changed", nullptr);
        }),
        script(R"(
          await until(() => text('.settings-plan') !== 'Pro · 1 of 1 3D answers left today', 10000);
          return {settings: text('.settings-plan'), card: text('.plan-card .plan-line')};)",
               &after),
    };
  });
  ASSERT_EQ(code, 0) << failure_;
  EXPECT_EQ(before["settings"], "Pro · 1 of 1 3D answers left today");
  EXPECT_EQ(after["settings"], "Pro · 0 of 1 3D answers left today") << "the plan was not read";
  EXPECT_EQ(before["card"], "1 of 1 3D answers left today");
  // The script waits only for the Settings line to change and then reads the card in the same
  // moment, without a wait of its own. So the two places have to change together, not one after
  // the other.
  EXPECT_EQ(after["card"], "0 of 1 3D answers left today")
      << "the sidebar's card kept the old count";
}

// A 3D ask is counted when it is made: once the core says so, the sidebar's plan card shows the
// day's new count at once, on whichever page, without waiting for the next timed read.
TEST_F(DesktopMainSignOut, TheSidebarReadsThePlanAtOnceWhenThe3DCountChanges) {
  // The page stays where signing in left it. Settings is never opened in this test, so its own
  // reading of the plan cannot be what brings the card up to date.
  Json signed_in, before, after;
  const int code = run(nullptr, [&](shell::App& app) {
    return std::vector<Step>{
        script(kSignInScript, &signed_in),
        script(R"(
          await until(() => text('.plan-card .plan-line'));
          return {page: pageOf(), card: text('.plan-card .plan-line')};)",
               &before),
        act([&] {
          *quota_used_ = true;
          // Here too the server's answer changes first and the event follows. The script then
          // gives the card 5 seconds, so a count that came only with some later read would be too
          // late.
          app.emit_to("main", "usage-changed", nullptr);
        }),
        script(R"(
          await until(() => text('.plan-card .plan-line') !== '1 of 1 3D answers left today', 5000);
          return {page: pageOf(), card: text('.plan-card .plan-line')};)",
               &after),
    };
  });
  ASSERT_EQ(code, 0) << failure_;
  // Guards the point of the test: on Settings, that page could have read the plan itself, and the
  // card's new count would prove nothing about the sidebar.
  EXPECT_NE(before["page"], "settings");
  EXPECT_EQ(before["card"], "1 of 1 3D answers left today");
  EXPECT_EQ(after["card"], "0 of 1 3D answers left today") << "the sidebar kept the old count";
}

// The second start of the test above: run by it in a process of its own on its home folder.
class DesktopMainSettingsRestart : public DesktopMain {
 protected:
  // Does not call the base's SetUp, because the home folder is already there and holds the changes
  // to be read. In an ordinary run of the test program the variable is not set and the test skips
  // itself.
  void SetUp() override {
    const char* home = std::getenv("TW_SETTINGS_RESTART_HOME");
    if (!home) GTEST_SKIP() << "started only by the Settings page test";
    // `gtk_init_check` reports a missing display, where `gtk_init` would end the program. The skip
    // then lets the process exit with 0 and without an answer file, which the starting test takes
    // as a failed second start.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // The same folder names as in the first run, so that this process finds that run's files: with
    // a home of /tmp/h, the data is in /tmp/h/data. The process inherits its parent's environment,
    // so the last argument of `setenv`, 1, makes sure that values already there are replaced.
    for (auto [name, sub] : {std::pair{"HOME", ""},
                             {"XDG_DATA_HOME", "data"},
                             {"XDG_CONFIG_HOME", "config"},
                             {"XDG_STATE_HOME", "state"},
                             {"XDG_CACHE_HOME", "cache"}})
      ::setenv(name, (fs::path(home) / sub).c_str(), 1);
    ::setenv("TIDEWICK_SYNC", "off", 1);
    answer_file_ = restart_answer_file(home);
    // The first run kept its secrets in memory; the session's keyring would ask for a password.
    tw::set_credential_store(std::make_shared<tw::testing::MemoryCredentialStore>());
  }
  // The home folder belongs to the test that started this one.
  void TearDown() override { tw::set_credential_store(nullptr); }
  fs::path answer_file_;
};

// Judges nothing about the values itself: it passes on what the page shows, and the test that
// started it compares. The script first waits until every control it reads is there, so a section
// still loading is not taken for a lost setting.
TEST_F(DesktopMainSettingsRestart, ReadsThePageBack) {
  Json page;
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{script(page_script(kReadBack), &page)};
  });
  ASSERT_EQ(code, 0) << failure_;
  // Reached only when the run succeeded, so a failed one leaves no file behind. The stream is a
  // temporary: it is written out and closed at the end of this statement, before the process exits
  // and the other one reads.
  std::ofstream(answer_file_) << page.dump();
}

// A keyring that answers each lookup only 5 s after it was asked (a busy session bus, a keyring
// daemon that is starting). The secrets are in memory.
class SlowKeyring : public tw::testing::MemoryCredentialStore {
 public:
  static constexpr std::chrono::seconds kDelay{5};
  // Only lookups are slow; this class leaves writes as they are, so the set-up can fill the
  // keyring without waiting. The signature must stay that of the base, or the override would no
  // longer apply.
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view user) override {
    // Blocks the thread that asked. A lookup made on the thread that serves the window would hold
    // up the page's calls for the whole delay, and that is what the test below measures.
    std::this_thread::sleep_for(kDelay);
    return MemoryCredentialStore::read(service, user);
  }
};

// The app started signed in and connected to Notion while its keyring is that slow: the account
// (its sign-in token) and the Settings page's Notion row (its secret) wait for the keyring, the
// window does not. A page call made every 50 ms from the page answers within 100 ms all the while,
// and both show their state once the keyring answers.
class DesktopMainSettingsSlowKeyring : public DesktopMain {
 protected:
  // Puts everything in place that an earlier run would have left: a sign-in token and a Notion
  // secret in the keyring, the Notion page in the settings, and the matching session on the
  // server. This has to come after the base's set-up, which provides the home folder that the
  // settings are written to.
  void SetUp() override {
    DesktopMain::SetUp();
    if (IsSkipped()) return;
    keyring_->set_client_token("client_slowKeyring");
    (void)keyring_->write("app.tidewick.notion", "integration-secret", kNotionSecret);
    // A Notion connection is in two places: the page's id and name in the settings, the secret in
    // the keyring. The row's text takes the name from here but shows only after the keyring has
    // answered, which lets the test see when that was.
    tw::update_settings([](tw::Settings& settings) {
      settings.notion_page_id = "0123456789abcdef0123456789abcdef";
      settings.notion_page_name = "Reading list";
    });
    tw::set_credential_store(keyring_);
    // The server must know the session, or the token from the keyring would lead to no account.
    // The address in it is the one the page's script looks for in the sidebar and on the Settings
    // page.
    sign_in_->session = {"sess_slowKeyring", std::string(tw::kMockEmailAddress)};
    tw::MockRoutes routes;
    routes.clerk = tw::mock_clerk_route(sign_in_);
    routes.app_api = tw::mock_app_api_route(store_);
    auto server = tw::testing::serve_the_account(std::move(routes));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  void TearDown() override {
    tw::testing::stop_serving_the_account();
    tw::set_credential_store(nullptr);
    DesktopMain::TearDown();
  }
  std::shared_ptr<SlowKeyring> keyring_ = std::make_shared<SlowKeyring>();
  std::shared_ptr<tw::SignInMock> sign_in_ = std::make_shared<tw::SignInMock>();
  std::shared_ptr<tw::MockStore> store_ = std::make_shared<tw::MockStore>();
  std::unique_ptr<tw::MockServer> server_;
};

// Everything happens in one script, so that the page itself keeps the time. It opens Settings,
// notes what shows at once, and then sends small calls with pauses of 50 ms until the account, the
// person row and the Notion row are all there, or 40 seconds have passed.
TEST_F(DesktopMainSettingsSlowKeyring, TheWindowAnswersWhileTheAccountAndSettingsWaitForIt) {
  Json seen;
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{script(page_script(R"(
      // A page call's round trip, as the page sees it.
      const roundTrip = async () => {
        const sent = performance.now();
        await webkit.messageHandlers.tidewick.postMessage(
            {cmd: 'platform_info', args: {}, key: __TIDEWICK__.key});
        return performance.now() - sent;
      };
      const person = () => row('person')?.textContent.includes('reader@example.com') ?? false;
      const account = () => text('.account-row .account-sub') === 'reader@example.com';
      const notion = () => detail('notion') === 'New pages go inside “Reading list”.';
      await until(() => document.querySelector('.account-row'));
      const opened = performance.now();
      document.querySelector('.account-row').click();
      const trips = [];
      const shownEarly = {account: account(), notion: notion()};
      while (!(account() && person() && notion()) && performance.now() - opened < 40000) {
        trips.push(await roundTrip());
        await new Promise((r) => setTimeout(r, 50));
      }
      return {calls: trips.length, slowest: Math.max(...trips), shownEarly,
              loadedAfter: performance.now() - opened, account: account(), person: person(),
              notion: detail('notion'), page: pageOf()};)"),
                                    &seen)};
  });
  ASSERT_EQ(code, 0) << failure_;
  EXPECT_EQ(seen["page"], "settings");
  // Makes sure that the test measured something: had the account or the Notion row been there from
  // the start, quick calls would say nothing about waiting. The parentheses around the Json keep
  // the commas within its braces from splitting the macro's arguments.
  EXPECT_EQ(seen["shownEarly"], (Json{{"account", false}, {"notion", false}}))
      << "the keyring had answered before the page asked";
  // The Notion row's lookup starts when Settings opens and takes the keyring's whole delay.
  EXPECT_GE(seen["loadedAfter"].get<double>(), 4900.0) << seen.dump();
  // With a pause of 50 ms, 5 seconds have room for 100 rounds at most; 40 still allows rounds of
  // 125 ms. A window that stood still would manage only a few, so this catches a block that the
  // slowest trip alone might not explain.
  EXPECT_GE(seen["calls"].get<int>(), 40) << seen.dump();
  // Looks at the slowest of all the trips, not at an average, in which one long wait could
  // disappear among many quick answers. A single call held up by a lookup would take up to 5000
  // ms.
  EXPECT_LT(seen["slowest"].get<double>(), 100.0) << "the window waited for the keyring";
  EXPECT_EQ(seen["account"], true) << "the sidebar does not show the account";
  EXPECT_EQ(seen["person"], true) << "Settings does not show the account";
  EXPECT_EQ(seen["notion"], "New pages go inside “Reading list”.");
}

}  // namespace
