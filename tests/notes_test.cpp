/*
 * Checks the notes store and its commands against real files: the answer of a command, the
 * NotesState in memory and the bytes on disk have to agree. The NotesTest fixture gives its tests
 * a temporary folder of their own, registers the commands and replaces the clipboard and the file
 * opener with recorders, while a RecordingApp keeps the emitted events. Tests either plant files
 * and load them or start from an empty store, and load() has to run before anything reads the
 * state. Sync requests show up as a pending deadline that sync_asked() reads and clears, so tests
 * call it once after their set-up to drop what the set-up caused. Parameterised suites built on
 * the fixture run one table row per fresh store.
 */
#include "src/stores/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "shell/log.h"
#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/dispatch.h"
#include "src/core/store_folder.h"
#include "src/core/sync_requests.h"
#include "src/stores/sync_deleted.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/row_name.h"
#include "tests/support/store_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = std::expected<Json, std::string>;

// Sorts before kIdB ("0f" before "1a"), and folders load in sorted order, so tests that plant both
// find this note at index 0.
constexpr const char* kIdA = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kIdB = "1a2b3c4d-0000-4000-8000-000000000001";
// Well formed but given to no note or folder, so it passes the id check and reaches the answers
// for something that is gone; a malformed id is turned down earlier with another text.
constexpr const char* kMissingId = "99999999-9999-4999-8999-999999999999";

// The parse result is dereferenced unchecked, so pass only literals that are valid RFC 3339.
UtcTime at(std::string_view text) {
  return *parse_rfc3339(text);
}

using tw_test::read;
using tw_test::write;

// Shows whether a file was rewritten: an atomic write renames a new file over the old one, so the
// inode changes even when the bytes are the same. A path that cannot be read by stat gives 0, so
// two missing files compare equal.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Makes the next atomic write to `path` fail: a file cannot be renamed over a non-empty folder.
void block_writes_to(const fs::path& path) {
  // Any file of that name has to go first, because write() then makes a folder there to hold the
  // blocker. The old content is lost with it, so later checks have to look at memory or at other
  // files.
  fs::remove_all(path);
  write(path / "blocker", "x");
}

// The files here hold the exact bytes expected on disk, so a deliberate change of the file format
// needs them changed too.
fs::path fixture(std::string_view name) {
  return fs::path(TW_SOURCE_DIR) / "tests" / "fixtures" / "notes" / std::string(name);
}

