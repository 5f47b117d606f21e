// The Notes page in the whole app on the test desktop: a note written with rich text and a
// pasted picture reaches the store, is there after a restart, goes to the Trash and comes back.
// Pictures of the page go to the build folder (desktop_notes/).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "src/core/commands.h"
#include "src/stores/notes.h"
#include "tests/support/app_home.h"

namespace {

using shell::Json;
namespace fs = std::filesystem;

// Helpers every script below starts with: waiting for the page, typing into React inputs.
constexpr std::string_view kPrelude = R"JS(
if (!window.__notesErrors) {
  window.__notesErrors = [];
  for (const level of ['error', 'warn']) {
    const original = console[level];
    console[level] = (...args) => {
      window.__notesErrors.push(level + ': ' + args.map(String).join(' '));
      original.apply(console, args);
    };
  }
  addEventListener('error', (event) => window.__notesErrors.push('error: ' + event.message));
  addEventListener('unhandledrejection', (event) => window.__notesErrors.push('rejection: ' + event.reason));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (find, what, ms = 10000) => {
  const end = Date.now() + ms;
  for (;;) {
    const found = find();
    if (found) return found;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
};
const $ = (selector) => document.querySelector(selector);
const press = (el) => {
  el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  el.click();
};
const typeInto = (input, text) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const key = (el, k) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const button = (scope, label) =>
  [...document.querySelectorAll(scope + ' button')].find(
    (b) => b.title === label || b.getAttribute('aria-label') === label || b.textContent.trim() === label);
// Waits for the save queue to be idle, after giving the page a moment to show a pending save.
const settled = async () => {
  await sleep(100);
  await until(() => $('.notes-pane-foot')?.dataset.saveState === 'idle', 'the save');
};
// "show-page" is lost when it comes before the shell listens (a busy machine), so the
// sidebar's row is clicked too once the page has not come by itself.
const openNotes = async () => {
  const end = Date.now() + 20000;
  for (let tries = 0; !$('.notes-page') && Date.now() < end; ++tries) {
    if (tries % 10 === 9) $('.nav-row[data-page="notes"]')?.click();
    await sleep(100);
  }
  return !!$('.notes-page');
};
)JS";

// Writes a new note: title, a bold word, a bullet and a pasted picture, then leaves the editor.
constexpr std::string_view kWrite = R"JS(
if (!(await openNotes())) return 'no notes page';
press(await until(() => button('.notes-list-titlebar', 'New note (Ctrl+N)'), 'the New note button'));
typeInto(await until(() => $('.notes-title-input'), 'the title'), 'Shopping');
const prose = await until(() => $('.notes-prose'), 'the editor');
prose.focus();
document.execCommand('insertText', false, 'Buy oat milk');
await sleep(50);
const line = prose.querySelector('p').firstChild;
getSelection().setBaseAndExtent(line, 4, line, 12);
await sleep(100);
press(button('.notes-toolbar', 'Bold'));
await until(() => prose.querySelector('strong'), 'the bold words');
const last = prose.querySelector('strong').firstChild;
getSelection().setBaseAndExtent(last, last.length, last, last.length);
await sleep(100);
key(prose, 'Enter');
press(button('.notes-toolbar', 'Bulleted list'));
document.execCommand('insertText', false, 'eggs');
key(prose, 'Enter');
key(prose, 'Enter');
const canvas = document.createElement('canvas');
canvas.width = 120;
canvas.height = 80;
const g = canvas.getContext('2d');
g.fillStyle = '#e8a33c';
g.fillRect(0, 0, 120, 80);
g.fillStyle = '#2b5fa8';
g.fillRect(20, 20, 80, 40);
const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
const data = new DataTransfer();
data.items.add(new File([blob], 'chart.png', { type: 'image/png' }));
prose.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
await until(() => $('.notes-prose img'), 'the pasted picture');
prose.blur();
await settled();
return 'written';
)JS";

// After a restart: the note is listed, opens with its formatting, goes to the Trash.
constexpr std::string_view kFindAndTrash = R"JS(
if (!(await openNotes())) return 'no notes page';
const item = await until(
  () => [...document.querySelectorAll('.notes-item')].find((i) => i.textContent.includes('Shopping')),
  'the note in the list');
item.click();
await until(() => $('.notes-prose strong') && $('.notes-prose img') && $('.notes-prose ul'), 'the formatting');
const shown = $('.notes-prose').innerText;
press(button('.notes-pane-tools', 'Move to the Trash'));
await until(() => $('.notes-toast')?.textContent.includes('Moved to the Trash'), 'the toast');
press(await until(() => [...document.querySelectorAll('.notes-nav-main')].find((b) => b.textContent.startsWith('Trash')), 'Trash'));
await until(() => $('.notes-banner') && $('.notes-title-input')?.value === 'Shopping', 'the note in the Trash');
return shown;
)JS";

// Starts where kFindAndTrash stopped, with the Trash view open and the note in the editor, so it
// has to run in the same app run and straight after that script. It answers with the collected
// console errors and warnings in place of "restored" when there are some, so the test's comparison
// prints them. The list survives from script to script because the prelude keeps it on window and
// installs its hooks once per document.
constexpr std::string_view kRestore = R"JS(
press(button('.notes-banner', 'Restore'));
await until(() => !document.querySelector('.notes-item'), 'the Trash to empty');
press([...document.querySelectorAll('.notes-nav-main')].find((b) => b.textContent.startsWith('All notes')));
await until(() => $('.notes-title-input')?.value === 'Shopping' && $('.notes-prose img'), 'the restored note');
return window.__notesErrors.length ? window.__notesErrors : 'restored';
)JS";

// Each test is a chain of callbacks inside one run(): after_setup puts notes in the store, drive
// or drive_note sends a script, the answer is copied into locals of the test, and app.exit ends
// the chain. The checks come after run() has returned, so a failed check cannot leave the app
// running. Calling run() twice in one test is the restart: the second app has to find what the
// first one stored.
class DesktopNotes : public tw_test::AppHomeTest {
 protected:
  // The file names are fixed, so a picture keeps its path from one test run to the next.
  // create_directories accepts a folder that is already there, which lets snap call this for each
  // picture.
  fs::path pictures() const {
    fs::path dir = fs::path(TW_BINARY_DIR) / "desktop_notes";
    fs::create_directories(dir);
    return dir;
  }

  // Runs the app until `after_setup` exits it, given up after 60 s (exit code 99).
  int run(std::function<void(shell::App&)> after_setup) {
    // The hook takes its own copy of after_setup. The lambdas the tests pass in hold references to
    // their locals, which works because run_app blocks until the app exits and those locals
    // outlive it.
    tw::StartHooks hooks;
    hooks.after_setup = [after_setup](shell::App& app) {
      // Armed before after_setup runs, so a chain that stops without calling exit still ends. The
      // limit is longer than the waits in the scripts, 20 s in openNotes and 10 s in until, so a
      // single missing element normally ends as a script error that names what was awaited. Code
      // 99 also stays apart from 1, which the tests use when a note could not be made.
      app.runtime().after(std::chrono::seconds(60), [&app] { app.exit(99); });
      after_setup(app);
    };
    // Returns the code given to app.exit: 0 when the chain reached its end, 1 when add_note
    // failed, 99 on the time limit.
    return tw::run_app({"tidewick"}, hooks);
  }

