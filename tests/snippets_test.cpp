/*
 * Runs the snippet store's commands against a recording app and compares what they leave behind:
 * the answer, the record in memory, the file on disk and the request for a sync. In the usual
 * order a test loads the store, plants records straight into memory and onto disk, and then calls
 * a command by name. The case tables for loading, editing and saving share the same fixture and
 * differ in their input and checks. The environment, the clipboard hook, the logger's sinks and
 * the sync setup belong to the whole process, so two of these tests cannot run at the same time in
 * one process.
 */
#include "src/stores/snippets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "shell/log.h"
#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/dispatch.h"
#include "src/core/sync_requests.h"
#include "src/stores/notes.h"
#include "src/stores/sync_deleted.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/store_files.h"
#include "tests/support/xdg_home.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = std::expected<Json, std::string>;

// Registered during static initialisation, so it is in place before the first test starts.
// `release()` gives the pointer away because gtest takes ownership of global environments and
// deletes them itself; the constant exists so that the call can stand at namespace scope.
const auto* const kXdg =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Written in lower case and with hex letters in it, so `ascii_upper(kIdA)` is a different text for
// the same id. Tests use that to show that commands find a snippet whatever the case of the id.
constexpr const char* kIdA = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kIdB = "1a2b3c4d-0000-4000-8000-000000000001";
// Well formed but never stored by a test: it passes the check of the id's form and fails at the
// search in the store.
constexpr const char* kMissingId = "99999999-9999-4999-8999-999999999999";
// The same text as `kIdA`, as a macro because the JSON literals below are joined from neighbouring
// string literals, which a constant cannot take part in. Change both together.
#define ID_A "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"

using tw_test::at;
using tw_test::read;
using tw_test::write;