// Shared set-up of the tests that touch a store. app_ owns the NotesState, and the recorders and
// the log sink point into this object, so they must not be used after it is gone.
class NotesTest : public ::testing::Test {
 protected:
  // Clears the environment variable first so that a value from the shell that starts the tests
  // does not reach them, then builds the folder, the sync, the commands, the desktop recorders and
  // the log capture.
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // parameterised names hold a slash
    // The random part keeps runs side by side, or a folder left by a run that crashed, from
    // sharing files with this one.
    root_ = fs::temp_directory_path() / ("tw-notes-" + name + "-" + new_uuid_v4());
    fs::create_directories(notes_dir());
    // Gives the sync a folder of its own inside root_. Without this call no deletion is recorded
    // and no sync deadline is set, as DeletionsAreNotRecordedBeforeSyncIsSetUp shows.
    set_up_sync(root_ / "Sync");
    register_notes_commands();
    // The three functions stand for copying text, opening a target and showing a file in the file
    // manager. They capture this, and every SetUp installs new ones for its own fixture.
    set_notes_desktop({[this](std::string_view text) -> std::expected<void, std::string> {
                         // A test sets clipboard_fails_ to make the copy fail with a known text.
                         if (clipboard_fails_) return std::unexpected(std::string("boom"));
                         clipboard_.emplace_back(text);
                         return {};
                       },
                       [this](std::string_view target) -> std::expected<void, std::string> {
                         opened_.emplace_back(target);
                         return {};
                       },
                       [this](std::string_view path) -> std::expected<void, std::string> {
                         // Shares the list with the open function; the "reveal " prefix is what
                         // lets a test tell a file that was shown from one that was opened.
                         opened_.push_back("reveal " + std::string(path));
                         return {};
                       }});
    // The sink writes into log_text_ by reference, so log_text_ has to outlive its place in the
    // logger; TearDown takes it out again.
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    // Each line becomes the level, a blank and the message, which is why tests look for text such
    // as "warning notes: skipping unreadable".
    log_sink_->set_pattern("%l %v");
    shell::logger("notes")->sinks().push_back(log_sink_);
  }

  // The logger outlives the test, so the sink has to leave it before log_text_ is destroyed;
  // otherwise the next logged line would write into a dead stream.
  void TearDown() override {
    auto& sinks = shell::logger("notes")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    // Takes the sync off the folder that is removed just below.
    set_up_sync(std::nullopt);
    // With an error code, remove_all reports a failed clean-up here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path notes_dir() const { return root_ / "Notes"; }
  fs::path note_dir(std::string_view id) const { return notes_dir() / std::string(id); }
  // Loads with the real clock, so a planted note with an old deletedAt is purged. Tests that
  // depend on dates call load_notes_at with a fixed time instead.
  NotesState& load() { return load_notes(app_, notes_dir()); }
  // The same state that load() fills, for tests that did not keep the reference.
  NotesState& state() { return app_.state<NotesState>(); }

  // Gives back the raw answer, value or error, for tests whose rows expect either. Commands sent
  // this way come from the main window, which decides who hears of the change.
  Answer call(std::string command, Json payload = Json::object()) {
    return tw_test::call_main_sync(app_, std::move(command), std::move(payload));
  }

  Json ok(std::string command, Json payload = Json::object()) {
    return tw_test::main_ok(app_, std::move(command), std::move(payload));
  }

  std::string error(std::string command, Json payload = Json::object()) {
    return tw_test::main_error(app_, std::move(command), std::move(payload));
  }

  // Whether a sync was asked for since the last call of this.
  bool sync_asked() {
    // Setting the sync up again drops the pending deadline, so each call covers just the time
    // since the one before. Tests also call it for that effect alone and ignore the answer.
    const bool asked = pending_sync_deadline().has_value();
    set_up_sync(root_ / "Sync");
    return asked;
  }

  DeletedHere deleted_here() { return read_deleted_here(root_ / "Sync" / "deleted-here.json"); }

  Json new_note(Json payload = Json::object()) { return ok("note_create", std::move(payload)); }
  Json new_folder(std::string name) { return ok("folder_create", {{"name", name}}); }
  // Looks the note up under the state's mutex and copies it into the form commands answer with, so
  // the result can be compared directly with an answer. A note that is absent gives null. Call it
  // without holding the mutex.
  Json note_in_store(const std::string& id) {
    std::lock_guard lock(state().mutex);
    const Note* note = find_note(state().notes, id);
    return note ? Json(note_page_json(*note)) : Json();
  }
  std::string log_text() { return log_text_.str(); }

  // Holds everything a test writes: Notes for the store, Sync for the sync's files, and any file
  // that must stay untouched outside both.
  fs::path root_;
  shell::testing::RecordingApp app_;
  std::vector<std::string> clipboard_;
  std::vector<std::string> opened_;
  bool clipboard_fails_ = false;
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

// ---- files ----

Note full_note() {
  // A record with the optional times and flags filled in and text that is hard to write: quotes, a
  // backslash, a tab, line breaks, a control byte, letters outside ASCII and the object
  // replacement character U+FFFC.
  Note note;
  note.id = kIdA;
  note.title = "Café \"plans\" \\ naïve";
  note.body = "line one\nline two\t€ \xEF\xBF\xBC \x01";
  note.color = "blue";
  note.is_pinned = true;
  note.created_at = at("2025-03-04T09:15:02Z");
  note.updated_at = at("2025-03-05T10:00:00.75Z");  // fractions are not written
  // The offset makes this the instant 2025-03-06T00:00:00Z, one hour before the digits shown.
  note.deleted_at = at("2025-03-06T01:00:00+01:00");
  note.revision = 7;
  note.folder_id = "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  note.archived_at = at("2024-12-31T23:59:59Z");
  note.reminder_at = at("2025-04-01T08:00:00Z");
  note.has_rich_text = true;
  note.attachment_names = {"image-1.png", "image-2.png"};
  return note;
}

// Compares bytes rather than parsed JSON, so key order, spacing, escaping and the form of the
// times are all fixed by the two fixture files.
TEST_F(NotesTest, NoteFilesAreWrittenByteForByte) {
  ASSERT_TRUE(write_note_file(notes_dir(), full_note()));
  EXPECT_EQ(read(note_dir(kIdA) / "note.json"), read(fixture("full-note.json")));

  Note bare;
  bare.id = kIdB;
  // Only the id and the two times are set, so this file pins how defaults and absent optional
  // values are written.
  bare.created_at = bare.updated_at = at("2025-01-01T00:00:00Z");
  ASSERT_TRUE(write_note_file(notes_dir(), bare));
  EXPECT_EQ(read(note_dir(kIdB) / "note.json"), read(fixture("bare-note.json")));
}

TEST_F(NotesTest, FoldersFileIsWrittenByteForByte) {
  auto& notes = load();
  // save_folders is called directly here, outside any command, so the test takes the state's mutex
  // itself.
  std::lock_guard lock(notes.mutex);
  ASSERT_TRUE(save_folders(notes));
  // An empty list is still written as a file holding an empty array.
  EXPECT_EQ(read(notes_dir() / "folders.json"), "[]");
  // The second folder carries a deletion time: a deleted folder stays in the file as a record
  // instead of disappearing from it.
  notes.folders = {{"6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "Work", at("2025-02-01T12:00:00Z"),
                    at("2025-02-02T12:00:00Z"), std::nullopt},
                   {"7b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e", "Ünïcode", at("2025-02-01T12:00:00Z"),
                    at("2025-02-03T12:00:00Z"), at("2025-02-03T12:00:00Z")}};
  ASSERT_TRUE(save_folders(notes));
  EXPECT_EQ(read(notes_dir() / "folders.json"), read(fixture("folders.json")));
}

TEST_F(NotesTest, FixtureFilesLoadBackUnchanged) {
  write(note_dir(kIdA) / "note.json", read(fixture("full-note.json")));
  // The fixture says the note has rich text, and loading turns that flag off when no content.html
  // lies beside the record, which would make the round trip differ.
  write(note_dir(kIdA) / "content.html", "<p>x</p>");
  write(notes_dir() / "folders.json", read(fixture("folders.json")));
  // The fixture note was put in the Trash on 2025-03-06, four days before this time, so the
  // thirty-day purge leaves it. With the real clock it would be deleted during the load.
  auto& notes = load_notes_at(app_, notes_dir(), at("2025-03-10T00:00:00Z"));
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(note_file_text(notes.notes[0]), read(fixture("full-note.json")));
  EXPECT_EQ(folders_file_text(notes.folders), read(fixture("folders.json")));
  // The file holds two folders, but the deleted one is not counted.
  EXPECT_THAT(log_text(), HasSubstr("info notes: 1 notes, 1 folders\n"));
}

// ---- loading ----

struct LoadCase {
  const char* name;
  const char* entry;      // the folder's name inside the Notes folder
  const char* note_json;  // nullptr: no note.json
  bool loaded;
  // Separate from loaded, because an entry can be passed over in silence: a folder without
  // note.json or with a name that is not a hyphenated UUID gives false for both.
  bool warned;
  const char* now_in = nullptr;  // the folder the note is in after loading, when not `entry`
};

class NotesLoadTest : public NotesTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(NotesLoadTest, LoadsOrSkips) {
  const auto& c = GetParam();
  const fs::path entry = notes_dir() / c.entry;
  fs::create_directories(entry);
  if (c.note_json) write(entry / "note.json", c.note_json);
  auto& notes = load();
  EXPECT_EQ(notes.notes.size(), c.loaded ? 1u : 0u);
  EXPECT_EQ(log_text().find("warning notes: skipping unreadable") != std::string::npos, c.warned)
      << log_text();
  // A skipped record stays on disk as it was; a loaded one is in the folder its id names.
  if (c.note_json) {
    // Loading does not rewrite the record, whether it has unknown keys, lacks some or has just
    // been moved to another folder.
    EXPECT_EQ(read(notes_dir() / (c.now_in ? c.now_in : c.entry) / "note.json"), c.note_json);
  }
  if (c.now_in) {
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_EQ(notes.notes.size(), 1u);
    EXPECT_EQ(notes.notes[0].id, c.now_in);
  }
}

// The rows cover three outcomes: loaded, skipped with a warning, and ignored silently. A key given
// twice makes the record unreadable instead of letting the last one win. An id that names another
// folder moves the note there in the id's own spelling, while UpperCaseFolder stays put because
// its id differs from the folder's name only in case.
INSTANTIATE_TEST_SUITE_P(
    Entries, NotesLoadTest,
    ::testing::Values(
        LoadCase{"ExtraKeys", kIdA, R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","x":[1]})",
                 true, false},
        LoadCase{"TitleTwice", kIdA,
                 R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","title":"a","title":"b"})", false,
                 true},
        LoadCase{"BadJson", kIdA, R"({"id":)", false, true},
        LoadCase{"NoId", kIdA, R"({"title":"x"})", false, true},
        LoadCase{"RevisionAsText", kIdA,
                 R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","revision":"3"})", false, true},
        LoadCase{"BadTime", kIdA,
                 R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","createdAt":"yesterday"})", false,
                 true},
        LoadCase{"IdOfAnotherFolder", kIdA, R"({"id":"1a2b3c4d-0000-4000-8000-000000000001"})",
                 true, false, kIdB},
        LoadCase{"IdInCapitalsOfAnotherFolder", kIdA,
                 R"({"id":"1A2B3C4D-0000-4000-8000-000000000001"})", true, false,
                 "1A2B3C4D-0000-4000-8000-000000000001"},
        LoadCase{"CraftedId", kIdA, R"({"id":"../.."})", false, true},
        LoadCase{"UpperCaseFolder", "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B",
                 R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"})", true, false},
        LoadCase{"NoNoteJson", kIdA, nullptr, false, false},
        LoadCase{"NotAUuidName", "snippets", R"({"id":"snippets"})", false, false},
        LoadCase{"UuidWithoutHyphens", "0f8e2a4c5b6d4e7f8a9b0c1d2e3f4a5b",
                 R"({"id":"0f8e2a4c5b6d4e7f8a9b0c1d2e3f4a5b"})", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A note found in a folder named by another id keeps its own id, and its files move with it to the
// folder that id names, where every later save, read and delete looks. A note whose id another
// folder already holds is not loaded, is reported, and is left as it is.
TEST_F(NotesTest, ANoteInAFolderOfAnotherIdKeepsItsIdAndItsFiles) {
  // The first characters set the reading order: kIdB (1a) loads first, then this folder (2a),
  // whose note is kIdA, then the clashing one (3a), whose id kIdB's folder already holds.
  const std::string stray = "2a2b3c4d-0000-4000-8000-000000000002";
  write(notes_dir() / stray / "note.json",
        R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","hasRichText":true,)"
        R"("attachmentNames":["a.png"]})");
  write(notes_dir() / stray / "content.html", "<p>kept</p>");
  write(notes_dir() / stray / "files" / "a.png", "png");
  const std::string clash = "3a2b3c4d-0000-4000-8000-000000000003";
  write(notes_dir() / clash / "note.json", R"({"id":"1a2b3c4d-0000-4000-8000-000000000001"})");
  write(note_dir(kIdB) / "note.json", R"({"id":"1a2b3c4d-0000-4000-8000-000000000001"})");
  auto& notes = load();
  ASSERT_EQ(notes.notes.size(), 2u);
  EXPECT_EQ(notes.notes[0].id, kIdB);  // folders are read in sorted order
  EXPECT_EQ(notes.notes[1].id, kIdA);
  EXPECT_TRUE(notes.notes[1].has_rich_text);
  EXPECT_FALSE(fs::exists(notes_dir() / stray));
  EXPECT_EQ(read(note_dir(kIdA) / "files" / "a.png"), "png");
  EXPECT_EQ(read_note_html(notes, kIdA), "<p>kept</p>");
  EXPECT_THAT(log_text(), HasSubstr("warning notes: skipping unreadable " +
                                    (notes_dir() / clash / "note.json").string() +
                                    ": another note folder is named by its id"));
  EXPECT_TRUE(fs::exists(notes_dir() / clash / "note.json"));

  // A save and a delete after the move show that later commands find the note under its own id and
  // leave nothing behind in the old place.
  ok("note_save", {{"id", kIdA}, {"html", "<p>new</p>"}, {"text", "new"}});
  EXPECT_EQ(read(note_dir(kIdA) / "content.html"), "<p>new</p>");
  ok("note_delete", {{"id", kIdA}});
  EXPECT_FALSE(fs::exists(note_dir(kIdA)));
}

TEST_F(NotesTest, MissingKeysTakeTheirDefaults) {
  // Says it has rich text but has no content.html, while the second note has both; the flag is
  // believed only when the file is there.
  write(note_dir(kIdA) / "note.json",
        R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","color":"Yellow","hasRichText":true})");
  // A colour outside the palette becomes yellow instead of making the record unreadable.
  write(note_dir(kIdB) / "note.json",
        R"({"id":"1a2b3c4d-0000-4000-8000-000000000001","color":"teal","hasRichText":true})");
  write(note_dir(kIdB) / "content.html", "<p>b</p>");
  // Missing times take the load time cut to whole seconds, so 10:00:00.5 becomes 10:00:00.
  const UtcTime now = at("2025-06-01T10:00:00.5Z");
  auto& notes = load_notes_at(app_, notes_dir(), now);
  ASSERT_EQ(notes.notes.size(), 2u);
  const Note& a = notes.notes[0];
  EXPECT_EQ(a.color, "yellow");
  EXPECT_EQ(a.revision, 1);
  EXPECT_EQ(a.created_at, at("2025-06-01T10:00:00Z"));
  EXPECT_EQ(a.updated_at, at("2025-06-01T10:00:00Z"));
  EXPECT_FALSE(a.has_rich_text);  // no content.html beside it
  EXPECT_EQ(notes.notes[1].color, "yellow");
  EXPECT_TRUE(notes.notes[1].has_rich_text);
}

// The note's id is lower case while its folder is upper case. Saving and deleting must use the
// folder as it is spelled on disk and not make a second one beside it. The checks that the other
// spelling is absent need a file system that tells case apart.
TEST_F(NotesTest, UpperCaseFolderIsFoundAgainByItsOwnSpelling) {
  const std::string upper = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
  write(notes_dir() / upper / "note.json", R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"})");
  load();
  ok("note_save", {{"id", kIdA}, {"html", "<p>x</p>"}, {"text", "x"}});
  EXPECT_EQ(read(notes_dir() / upper / "content.html"), "<p>x</p>");
  EXPECT_FALSE(fs::exists(note_dir(kIdA)));
  ok("note_delete", {{"id", kIdA}});
  EXPECT_FALSE(fs::exists(notes_dir() / upper));
}

// A folders.json that does not read is logged, left as it is while nothing changes, and kept
// aside (never over an earlier kept copy) before the first rewrite: one bad record or a
// truncated file no longer wipes every folder.
TEST_F(NotesTest, DamagedFoldersFileIsKeptAsideBeforeItsFirstRewrite) {
  // Cut off inside the second record, so the text as a whole does not parse and no folder can be
  // taken from it, unlike a file with one bad element.
  const std::string damaged = R"([{"id":"x","name":"a"},{"id":"y","na)";
  write(notes_dir() / "folders.json", damaged);
  // Occupies the first name for a kept copy, so the damaged file has to go to folders.json.bad.1.
  write(notes_dir() / "folders.json.bad", "an earlier kept copy");
  write(
      note_dir(kIdA) / "note.json",
      R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","folderID":"6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})");
  auto& notes = load();
  EXPECT_TRUE(notes.folders.empty());
  // The note keeps the id of a folder that did not load, so its link is not lost along with the
  // damaged file.
  EXPECT_EQ(notes.notes.at(0).folder_id, "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  // Loading alone changes nothing on disk; the copy is made when the first folder change is about
  // to replace the file.
  EXPECT_EQ(read(notes_dir() / "folders.json"), damaged);
  EXPECT_NE(log_text().find("warning notes: folders.json does not read"), std::string::npos)
      << log_text();

  new_folder("Work");
  EXPECT_EQ(read(notes_dir() / "folders.json.bad"), "an earlier kept copy");
  EXPECT_EQ(read(notes_dir() / "folders.json.bad.1"), damaged);
  EXPECT_NE(read(notes_dir() / "folders.json").find("Work"), std::string::npos);
  // By now folders.json is a good file written by the store, so this second rewrite has nothing to
  // keep.
  new_folder("Home");
  EXPECT_FALSE(fs::exists(notes_dir() / "folders.json.bad.2")) << "kept once";
}

// One folder of folders.json that does not read is skipped with a warning, the others load, and
// the file as it was is kept aside before the first rewrite so that the skipped folder is not
// lost with it.
struct FolderRecordCase {
  const char* name;
  std::string bad;  // the middle element; empty for none
};

class FolderRecordTest : public NotesTest,
                         public ::testing::WithParamInterface<FolderRecordCase> {};

// Plants the bad element between two good ones, so the test also shows that reading goes on after
// it and that the order of the others stays.
TEST_P(FolderRecordTest, OneBadFolderCostsOnlyItselfAndTheFileIsKeptAside) {
  const auto& c = GetParam();
  // The comma is added together with the bad element; without that the row with no bad element
  // would hold two commas in a row and not parse at all.
  const std::string text = R"([{"id":"6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"Work"},)" +
                           (c.bad.empty() ? std::string() : c.bad + ",") +
                           R"({"id":"7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"Home"}])";
  write(notes_dir() / "folders.json", text);
  auto& notes = load();
  ASSERT_EQ(notes.folders.size(), 2u);
  EXPECT_EQ(notes.folders[0].name, "Work");
  EXPECT_EQ(notes.folders[1].name, "Home");
  const bool warned =
      log_text().find("warning notes: a folder in folders.json is skipped") != std::string::npos;
  EXPECT_EQ(warned, !c.bad.empty()) << log_text();
  EXPECT_EQ(read(notes_dir() / "folders.json"), text) << "nothing is rewritten at start";

  new_folder("Third");
  if (c.bad.empty()) {
    EXPECT_FALSE(fs::exists(notes_dir() / "folders.json.bad"));
  } else {
    EXPECT_EQ(read(notes_dir() / "folders.json.bad"), text);
  }
  // After the rewrite the file holds just the folders in memory: the two good ones and the new
  // one. The skipped record now exists only in the copy set aside.
  EXPECT_EQ(read(notes_dir() / "folders.json"), folders_file_text(state().folders));
  EXPECT_EQ(state().folders.size(), 3u);
}