  // Calls `then` once the main page has loaded and drawn (a script sent before that is lost
  // when the page replaces its document).
  static void when_loaded(shell::App& app, std::function<void()> then) {
    // The script's answer comes back as JSON text, so the boolean arrives as the word true. Both
    // halves of the test are needed: readyState can be complete while React has not yet put an
    // element under #root. The cast is to a reference and throws std::bad_cast if the app is not
    // the GTK one.
    dynamic_cast<shell::GtkApp&>(app).evaluate_script(
        "main",
        "return document.readyState === 'complete' && !!document.querySelector('#root > *')",
        [&app, then = std::move(then)](std::expected<std::string, std::string> text) mutable {
          // A script that failed counts as "not loaded yet", just like the answer false, because
          // the page may be changing its document at that moment. There is no count of tries here;
          // the time limit in run() ends a page that does not come up.
          if (text && *text == "true") return then();
          // `then` is moved along from one try to the next, so a single owner holds it and it runs
          // once.
          app.runtime().after(std::chrono::milliseconds(200),
                              [&app, then = std::move(then)]() mutable {
                                // The timer's callback does not touch the page itself: the next
                                // try goes through run_on_main first, so the script call is made
                                // from the main thread.
                                app.run_on_main([&app, then = std::move(then)]() mutable {
                                  // Not a growing recursion: the call comes from a fresh callback
                                  // each time, after the earlier one has returned.
                                  when_loaded(app, std::move(then));
                                });
                              });
        });
  }

  // Shows the Notes page and runs a script in it; `done` gets its JSON answer or the failure.
  static void drive(shell::App& app, std::string_view script,
                    std::function<void(std::expected<Json, std::string>)> done) {
    // The script text is joined into an owned string before the wait begins, so the view passed in
    // need not outlive this call. Prelude and script form one function body, which is why scripts
    // can use return and await at their top level and why the prelude's constants can be declared
    // again by the next script.
    when_loaded(app, [&app, body = std::string(kPrelude) + std::string(script),
                      done = std::move(done)]() mutable {
      // Sent on each drive, also when Notes is already showing. Follow-up scripts without
      // openNotes rely on the page that an earlier script left open.
      app.emit_to("main", "show-page", "notes");
      dynamic_cast<shell::GtkApp&>(app).evaluate_script(
          "main", body, [done = std::move(done)](std::expected<std::string, std::string> text) {
            // A script that threw, for example on a timeout in until, reaches the test as the
            // error side, so the assertion there can print its message.
            if (!text) return done(std::unexpected(text.error()));
            // Exceptions are turned off for the parse: text that is not JSON gives a discarded
            // value, which fails the tests' is_object checks, instead of throwing inside a
            // callback of the running app.
            done(Json::parse(*text, nullptr, false));
          });
    });
  }

  // Puts a note in the store as if it had been written earlier; its id, or "" on failure.
  static std::string add_note(shell::App& app, std::string_view title, std::string_view html,
                              std::string_view text) {
    // Goes through the same core call that creates notes with content, not through the page, so a
    // test can begin with a known note before the page has loaded. The store is shared with the
    // running app, hence the lock.
    auto& state = app.state<tw::NotesState>();
    std::lock_guard lock(state.mutex);
    auto note = tw::create_note_with_content(state, std::string(title), std::string(html),
                                             std::string(text), {});
    if (!note) {
      // ADD_FAILURE and not an ASSERT, because an ASSERT returns without a value and cannot be
      // used in a function that returns a string. The callers turn the empty id into app.exit(1).
      ADD_FAILURE() << "the note was not made: " << note.error();
      return {};
    }
    return note->id;
  }

  // Selects note `id` on the Notes page, then drives `script` there.
  static void drive_note(shell::App& app, std::string id, std::string_view script,
                         std::function<void(std::expected<Json, std::string>)> done) {
    // `script` is kept as a view across the wait for the page, so it must refer to text that lives
    // that long; the callers pass the constants of this file. The wait is done here as well as in
    // drive, because the event that selects the note would otherwise go to a page that is not
    // there yet.
    when_loaded(app, [&app, id = std::move(id), script, done = std::move(done)]() mutable {
      // Selection is asynchronous: the event is sent before the script, but the page may take a
      // while to follow it. That is why the scripts first wait until the title field holds the
      // expected title.
      tw::emit_notes_changed(app, id);
      drive(app, script, std::move(done));
    });
  }

  // Hands back a copy. The pointer from find_note leads into the store, which the app may change
  // as soon as the lock is released.
  static std::optional<tw::Note> note_with_id(shell::App& app, const std::string& id) {
    auto& state = app.state<tw::NotesState>();
    std::lock_guard lock(state.mutex);
    if (const tw::Note* note = tw::find_note(state.notes, id)) return *note;
    return std::nullopt;
  }

  // Includes notes that are in the Trash, since those stay in state.notes with deleted_at set, and
  // keeps the store's order. A title missing from the result therefore means the note is gone for
  // good, not merely trashed.
  static std::vector<std::string> titles_in_store(shell::App& app) {
    auto& state = app.state<tw::NotesState>();
    std::lock_guard lock(state.mutex);
    std::vector<std::string> titles;
    for (const auto& note : state.notes) titles.push_back(note.title);
    return titles;
  }

  // Finds trashed notes too, which the restart test needs when it looks at the note between the
  // Trash and the restore. With two notes of the same title the first in the store wins, so tests
  // that make copies read by id or list the titles.
  static std::optional<tw::Note> note_titled(shell::App& app, std::string_view title) {
    auto& state = app.state<tw::NotesState>();
    std::lock_guard lock(state.mutex);
    for (const auto& note : state.notes)
      if (note.title == title) return note;
    return std::nullopt;
  }

  // `then` runs whether or not the picture could be made. It usually holds the rest of the test or
  // the exit, so skipping it on a failed picture would leave the app waiting for the time limit.
  void snap(shell::App& app, std::string name, std::function<void()> then) {
    dynamic_cast<shell::GtkApp&>(app).snapshot(
        "main", pictures() / name,
        [name, then = std::move(then)](std::expected<void, std::string> made) {
          // error() may be read only when there is no value, so the message picks it behind the
          // same condition.
          EXPECT_TRUE(made) << name << ": " << (made ? "" : made.error());
          then();
        });
  }
};