// Repeats whole texts, so a letter of several bytes stays intact: "é" 600 times is 600 characters
// in 1200 bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Tells whether a file was replaced: a write that renames a new file into place changes the inode.
// 0 stands for a path that cannot be read, so a comparison means something only while the file
// exists.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Gives a test its own notes folder, home, sync folder, clipboard and log. `SetUp` installs hooks
// that point into this object, so `TearDown` has to take them out again before the object goes.
class SnippetsTest : public ::testing::Test {
 protected:
  // The order matters in two places: the old HOME is kept before it is replaced, and the notes are
  // loaded before a test loads its snippets. TIDEWICK_SYNC is removed for the process and not put
  // back afterwards.
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    // A fresh UUID in the name keeps test processes that run side by side, and folders left by a
    // run that was cut short, apart from this test.
    root_ = fs::temp_directory_path() / ("tw-snippets-" + new_uuid_v4());
    fs::create_directories(root_ / "Notes");
    // Copied into a string at once, because the pointer from `getenv` may no longer hold after the
    // `setenv` that follows. A null result leaves `home_` empty, which `TearDown` reads as "was
    // not set".
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", root_.c_str(), 1);
    // `deleted_here()` reads its file from this same folder, so the two paths have to stay equal.
    set_up_sync(root_ / "Sync");
    register_snippets_commands();
    // Stands in for the real clipboard. It keeps the texts in the order they were copied, or fails
    // with "no owner", the words the copy test expects to find inside the command's error.
    set_snippet_clipboard([this](std::string_view text) -> std::expected<void, std::string> {
      if (clipboard_fails_) return std::unexpected(std::string("no owner"));
      clipboard_.emplace_back(text);
      return {};
    });
    // `load()` names no folder of its own, while `folder()` expects the snippets in a `snippets`
    // folder under the one given here.
    load_notes(app_, root_ / "Notes");
    // Writes into `log_text_`, so a test can search what was logged as plain text.
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    // Level, blank, message and no time: a line reads "warning snippets: ...", which the load
    // tests search for word by word.
    log_sink_->set_pattern("%l %v");
    shell::logger("snippets")->sinks().push_back(log_sink_);
  }

  // Takes the hooks out first and deletes the folder last. The logger outlives the test, and its
  // sink would otherwise go on writing into a stream that has been destroyed.
  void TearDown() override {
    auto& sinks = shell::logger("snippets")->sinks();
    // Compares the shared pointers themselves, so just this test's sink goes and others on the
    // logger stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    // The installed hook captured `this`; left in place it would point to a destroyed fixture.
    set_snippet_clipboard(nullptr);
    // Comes before the removal below, as the sync folder lies inside `root_`.
    set_up_sync(std::nullopt);
    // A HOME that was not set is removed again and not set to an empty text, which programs see as
    // a different state.
    if (home_)
      ::setenv("HOME", home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    // With an error code `remove_all` reports a failure there and does not throw out of
    // `TearDown`.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path folder() const { return root_ / "Notes" / "snippets"; }
  // The id goes into the name as given, with no change of case, so tests pass the lower-case form
  // that the store uses for its files.
  fs::path file(std::string_view id) const { return folder() / (std::string(id) + ".json"); }
  SnippetsState& load() { return load_snippets(app_); }
  SnippetsState& state() { return app_.state<SnippetsState>(); }

  Answer call(std::string command, Json payload = Json::object()) {
    return tw_test::call_main_sync(app_, std::move(command), std::move(payload));
  }
  // Runs a command as the main page and gives its answer; `error` below is the counterpart for a
  // command expected to fail and gives its message.
  Json ok(std::string command, Json payload = Json::object()) {
    return tw_test::main_ok(app_, std::move(command), std::move(payload));
  }
  std::string error(std::string command, Json payload = Json::object()) {
    return tw_test::main_error(app_, std::move(command), std::move(payload));
  }

  // Plants a record without a command: it goes to disk and into the list under one lock and asks
  // for no sync, so a later `sync_asked()` speaks of the command alone. The returned copy can be
  // kept as the state before an edit.
  Snippet put(Snippet snippet) {
    std::lock_guard lock(state().mutex);
    EXPECT_TRUE(save_snippet_file(state().folder, snippet));
    state().snippets.push_back(snippet);
    return snippet;
  }
  // Returns a copy taken under the lock. A reference into the vector could dangle as soon as a
  // command adds or removes a snippet.
  std::optional<Snippet> stored(std::string_view id) {
    std::lock_guard lock(state().mutex);
    auto index = find_snippet_index(state().snippets, id);
    return index ? std::optional(state().snippets[*index]) : std::nullopt;
  }
  // The ids in the order of the list, which the duplicate, delete and restore tests check.
  std::vector<std::string> ids() {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> out;
    for (const auto& snippet : state().snippets) out.push_back(snippet.id);
    return out;
  }
  // Has a side effect: the deadline is read first, and then the sync is set up anew. Call it once
  // for each step and keep the result if it is needed twice.
  bool sync_asked() {
    const bool asked = pending_sync_deadline().has_value();
    set_up_sync(root_ / "Sync");
    return asked;
  }
  // Read from disk at each call, so it shows what was really written and not what is held in
  // memory.
  DeletedHere deleted_here() { return read_deleted_here(root_ / "Sync" / "deleted-here.json"); }
  std::string log_text() { return log_text_.str(); }

  fs::path root_;
  // Empty when HOME was not set before the test.
  std::optional<std::string> home_;
  shell::testing::RecordingApp app_;
  std::vector<std::string> clipboard_;
  // Can be switched in the middle of a test, as the hook reads it at each copy.
  bool clipboard_fails_ = false;
  // Declared before the sink that writes into it: members are destroyed in reverse order, so the
  // sink's pointer goes first.
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

// A snippet with known values that is not stored anywhere until `put()` or a command takes it.
Snippet base_snippet(std::string id = kIdA) {
  Snippet snippet;
  snippet.id = std::move(id);
  snippet.title = "Query";
  snippet.language = "sql";
  snippet.code = "select 1;";
  // A fixed time in the past, so any step that stamps the present time gives a different
  // `updated_at`. It has no fraction of a second and therefore comes back unchanged from the file.
  snippet.created_at = snippet.updated_at = *parse_rfc3339("2025-03-01T08:00:00Z");
  return snippet;
}

// ---- files ----

TEST_F(SnippetsTest, FilesAreWrittenInFieldOrder) {
  // Makes the store ready, although the save below is given its folder directly.
  load();
  Snippet snippet = base_snippet();
  snippet.title = "Ünïcode \"q\"";
  snippet.language_is_manual = true;
  snippet.code = "a\n\tb";
  snippet.source = "note";
  snippet.is_pinned = true;
  // The half second is there to be lost: the file holds 10:00:00Z, as times are written in whole
  // seconds.
  snippet.last_copied_at = at("2025-03-02T10:00:00.5Z");
  snippet.copy_count = 3;
  ASSERT_TRUE(save_snippet_file(folder(), snippet));
  // Compares the whole text and so fixes the order of the keys, the indent of two blanks, the
  // missing line break at the end, and that letters outside ASCII are written as they are.
  EXPECT_EQ(read(file(kIdA)), R"({
  "id": "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b",
  "title": "Ünïcode \"q\"",
  "language": "sql",
  "languageIsManual": true,
  "code": "a\n\tb",
  "source": "note",
  "isPinned": true,
  "createdAt": "2025-03-01T08:00:00Z",
  "updatedAt": "2025-03-01T08:00:00Z",
  "lastCopiedAt": "2025-03-02T10:00:00Z",
  "copyCount": 3
})");
  // An empty time leaves its key out altogether; it does not become null. The compact text also
  // fixes the order of the keys in what the page receives.
  snippet.last_copied_at.reset();
  EXPECT_EQ(snippet_page_json(snippet).dump(),
            R"({"id":")" ID_A
            R"(","title":"Ünïcode \"q\"","language":"sql","languageIsManual":true,)"
            R"("code":"a\n\tb","source":"note","isPinned":true,"createdAt":"2025-03-01T08:00:00Z",)"
            R"("updatedAt":"2025-03-01T08:00:00Z","copyCount":3})");
}