// Some rows break a type or a required key, others the JSON itself: a key given twice, a byte C3
// that is not followed by a continuation byte, and a number of 400 nines, beyond the largest
// double of about 1.8e308. Each must cost one record, not the file.
INSTANTIATE_TEST_SUITE_P(
    Files, FolderRecordTest,
    ::testing::Values(
        FolderRecordCase{"AllGood", ""}, FolderRecordCase{"IdNotText", R"({"id":5,"name":"bad"})"},
        FolderRecordCase{"NoId", R"({"name":"bad"})"},
        FolderRecordCase{"NotARecord", R"("not a record")"},
        FolderRecordCase{"NameNotText",
                         R"({"id":"8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":["bad"]})"},
        FolderRecordCase{
            "BadCreatedAt",
            R"({"id":"8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","createdAt":"yesterday"})"},
        FolderRecordCase{"NumberTooLongInATime",
                         R"({"id":"8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","updatedAt":)" +
                             std::string(400, '9') + "}"},
        FolderRecordCase{"NameTwice",
                         R"({"id":"8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"a","name":"b"})"},
        FolderRecordCase{
            "BadUtf8InTheName",
            "{\"id\":\"8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\"name\":\"\xC3\x28\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Puts something other than a regular file in place of content.html and of folders.json. Opening a
// pipe that has no writer would wait and reading /dev/zero would not end, so a plain read would
// hang the start.
TEST_F(NotesTest, PipesDevicesAndLinksInPlaceOfStoreFilesAreReadAsUnreadable) {
  // make puts the odd entry at the path it is given; it runs twice per round, once for each store
  // file.
  struct Plant {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Plant> plants{
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"link_to_a_good_file_elsewhere",
       [this](const fs::path& p) {
         // This target would parse as an empty folder list, so for this entry it is the missing
         // HTML, not the empty folder list, that shows the link is not followed.
         write(root_ / "elsewhere.json", "[]");
         fs::create_symlink(root_ / "elsewhere.json", p);
       }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    // Clears the previous entry. load() then runs again on the same app_ and must replace the
    // earlier notes, not add to them, which the size check below covers.
    fs::remove_all(notes_dir());
    write(note_dir(kIdA) / "note.json",
          std::string(R"({"id":")") + kIdA + R"(","hasRichText":true})");
    plant.make(note_dir(kIdA) / "content.html");
    plant.make(notes_dir() / "folders.json");
    auto& notes = load();
    EXPECT_TRUE(notes.folders.empty());
    ASSERT_EQ(notes.notes.size(), 1u);
    EXPECT_EQ(read_note_html(notes, kIdA), std::nullopt);
  }
}

TEST_F(NotesTest, EmptyStoreWritesNothingUntilTheFirstFolderChange) {
  // SetUp has already made this folder, so it is removed to show that loading creates it.
  fs::remove_all(notes_dir());
  load();
  EXPECT_TRUE(fs::is_directory(notes_dir()));
  EXPECT_TRUE(fs::is_empty(notes_dir()));
  new_folder("Work");
  EXPECT_TRUE(fs::exists(notes_dir() / "folders.json"));
}

TEST_F(NotesTest, TrashPurgeKeepsExactlyThirtyDaysAndDropsOneSecondMore) {
  // Thirty days before this moment is 2025-05-02T12:00:00Z, as May has 31 days. The first note was
  // trashed exactly then and stays; the second was trashed one second earlier and goes.
  const UtcTime now = at("2025-06-01T12:00:00Z");
  write(note_dir(kIdA) / "note.json",
        R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b","deletedAt":"2025-05-02T12:00:00Z"})");
  write(note_dir(kIdB) / "note.json",
        R"({"id":"1a2b3c4d-0000-4000-8000-000000000001","deletedAt":"2025-05-02T11:59:59Z"})");
  // An attachment makes the note's folder a nested one, so the purge has to remove it with
  // everything inside.
  write(note_dir(kIdB) / "files" / "a.png", "png");
  auto& notes = load_notes_at(app_, notes_dir(), now);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(notes.notes[0].id, kIdA);
  EXPECT_TRUE(fs::exists(note_dir(kIdA)));
  EXPECT_FALSE(fs::exists(note_dir(kIdB)));
  EXPECT_THAT(log_text(), HasSubstr("info notes: 1 notes, 0 folders, 1 old ones left the Trash\n"));
  // The purge is not a deletion made by the user: nothing is recorded for the sync.
  EXPECT_TRUE(deleted_here().empty());
}

// With --selftest the store lies inside the given folder, and what an earlier run left there is
// removed. The folder itself is gone too when store_folder returns; loading makes it again.
TEST_F(NotesTest, TheSelfTestNotesFolderIsEmptiedFirst) {
  const fs::path selftest = root_ / "selftest";
  write(selftest / "notes" / "old.txt", "x");
  const std::vector<std::string> args{"tidewick", "--selftest", selftest.string()};
  const auto folder = store_folder(args, "notes", "Notes", "tidewick-notes").path;
  EXPECT_EQ(folder, selftest / "notes");
  EXPECT_FALSE(fs::exists(folder));
}

// ---- ids and paths that must never leave the Notes folder ----

TEST_F(NotesTest, CraftedIdNeverMakesADeleteLeaveTheNotesFolder) {
  const fs::path outside = root_ / "outside.txt";
  write(outside, "keep");
  // The deletion time in 2020 makes both planted notes old enough for the purge during load, so
  // the purge as well as the commands below gets the chance to act on an id that climbs out of the
  // folder.
  write(note_dir(kIdA) / "note.json", R"({"id":"../..","deletedAt":"2020-01-01T00:00:00Z"})");
  write(
      note_dir(kIdB) / "note.json",
      R"({"id":"1a2b3c4d-0000-4000-8000-000000000001/../..","deletedAt":"2020-01-01T00:00:00Z"})");
  load();
  EXPECT_EQ(ok("notes_empty_trash"), 0);
  // The id is refused for its form before any lookup, and the folder command uses the same text as
  // the note command.
  EXPECT_EQ(error("note_delete", {{"id", "../.."}}), "That is not a note.");
  EXPECT_EQ(error("folder_delete", {{"id", "../.."}}), "That is not a note.");
  EXPECT_EQ(read(outside), "keep");
  EXPECT_TRUE(fs::exists(note_dir(kIdA) / "note.json"));
  EXPECT_TRUE(fs::exists(note_dir(kIdB) / "note.json"));

  // The store's own save functions check the id as well, so a record that reaches them without
  // going through a command is turned down too.
  Note crafted;
  crafted.id = "../../x";
  std::lock_guard lock(state().mutex);
  EXPECT_EQ(save_note_record(state(), crafted, std::nullopt).error(), "That is not a note.");
  EXPECT_EQ(write_note_file(notes_dir(), crafted).error(), "That is not a note.");
}

struct AttachmentNameCase {
  const char* name;
  bool allowed;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const AttachmentNameCase& c, std::ostream* os) {
  *os << c.name;
}

class AttachmentNameTest : public ::testing::TestWithParam<AttachmentNameCase> {};

// Works on the path alone: /notes does not have to exist, and an allowed name says nothing about
// whether the file is there.
TEST_P(AttachmentNameTest, StaysInsideTheNotesFilesFolder) {
  const auto path = attachment_path("/notes", kIdA, GetParam().name);
  EXPECT_EQ(path.has_value(), GetParam().allowed);
  if (path) {
    EXPECT_EQ(path->parent_path(), fs::path("/notes") / kIdA / "files");
  }
}

// Refused are the empty name, every name here that starts with a dot, and names with a slash or a
// backslash, although a backslash is an ordinary character in a Linux file name. Blanks and
// letters outside ASCII are allowed.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentNameTest,
    ::testing::Values(AttachmentNameCase{"image-1.png", true},
                      AttachmentNameCase{"a b ü.pdf", true}, AttachmentNameCase{"", false},
                      AttachmentNameCase{".", false}, AttachmentNameCase{"..", false},
                      AttachmentNameCase{".hidden", false}, AttachmentNameCase{"a/b", false},
                      AttachmentNameCase{"..\\x", false}, AttachmentNameCase{"a\\b", false}),
    tw_test::RowName());

// The id is a path component as well, so a good file name does not make up for a bad id.
TEST(AttachmentPath, RefusesANoteIdThatIsNotAUuid) {
  EXPECT_FALSE(attachment_path("/notes", "../..", "a.png"));
}

// ---- creating ----

TEST_F(NotesTest, CreateMakesAFreshNoteOnDisk) {
  load();
  const Json note = new_note();
  const std::string id = note["id"];
  EXPECT_TRUE(is_uuid_text(id));
  EXPECT_EQ(id, ascii_lower(id));
  EXPECT_EQ(note["title"], "");
  EXPECT_EQ(note["color"], "yellow");
  EXPECT_EQ(note["revision"], 1);
  EXPECT_EQ(note["createdAt"], note["updatedAt"]);
  // Optional values that are not set are left out of the answer rather than sent as null, so the
  // check is for the key.
  EXPECT_FALSE(note.contains("folderID"));
  EXPECT_FALSE(note.contains("deletedAt"));
  EXPECT_EQ(note["attachmentNames"], Json::array());
  // Turns the answer back into a Note and writes that as file text. Equal bytes mean that the
  // answer and the file describe the same record.
  EXPECT_EQ(read(note_dir(id) / "note.json"),
            note_file_text(*note_from_json(nlohmann::ordered_json::parse(note.dump()), {})));
  EXPECT_TRUE(sync_asked());
}

TEST_F(NotesTest, CreateKeepsOnlyALiveFolderAndTrimsTheTitle) {
  load();
  const std::string work = new_folder("Work")["id"];
  // A deleted folder stays in the list with a deletion time, so finding its id is not enough; the
  // command has to check that the folder is live.
  const std::string gone = new_folder("Gone")["id"];
  ok("folder_delete", {{"id", gone}});
  // The folder is matched without regard to case, yet the note stores the id in the spelling it
  // was given.
  const std::string upper_work = ascii_upper(work);

  EXPECT_EQ(new_note({{"folder", upper_work}, {"title", "  Plan \n"}})["folderID"], upper_work);
  EXPECT_EQ(new_note({{"folder", upper_work}, {"title", "  Plan \n"}})["title"], "Plan");
  EXPECT_FALSE(new_note({{"folder", gone}}).contains("folderID"));
  EXPECT_FALSE(new_note({{"folder", kMissingId}}).contains("folderID"));
  EXPECT_FALSE(new_note({{"folder", nullptr}}).contains("folderID"));
}

TEST_F(NotesTest, CreateThatCannotWriteAddsNothing) {
  load();
  // The Notes folder itself is a file: no note folder can be made inside it.
  fs::remove_all(notes_dir());
  // The store was loaded before this, so the state exists and only the write can fail. A failed
  // create must leave no note in memory and ask for no sync.
  write(notes_dir(), "not a folder");
  EXPECT_FALSE(error("note_create").empty());
  EXPECT_TRUE(state().notes.empty());
  EXPECT_FALSE(sync_asked());
}

// ---- saving content ----

TEST_F(NotesTest, SavingTheSameContentChangesNothing) {
  load();
  const std::string id = new_note()["id"];
  const Json payload = {{"id", id},
                        {"title", "Plan"},
                        {"html", "<p>a</p>"},
                        {"text", "a"},
                        {"attachments", {"image-1.png"}}};
  const Json first = ok("note_save", payload);
  // A new note has revision 1, and the first save that changes something makes it 2.
  EXPECT_EQ(first["revision"], 2);
  const auto note_inode = inode_of(note_dir(id) / "note.json");
  const auto html_inode = inode_of(note_dir(id) / "content.html");
  sync_asked();

  // An equal answer means that revision and updatedAt did not move either, and the unchanged
  // inodes show that neither file was written again.
  const Json second = ok("note_save", payload);
  EXPECT_EQ(second, first);
  EXPECT_EQ(inode_of(note_dir(id) / "note.json"), note_inode);
  EXPECT_EQ(inode_of(note_dir(id) / "content.html"), html_inode);
}

TEST_F(NotesTest, SaveRulesForTextHtmlAndTitles) {
  load();
  const std::string id = new_note()["id"];
  ok("note_save", {{"id", id}, {"html", "<p>a</p>"}, {"text", "a"}});

  // Text without HTML is ignored.
  EXPECT_EQ(ok("note_save", {{"id", id}, {"text", "other"}})["revision"], 2);
  // HTML without text empties the body.
  const Json emptied = ok("note_save", {{"id", id}, {"html", "<p>b</p>"}});
  // The HTML is what marks a save of content; the text only accompanies it, so a missing text
  // counts as empty.
  EXPECT_EQ(emptied["body"], "");
  EXPECT_EQ(emptied["hasRichText"], true);
  EXPECT_EQ(read(note_dir(id) / "content.html"), "<p>b</p>");

  std::string long_title;
  for (int i = 0; i < 1500; ++i) long_title += "é";
  const std::string kept = ok("note_save", {{"id", id}, {"title", long_title}})["title"];
  EXPECT_EQ(kept, long_title.substr(0, 2000));  // 1000 characters of two bytes each
  // 998 letters and two blanks make exactly 1000 characters, the limit. The blanks stay: saving
  // does not trim a title, though creating a note does.
  const std::string blanks = std::string(998, 'x') + "  ";
  EXPECT_EQ(ok("note_save", {{"id", id}, {"title", blanks}})["title"], blanks);
}

TEST_F(NotesTest, HtmlOfTheLimitIsSavedAndOneByteMoreIsRefused) {
  load();
  const std::string id = new_note()["id"];
  // The limit is inclusive: this many bytes are saved, and the same string with one more byte is
  // refused below.
  const std::string limit(kMaxNoteHtmlBytes, 'x');
  EXPECT_EQ(ok("note_save", {{"id", id}, {"html", limit}, {"text", "x"}})["revision"], 2);
  EXPECT_EQ(fs::file_size(note_dir(id) / "content.html"), kMaxNoteHtmlBytes);
  const Json before = note_in_store(id);
  sync_asked();

  EXPECT_EQ(error("note_save", {{"id", id}, {"html", limit + "y"}, {"text", "y"}}),
            "This note is too big to save (pictures over 40 MB).");
  // A refusal comes with nothing changed: the note in memory, the file and the sync are as before.
  EXPECT_EQ(note_in_store(id), before);
  EXPECT_EQ(fs::file_size(note_dir(id) / "content.html"), kMaxNoteHtmlBytes);
  EXPECT_FALSE(sync_asked());
}

// The plain text goes into note.json, which is read whole at every start: up to the HTML's limit
// it is saved and loads back; one byte more is refused.
TEST_F(NotesTest, TextOfTheHtmlLimitLoadsBackAndOneByteMoreIsRefused) {
  load();
  const std::string id = new_note()["id"];
  const std::string limit(kMaxNoteHtmlBytes, 'y');
  EXPECT_EQ(ok("note_save", {{"id", id}, {"html", "<p>x</p>"}, {"text", limit}})["revision"], 2);
  {
    // A second app with a state of its own reads the same folder, which stands for the next start
    // of the program.
    shell::testing::RecordingApp again;
    auto& loaded = load_notes(again, notes_dir());
    ASSERT_EQ(loaded.notes.size(), 1u);
    EXPECT_EQ(loaded.notes[0].body.size(), kMaxNoteHtmlBytes);
  }
  const Json before = note_in_store(id);
  const std::string note_file = read(note_dir(id) / "note.json");
  sync_asked();

  // Only the text is too long here. The HTML sent with it must not reach the disk either, or the
  // two files would describe different saves.
  EXPECT_EQ(error("note_save", {{"id", id}, {"html", "<p>y</p>"}, {"text", limit + "y"}}),
            "This note is too big to save (pictures over 40 MB).");
  EXPECT_EQ(note_in_store(id), before);
  EXPECT_EQ(read(note_dir(id) / "note.json"), note_file);
  EXPECT_EQ(read(note_dir(id) / "content.html"), "<p>x</p>");
  EXPECT_FALSE(sync_asked());
}

TEST_F(NotesTest, SaveThatCannotWriteTheRecordLeavesBothFilesAsTheyWere) {
  load();
  const std::string id = new_note()["id"];
  ok("note_save", {{"id", id}, {"html", "<p>old</p>"}, {"text", "old"}});
  const Json before = note_in_store(id);
  // Blocks the record but not content.html, so this catches a save that puts the new HTML in place
  // and then fails on note.json. The record on disk is replaced by the blocker, so the note is
  // compared in memory.
  block_writes_to(note_dir(id) / "note.json");
  sync_asked();

  EXPECT_THAT(error("note_save", {{"id", id}, {"html", "<p>new</p>"}, {"text", "new"}}),
              HasSubstr("The note could not be saved ("));
  EXPECT_EQ(note_in_store(id), before);
  EXPECT_EQ(read(note_dir(id) / "content.html"), "<p>old</p>");
  EXPECT_FALSE(sync_asked());
}

TEST_F(NotesTest, SaveAndOtherCommandsRefuseBadAndUnknownIds) {
  load();
  for (const char* command : {"note_content", "note_save", "note_change", "note_copy_text",
                              "note_delete", "note_duplicate", "folder_rename", "folder_delete"}) {
    // The last group of the id has 11 digits instead of 12. The payload also carries a change and
    // a name so that the commands needing them fail on the id and not on a missing key.
    Json payload = {
        {"id", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5"}, {"change", Json::object()}, {"name", "x"}};
    EXPECT_EQ(error(command, payload), "That is not a note.") << command;
  }
  for (const char* command : {"note_save", "note_change", "note_delete", "note_duplicate"})
    EXPECT_EQ(error(command, {{"id", kMissingId}, {"change", Json::object()}}),
              "That note is not here any more.")
        << command;
  // The two commands that only read differ from the rest: copying has a text of its own, and
  // asking for the content of an unknown note answers null instead of an error.
  EXPECT_EQ(error("note_copy_text", {{"id", kMissingId}}), "That note is gone.");
  EXPECT_EQ(ok("note_content", {{"id", kMissingId}}), nullptr);
}

// ---- changing ----

struct ChangeCase {
  const char* name;
  Json start;  // applied first, through note_change
  // Rows are built before any folder exists, so they use words that the test replaces: LIVE and
  // GONE stand for the ids of a live and a deleted folder. In expect, SET means that the key has
  // some value and KEPT that it has the value it had after start.
  Json change;
  Json expect;  // keys of the answer; null: the key is absent
  // Whether the change must raise the revision by one and replace note.json; if not, updatedAt has
  // to stay as well.
  bool written;
};

class NoteChangeTest : public NotesTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(NoteChangeTest, AppliesTheChange) {
  const auto& c = GetParam();
  load();
  const std::string live = new_folder("Live")["id"];
  const std::string gone = new_folder("Gone")["id"];
  ok("folder_delete", {{"id", gone}});
  // Puts the run's folder ids in place of LIVE and GONE. It works on a copy, so the row itself
  // stays as written.
  auto resolve = [&](Json json) {
    if (json.contains("folder") && json["folder"] == "LIVE") json["folder"] = live;
    if (json.contains("folder") && json["folder"] == "GONE") json["folder"] = gone;
    if (json.contains("folderID") && json["folderID"] == "LIVE") json["folderID"] = live;
    return json;
  };
  const std::string id = new_note()["id"];
  // An empty start is sent too: it changes nothing but still answers with the note, which gives
  // the later checks their base.
  const Json started = ok("note_change", {{"id", id}, {"change", resolve(c.start)}});
  const auto inode = inode_of(note_dir(id) / "note.json");
  sync_asked();

  const Json changed = ok("note_change", {{"id", id}, {"change", resolve(c.change)}});
  const Json expected = resolve(c.expect);
  for (const auto& [key, value] : expected.items()) {
    if (value.is_null())
      EXPECT_FALSE(changed.contains(key)) << key;
    else if (value == "SET")
      EXPECT_TRUE(changed.contains(key)) << key;
    else if (value == "KEPT")
      EXPECT_EQ(changed[key], started[key]) << key;
    else
      EXPECT_EQ(changed[key], value) << key;
  }
  // For example, TrashUnpins goes from 1 to 2 when start pins the note and to 3 with the change,
  // while NothingToChange stays at 2.
  EXPECT_EQ(changed["revision"], started["revision"].get<int>() + (c.written ? 1 : 0));
  EXPECT_EQ(inode_of(note_dir(id) / "note.json") != inode, c.written);
  if (!c.written) {
    EXPECT_EQ(changed["updatedAt"], started["updatedAt"]);
  }
  // The command asks for a sync whenever it succeeds, even if the note was already in the wanted
  // state.
  EXPECT_EQ(sync_asked(), true);
  EXPECT_EQ(note_in_store(id), changed);
}

// Trashing and archiving take the pin away, even when the same change sets it. Trashing again
// keeps the first deletion time. A folder that is deleted, unknown or null takes the note out of
// its folder, whereas a colour that is not written exactly as in the palette is ignored and the
// old one stays.
INSTANTIATE_TEST_SUITE_P(
    Changes, NoteChangeTest,
    ::testing::Values(
        ChangeCase{"Pin", Json::object(), {{"pinned", true}}, {{"isPinned", true}}, true},
        ChangeCase{"TrashUnpins",
                   {{"pinned", true}},
                   {{"trashed", true}},
                   {{"isPinned", false}, {"deletedAt", "SET"}},
                   true},
        ChangeCase{"TrashAgainKeepsTheTime",
                   {{"trashed", true}},
                   {{"trashed", true}},
                   {{"deletedAt", "KEPT"}},
                   false},
        ChangeCase{
            "Restore", {{"trashed", true}}, {{"trashed", false}}, {{"deletedAt", nullptr}}, true},
        ChangeCase{"ArchiveUnpinsEvenWhenPinnedTogether",
                   Json::object(),
                   {{"pinned", true}, {"archived", true}},
                   {{"isPinned", false}, {"archivedAt", "SET"}},
                   true},
        ChangeCase{"Unarchive",
                   {{"archived", true}},
                   {{"archived", false}},
                   {{"archivedAt", nullptr}},
                   true},
        ChangeCase{"FileIntoALiveFolder",
                   Json::object(),
                   {{"folder", "LIVE"}},
                   {{"folderID", "LIVE"}},
                   true},
        ChangeCase{"DeletedFolderLeavesTheFolder",
                   {{"folder", "LIVE"}},
                   {{"folder", "GONE"}},
                   {{"folderID", nullptr}},
                   true},
        ChangeCase{"UnknownFolderLeavesTheFolder",
                   {{"folder", "LIVE"}},
                   {{"folder", kMissingId}},
                   {{"folderID", nullptr}},
                   true},
        ChangeCase{"NullFolderLeavesTheFolder",
                   {{"folder", "LIVE"}},
                   {{"folder", nullptr}},
                   {{"folderID", nullptr}},
                   true},
        ChangeCase{"PaletteColour", Json::object(), {{"color", "blue"}}, {{"color", "blue"}}, true},
        ChangeCase{"CapitalisedColourIsIgnored",
                   Json::object(),
                   {{"color", "Yellow"}},
                   {{"color", "yellow"}},
                   false},
        ChangeCase{"NothingToChange",
                   {{"pinned", true}},
                   {{"pinned", true}},
                   {{"isPinned", true}},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- copying, deleting, discarding, duplicating ----

struct CopyCase {
  const char* title;
  const char* body;
  const char* copied;
};

// Lets GoogleTest print title and body as text; the default would print the pointers' bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.title << "|" << c.body;
}

class NoteCopyTest : public NotesTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(NoteCopyTest, CopiesTitleAndBody) {
  load();
  const std::string id = new_note({{"title", GetParam().title}})["id"];
  // Sends the title again because creating a note trims it and saving does not: the row with "
  // Plan " needs the blanks in the store to show that copying removes them.
  ok("note_save",
     {{"id", id}, {"title", GetParam().title}, {"html", "<p></p>"}, {"text", GetParam().body}});
  EXPECT_EQ(ok("note_copy_text", {{"id", id}}), nullptr);
  EXPECT_THAT(clipboard_, ElementsAre(GetParam().copied));
}

// A body that already begins with the title is copied alone, so the title does not appear twice.
// Otherwise title and body are trimmed and joined by a blank line, and a blank part is dropped
// with its separator. With both empty the clipboard is still set, to empty text.
INSTANTIATE_TEST_SUITE_P(Texts, NoteCopyTest,
                         ::testing::Values(CopyCase{"Plan", "Plan for Monday", "Plan for Monday"},
                                           CopyCase{"Plan", "Call Sam", "Plan\n\nCall Sam"},
                                           CopyCase{" Plan ", "  Call Sam\n", "Plan\n\nCall Sam"},
                                           CopyCase{"", "Only body", "Only body"},
                                           CopyCase{"Only title", " ", "Only title"},
                                           CopyCase{"", "", ""}),
                         tw_test::RowName());

TEST_F(NotesTest, CopyReportsAClipboardFailure) {
  load();
  const std::string id = new_note({{"title", "x"}})["id"];
  clipboard_fails_ = true;
  EXPECT_EQ(error("note_copy_text", {{"id", id}}), "Could not copy: boom");
}

TEST_F(NotesTest, DeleteRemovesTheFolderAndRecordsTheDeletion) {
  load();
  const std::string id = new_note()["id"];
  // Gives the note a nested file, so the delete has to remove more than the record.
  write(note_dir(id) / "files" / "a.png", "png");
  sync_asked();
  // The id is sent in capitals to show that the lookup ignores case; the record of deletions holds
  // it in capitals in any event.
  EXPECT_EQ(ok("note_delete", {{"id", ascii_upper(id)}}), nullptr);
  EXPECT_FALSE(fs::exists(note_dir(id)));
  EXPECT_TRUE(state().notes.empty());
  EXPECT_TRUE(sync_asked());
  EXPECT_EQ(deleted_here(), (DeletedHere{{"notes", {ascii_upper(id)}}}));
  EXPECT_EQ(error("note_delete", {{"id", id}}), "That note is not here any more.");
}

TEST_F(NotesTest, DeleteForGoodOfANoteWhoseFolderIsGoneSucceeds) {
  load();
  const std::string id = new_note()["id"];
  // Takes the folder away behind the store's back. A folder that is already gone counts as
  // deleted, so the note still leaves the memory and does not get stuck there.
  fs::remove_all(note_dir(id));
  std::lock_guard lock(state().mutex);
  EXPECT_TRUE(delete_note_for_good(state(), id));
  EXPECT_TRUE(state().notes.empty());
}

TEST_F(NotesTest, DeletionsAreNotRecordedBeforeSyncIsSetUp) {
  load();
  // Undoes the set-up of the fixture. Deleting still works, but no deletion is written down, no
  // Sync folder appears and no deadline is set.
  set_up_sync(std::nullopt);
  const std::string id = new_note()["id"];
  ok("note_delete", {{"id", id}});
  EXPECT_FALSE(fs::exists(root_ / "Sync"));
  EXPECT_FALSE(pending_sync_deadline());
}

struct DiscardCase {
  const char* name;
  Json save;  // note_save payload without id; null: no save
  bool trashed;
  bool discarded;
};

class NoteDiscardTest : public NotesTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(NoteDiscardTest, DiscardsOnlyEmptyNotes) {
  const auto& c = GetParam();
  load();
  const std::string id = new_note()["id"];
  if (!c.save.is_null()) {
    Json payload = c.save;
    payload["id"] = id;
    ok("note_save", payload);
  }
  if (c.trashed) ok("note_change", {{"id", id}, {"change", {{"trashed", true}}}});
  sync_asked();
  EXPECT_EQ(ok("note_discard_if_empty", {{"id", id}}), c.discarded);
  EXPECT_EQ(fs::exists(note_dir(id)), !c.discarded);
  // Asked for in every row, discarded or not, while the check below finds a recorded deletion only
  // where the note really went.
  EXPECT_TRUE(sync_asked());
  EXPECT_EQ(deleted_here().contains("notes"), c.discarded);
}

// A text made only of blanks and object replacement characters counts as empty, but one attachment
// name is enough to keep the note. So is a title or a real body. A note in the Trash stays too,
// though it is empty.
INSTANTIATE_TEST_SUITE_P(
    Notes, NoteDiscardTest,
    ::testing::Values(
        DiscardCase{"Fresh", nullptr, false, true},
        DiscardCase{"OnlyObjectsAndBlanks",
                    {{"html", "<p><img></p>"}, {"text", " \xEF\xBF\xBC\n\xEF\xBF\xBC "}},
                    false,
                    true},
        DiscardCase{
            "OneAttachment",
            {{"html", "<p><img></p>"}, {"text", "\xEF\xBF\xBC"}, {"attachments", {"a.png"}}},
            false,
            false},
        DiscardCase{"HasTitle", {{"title", "x"}}, false, false},
        DiscardCase{"HasBody", {{"html", "<p>x</p>"}, {"text", "x"}}, false, false},
        DiscardCase{"InTheTrash", nullptr, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotesTest, DiscardOfAnUnknownOrBadIdAnswersFalse) {
  load();
  EXPECT_EQ(ok("note_discard_if_empty", {{"id", kMissingId}}), false);
  EXPECT_TRUE(sync_asked());
  // A malformed id gets the same answer, false and no error, but asks for no sync, unlike a
  // well-formed id that is unknown.
  EXPECT_EQ(ok("note_discard_if_empty", {{"id", "x"}}), false);
  EXPECT_FALSE(sync_asked());
}

TEST_F(NotesTest, DuplicateCopiesContentButNotState) {
  load();
  const std::string folder = new_folder("Work")["id"];
  const std::string id = new_note({{"folder", folder}, {"title", "Plan"}})["id"];
  ok("note_save", {{"id", id}, {"html", "<p>a</p>"}, {"text", "a"}, {"attachments", {"i.png"}}});
  ok("note_change", {{"id", id}, {"change", {{"pinned", true}, {"color", "pink"}}}});
  write(note_dir(id) / "files" / "i.png", "png");
  {
    // The folder goes without its notes moving: the copy keeps the folder id all the same.
    std::lock_guard lock(state().mutex);
    // Set straight in memory, because folder_delete would take the note out of the folder first
    // and leave nothing to copy.
    state().folders[0].deleted_at = utc_now();
  }
  const Json copy = ok("note_duplicate", {{"id", id}});
  EXPECT_NE(copy["id"], id);
  EXPECT_EQ(copy["title"], "Plan copy");
  EXPECT_EQ(copy["body"], "a");
  EXPECT_EQ(copy["color"], "pink");
  // The copy takes over the list of attachment names, but this command does not copy the files
  // themselves, as the missing files folder below shows.
  EXPECT_EQ(copy["attachmentNames"], Json::array({"i.png"}));
  EXPECT_EQ(copy["isPinned"], false);
  EXPECT_EQ(copy["revision"], 1);
  EXPECT_EQ(copy["folderID"], folder);
  EXPECT_EQ(copy["hasRichText"], true);
  const std::string copy_id = copy["id"];
  EXPECT_EQ(read(note_dir(copy_id) / "content.html"), "<p>a</p>");
  EXPECT_FALSE(fs::exists(note_dir(copy_id) / "files"));
  EXPECT_EQ(state().notes.back().id, copy_id);

  // Without a title there is nothing to add " copy" to, so the title stays empty. This note was
  // also never saved with HTML, so the copy has none.
  const std::string untitled = new_note()["id"];
  const Json plain = ok("note_duplicate", {{"id", untitled}});
  EXPECT_EQ(plain["title"], "");
  EXPECT_EQ(plain["hasRichText"], false);
}

// Files over the size limit fail with EFBIG: content.html is far larger than note.json.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so keep the object's scope as small as possible. A
  // write past the limit raises SIGXFSZ, which ends the process by default; with the signal
  // ignored the write fails with EFBIG instead.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    // Lowers the soft limit only. The hard limit stays, so the destructor can raise the soft one
    // again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts the limit back before the signal handler; the other way round, a large write in between
  // could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(NotesTest, DuplicateAnswersTheSystemsTextAloneWhenItsContentCannotBeWritten) {
  load();
  const std::string id = new_note({{"title", "Plan"}})["id"];
  // Saved before the limit applies. The HTML is 1 MiB against a limit of 64 KiB, while note.json
  // with its one-letter text stays far below, so it is the copy's content.html that fails.
  ok("note_save", {{"id", id}, {"html", std::string(1 << 20, 'x')}, {"text", "x"}});
  // Declared outside the block so that the checks run after the limit is lifted and only the
  // command itself is subject to it.
  std::string answer;
  {
    FileSizeLimit limit(64 << 10);
    answer = error("note_duplicate", {{"id", id}});
  }
  // Here the system's message comes without the sentence that other failed saves put around it.
  EXPECT_EQ(answer, std::strerror(EFBIG));
  EXPECT_EQ(state().notes.size(), 1u);
  // Counts the entries of the Notes folder: only the original note's folder may be left.
  EXPECT_EQ(std::distance(fs::directory_iterator(notes_dir()), fs::directory_iterator()), 1)
      << "the copy's folder is removed";
}

TEST_F(NotesTest, EmptyTrashDeletesTrashedNotesAndRecordsThem) {
  load();
  // An empty Trash is no error: the answer is the number of deleted notes, here 0. A sync is asked
  // for all the same, but no file of deletions is made.
  EXPECT_EQ(ok("notes_empty_trash"), 0);
  EXPECT_TRUE(sync_asked());
  EXPECT_FALSE(fs::exists(root_ / "Sync" / "deleted-here.json"));

  const std::string a = new_note()["id"];
  const std::string b = new_note()["id"];
  const std::string kept = new_note()["id"];
  for (const auto& id : {a, b}) ok("note_change", {{"id", id}, {"change", {{"trashed", true}}}});
  EXPECT_EQ(ok("notes_empty_trash"), 2);
  EXPECT_TRUE(sync_asked());
  ASSERT_EQ(state().notes.size(), 1u);
  EXPECT_EQ(state().notes[0].id, kept);
  EXPECT_FALSE(fs::exists(note_dir(a)));
  EXPECT_FALSE(fs::exists(note_dir(b)));
  // The ids are searched for one by one, so the test does not depend on the order in which they
  // were recorded.
  const auto recorded = deleted_here()["notes"];
  EXPECT_EQ(recorded.size(), 2u);
  for (const auto& id : {a, b})
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), ascii_upper(id)), recorded.end());
}

// ---- folders ----

TEST_F(NotesTest, FolderNamesAreMadeUnique) {
  load();
  // A blank name becomes "New Folder", and the next one gets a number. Names clash without regard
  // to case, accented letters included, and the new folder keeps its own spelling: "work" beside
  // "Work" becomes "work 2". A name of 250 letters is cut to 200.
  EXPECT_EQ(new_folder("  ")["name"], "New Folder");
  EXPECT_EQ(new_folder("")["name"], "New Folder 2");
  EXPECT_EQ(new_folder("Work")["name"], "Work");
  EXPECT_EQ(new_folder("work")["name"], "work 2");
  EXPECT_EQ(new_folder(" ÉTÉ ")["name"], "ÉTÉ");
  EXPECT_EQ(new_folder("été")["name"], "été 2");
  EXPECT_EQ(new_folder(std::string(250, 'n'))["name"], std::string(200, 'n'));
  const Json folder = new_folder("Fresh");
  EXPECT_TRUE(is_uuid_text(folder["id"].get<std::string>()));
  EXPECT_EQ(folder["createdAt"], folder["updatedAt"]);
  EXPECT_FALSE(folder.contains("deletedAt"));
  EXPECT_TRUE(sync_asked());
  EXPECT_EQ(read(notes_dir() / "folders.json"), folders_file_text(state().folders));
}

TEST_F(NotesTest, FolderCreateThatCannotSaveKeepsNothing) {
  load();
  new_folder("Work");
  sync_asked();
  // From here on folders.json cannot be replaced, so the new folder has to be taken back out of
  // memory; a list that kept it would show a folder that is gone at the next start.
  block_writes_to(notes_dir() / "folders.json");
  EXPECT_THAT(error("folder_create", {{"name", "Home"}}),
              HasSubstr("The folders could not be saved ("));
  EXPECT_EQ(state().folders.size(), 1u);
  EXPECT_EQ(ok("notes_all")["folders"].size(), 1u);
  EXPECT_FALSE(sync_asked());
}

TEST_F(NotesTest, FolderRename) {
  load();
  const std::string work = new_folder("Work")["id"];
  new_folder("Home");
  // The folder's own name does not count as a clash, so changing only its case adds no number. The
  // next rename meets the other folder, "Home", and does get one.
  EXPECT_EQ(ok("folder_rename", {{"id", work}, {"name", "WORK"}})["name"], "WORK");
  EXPECT_EQ(ok("folder_rename", {{"id", work}, {"name", "home"}})["name"], "home 2");
  EXPECT_TRUE(sync_asked());
  // Renaming to a blank name is refused, whereas creating a folder with one uses the default name.
  EXPECT_EQ(error("folder_rename", {{"id", work}, {"name", " \t"}}), "A folder needs a name.");
  EXPECT_EQ(error("folder_rename", {{"id", kMissingId}, {"name", "x"}}),
            "That folder is not here any more.");
  EXPECT_FALSE(sync_asked());

  block_writes_to(notes_dir() / "folders.json");
  EXPECT_THAT(error("folder_rename", {{"id", work}, {"name", "Later"}}),
              HasSubstr("The folders could not be saved ("));
  // The name is read from memory: a rename that could not be saved leaves the last saved name
  // there.
  EXPECT_EQ(find_live_folder(state().folders, work)->name, "home 2");
}

TEST_F(NotesTest, FolderDeleteMovesItsNotesOut) {
  load();
  const std::string folder = new_folder("Work")["id"];
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(new_note({{"folder", folder}})["id"]);
  // Trashing raises this note's revision from 1 to 2, so leaving the folder makes it 3, while the
  // other two go from 1 to 2. It also shows that notes in the Trash leave the folder like the rest
  // and stay in the Trash.
  ok("note_change", {{"id", ids[2]}, {"change", {{"trashed", true}}}});
  sync_asked();

  EXPECT_EQ(ok("folder_delete", {{"id", folder}}), nullptr);
  EXPECT_TRUE(sync_asked());
  for (const auto& id : ids) {
    const Json note = note_in_store(id);
    EXPECT_FALSE(note.contains("folderID"));
    EXPECT_EQ(note["revision"], id == ids[2] ? 3 : 2);
    EXPECT_EQ(note.contains("deletedAt"), id == ids[2]);
  }
  EXPECT_TRUE(ok("notes_all")["folders"].empty());
  // The folder is hidden from the page but stays in memory and in the file with its deletion time;
  // a second delete then finds no live folder.
  EXPECT_TRUE(state().folders.at(0).deleted_at.has_value());
  EXPECT_THAT(read(notes_dir() / "folders.json"), HasSubstr("\"deletedAt\""));
  EXPECT_EQ(error("folder_delete", {{"id", folder}}), "That folder is not here any more.");
}

TEST_F(NotesTest, FolderDeleteThatCannotSaveChangesNothing) {
  load();
  const std::string folder = new_folder("Work")["id"];
  const std::string id = new_note({{"folder", folder}})["id"];
  sync_asked();
  // Fails the write of the folder list. The folder must then still be live and its note still
  // inside, so that memory and disk tell the same story.
  block_writes_to(notes_dir() / "folders.json");
  EXPECT_THAT(error("folder_delete", {{"id", folder}}),
              HasSubstr("The folders could not be saved ("));
  EXPECT_TRUE(find_live_folder(state().folders, folder));
  EXPECT_EQ(note_in_store(id)["folderID"], folder);
  EXPECT_FALSE(sync_asked());
}

// The notes already moved stay moved and the page is told to reload; a failed command asks for
// no sync.
TEST_F(NotesTest, FolderDeleteThatStopsPartWayReportsAndAsksForNoSync) {
  load();
  const std::string folder = new_folder("Work")["id"];
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(new_note({{"folder", folder}})["id"]);
  // Notes are handled in order, so the first one moves, this one fails and the third is not
  // reached.
  block_writes_to(note_dir(ids[1]) / "note.json");
  sync_asked();
  // Drops the events of the set-up, so the count below covers the failed command alone.
  app_.clear_events();

  EXPECT_THAT(error("folder_delete", {{"id", folder}}), HasSubstr("The note could not be saved ("));
  EXPECT_FALSE(sync_asked());
  EXPECT_FALSE(note_in_store(ids[0]).contains("folderID"));
  EXPECT_EQ(note_in_store(ids[1])["folderID"], folder);
  EXPECT_EQ(note_in_store(ids[2])["folderID"], folder);
  EXPECT_THAT(log_text(),
              HasSubstr("folder delete stopped after 1 of 3 notes left the folder: " + ids[0]));
  const auto events = app_.events_named("notes-changed");
  // After a success only the other window is told. Here the calling page hears of it too, because
  // its answer is just an error and does not say that one note has already moved.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[1].target, "pill");
}

// ---- listing and reading ----

TEST_F(NotesTest, NotesAllListsEveryNoteAndTheLiveFoldersByName) {
  load();
  const std::string b1 = new_folder("beta")["id"];
  new_folder("Alpha");
  const std::string gone = new_folder("Gone")["id"];
  // Clashes with "beta", so it is stored as "BETA 2", the name expected in the list below.
  const std::string b2 = new_folder("BETA")["id"];
  new_folder("Écrit");
  ok("folder_delete", {{"id", gone}});
  const std::string trashed = new_note()["id"];
  ok("note_change", {{"id", trashed}, {"change", {{"trashed", true}}}});
  new_note();

  const Json all = ok("notes_all");
  EXPECT_EQ(all["notes"].size(), 2u);
  // A note in the Trash is listed as well, and the notes come in the order of the store.
  EXPECT_EQ(all["notes"][0]["id"], trashed);
  std::vector<std::string> names;
  for (const auto& folder : all["folders"]) names.push_back(folder["name"]);
  // The folders were created in another order, so this checks the sorting, which ignores case, and
  // that the deleted folder is left out.
  EXPECT_THAT(names, ElementsAre("Alpha", "beta", "BETA 2", "Écrit"));
  EXPECT_EQ(all["folders"][1]["id"], b1);
  EXPECT_EQ(all["folders"][2]["id"], b2);
}

TEST_F(NotesTest, ContentAndFolderPath) {
  load();
  const std::string id = new_note()["id"];
  // A note that has not been saved with HTML has no content.html, and the answer is null rather
  // than empty text.
  EXPECT_EQ(ok("note_content", {{"id", id}}), nullptr);
  ok("note_save", {{"id", id}, {"html", "<p>é</p>"}, {"text", "é"}});
  EXPECT_EQ(ok("note_content", {{"id", ascii_upper(id)}}), "<p>é</p>");
  EXPECT_EQ(ok("notes_folder"), notes_dir().string());
}

// ---- links ----

struct LinkCase {
  const char* name;
  std::string url;                    // "{id}" stands for the note's id
  std::optional<std::string> opened;  // "{dir}" stands for the note's files folder
  // Each row sets either this or opened. The test reads opened without a check when this one is
  // empty, so a new row has to keep to that.
  std::optional<std::string> failure;
};

class NoteLinkTest : public NotesTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(NoteLinkTest, OpensOnlyWhatIsAllowed) {
  const auto& c = GetParam();
  load();
  const std::string id = new_note()["id"];
  write(note_dir(id) / "files" / "a b.png", "png");
  write(note_dir(id) / "files" / ".hidden", "x");
  // Programs that came with a note: shown in the file manager, never run.
  write(note_dir(id) / "files" / "tool",
        "\x7f"
        "ELF\x02\x01");
  // Differs from notes.sh below in the run bit, which is what decides whether a script is shown or
  // opened.
  write(note_dir(id) / "files" / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(note_dir(id) / "files" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  // The capital D shows that the ending is recognised without regard to case.
  write(note_dir(id) / "files" / "Launch.Desktop", "[Desktop Entry]\nExec=sh\n");
  write(note_dir(id) / "files" / "notes.sh", "#!/bin/sh\n");
  // A real file outside the note's own files folder, so a row that names it fails because of the
  // rule and not merely because nothing is there.
  write(notes_dir() / "secret.txt", "x");
  // Replaces the placeholders in the url and in the expected target. {id} gives the id as stored
  // and {ID} the same id in capitals. The loop ends because no inserted value contains its own
  // placeholder.
  auto fill = [&](std::string text) {
    for (auto [key, value] :
         {std::pair{std::string("{id}"), id}, std::pair{std::string("{ID}"), ascii_upper(id)},
          std::pair{std::string("{dir}"), (note_dir(id) / "files").string()}})
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), value);
    return text;
  };
  const auto answer = call("note_open_link", {{"url", fill(c.url)}});
  if (c.failure) {
    EXPECT_EQ(answer, std::unexpected(*c.failure));
    EXPECT_TRUE(opened_.empty());
  } else {
    EXPECT_EQ(answer, Json(nullptr));
    EXPECT_THAT(opened_, ElementsAre(fill(*c.opened)));
  }
}

// One text for every attachment that cannot be opened: hidden names, names that lead elsewhere,
// missing files and a malformed note id alike.
const std::string kGone = "That file is not in the note any more.";
const std::string kOnlyWeb = "Only web and mail links open from a note.";

// Web and mail schemes are recognised in any case and the link is passed on in its own spelling,
// but "tw-file:" must be lower case; in capitals it counts as an unknown scheme. The file name is
// decoded before it is checked, so "%2e%2e" is judged as "..", and "%2F" and "%5C" as the
// separators they stand for.
INSTANTIATE_TEST_SUITE_P(
    Links, NoteLinkTest,
    ::testing::Values(
        LinkCase{"WebInCapitalsTrimmed", "  HTTPS://Example.com/a?b=1 \n",
                 "HTTPS://Example.com/a?b=1", std::nullopt},
        LinkCase{"PlainHttp", "http://example.com", "http://example.com", std::nullopt},
        LinkCase{"Mail", "MAILTO:sam@example.com", "MAILTO:sam@example.com", std::nullopt},
        LinkCase{"Ftp", "ftp://example.com", std::nullopt, kOnlyWeb},
        LinkCase{"Attachment", "tw-file:{id}/a%20b.png", "{dir}/a b.png", std::nullopt},
        LinkCase{"AttachmentUpperCaseId", "tw-file:{ID}/a%20b.png", "{dir}/a b.png", std::nullopt},
        LinkCase{"HiddenAttachment", "tw-file:{id}/.hidden", std::nullopt, kGone},
        LinkCase{"ElfBinaryIsShown", "tw-file:{id}/tool", "reveal {dir}/tool", std::nullopt},
        LinkCase{"ScriptWithRunBitIsShown", "tw-file:{id}/run.sh", "reveal {dir}/run.sh",
                 std::nullopt},
        LinkCase{"LauncherIsShown", "tw-file:{id}/Launch.Desktop", "reveal {dir}/Launch.Desktop",
                 std::nullopt},
        LinkCase{"ScriptWithoutRunBitOpens", "tw-file:{id}/notes.sh", "{dir}/notes.sh",
                 std::nullopt},
        LinkCase{"EncodedDots", "tw-file:{id}/%2e%2e", std::nullopt, kGone},
        LinkCase{"EncodedSlash", "tw-file:{id}/..%2Fsecret.txt", std::nullopt, kGone},
        LinkCase{"Backslash", "tw-file:{id}/..%5Csecret.txt", std::nullopt, kGone},
        LinkCase{"MissingFile", "tw-file:{id}/b.png", std::nullopt, kGone},
        LinkCase{"NoName", "tw-file:{id}", std::nullopt, kGone},
        LinkCase{"CraftedNoteId", "tw-file:../secret.txt", std::nullopt, kGone},
        LinkCase{"LeadingBlankIsTrimmed", " \ttw-file:{id}/a%20b.png \n", "{dir}/a b.png",
                 std::nullopt},
        LinkCase{"LeadingBlankWithMissingFile", " tw-file:{id}/b.png", std::nullopt, kGone},
        LinkCase{"PrefixInCapitalsIsNotAnAttachment", "TW-FILE:{id}/a%20b.png", std::nullopt,
                 kOnlyWeb},
        LinkCase{"ExplanationWithShortId",
                 "tidewick://explanation/0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5", std::nullopt,
                 kOnlyWeb}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- notes made elsewhere and events ----

// A change made on the notch's page shows on the open Notes page and the other way round: each
// change made through a command reaches the other window, never the one that made it.
TEST_F(NotesTest, AChangeMadeInOneWindowIsAnnouncedToTheOther) {
  load();
  const std::string kept = new_note({{"title", "Kept"}})["id"];
  const std::string folder = new_folder("Work")["id"];
  // The payload is a function, not a value, because note_delete needs a new note to delete in each
  // round.
  struct Change {
    std::string command;
    std::function<Json()> payload;
  };
  const std::vector<Change> changes{
      {"note_create",
       [] {
         return Json{{"title", "From here"}};
       }},
      {"note_save",
       [&] {
         return Json{{"id", kept}, {"title", "Kept too"}};
       }},
      {"note_change",
       [&] {
         return Json{{"id", kept}, {"change", {{"pinned", true}}}};
       }},
      {"note_duplicate",
       [&] {
         return Json{{"id", kept}};
       }},
      {"note_discard_if_empty",
       [&] {
         // This note has a title and is therefore kept, yet the other window is told all the same:
         // the announcement follows a command that succeeds, not a difference in the store.
         return Json{{"id", kept}};
       }},
      {"folder_create",
       [] {
         return Json{{"name", "Home"}};
       }},
      {"folder_rename",
       [&] {
         return Json{{"id", folder}, {"name", "Office"}};
       }},
      {"note_delete",
       [&] {
         return Json{{"id", new_note()["id"]}};
       }},
      {"notes_empty_trash", [] { return Json::object(); }},
      {"folder_delete",
       [&] {
         return Json{{"id", folder}};
       }},
  };
  // The whole list runs once from each window on the same store, so the second round meets what
  // the first one left behind.
  for (const auto& [from, to] : {std::pair{"main", "pill"}, std::pair{"pill", "main"}}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(from) + " " + change.command);
      // Built before the events are cleared, since the payload of note_delete creates a note, and
      // that announcement must not count towards the command under test.
      const Json payload = change.payload();
      app_.clear_events();
      const auto answer = tw_test::call_command(app_, from, change.command, payload);
      if (!answer) {
        // folder_delete and folder_rename on the second round find the folder gone.
        EXPECT_THAT(answer.error(), HasSubstr("That folder is not here any more."));
        continue;
      }
      const auto events = app_.events_named("notes-changed");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].target, to);
      EXPECT_EQ(events[0].payload, nullptr);
    }
  }
  app_.clear_events();
  EXPECT_TRUE(tw_test::call_command(app_, "pill", "notes_all"));
  EXPECT_TRUE(tw_test::call_command(app_, "pill", "note_content", {{"id", kept}}));
  EXPECT_TRUE(app_.events_named("notes-changed").empty()) << "reading is no change";
}

TEST_F(NotesTest, SaveTextAsNoteMakesParagraphs) {
  load();
  auto note = save_text_as_note(app_, "  Words ", "a < b\n\nx & y\n");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title, "Words");
  EXPECT_EQ(note->body, "a < b\n\nx & y\n");
  // The note is created first and filled by a save, which makes two revisions.
  EXPECT_EQ(note->revision, 2);
  EXPECT_TRUE(note->has_rich_text);
  // Each line becomes a paragraph and an empty line one with a line break inside. The newline at
  // the very end adds no further paragraph.
  EXPECT_EQ(read(note_dir(note->id) / "content.html"),
            "<p>a &lt; b</p><p><br></p><p>x &amp; y</p>");
  EXPECT_TRUE(sync_asked());
  const auto events = app_.events_named("notes-changed");
  // No page made this note, so both windows are told, unlike after a command from a page.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, nullptr);
  EXPECT_EQ(events[1].target, "pill");
  EXPECT_EQ(events[1].payload, nullptr);

  // Windows line ends have to give the same paragraphs, without a carriage return left in the
  // HTML.
  auto crlf = save_text_as_note(app_, "", "a < b\r\n\r\nx & y");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->title, "");
  EXPECT_EQ(read(note_dir(crlf->id) / "content.html"),
            "<p>a &lt; b</p><p><br></p><p>x &amp; y</p>");

  auto empty = save_text_as_note(app_, "t", "");
  ASSERT_TRUE(empty);
  // Empty text still writes a content.html, an empty one, so the note counts as having rich text.
  EXPECT_TRUE(empty->has_rich_text);
  EXPECT_EQ(read(note_dir(empty->id) / "content.html"), "");
}

TEST(EscapeNoteHtml, EscapesOneLine) {
  // A line that is empty or only blanks gets a line break. In other lines the blanks at both ends
  // stay, and quotes are left alone because the text goes between tags and not into an attribute.
  EXPECT_EQ(escape_note_html(""), "<p><br></p>");
  EXPECT_EQ(escape_note_html(" \t"), "<p><br></p>");
  EXPECT_EQ(escape_note_html(" <a href=\"x\">&</a> "),
            "<p> &lt;a href=\"x\"&gt;&amp;&lt;/a&gt; </p>");
}

TEST_F(NotesTest, EventsReachTheirWindows) {
  load();
  notify_notes_changed(app_, kIdA);
  emit_new_note_to_main(app_, kIdB);
  emit_note_html(app_, kIdA);
  emit_note_links_changed(app_);
  emit_notes_error(app_, "Turn sync on.");
  const auto events = app_.events();
  // Five calls give six events because notify_notes_changed goes to both windows. Only the main
  // window receives the id; the pill gets null.
  ASSERT_EQ(events.size(), 6u);
  auto is = [](const auto& event, std::string target, std::string name, Json payload) {
    return event.target == target && event.event == name && event.payload == payload;
  };
  EXPECT_TRUE(is(events[0], "main", "notes-changed", kIdA));
  EXPECT_TRUE(is(events[1], "pill", "notes-changed", nullptr));
  EXPECT_TRUE(is(events[2], "main", "notes-changed", kIdB));
  // This event carries the id in capitals, unlike the two notes-changed events, which pass it on
  // as given.
  EXPECT_TRUE(is(events[3], "main", "note-html", "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B"));
  EXPECT_TRUE(is(events[4], "main", "note-links-changed", nullptr));
  EXPECT_TRUE(is(events[5], "main", "notes-error", "Turn sync on."));
}

// The calling page updates its own lists from the answers: it hears of its own changes no more.
TEST_F(NotesTest, CommandsEmitNoNotesChangedToTheCallingPage) {
  load();
  const std::string id = new_note()["id"];
  ok("note_save", {{"id", id}, {"title", "x"}});
  ok("note_change", {{"id", id}, {"change", {{"pinned", true}}}});
  ok("folder_create", {{"name", "x"}});
  // Only events to the main window are ruled out here, as it is the one that sent the commands;
  // the pill may hear of them.
  for (const auto& event : app_.events()) EXPECT_NE(event.target, "main") << event.event;
}

// ---- notes received from the sync ----

TEST_F(NotesTest, SaveNoteRecordStoresLowerCaseAndReplacesAnyCase) {
  const std::string upper = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
  // The folder and the id inside are both in capitals, so the record that arrives has to find this
  // note and move its folder to the lower-case name.
  write(notes_dir() / upper / "note.json", R"({"id":"0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B"})");
  write(notes_dir() / upper / "files" / "a.png", "png");
  load();
  Note received = full_note();
  received.id = upper;
  // A received colour outside the palette is replaced by yellow, as it is on loading.
  received.color = "teal";
  // save_note_record is called directly, so the test holds the mutex, as it also does around the
  // checks of the state.
  std::lock_guard lock(state().mutex);
  ASSERT_TRUE(save_note_record(state(), received, "<p>r</p>"));
  ASSERT_EQ(state().notes.size(), 1u);
  const Note& stored = state().notes[0];
  EXPECT_EQ(stored.id, kIdA);
  EXPECT_EQ(stored.color, "yellow");
  // The received revision and time are stored as they came; counting up, as a local save does,
  // would make the record differ from the one the sync delivered.
  EXPECT_EQ(stored.revision, 7);
  EXPECT_EQ(stored.updated_at, received.updated_at);
  EXPECT_TRUE(stored.has_rich_text);
  EXPECT_EQ(read(note_dir(kIdA) / "content.html"), "<p>r</p>");
  // The attachment came along when the folder changed its spelling, so the old folder was moved
  // and not just dropped.
  EXPECT_EQ(read(note_dir(kIdA) / "files" / "a.png"), "png");
  EXPECT_FALSE(fs::exists(notes_dir() / upper));

  // Without HTML (or with too much) the formatted form goes.
  ASSERT_TRUE(save_note_record(state(), received, std::nullopt));
  // Read anew through state(), because the reference taken above need not survive a second save
  // that replaces the record.
  EXPECT_FALSE(state().notes[0].has_rich_text);
  EXPECT_FALSE(fs::exists(note_dir(kIdA) / "content.html"));
}

}  // namespace
}  // namespace tw