// A file that cannot be opened gives an empty string, without an exception. The tests then fail on
// their first search in the text, which is enough to show that nothing was stored.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DesktopNotes, ARichNoteWithAPictureSurvivesARestartAndComesBackFromTheTrash) {
  // The starting value is an error, so a run that ends before the script answers fails with "not
  // run" instead of passing on a default value. The other tests begin the same way.
  std::expected<Json, std::string> written = std::unexpected("not run");
  std::optional<tw::Note> stored;
  std::string html;
  int code = run([&](shell::App& app) {
    drive(app, kWrite, [&](std::expected<Json, std::string> answer) {
      written = answer;
      // Store and file are read inside the callback, while the app and its state still exist;
      // after run() has returned there is no app to ask. The script waited for the save to settle,
      // so both should already hold the note.
      stored = note_titled(app, "Shopping");
      if (stored) {
        auto& state = app.state<tw::NotesState>();
        // Reads the file on disk and not the note in memory, because the formatting has to survive
        // the end of the process.
        html = read_file(state.folder / stored->id / "content.html");
      }
      snap(app, "1-written.png", [&app] { app.exit(0); });
    });
  });
  // The order of these checks matters: the exit code tells whether the chain finished at all, then
  // the answer is known to hold a value before it is dereferenced, and only then is the stored
  // note looked at.
  ASSERT_EQ(code, 0) << "the app did not finish the first run";
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(*written, "written");
  ASSERT_TRUE(stored) << "no note titled Shopping in the store";
  EXPECT_TRUE(stored->has_rich_text);
  // The plain text of the note: one line per block, a bullet sign for the list item, and for the
  // picture the three UTF-8 bytes of U+FFFC, the object replacement character.
  EXPECT_EQ(stored->body, "Buy oat milk\n• eggs\n\xEF\xBF\xBC");
  // The picture was pasted as chart.png; the stored name is a numbered one that does not depend on
  // it.
  EXPECT_EQ(stored->attachment_names, std::vector<std::string>{"image-1.png"});
  // The script selected offsets 4 to 12 of "Buy oat milk": "Buy " takes 0 to 3 and "oat milk"
  // takes 4 to 11, so exactly those two words become bold. The message is cut at 400 characters
  // because the picture is in the same text as base64.
  EXPECT_NE(html.find("<strong>oat milk</strong>"), std::string::npos) << html.substr(0, 400);
  EXPECT_NE(html.find("<ul>"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"data:image/png;base64,"), std::string::npos);

  std::expected<Json, std::string> found = std::unexpected("not run");
  std::expected<Json, std::string> restored = std::unexpected("not run");
  std::optional<tw::Note> trashed, back;
  // A new app over the same store. The page is a new document as well, so its list of console
  // errors starts empty and covers this run alone.
  code = run([&](shell::App& app) {
    drive(app, kFindAndTrash, [&](std::expected<Json, std::string> answer) {
      found = answer;
      trashed = note_titled(app, "Shopping");
      // The picture is taken before kRestore is sent, since that script takes the note out of the
      // Trash again.
      snap(app, "2-in-the-trash.png", [&] {
        drive(app, kRestore, [&](std::expected<Json, std::string> again) {
          restored = again;
          back = note_titled(app, "Shopping");
          snap(app, "3-restored.png", [&app] { app.exit(0); });
        });
      });
    });
  });
  ASSERT_EQ(code, 0) << "the app did not finish the second run";
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->is_string()) << found->dump();
  // A search and not an equality, because innerText also carries the list and line breaks whose
  // exact form is up to the page.
  EXPECT_NE(found->get<std::string>().find("Buy oat milk"), std::string::npos) << found->dump();
  ASSERT_TRUE(trashed);
  EXPECT_TRUE(trashed->deleted_at);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, "restored");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->deleted_at);
  // `stored` dates from the first run, so this also shows that opening the note after the restart
  // did not save it: a note stored at revision 5 has to be at 7 here, and a needless save on
  // opening would make it 8.
  EXPECT_EQ(back->revision, stored->revision + 2) << "trash and restore are one change each";
}

// A note as the card's "Save to Notes" writes it: picture, play link, steps, a grey line.
constexpr std::string_view kCardHtml =
    "<p><img "
    "src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8"
    "BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\" alt=\"Explanation\"></p>"
    "<p><a href=\"tidewick://explanation/0e3d2c1b-0000-4000-8000-00000000abcd\"><b>▶&nbsp; Play "
    "this "
    "explanation</b></a></p><p><br></p><p><b>1. Lift</b></p><p>The arm rises.</p><p><br></p>"
    "<p><span style=\"color: rgba(242, 239, 232, 0.56)\">Asked: “why?”</span></p>";

// Opens the note the core announced and adds a line at its end.
constexpr std::string_view kEditSaved = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Lift' && $('.notes-prose img'), 'the saved note');
const prose = $('.notes-prose');
prose.focus();
const last = [...prose.querySelectorAll('p')].at(-1);
getSelection().setBaseAndExtent(last, last.childNodes.length, last, last.childNodes.length);
await sleep(100);
key(prose, 'Enter');
document.execCommand('insertText', false, 'My own line');
await sleep(50);
prose.blur();
await settled();
return 'edited';
)JS";