// ---- loading ----

struct LoadCase {
  const char* name;
  // Kept apart from the id inside the text, because several cases set the two against each other.
  const char* file_name;
  const char* text;
  // False both for a file skipped with a warning and for one ignored in silence; `warning` tells
  // the two apart.
  bool loaded;
  const char* warning;  // nullptr: none
  // Runs just for a case that loads; a case without it checks the count, the log and the file.
  std::function<void(const Snippet&)> check = nullptr;
};

class SnippetsLoadTest : public SnippetsTest, public ::testing::WithParamInterface<LoadCase> {};

// Writes one file, loads the folder at a fixed time and checks the list and the log. The file
// itself must come through unchanged: loading neither adds defaults to it nor drops unknown keys
// from it.
TEST_P(SnippetsLoadTest, LoadsOrSkips) {
  const auto& c = GetParam();
  write(folder() / c.file_name, c.text);
  // The given time ends in half a second, while missing dates become 10:00:00Z: the default is cut
  // to whole seconds as well.
  auto& snippets = load_snippets_at(app_, folder(), at("2025-06-01T10:00:00.5Z"));
  // Has to be an ASSERT, as the check below takes the first element of the list.
  ASSERT_EQ(snippets.snippets.size(), c.loaded ? 1u : 0u) << log_text();
  // Files whose names do not fit are passed over without a word, so for them even the word
  // "warning" must be absent from the log.
  if (c.warning)
    EXPECT_THAT(log_text(), HasSubstr(std::string("warning ") + c.warning));
  else
    EXPECT_EQ(log_text().find("warning"), std::string::npos) << log_text();
  if (c.loaded && c.check) c.check(snippets.snippets[0]);
  EXPECT_EQ(read(folder() / c.file_name), c.text);
}

// Three outcomes are covered: the file loads, it is skipped with a warning, or its name alone
// rules it out in silence. A missing key takes its default, while a key with a value of the wrong
// type makes the file unreadable; `lastCopiedAt` is the exception and is just left empty. The last
// argument names each test after its case, and gtest requires these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, SnippetsLoadTest,
    ::testing::Values(
        LoadCase{"MissingKeysTakeDefaults", ID_A ".json", R"({"id":")" ID_A R"(","extra":[1]})",
                 true, nullptr,
                 [](const Snippet& s) {
                   EXPECT_EQ(s.language, "plain");
                   EXPECT_EQ(s.copy_count, 0u);
                   // Neither date is in the file, so both take the time given to the load.
                   EXPECT_EQ(s.created_at, at("2025-06-01T10:00:00Z"));
                   EXPECT_EQ(s.updated_at, at("2025-06-01T10:00:00Z"));
                   // The unknown key is gone the next time the snippet is saved.
                   EXPECT_EQ(snippet_file_text(s).find("extra"), std::string::npos);
                 }},
        LoadCase{"LastCopiedAtAWord", ID_A ".json",
                 R"({"id":")" ID_A R"(","lastCopiedAt":"yesterday"})", true, nullptr,
                 [](const Snippet& s) { EXPECT_FALSE(s.last_copied_at); }},
        LoadCase{"LimitsAreNotCheckedOnReading", ID_A ".json",
                 R"({"id":")" ID_A R"(","language":"c++ gnu"})", true, nullptr,
                 [](const Snippet& s) { EXPECT_EQ(s.language, "c++ gnu"); }},
        LoadCase{"UpdatedAtAWord", ID_A ".json", R"({"id":")" ID_A R"(","updatedAt":"today"})",
                 false, "snippets: skipping unreadable"},
        LoadCase{"NullTitle", ID_A ".json", R"({"id":")" ID_A R"(","title":null})", false,
                 "snippets: skipping unreadable"},
        LoadCase{"QuotedCopyCount", ID_A ".json", R"({"id":")" ID_A R"(","copyCount":"2"})", false,
                 "snippets: skipping unreadable"},
        LoadCase{"NegativeCopyCount", ID_A ".json", R"({"id":")" ID_A R"(","copyCount":-1})", false,
                 "snippets: skipping unreadable"},
        LoadCase{"FractionalCopyCount", ID_A ".json", R"({"id":")" ID_A R"(","copyCount":1.5})",
                 false, "snippets: skipping unreadable"},
        LoadCase{"KeyTwice", ID_A ".json", R"({"id":")" ID_A R"(","code":"a","code":"b"})", false,
                 "snippets: skipping unreadable"},
        LoadCase{"NameNotAUuid", "my-query.json", R"({"id":")" ID_A R"("})", false, nullptr},
        LoadCase{"JsonInCapitals", ID_A ".JSON", R"({"id":")" ID_A R"("})", false, nullptr},
        LoadCase{"Backup", ID_A ".json.bak", R"({"id":")" ID_A R"("})", false, nullptr},
        // The name is what later saves and deletes use: it must name the same snippet.
        // The file's name is not compared with the id inside it: the inner id is kept.
        LoadCase{"InnerIdOfAnotherSnippet", "1a2b3c4d-0000-4000-8000-000000000001.json",
                 R"({"id":")" ID_A R"("})", true, nullptr,
                 [](const Snippet& s) { EXPECT_EQ(s.id, ID_A); }},
        LoadCase{"InnerIdNotAUuid", ID_A ".json", R"({"id":"../x"})", false,
                 "snippets: skipping unreadable"},
        LoadCase{"NameInCapitals", "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B.json",
                 R"({"id":")" ID_A R"("})", true, nullptr,
                 [](const Snippet& s) { EXPECT_EQ(s.id, ID_A); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both load under the inner id; saves and the delete use the file named by that id, never the
// name of the file a record was read from.
TEST_F(SnippetsTest, TwoFilesWithOneIdBothLoadAndSavesGoToTheFileOfTheId) {
  // Sorts after `kIdA`, since '1' comes after '0'. That fixes which of the two records comes first
  // in the list.
  const std::string other = "1a2b3c4d-0000-4000-8000-000000000001";
  write(folder() / (other + ".json"), R"({"id":")" ID_A R"(","title":"copy"})");
  write(file(kIdA), R"({"id":")" ID_A R"(","title":"own"})");
  auto& snippets = load();
  ASSERT_EQ(snippets.snippets.size(), 2u);
  EXPECT_EQ(snippets.snippets[0].title, "own");  // names are read in sorted order
  EXPECT_EQ(snippets.snippets[1].title, "copy");
  EXPECT_THAT(log_text(), HasSubstr("info snippets: 2\n"));
  // Two records carry this id, yet the write goes to the one file named by it; the file that held
  // the copy keeps its old text.
  ok("snippet_edit", {{"id", kIdA}, {"edit", {{"title", "changed"}}}});
  EXPECT_THAT(read(file(kIdA)), HasSubstr("changed"));
  EXPECT_THAT(read(folder() / (other + ".json")), HasSubstr("copy"));
  // The same holds for the delete: one file goes and the other stays on disk.
  ok("snippet_delete", {{"id", kIdA}});
  EXPECT_FALSE(fs::exists(file(kIdA)));
  EXPECT_TRUE(fs::exists(folder() / (other + ".json")));
}

// A damaged file named by the id of a record read from another file would be overwritten by the
// first save of that record: it is kept aside first.
TEST_F(SnippetsTest, AnUnreadableFileWhereAnotherFilesRecordSavesIsKeptAside) {
  // The healthy file carries the id that the damaged file has as its name, so both claim the same
  // path.
  const std::string other = "1a2b3c4d-0000-4000-8000-000000000001";
  write(folder() / (other + ".json"), R"({"id":")" ID_A R"(","title":"copy"})");
  // Cut off after the key, so it cannot be parsed.
  write(file(kIdA), "{\"id\": ");
  auto& snippets = load();
  ASSERT_EQ(snippets.snippets.size(), 1u);
  // ".bad" is added to the whole name, giving `<id>.json.bad`. The load tests above show the
  // contrast: an unreadable file that no other record would overwrite keeps its name.
  EXPECT_EQ(read(fs::path(file(kIdA).string() + ".bad")), "{\"id\": ");
  ok("snippet_edit", {{"id", kIdA}, {"edit", {{"title", "changed"}}}});
  EXPECT_THAT(read(file(kIdA)), HasSubstr("changed"));
  // Checked a second time after the save, which may replace the `.json` file but not the copy set
  // aside.
  EXPECT_EQ(read(fs::path(file(kIdA).string() + ".bad")), "{\"id\": ");
}

TEST_F(SnippetsTest, AFileNamedByAnotherIdIsSavedUnderItsInnerId) {
  const std::string other = "1a2b3c4d-0000-4000-8000-000000000001";
  write(folder() / (other + ".json"), R"({"id":")" ID_A R"(","title":"by hand"})");
  load();
  // No file named by the inner id exists until now; this edit creates it and leaves the file made
  // by hand as it was.
  ok("snippet_edit", {{"id", kIdA}, {"edit", {{"title", "changed"}}}});
  EXPECT_THAT(read(file(kIdA)), HasSubstr("changed"));
  EXPECT_THAT(read(folder() / (other + ".json")), HasSubstr("by hand"));
}

// ---- edit rules ----

struct EditCase {
  const char* name;
  Json edit;
  // Receives the snippet from before the edit too, so a case can demand that nothing at all
  // changed.
  std::function<void(const Snippet& before, const Snippet& after)> check;
  bool updated;  // `updatedAt` moves
};

class SnippetEditTest : public SnippetsTest, public ::testing::WithParamInterface<EditCase> {};

// Sends one edit and checks that the answer, the memory and the file agree afterwards. A case adds
// what it expects of the fields and whether the time of change moves.
TEST_P(SnippetEditTest, AppliesTheEditRules) {
  load();
  const Snippet before = put(base_snippet());
  // The id is sent in capitals although it is stored in lower case.
  auto answer = ok("snippet_edit", {{"id", ascii_upper(kIdA)}, {"edit", GetParam().edit}});
  const auto after = stored(kIdA);
  ASSERT_TRUE(after);
  EXPECT_EQ(answer, snippet_page_json(*after));
  GetParam().check(before, *after);
  // Works without a pause because the planted time lies in the past: any new stamp differs from
  // it.
  EXPECT_EQ(after->updated_at != before.updated_at, GetParam().updated);
  EXPECT_EQ(read(file(kIdA)), snippet_file_text(*after));
  // An edit leaves the creation time and the number of copies alone, whatever it contains.
  EXPECT_EQ(after->created_at, before.created_at);
  EXPECT_EQ(after->copy_count, before.copy_count);
  // Holds for the cases that change nothing as well: an accepted edit asks for a sync.
  EXPECT_TRUE(sync_asked());
}

// Values past a limit are treated in different ways. A title is cut to 500 characters and a source
// to 2000; 600 times "é" is 1200 bytes and comes out as 500 letters in 1000 bytes. A language that
// does not fit is dropped without an error. Code may have exactly 524,288 bytes, which is 512 ×
// 1024, and one byte more is refused in the next test.
INSTANTIATE_TEST_SUITE_P(
    Edits, SnippetEditTest,
    ::testing::Values(
        EditCase{
            "LongTitleKeeps500Characters",
            {{"title", std::string(600, 'x')}},
            [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.title, std::string(500, 'x')); },
            true},
        EditCase{"TitleIsCutByCharactersNotBytes",
                 {{"title", repeat("é", 600)}},
                 [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.title, repeat("é", 500)); },
                 true},
        EditCase{"CodeOfExactlyTheLimit",
                 {{"code", std::string(524'288, 'c')}},
                 [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.code.size(), 524'288u); },
                 true},
        EditCase{"LanguageWithAHashIsIgnored",
                 {{"language", "c#"}, {"title", "T"}},
                 [](const Snippet&, const Snippet& s) {
                   // The unusable language is dropped while the title sent with it still takes
                   // effect: one bad field does not sink the edit.
                   EXPECT_EQ(s.language, "sql");
                   EXPECT_EQ(s.title, "T");
                 },
                 true},
        EditCase{"LanguageOf31LettersIsIgnored",
                 {{"language", std::string(31, 'a')}},
                 [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.language, "sql"); },
                 false},
        EditCase{"EmptyLanguageIsIgnored",
                 {{"language", ""}},
                 [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.language, "sql"); },
                 false},
        EditCase{"LanguageChangeKeepsItsCase",
                 {{"language", "TypeScript5"}},
                 [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.language, "TypeScript5"); },
                 true},
        EditCase{"PinningKeepsUpdatedAt",
                 {{"pinned", true}},
                 [](const Snippet&, const Snippet& s) { EXPECT_TRUE(s.is_pinned); },
                 false},
        EditCase{"ManualLanguageFlagKeepsUpdatedAt",
                 {{"languageIsManual", true}},
                 [](const Snippet&, const Snippet& s) { EXPECT_TRUE(s.language_is_manual); },
                 false},
        EditCase{"SourceKeeps2000Characters",
                 {{"source", std::string(2100, 's')}},
                 [](const Snippet&, const Snippet& s) { EXPECT_EQ(s.source.size(), 2000u); },
                 true},
        EditCase{"NullsLeaveFieldsAlone",
                 {{"title", nullptr}, {"code", nullptr}, {"pinned", nullptr}},
                 [](const Snippet& b, const Snippet& s) { EXPECT_EQ(s, b); },
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The code is one byte over 524,288. The size is checked before any field is applied, so the title
// in the same edit must not come through either.
TEST_F(SnippetsTest, CodeOverTheLimitChangesNothingNotEvenTheTitle) {
  load();
  put(base_snippet());
  const std::string before = read(file(kIdA));
  EXPECT_EQ(
      error("snippet_edit",
            {{"id", kIdA}, {"edit", {{"title", "New"}, {"code", std::string(524'289, 'c')}}}}),
      "That is too long for a snippet (512 KB at most).");
  EXPECT_EQ(stored(kIdA)->title, "Query");
  EXPECT_EQ(read(file(kIdA)), before);
  // A refused edit asks for no sync, unlike an accepted one that changes nothing.
  EXPECT_FALSE(sync_asked());
}

TEST_F(SnippetsTest, AnEditToThePresentValuesWritesNothing) {
  load();
  put(base_snippet());
  const auto inode = inode_of(file(kIdA));
  // These are the values from `base_snippet()`, so the edit is accepted but has nothing to write.
  ok("snippet_edit", {{"id", kIdA}, {"edit", {{"title", "Query"}, {"language", "sql"}}}});
  EXPECT_EQ(inode_of(file(kIdA)), inode);  // an atomic write would have replaced the file
  EXPECT_TRUE(sync_asked());               // asked for all the same
}

// Two checks with two messages: "42" fails on its form, before the store is searched, and
// `kMissingId` has the right form but is not found.
TEST_F(SnippetsTest, IdsAreCheckedBeforeTheStore) {
  load();
  put(base_snippet());
  EXPECT_EQ(error("snippet_edit", {{"id", "42"}, {"edit", Json::object()}}),
            "That is not a snippet.");
  EXPECT_EQ(error("snippet_edit", {{"id", kMissingId}, {"edit", Json::object()}}),
            "That snippet is not here any more.");
  for (const char* command : {"snippet_copy", "snippet_duplicate", "snippet_delete"}) {
    EXPECT_EQ(error(command, {{"id", "42"}}), "That is not a snippet.") << command;
    EXPECT_EQ(error(command, {{"id", kMissingId}}), "That snippet is not here any more.")
        << command;
  }
  EXPECT_EQ(error("snippet_save_file", {{"id", "42"}, {"name", "a.sql"}}),
            "That is not a snippet.");
  // Asked once at the end, so it covers all the refused commands above.
  EXPECT_FALSE(sync_asked());
}

TEST_F(SnippetsTest, EditArgumentsThatDoNotReadAreRefusedBeforeTheBody) {
  load();
  put(base_snippet());
  // A number for a text, a text for a flag, and an array in place of the object: each fails while
  // the arguments are read, so the error names the argument and the command.
  for (const Json& edit : {Json({{"title", 5}}), Json({{"pinned", "yes"}}), Json::array()}) {
    EXPECT_THAT(error("snippet_edit", {{"id", kIdA}, {"edit", edit}}),
                HasSubstr("invalid args `edit` for command `snippet_edit`: "))
        << edit;
  }
  // Here the message goes on to name the field inside the argument that did not fit.
  EXPECT_THAT(error("snippet_create", {{"edit", {{"code", false}}}}),
              HasSubstr("invalid args `edit` for command `snippet_create`: `code`"));
}

// ---- commands ----

TEST_F(SnippetsTest, CreateWithoutArgumentsMakesAnEmptyPlainSnippet) {
  load();
  // A missing `edit` and a null one mean the same.
  for (const Json& payload : {Json::object(), Json({{"edit", nullptr}})}) {
    auto made = ok("snippet_create", payload);
    const auto id = made["id"].get<std::string>();
    EXPECT_TRUE(is_uuid_text(id));
    // New ids are made in lower case, the form in which their files are named.
    EXPECT_EQ(id, ascii_lower(id));
    EXPECT_EQ(made["language"], "plain");
    EXPECT_EQ(made["title"], "");
    EXPECT_EQ(made["copyCount"], 0);
    EXPECT_FALSE(made.contains("lastCopiedAt"));
    // Creation stamps both dates with one and the same time.
    EXPECT_EQ(made["createdAt"], made["updatedAt"]);
    EXPECT_EQ(read(file(id)), snippet_file_text(*stored(id)));
  }
  EXPECT_TRUE(sync_asked());
  EXPECT_TRUE(app_.events().empty());  // the page updates its list from the answers
}

TEST_F(SnippetsTest, CopyingCountsAndKeepsUpdatedAt) {
  load();
  put(base_snippet());
  ok("snippet_copy", {{"id", kIdA}});
  // The second copy uses the id in capitals and still counts on the same record: 0, 1, 2.
  auto copied = ok("snippet_copy", {{"id", ascii_upper(kIdA)}});
  EXPECT_EQ(copied["copyCount"], 2);
  EXPECT_TRUE(copied.contains("lastCopiedAt"));
  // Copying changes the count and the time of the last copy, but it is not an edit of the snippet.
  EXPECT_EQ(copied["updatedAt"], "2025-03-01T08:00:00Z");
  EXPECT_THAT(clipboard_, ElementsAre("select 1;", "select 1;"));
  EXPECT_EQ(read(file(kIdA)), snippet_file_text(*stored(kIdA)));
  EXPECT_TRUE(sync_asked());

  clipboard_fails_ = true;
  EXPECT_EQ(error("snippet_copy", {{"id", kIdA}}),
            "The clipboard could not be written (no owner).");
  // The failed third copy leaves the count at 2: a copy counts only once the clipboard has taken
  // the text.
  EXPECT_EQ(stored(kIdA)->copy_count, 2u);
}

TEST_F(SnippetsTest, DuplicateMakesANewUnpinnedCopyAtTheEnd) {
  load();
  // Pin and count are set so that the test can see them reset in the duplicate; the manual
  // language flag is set to see it carried over.
  Snippet pinned = base_snippet();
  pinned.is_pinned = true;
  pinned.copy_count = 5;
  pinned.language_is_manual = true;
  put(pinned);
  // An empty title stays empty in the duplicate and does not become " copy".
  Snippet untitled = base_snippet(kIdB);
  untitled.title = "";
  put(untitled);
  auto copy = ok("snippet_duplicate", {{"id", kIdA}});
  EXPECT_EQ(copy["title"], "Query copy");
  EXPECT_EQ(copy["code"], "select 1;");
  EXPECT_EQ(copy["language"], "sql");
  EXPECT_EQ(copy["languageIsManual"], true);
  EXPECT_EQ(copy["isPinned"], false);
  EXPECT_EQ(copy["copyCount"], 0);
  EXPECT_NE(copy["id"], kIdA);
  EXPECT_EQ(ok("snippet_duplicate", {{"id", kIdB}})["title"], "");
  EXPECT_EQ(ids().size(), 4u);
  // Two planted snippets hold places 0 and 1, so the first duplicate is at 2, at the end of the
  // list and not beside its original.
  EXPECT_EQ(ids()[2], copy["id"]);
}

TEST_F(SnippetsTest, DeleteThenRestoreBringsTheSnippetBackAtTheEnd) {
  load();
  put(base_snippet());
  put(base_snippet(kIdB));
  // The answer is the whole removed record; the restore below sends it back unchanged.
  auto removed = ok("snippet_delete", {{"id", ascii_upper(kIdA)}});
  EXPECT_FALSE(fs::exists(file(kIdA)));
  EXPECT_THAT(ids(), ElementsAre(kIdB));
  EXPECT_THAT(deleted_here()["snippets"], ElementsAre(ascii_upper(kIdA)));
  EXPECT_TRUE(sync_asked());

  auto restored = ok("snippet_restore", {{"snippet", removed}});
  // The restored snippet counts as changed now, while its creation time is kept.
  EXPECT_NE(restored["updatedAt"], removed["updatedAt"]);
  EXPECT_EQ(restored["createdAt"], removed["createdAt"]);
  // It comes back at the end of the list, not at its former first place.
  EXPECT_THAT(ids(), ElementsAre(kIdB, kIdA));
  EXPECT_EQ(read(file(kIdA)), snippet_file_text(*stored(kIdA)));
  // The deletion stays recorded; the sync settles it.
  EXPECT_THAT(deleted_here()["snippets"], ElementsAre(ascii_upper(kIdA)));

  const auto inode = inode_of(file(kIdA));
  auto again = ok("snippet_restore", {{"snippet", removed}});
  // The id is present again, so the second restore echoes what was sent and writes nothing. Its
  // `updatedAt` is therefore the old one and not that of the stored record.
  EXPECT_EQ(again, removed);
  EXPECT_EQ(inode_of(file(kIdA)), inode);
  EXPECT_EQ(ids().size(), 2u);
}

TEST_F(SnippetsTest, RestoreRefusesWhatCannotBeASnippet) {
  load();
  Json record = snippet_page_json(base_snippet());
  // One character short of a UUID. An id of a bad form and code over the limit get the same
  // message.
  record["id"] = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5";
  EXPECT_EQ(error("snippet_restore", {{"snippet", record}}), "That snippet cannot come back.");
  record["id"] = kIdA;
  record["code"] = std::string(524'289, 'c');
  EXPECT_EQ(error("snippet_restore", {{"snippet", record}}), "That snippet cannot come back.");
  // A record without an id fails earlier, while the arguments are read, and so gets another kind
  // of message.
  EXPECT_THAT(
      error("snippet_restore", {{"snippet", {{"title", "no id"}}}}),
      HasSubstr("invalid args `snippet` for command `snippet_restore`: missing field `id`"));
  // A whole record is restored as sent, without the limits of an edit.
  Json long_title = snippet_page_json(base_snippet());
  // An edit would cut this title to 500 characters; a restore keeps all 900.
  long_title["title"] = std::string(900, 't');
  long_title["isPinned"] = true;
  long_title["copyCount"] = 7;
  auto restored = ok("snippet_restore", {{"snippet", long_title}});
  EXPECT_EQ(restored["title"], std::string(900, 't'));
  EXPECT_EQ(restored["copyCount"], 7);
  EXPECT_EQ(restored["isPinned"], true);
}

TEST_F(SnippetsTest, DiscardIfEmptyRemovesOnlyBlankSnippets) {
  load();
  Snippet blank = base_snippet();
  // Blanks, tabs and line breaks alone count as empty, in the title and in the code.
  blank.title = " \n";
  blank.code = "\t \r\n";
  put(blank);
  put(base_snippet(kIdB));
  // A malformed id is answered with false here and is no error, as it would be for the other
  // commands. It also asks for no sync.
  EXPECT_EQ(ok("snippet_discard_if_empty", {{"id", "not-a-uuid"}}), false);
  EXPECT_FALSE(sync_asked());
  EXPECT_EQ(ok("snippet_discard_if_empty", {{"id", kIdB}}), false);
  // A well-formed id asks for a sync even when the snippet has content and stays.
  EXPECT_TRUE(sync_asked());
  EXPECT_EQ(ok("snippet_discard_if_empty", {{"id", kMissingId}}), false);
  EXPECT_EQ(ok("snippet_discard_if_empty", {{"id", kIdA}}), true);
  EXPECT_FALSE(fs::exists(file(kIdA)));
  EXPECT_THAT(ids(), ElementsAre(kIdB));
  // The id was sent in lower case and is recorded in capitals: the record of deletions has its own
  // form, whatever the command received.
  EXPECT_THAT(deleted_here()["snippets"], ElementsAre(ascii_upper(kIdA)));
}

// A snippet made on the notch's page shows on the main page's list; the main page's own changes
// are answered to it and need no event.
TEST_F(SnippetsTest, ASnippetMadeOnTheNotchIsAnnouncedToMainOnly) {
  load();
  // "pill" is the calling page here, and the command is otherwise the same as the one `ok()` sends
  // from the main page.
  ASSERT_TRUE(tw_test::call_command(app_, "pill", "snippet_create", {{"edit", {{"code", "ls"}}}}));
  auto events = app_.events_named("snippets-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, false) << "false: the list reloads without the page changing";
  // Emptied so that the last check sees just what the main page's own command causes.
  app_.clear_events();
  ok("snippet_create", {{"edit", {{"code", "pwd"}}}});
  EXPECT_TRUE(app_.events_named("snippets-changed").empty());
}

// ---- saving to a file ----

struct SaveCase {
  const char* name;
  const char* proposed;
  // The name expected in Downloads, after the proposed one has been cleaned.
  const char* written;
};

class SnippetSaveFileTest : public SnippetsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SnippetSaveFileTest, NamesTheFileInDownloads) {
  load();
  put(base_snippet());
  // Under `root_` because HOME points there. Without this folder the file would land in the home
  // folder, as the next test shows.
  fs::create_directories(root_ / "Downloads");
  auto path = ok("snippet_save_file", {{"id", kIdA}, {"name", GetParam().proposed}});
  EXPECT_EQ(path, (root_ / "Downloads" / GetParam().written).string());
  // The file holds the bare code and not the snippet's JSON.
  EXPECT_EQ(read(root_ / "Downloads" / GetParam().written), "select 1;");
}

// The name is split at its last dot, and both halves are cleaned separately. "py!!" becomes "py";
// sixteen letters are cut to twelve; an extension with no ASCII letter or digit left becomes
// "txt". With nothing before the dot a fixed name is used, and in "../../etc/x.conf" the
// separators and leading dots go, leaving "etc x".
INSTANTIATE_TEST_SUITE_P(
    Names, SnippetSaveFileTest,
    ::testing::Values(SaveCase{"ExtensionKeepsItsCase", "report.SQL", "report.SQL"},
                      SaveCase{"NoExtensionIsText", "notes", "notes.txt"},
                      SaveCase{"LastDotSplits", "data.tar.gz", "data.tar.gz"},
                      SaveCase{"ExtensionKeepsLettersAndDigits", "script.py!!", "script.py"},
                      SaveCase{"FullWidthExtensionIsText", "a.ｐｙ", "a.txt"},
                      SaveCase{"ExtensionOfTwelveAtMost", "a.abcdefghijklmnop", "a.abcdefghijkl"},
                      SaveCase{"LeadingDotIsAllExtension", ".bashrc",
                               "tidewick explanation.bashrc"},
                      SaveCase{"SeparatorsStayInTheFolder", "../../etc/x.conf", "etc x.conf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnippetsTest, SavingNeverReplacesAFileAndFallsBackToHome) {
  load();
  put(base_snippet());
  // Without a Downloads folder the file goes into the home folder.
  EXPECT_EQ(ok("snippet_save_file", {{"id", kIdA}, {"name", "q.sql"}}), (root_ / "q.sql").string());
  fs::create_directories(root_ / "Downloads");
  // Takes the wanted name, so the next save has to choose "q 2.sql", with the number before the
  // extension.
  write(root_ / "Downloads" / "q.sql", "mine");
  EXPECT_EQ(ok("snippet_save_file", {{"id", kIdA}, {"name", "q.sql"}}),
            (root_ / "Downloads" / "q 2.sql").string());
  EXPECT_EQ(read(root_ / "Downloads" / "q.sql"), "mine");
  // Saving to a file reads the snippet and changes nothing in it.
  EXPECT_EQ(stored(kIdA)->updated_at, base_snippet().updated_at);
  EXPECT_FALSE(sync_asked());

  // Without write permission on the folder no new file can be created in it.
  fs::permissions(root_ / "Downloads", fs::perms::owner_read | fs::perms::owner_exec);
  if (::access((root_ / "Downloads").c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_THAT(error("snippet_save_file", {{"id", kIdA}, {"name", "r.sql"}}),
                HasSubstr("It could not be saved in " + (root_ / "Downloads").string() + " ("));
  }
  // Given back so that `TearDown` can delete what is in the folder.
  fs::permissions(root_ / "Downloads", fs::perms::owner_all);
}

}  // namespace
}  // namespace tw