// The stored HTML is loaded into the editor, changed by one line and written back, so whatever the
// editor does not understand would be dropped on the way. The test compares fragments of the file
// after that round trip.
TEST_F(DesktopNotes, ANoteSavedFromTheCardKeepsItsPictureLinkAndGreyLineWhenEditedHere) {
  std::expected<Json, std::string> edited = std::unexpected("not run");
  std::string html;
  const int code = run([&](shell::App& app) {
    const std::string id = add_note(app, "Lift", kCardHtml, "text");
    if (id.empty()) return app.exit(1);
    // id is copied because it belongs to the after_setup callback, which has returned long before
    // the script answers. edited and html belong to the test itself and can be taken by reference.
    drive_note(app, id, kEditSaved,
               [&app, id, &edited, &html](std::expected<Json, std::string> answer) {
                 edited = answer;
                 auto& state = app.state<tw::NotesState>();
                 // Read after the script has waited for the save, otherwise the file could still
                 // be the one add_note wrote.
                 html = read_file(state.folder / id / "content.html");
                 app.exit(0);
               });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(edited) << edited.error();
  ASSERT_EQ(*edited, "edited");
  // Fragments rather than whole elements, so the editor is free to write other tags around them,
  // such as another tag for bold. The link's text is searched from "Play" on, leaving out the sign
  // and the non-breaking space before it, whose spelling in HTML can differ.
  for (std::string_view kept :
       {"<img src=\"data:image/png;base64,", "alt=\"Explanation\"",
        "href=\"tidewick://explanation/0e3d2c1b-0000-4000-8000-00000000abcd\"",
        "Play this explanation", "color: rgba(242, 239, 232, 0.56)", "My own line"})
    EXPECT_NE(html.find(kept), std::string::npos) << kept << " lost from " << html;
}

// The play link of a note saved from the card is pressed like a button: one plain click plays it.
constexpr std::string_view kPlay = R"JS(
if (!(await openNotes())) return 'no notes page';
const link = await until(() => $('.notes-prose a[href^="tidewick://explanation/"]'), 'the play link');
link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
await sleep(300);
return 'clicked';
)JS";

// The page's call is caught by wrapping the command it uses, so the test sees the link that
// reached the core and not just that a click was sent.
TEST_F(DesktopNotes, OneClickOnThePlayLinkPlaysTheExplanation) {
  // Guards `opened`, which the command's body fills and the test reads; the body need not run on
  // the thread that runs the test.
  std::mutex mutex;
  std::vector<std::string> opened;
  std::expected<Json, std::string> clicked = std::unexpected("not run");
  const int code = run([&](shell::App& app) {
    // The present body has to be fetched before the wrapper is registered under the same name.
    // Fetched afterwards, the name would lead to the wrapper, and it would call itself.
    auto real = tw::find_command_body("note_open_link");
    tw::register_command("note_open_link", [&, real](tw::CommandCall& call) -> tw::CommandResult {
      {
        // The inner block releases the lock before the real body runs, so the mutex is not held
        // during work whose length and further calls the test does not control.
        std::lock_guard lock(mutex);
        opened.push_back(call.args.text("url"));
      }
      // With no earlier body the wrapper answers null, which lets the page's call succeed while
      // the link is still recorded.
      return real ? (*real)(call) : tw::CommandResult(nullptr);
    });
    const std::string id = add_note(app, "Lift", kCardHtml, "text");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kPlay, [&](std::expected<Json, std::string> answer) {
      clicked = answer;
      app.exit(0);
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_EQ(*clicked, "clicked");
  std::lock_guard lock(mutex);
  // Compares the whole list: no entry means the click did nothing, two would mean that one click
  // played it twice. The script waits 300 ms after the click to give the command time to arrive.
  EXPECT_EQ(opened, std::vector<std::string>{
                        "tidewick://explanation/0e3d2c1b-0000-4000-8000-00000000abcd"});
}

// The open note changes elsewhere (the notch, a sync): shown at once while the user is idle;
// while the user types, the typed text stays and is what gets saved.
constexpr std::string_view kOpenPlan = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan' && $('.notes-prose'), 'the note');
return 'open';
)JS";

// Offset 11 is the length of "remote text", so the typing goes on at the end of the text that came
// from elsewhere. The script neither leaves the editor nor waits for the save: the focus and the
// unsaved words are what the next change from elsewhere has to meet.
constexpr std::string_view kSeeRemote = R"JS(
await until(() => $('.notes-title-input')?.value === 'Changed elsewhere', 'the new title');
await until(() => $('.notes-prose').innerText.includes('remote text'), 'the new text');
const prose = $('.notes-prose');
prose.focus();
getSelection().setBaseAndExtent(prose.querySelector('p').firstChild, 11, prose.querySelector('p').firstChild, 11);
await sleep(50);
document.execCommand('insertText', false, ' typed here');
await sleep(50);
return prose.innerText.trim();
)JS";

// Does not place the caret. The words go where kSeeRemote left it, which works only if the editor
// kept its focus and its text when the second change arrived. The first 400 ms give that change
// time to reach the page.
constexpr std::string_view kKeepTyping = R"JS(
await sleep(400);
document.execCommand('insertText', false, ' and more');
await settled();
await sleep(300);
return [$('.notes-title-input').value, $('.notes-prose').innerText.trim()];
)JS";

// Two changes arrive from elsewhere at different moments: the first while the editor is idle, the
// second shortly after typing. Title and text are judged apart, so the result can combine the
// newer title with the typed text.
TEST_F(DesktopNotes, AChangeMadeElsewhereShowsWhenIdleAndNeverOverwritesTyping) {
  // Declared outside run() because change_elsewhere refers to it; it is filled in by after_setup
  // before the first change is made.
  std::string id;
  std::vector<std::expected<Json, std::string>> answers;
  std::optional<tw::Note> stored;
  auto change_elsewhere = [&id](shell::App& app, const char* title, const char* text) {
    {
      // The block ends the lock before the event is sent, so that whoever reacts to the event by
      // reading the store does not find the mutex held by the sender.
      auto& state = app.state<tw::NotesState>();
      std::lock_guard lock(state.mutex);
      auto changed =
          tw::update_note_content(state, id, std::string(title), fmt::format("<p>{}</p>", text),
                                  std::string(text), std::nullopt);
      // A failed ASSERT leaves just this lambda, before the event is sent. The chain goes on, and
      // the test is already marked as failed.
      ASSERT_TRUE(changed) << changed.error();
    }
    // No id is given, unlike in drive_note: this announces a change without asking the page to
    // select a note.
    tw::emit_notes_changed(app, std::nullopt);
  };
  const int code = run([&](shell::App& app) {
    id = add_note(app, "Plan", "<p>first</p>", "first");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kOpenPlan, [&](std::expected<Json, std::string> open) {
      answers.push_back(open);
      // Exits with 0 on purpose, so that the exit code passes and the check of answers[0] further
      // down gets to report the real reason.
      if (!open || *open != "open") return app.exit(0);
      change_elsewhere(app, "Changed elsewhere", "remote text");
      drive(app, kSeeRemote, [&](std::expected<Json, std::string> typed) {
        answers.push_back(typed);
        // Sent directly from the callback of the typing script, some 50 ms after its last key,
        // while the page still has words of its own to save.
        change_elsewhere(app, "Remote again", "remote two");
        drive(app, kKeepTyping, [&](std::expected<Json, std::string> after) {
          answers.push_back(after);
          stored = note_with_id(app, id);
          app.exit(0);
        });
      });
    });
  });
  ASSERT_EQ(code, 0);
  // answers grows by one per script, so its length shows how far the chain came. The first answer
  // is checked before the count of 3, because its error says more than a wrong size would.
  ASSERT_FALSE(answers.empty());
  ASSERT_TRUE(answers[0]) << answers[0].error();
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[1]) << answers[1].error();
  EXPECT_EQ(*answers[1], "remote text typed here");
  ASSERT_TRUE(answers[2]) << answers[2].error();
  // The text typed while "remote two" arrived stays; the title changed elsewhere comes along.
  EXPECT_EQ(*answers[2], Json::array({"Remote again", "remote text typed here and more"}));
  ASSERT_TRUE(stored);
  // The store has to agree with the page: the title from elsewhere must not be overwritten by the
  // save of the typed text, nor the typed text by "remote two".
  EXPECT_EQ(stored->title, "Remote again");
  EXPECT_EQ(stored->body, "remote text typed here and more");
}

// Closing the window only hides it; what was typed just before must not wait for the pause.
constexpr std::string_view kTypeThenClose = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan' && $('.notes-prose'), 'the note');
const prose = $('.notes-prose');
prose.focus();
const text = prose.querySelector('p').firstChild;
getSelection().setBaseAndExtent(text, text.length, text, text.length);
await sleep(50);
document.execCommand('insertText', false, ' and the last words');
await sleep(30);
return 'typed';
)JS";

// The save must be caused by the hiding itself. The test therefore reads the store at a moment
// when the ordinary save after typing could not have happened yet.
TEST_F(DesktopNotes, ClosingTheWindowSavesWhatWasJustTyped) {
  std::string id;
  std::expected<Json, std::string> typed = std::unexpected("not run");
  std::optional<tw::Note> stored;
  const int code = run([&](shell::App& app) {
    id = add_note(app, "Plan", "<p>first</p>", "first");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kTypeThenClose, [&](std::expected<Json, std::string> answer) {
      typed = answer;
      // Hiding the window proves nothing if the words were not typed, so the chain ends here and
      // leaves the report to the checks below.
      if (!answer || *answer != "typed") return app.exit(0);
      (void)app.get_window("main")->hide();
      // Well before the 500 ms pause after typing would send the save.
      g_timeout_add(
          250,
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Makes the timer fire once; returning G_SOURCE_CONTINUE would read the store and call
            // exit again every 250 ms.
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>([&] {
            // About 280 ms after the last key: 30 ms of sleep in the script plus the 250 ms of
            // this timer. That is less than the 500 ms pause, so words found here were saved
            // because of the hiding.
            stored = note_with_id(app, id);
            app.exit(0);
          }));
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(typed) << typed.error();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body, "first and the last words");
}

// The note's own buttons and links reach the core: copy, duplicate, a link opened with Ctrl
// held (a plain click only places the caret), and the Trash emptied for good.
constexpr std::string_view kButtons = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan' && $('.notes-prose a'), 'the note');
const link = $('.notes-prose a');
link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
await sleep(100);
link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
press(button('.notes-pane-tools', 'Copy text'));
await until(() => $('.notes-toast')?.textContent.includes('Copied'), 'the copy');
press(button('.notes-pane-tools', 'Duplicate'));
await until(() => $('.notes-title-input')?.value === 'Plan copy', 'the copy opened');
press(button('.notes-pane-tools', 'Move to the Trash'));
await until(() => $('.notes-title-input')?.value === 'Plan', 'the original back in view');
press([...document.querySelectorAll('.notes-nav-main')].find((b) => b.textContent.startsWith('Trash')));
press(await until(() => button('.notes-list-titlebar', 'Empty Trash'), 'Empty Trash'));
press(await until(() => button('.notes-dialog', 'Empty Trash'), 'the confirmation'));
await until(() => $('.notes-toast')?.textContent.includes('One note deleted for good'), 'the count');
return 'done';
)JS";

// Goes back to All notes first, since kButtons ends in the Trash, where no note is left to show. A
// wrong face is returned by name, so the failed comparison prints the font that was used.
constexpr std::string_view kFont = R"JS(
press([...document.querySelectorAll('.notes-nav-main')].find((b) => b.textContent.startsWith('All notes')));
const prose = await until(() => $('.notes-prose'), 'the editor');
await until(() => getComputedStyle(prose).fontSize === '20px', 'the new size');
return /mono/i.test(getComputedStyle(prose).fontFamily) ? 'done' : getComputedStyle(prose).fontFamily;
)JS";

// The clipboard and the opener of links are replaced by recorders before the app starts, so the
// test neither changes the desktop's clipboard nor opens a browser. The second half reuses the
// same run to see the editor follow a font event.
TEST_F(DesktopNotes, TheNotesButtonsAndLinksReachTheCore) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> opened, copied;
  };
  // Shared, because both recorders keep a hold on it and may live longer than this function's
  // locals.
  auto seen = std::make_shared<Seen>();
  tw::set_notes_desktop({
      [seen](std::string_view text) -> std::expected<void, std::string> {
        std::lock_guard lock(seen->mutex);
        seen->copied.emplace_back(text);
        return {};
      },
      [seen](std::string_view target) -> std::expected<void, std::string> {
        std::lock_guard lock(seen->mutex);
        seen->opened.emplace_back(target);
        return {};
      },
  });
  std::expected<Json, std::string> done = std::unexpected("not run");
  std::vector<std::string> titles;
  const int code = run([&](shell::App& app) {
    const std::string id = add_note(
        app, "Plan", "<p>Call Sam about the <a href=\"https://example.com/venue\">venue</a>.</p>",
        "Call Sam about the venue.");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kButtons, [&app, &done, &titles](std::expected<Json, std::string> answer) {
      done = answer;
      // Taken before the font part, directly after the Trash was emptied.
      titles = titles_in_store(app);
      if (!answer || *answer != "done") return app.exit(0);
      // The settings page changed the editor's font.
      app.emit("editor-font", Json{{"style", "mono"}, {"size", 20.0}});
      drive(app, kFont, [&app, &done](std::expected<Json, std::string> font) {
        // dump() puts quotes around the answer, so a good result is the text "done" with its
        // quotes. That tells it from the plain done of kButtons: if the font script did not
        // answer, the older value would not pass the check below. A failure is stored as its
        // message.
        done = font ? Json(font->dump()) : Json(font.error());
        app.exit(0);
      });
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "\"done\"") << "the editor font did not follow the event";
  std::lock_guard lock(seen->mutex);
  // One entry for two clicks: the plain click before the one with Ctrl must not have opened the
  // link.
  EXPECT_EQ(seen->opened, std::vector<std::string>{"https://example.com/venue"});
  // The copied text is the title, an empty line and the plain text, without the link's address.
  EXPECT_EQ(seen->copied, std::vector<std::string>{"Plan\n\nCall Sam about the venue."});
  // The duplicate went to the Trash and from there for good; the original stays.
  EXPECT_EQ(titles, std::vector<std::string>{"Plan"});
}

// Keys: Ctrl+N makes a note with the caret in its title, Enter moves into the text, Ctrl+F
// goes to the search. A new note left empty is discarded; one with a title stays.
constexpr std::string_view kKeys = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan', 'the note');
const ctrl = (k) => document.activeElement.dispatchEvent(
  new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
ctrl('n');
await until(() => $('.notes-title-input')?.value === '' && document.activeElement === $('.notes-title-input'), 'an empty note with the caret in its title');
const emptyCount = document.querySelectorAll('.notes-item').length;
[...document.querySelectorAll('.notes-item')].find((i) => i.textContent.includes('Plan')).click();
await until(() => document.querySelectorAll('.notes-item').length === emptyCount - 1, 'the empty note to go');
ctrl('n');
const title = await until(() => document.activeElement === $('.notes-title-input') && $('.notes-title-input').value === '' && $('.notes-title-input'), 'the second new note');
typeInto(title, 'Kept');
key(title, 'Enter');
await until(() => document.activeElement === $('.notes-prose'), 'the caret in the text');
ctrl('f');
await until(() => document.activeElement === $('.notes-search input'), 'the search');
typeInto($('.notes-search input'), 'plan');
await until(() => document.querySelectorAll('.notes-item').length === 1, 'one match');
key($('.notes-search input'), 'Escape');
await until(() => document.querySelectorAll('.notes-item').length === 2, 'the search cleared');
return 'done';
)JS";

// Two new notes are made in one run and differ only in the title, so the discarding is shown to
// depend on the content and not on how the note was made or left.
TEST_F(DesktopNotes, KeysMakeAndFindNotesAndAnEmptyNewNoteIsDiscarded) {
  std::expected<Json, std::string> done = std::unexpected("not run");
  std::vector<std::string> titles;
  const int code = run([&](shell::App& app) {
    const std::string id = add_note(app, "Plan", "<p>text</p>", "text");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kKeys, [&app, &done, &titles](std::expected<Json, std::string> answer) {
      done = answer;
      titles = titles_in_store(app);
      app.exit(0);
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "done");
  // The exact list shows that the discarded note left the store and not just the page's list. The
  // parentheses are needed because the preprocessor would take the comma between the braces as the
  // start of another macro argument.
  EXPECT_EQ(titles, (std::vector<std::string>{"Plan", "Kept"}));
}

// Every block the toolbar makes, typed as a person does, then how each one looks: a bullet or a
// number before each list item, a box before each checklist item, a bar beside the quote, a
// panel in a fixed-width face for the code.
constexpr std::string_view kEveryBlock = R"JS(
if (!(await openNotes())) return 'no notes page';
press(await until(() => button('.notes-list-titlebar', 'New note (Ctrl+N)'), 'the New note button'));
typeInto(await until(() => $('.notes-title-input'), 'the title'), 'Every block');
const prose = await until(() => $('.notes-prose'), 'the editor');
prose.focus();
const write = async (text) => { document.execCommand('insertText', false, text); await sleep(30); };
const enter = async () => { key(prose, 'Enter'); await sleep(30); };
const tool = async (name) => { press(button('.notes-toolbar', name)); await sleep(30); };
await tool('Heading'); await write('A heading'); await enter();
await tool('Subheading'); await write('A subheading'); await enter();
await write('A line of text.'); await enter();
await tool('Bulleted list'); await write('first bullet'); await enter(); await write('second bullet'); await enter(); await enter();
await write('- '); await write('a bullet typed with a dash'); await enter(); await enter();
await tool('Numbered list'); await write('first step'); await enter(); await write('second step'); await enter(); await enter();
await tool('Checklist'); await write('a box to tick'); await enter(); await write('a ticked box'); await enter(); await enter();
await tool('Quote'); await write('A quoted line.'); await enter(); await enter();
await tool('Code block'); await write('let answer = 42;');
const boxes = () => [...prose.querySelectorAll('ul[data-type="taskList"] input[type="checkbox"]')];
boxes()[1]?.click();
await until(() => boxes()[1]?.checked, 'the ticked box');
prose.blur();
await settled();
const css = (el) => (el ? getComputedStyle(el) : null);
const left = prose.getBoundingClientRect().left;
const item = (li) => ({
  display: css(li).display,
  marker: css(li).listStyleType,
  indent: Math.round(li.getBoundingClientRect().left - left),
});
const p = prose.querySelector(':scope > p');
return {
  bullets: [...prose.querySelectorAll('ul:not([data-type]) > li')].map(item),
  numbers: [...prose.querySelectorAll('ol > li')].map(item),
  checklist: [...prose.querySelectorAll('ul[data-type="taskList"] > li')].map((li) => {
    const box = li.querySelector('input[type="checkbox"]').getBoundingClientRect();
    return { box: Math.round(box.width), beforeText: box.right <= li.querySelector('div').getBoundingClientRect().left,
             checked: li.querySelector('input').checked };
  }),
  quoteBar: css(prose.querySelector('blockquote'))?.borderLeftWidth,
  code: { face: css(prose.querySelector('pre'))?.fontFamily, panel: css(prose.querySelector('pre'))?.backgroundColor },
  headings: [css(prose.querySelector('h1'))?.fontSize, css(prose.querySelector('h2'))?.fontSize, css(p)?.fontSize],
  errors: window.__notesErrors,
};
)JS";

// The script reports computed styles and positions instead of judging them, so the limits stand
// here and a failure prints the measured value. The same blocks are then searched in the stored
// HTML, as a block could look right in the editor and still be lost on saving.
TEST_F(DesktopNotes, EveryBlockOfTheToolbarLooksLikeWhatItIs) {
  std::expected<Json, std::string> looks = std::unexpected("not run");
  std::string html;
  const int code = run([&](shell::App& app) {
    drive(app, kEveryBlock, [&](std::expected<Json, std::string> answer) {
      looks = answer;
      // Without the note html stays empty, and the checks at the end of the test report it.
      if (auto note = note_titled(app, "Every block")) {
        auto& state = app.state<tw::NotesState>();
        html = read_file(state.folder / note->id / "content.html");
      }
      snap(app, "every-block.png", [&app] { app.exit(0); });
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(looks) << looks.error();
  const Json& got = *looks;
  ASSERT_TRUE(got.is_object()) << got.dump();
  // Holds console warnings as well as errors, so a complaint from the editor or from React during
  // the typing fails the test even when each block looks right.
  EXPECT_EQ(got["errors"], Json::array());
  struct ListCase {
    const char* name;
    const char* kind;
    const char* marker;
    std::size_t items;
  };
  // Three bullets: two written with the toolbar's list and one begun by typing a dash and a space,
  // which the editor has to turn into a list item as well.
  for (const auto& c :
       {ListCase{"bullets", "bullets", "disc", 3}, ListCase{"numbers", "numbers", "decimal", 2}}) {
    // An ASSERT, because with an empty list the loop below would check nothing and pass.
    ASSERT_EQ(got[c.kind].size(), c.items) << c.name << ": " << html;
    for (const auto& item : got[c.kind]) {
      EXPECT_EQ(item["display"], "list-item") << c.name;
      EXPECT_EQ(item["marker"], c.marker) << c.name;
      // Room for the marker inside the editor, where it is not cut off.
      EXPECT_GE(item["indent"].get<int>(), 16) << c.name;
    }
  }
  ASSERT_EQ(got["checklist"].size(), 2u) << html;
  for (const auto& item : got["checklist"]) {
    EXPECT_GE(item["box"].get<int>(), 14);
    EXPECT_TRUE(item["beforeText"].get<bool>());
  }
  // The script ticks the box at index 1, so the first one has to stay empty: ticking one item must
  // not spread to its neighbour.
  EXPECT_FALSE(got["checklist"][0]["checked"].get<bool>());
  EXPECT_TRUE(got["checklist"][1]["checked"].get<bool>());
  EXPECT_NE(got["quoteBar"], "0px");
  EXPECT_NE(got["code"]["face"].get<std::string>().find("monospace"), std::string::npos);
  // This is how a browser reports a background that was not set, fully transparent, so another
  // value means the code has a panel of its own.
  EXPECT_NE(got["code"]["panel"], "rgba(0, 0, 0, 0)");
  // stod stops at the first character that is not part of the number, so "24px" gives 24. Compared
  // as strings, "9px" would rank above "10px".
  const auto px = [](const Json& size) { return std::stod(size.get<std::string>()); };
  EXPECT_GT(px(got["headings"][0]), px(got["headings"][1]));
  EXPECT_GT(px(got["headings"][1]), px(got["headings"][2]));
  // What the store keeps is what the toolbar made.
  for (const char* block :
       {"<h1>", "<h2>", "<ul>", "<ol>", "data-type=\"taskList\"", "<blockquote>", "<pre><code>"})
    EXPECT_NE(html.find(block), std::string::npos) << block << " not in " << html;
}

// The four pages of the main window at its default width and at its smallest size: on Notes the
// toolbar keeps to one row at 1,000 px and every view row (Trash last) is whole at 640 × 520.
constexpr std::string_view kLayout = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan' && $('.notes-toolbar'), 'the note');
await sleep(300);
const tops = new Set([...document.querySelectorAll('.notes-toolbar .notes-tool')].map((b) => Math.round(b.getBoundingClientRect().top)));
const rows = [...document.querySelectorAll('.notes-nav-main')].map((row) => {
  const r = row.getBoundingClientRect();
  // Whole: both its top and bottom edge are where a click lands on it.
  const at = (y) => row.contains(document.elementFromPoint(r.left + r.width / 2, y));
  return { name: row.querySelector('.notes-nav-label').textContent, whole: at(r.top + 2) && at(r.bottom - 2) };
});
return { width: innerWidth, height: innerHeight, toolbarRows: tops.size, rows };
)JS";

// The mark %PAGE% is replaced by a page's name before the script is sent. Neighbours in a header
// are compared when they are visible and overlap in height; with one ending at 200 px and the next
// starting at 203 px the gap is 3, below the 4 required, and the pair is reported with its texts.
constexpr std::string_view kShowPage = R"JS(
const name = '%PAGE%';
document.querySelector(`.nav-row[data-page="${name}"]`).click();
await until(() => document.querySelector('.shell')?.dataset.page === name, 'the page');
await sleep(400);
// A page's header keeps a gap between its title and its buttons.
const crowded = [];
for (const head of document.querySelectorAll('.shell header')) {
  const parts = [...head.children].filter((el) => el.getClientRects().length > 0);
  for (let i = 1; i < parts.length; ++i) {
    const a = parts[i - 1].getBoundingClientRect(), b = parts[i].getBoundingClientRect();
    const sameRow = a.top < b.bottom && b.top < a.bottom;
    if (sameRow && b.left - a.right < 4) crowded.push(`${head.className}: ${parts[i - 1].textContent.trim()} | ${parts[i].textContent.trim()}`);
  }
}
return { name, crowded };
)JS";

// Two loops written as callbacks, because each step ends in an asynchronous answer: the outer one
// goes through the window sizes, the inner one through the other pages at that size. Together they
// make four pictures per size.
TEST_F(DesktopNotes, ThePagesFitTheDefaultAndTheSmallestWindow) {
  struct Size {
    const char* name;
    int width, height;
  };
  // The order counts: the check for a single toolbar row at the end reads layouts[0], which
  // belongs to the width of 1,000.
  const std::vector<Size> sizes = {{"1000", 1000, 680}, {"smallest", 640, 520}};
  std::vector<std::expected<Json, std::string>> layouts;
  const int code = run([&](shell::App& app) {
    const std::string id = add_note(app, "Plan", "<p>Call Sam about the venue.</p>", "text");
    if (id.empty()) return app.exit(1);
    // A function on the heap that holds a pointer to itself, so later callbacks can call it after
    // after_setup has returned. A local std::function would be gone by then.
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [&, id, next](std::size_t i) {
      // The way out of the chain: past the last size the app ends, and the checks after run()
      // begin.
      if (i == sizes.size()) return app.exit(0);
      (void)app.get_window("main")->set_size({sizes[i].width, sizes[i].height});
      // Resizing takes effect some time after the call, so the page is measured half a second
      // later. The width and height it reports are checked below, which catches a window that did
      // not follow.
      app.runtime().after(std::chrono::milliseconds(500), [&, id, next, i] {
        app.run_on_main([&, id, next, i] {
          // Selects the note and shows Notes anew for each size, because the round before ended on
          // the home page.
          drive_note(app, id, kLayout, [&, next, i](std::expected<Json, std::string> answer) {
            layouts.push_back(answer);
            const std::string size = sizes[i].name;
            snap(app, "notes-" + size + ".png", [&, next, i, size] {
              auto page = std::make_shared<std::function<void(std::size_t)>>();
              // Static, so the nested lambdas can use the list without capturing it, and it is
              // still there after this callback has returned.
              static const std::vector<std::string> pages = {"snippets", "reminders", "home"};
              *page = [&, next, i, size, page](std::size_t p) {
                // After the last page the inner loop hands over to the next window size.
                if (p == pages.size()) return (*next)(i + 1);
                std::string script(kShowPage);
                // 6 is the length of %PAGE%. The mark has to be present in the script: if find did
                // not see it, replace would throw std::out_of_range.
                script.replace(script.find("%PAGE%"), 6, pages[p]);
                // Sent directly and not through drive, which would first ask for the Notes page
                // and so compete with the page this script opens.
                dynamic_cast<shell::GtkApp&>(app).evaluate_script(
                    "main", std::string(kPrelude) + script,
                    [&, page, p, size](std::expected<std::string, std::string> shown) {
                      // Failures are recorded without stopping, so one crowded header does not
                      // hide the results of the remaining pages and sizes.
                      if (!shown) {
                        ADD_FAILURE() << pages[p] << " at " << size << ": " << shown.error();
                      } else if (auto got = Json::parse(*shown, nullptr, false);
                                 !got.is_object() || !got["crowded"].empty()) {
                        ADD_FAILURE() << pages[p] << " at " << size << ": " << got.dump();
                      }
                      // The names combine page and size, as in snippets-1000.png and
                      // home-smallest.png, so no picture overwrites another.
                      snap(app, pages[p] + "-" + size + ".png", [page, p] { (*page)(p + 1); });
                    });
              };
              (*page)(0);
            });
          });
        });
      });
    };
    (*next)(0);
  });
  ASSERT_EQ(code, 0);
  ASSERT_EQ(layouts.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(layouts[i]) << sizes[i].name << ": " << layouts[i].error();
    const Json& layout = *layouts[i];
    ASSERT_TRUE(layout.is_object()) << sizes[i].name << ": " << layout.dump();
    // The answer counts for this size only if the page really had it, so the inner width and
    // height must match the request exactly.
    EXPECT_EQ(layout["width"], sizes[i].width);
    EXPECT_EQ(layout["height"], sizes[i].height);
    // Makes sure there are rows to judge: with an empty list the loop below would pass without
    // looking at one.
    ASSERT_EQ(layout["rows"].size(), 4u) << layout.dump();
    for (const auto& row : layout["rows"])
      EXPECT_TRUE(row["whole"].get<bool>()) << sizes[i].name << ": " << row["name"] << " is cut";
  }
  // Checked for the first size alone; at 640 px the toolbar may take more rows. A missing value
  // counts as 0 and fails the check instead of throwing.
  EXPECT_EQ(layouts[0]->value("toolbarRows", 0), 1) << "the toolbar wraps at 1,000 px";
}

// A folder made while a note of another view is open: the new folder's list is empty, and so is
// the editor.
constexpr std::string_view kNewFolder = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan', 'the note');
press(button('.notes-nav', 'New folder'));
const name = await until(() => $('.notes-nav-input'), 'the name field');
typeInto(name, 'Recipes');
key(name, 'Enter');
await until(() => $('.notes-list')?.textContent.includes('This folder is empty'), 'the empty folder');
await sleep(300);
return { title: $('.notes-title-input')?.value ?? null, editor: !!$('.notes-prose'),
         pane: $('.notes-pane').innerText.trim() };
)JS";

// The switch to the new folder must also clear the editor. Otherwise the user would go on typing
// into a note that the list beside it does not show.
TEST_F(DesktopNotes, ANewFolderOpensEmptyWithNoOtherNoteInTheEditor) {
  std::expected<Json, std::string> shown = std::unexpected("not run");
  const int code = run([&](shell::App& app) {
    const std::string id = add_note(app, "Plan", "<p>Call Sam about the venue.</p>", "text");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kNewFolder, [&](std::expected<Json, std::string> answer) {
      shown = answer;
      snap(app, "new-folder.png", [&app] { app.exit(0); });
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(shown->is_object()) << shown->dump();
  // The script turns a missing title field into null, because undefined would drop the key from
  // the JSON answer. An empty string here would mean an editor is still open with an untitled
  // note.
  EXPECT_EQ((*shown)["title"], nullptr) << "the note of All notes is still open";
  EXPECT_FALSE((*shown)["editor"].get<bool>());
}

// The open note's folder is chosen in the page's own popover, with the keyboard too.
constexpr std::string_view kOpenFolderMenu = R"JS(
if (!(await openNotes())) return 'no notes page';
press(button('.notes-nav', 'New folder'));
const name = await until(() => $('.notes-nav-input'), 'the name field');
typeInto(name, 'Recipes');
key(name, 'Enter');
await until(() => $('.notes-list')?.textContent.includes('This folder is empty'), 'the new folder');
press([...document.querySelectorAll('.notes-nav-main')].find((b) => b.textContent.startsWith('All notes')));
await until(() => $('.notes-title-input')?.value === 'Plan', 'the note');
const pick = await until(() => $('.notes-folder-pick'), 'the folder button');
const before = pick.textContent;
pick.click();
const menu = await until(() => $('.notes-folder-pop[role="menu"]'), 'the folder menu');
const items = [...menu.querySelectorAll('[role="menuitemradio"]')];
return { selects: document.querySelectorAll('.notes-pane select').length, before,
         items: items.map((i) => [i.textContent, i.getAttribute('aria-checked')]),
         focused: document.activeElement?.textContent ?? null };
)JS";

// Needs the menu that kOpenFolderMenu left open, with the focus on "No folder": one ArrowDown from
// there lands on "Recipes". It waits for the save before opening the menu again, so the test can
// read the chosen folder from the store afterwards.
constexpr std::string_view kPickFolder = R"JS(
const menu = $('.notes-folder-pop');
key(document.activeElement, 'ArrowDown');
const chosen = document.activeElement.textContent;
document.activeElement.click();
await until(() => !$('.notes-folder-pop') && $('.notes-folder-pick').textContent.includes('Recipes'), 'the folder shown');
await settled();
press($('.notes-folder-pick'));
await until(() => $('.notes-folder-pop'), 'the menu again');
key(document.activeElement, 'Escape');
await until(() => !$('.notes-folder-pop'), 'the menu to close on Escape');
return { chosen, after: $('.notes-folder-pick').textContent, focus: document.activeElement === $('.notes-folder-pick') };
)JS";

// The choice is made in two scripts so that a picture of the open menu can be taken between them.
// Nothing in between may take the focus, because the second script steers by
// document.activeElement.
TEST_F(DesktopNotes, TheFolderIsChosenInThePagesOwnPopover) {
  std::expected<Json, std::string> opened = std::unexpected("not run"), picked = opened;
  std::optional<tw::Note> stored;
  std::vector<tw::Folder> folders;
  std::string id;
  const int code = run([&](shell::App& app) {
    id = add_note(app, "Plan", "<p>Call Sam about the venue.</p>", "text");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kOpenFolderMenu, [&](std::expected<Json, std::string> answer) {
      opened = answer;
      snap(app, "folder-popover.png", [&] {
        drive(app, kPickFolder, [&](std::expected<Json, std::string> again) {
          picked = again;
          stored = note_with_id(app, id);
          auto& state = app.state<tw::NotesState>();
          // Taken after note_with_id has returned, because that function locks the same mutex;
          // locking first would have the thread wait for itself. The folders are copied so they
          // can be compared after the app has ended.
          std::lock_guard lock(state.mutex);
          folders = state.folders;
          app.exit(0);
        });
      });
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(opened->is_object()) << opened->dump();
  EXPECT_EQ((*opened)["selects"], 0);
  EXPECT_EQ((*opened)["before"], "No folder");
  // The order is part of the check: "No folder" comes first and is the marked entry, as the note
  // is in no folder yet.
  EXPECT_EQ((*opened)["items"], Json::parse(R"([["No folder","true"],["Recipes","false"]])"));
  EXPECT_EQ((*opened)["focused"], "No folder") << "the menu opens on the note's folder";
  ASSERT_TRUE(picked) << picked.error();
  ASSERT_TRUE(picked->is_object()) << picked->dump();
  EXPECT_EQ((*picked)["chosen"], "Recipes");
  EXPECT_EQ((*picked)["after"], "Recipes");
  EXPECT_TRUE((*picked)["focus"].get<bool>()) << "Escape gives the focus back to the button";
  // An ASSERT, because folders[0] is read below. A count of one also shows that the name field
  // made a single folder.
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_TRUE(stored);
  // The note refers to its folder by id, so the name shown on the button is not enough to prove
  // that the choice was stored.
  EXPECT_EQ(stored->folder_id, folders[0].id);
}

// Keyboard focus: a typing field shows no ring around its text; the search field one frame, not
// two; a button reached with the keyboard a ring.
constexpr std::string_view kFocusTyping = R"JS(
if (!(await openNotes())) return 'no notes page';
await until(() => $('.notes-title-input')?.value === 'Plan', 'the note');
const ring = (el) => ({ outline: getComputedStyle(el).outlineStyle, width: getComputedStyle(el).outlineWidth });
const prose = $('.notes-prose');
prose.focus();
await sleep(100);
const body = { focused: document.activeElement === prose, ...ring(prose) };
const search = $('.notes-search input');
const frame = getComputedStyle($('.notes-search')).borderColor;
search.focus();
await sleep(200);
const field = { ...ring(search), frameChanged: getComputedStyle($('.notes-search')).borderColor !== frame };
return { body, field };
)JS";

// Browsers decide :focus-visible for a focus set by script from the element that had it before:
// coming from a text field, the button counts as reached by keyboard. So this must follow
// kFocusTyping, which leaves the focus in the search field. The match is returned as well, to tell
// a missing ring from a focus that was not judged visible.
constexpr std::string_view kFocusKeyboard = R"JS(
const bold = button('.notes-toolbar', 'Bold');
bold.focus();
await sleep(100);
return { visible: bold.matches(':focus-visible'), outline: getComputedStyle(bold).outlineStyle };
)JS";

// Both scripts share one run, because the second depends on the focus the first one leaves. The
// pictures are taken between and after them, while the respective element still has the focus.
TEST_F(DesktopNotes, KeyboardFocusHasOneQuietLookAndNoBoxAroundTheTextTyped) {
  std::expected<Json, std::string> typing = std::unexpected("not run"), keyboard = typing;
  const int code = run([&](shell::App& app) {
    const std::string id = add_note(app, "Plan", "<p>Call Sam about the venue.</p>", "text");
    if (id.empty()) return app.exit(1);
    drive_note(app, id, kFocusTyping, [&](std::expected<Json, std::string> answer) {
      typing = answer;
      snap(app, "focus-search.png", [&] {
        drive(app, kFocusKeyboard, [&](std::expected<Json, std::string> again) {
          keyboard = again;
          snap(app, "focus-keyboard.png", [&app] { app.exit(0); });
        });
      });
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(typing) << typing.error();
  ASSERT_TRUE(typing->is_object()) << typing->dump();
  // Checked before the outline, since an editor without focus would have no ring either and the
  // next check would prove nothing.
  EXPECT_TRUE((*typing)["body"]["focused"].get<bool>());
  EXPECT_EQ((*typing)["body"]["outline"], "none") << "a box around the text being typed";
  EXPECT_EQ((*typing)["field"]["outline"], "none") << "a second ring inside the search frame";
  // With the ring of the inner field switched off, the change of the frame's border colour is the
  // sign of focus that remains, so it has to be there.
  EXPECT_TRUE((*typing)["field"]["frameChanged"].get<bool>()) << "the search frame shows no focus";
  ASSERT_TRUE(keyboard) << keyboard.error();
  ASSERT_TRUE(keyboard->is_object()) << keyboard->dump();
  EXPECT_TRUE((*keyboard)["visible"].get<bool>());
  EXPECT_EQ((*keyboard)["outline"], "solid") << "no ring on a button the keyboard reached";
}

}  // namespace
