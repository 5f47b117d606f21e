// The import of the older app's data, over fixture source trees made in the test: what is copied
// and counted, what is never copied, merges of the folder list and the history index, the
// problems of damaged files, and the printed report with its exit code.
#include "src/system/wrenfold_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "src/core/settings.h"
#include "src/stores/explanations.h"
#include "src/stores/history.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw_test::slurp;

// Problem lines name a note by the first eight characters of its id, so "77777777-..." shows up as
// "note 77777777". Each id here has its own first eight, and kNoteB is in capitals so that both
// letter cases of a UUID are covered.
constexpr const char* kNoteA = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char* kNoteB = "0A1B2C3E-0000-4000-8000-00000000000B";
constexpr const char* kNoteRich = "77777777-0000-4000-8000-000000000007";
constexpr const char* kNoteDamaged = "dddddddd-0000-4000-8000-00000000000d";

// Makes the missing parent folders first, so a test can name a deep path in one call. An existing
// file is truncated and replaced, and binary mode keeps the bytes as given.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lists everything below `root`, but not `root` itself, as relative paths; folders end in "/". The
// set makes comparisons independent of the order in which the file system returns entries. A
// missing `root` throws.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    out.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  return out;
}

// With `rich` true the note claims formatted text, which is what leads the import to report the
// RTFD problem for kNoteRich.
std::string note_json(const char* id, bool rich) {
  return json{{"id", id}, {"hasRichText", rich}}.dump();
}

// A record of each kind folder as its store writes it.
std::string kind_record(std::string_view folder, const std::string& id) {
  if (folder == "reminders") {
    tw::Reminder reminder;
    reminder.id = id;
    reminder.title = "Water the plants";
    return tw::reminder_file_text(reminder);
  }
  if (folder == "snippets") {
    tw::Snippet snippet;
    snippet.id = id;
    snippet.title = "Greeting";
    snippet.code = "hello";
    return tw::snippet_file_text(snippet);
  }
  // Any folder name other than the two above ends up here; the callers pass only "explanations"
  // besides them.
  tw::SavedExplanation explanation;
  explanation.id = id;
  explanation.question = "Why?";
  explanation.scene = "{}\n";
  return tw::explanation_file_text(explanation);
}

// Builds a folder list in the given order: ids({"a"}) is [{"id":"a","name":"folder a"}]. The tests
// compare whole lists, so the name has to survive a merge as well as the id.
json ids(std::initializer_list<const char*> list) {
  json out = json::array();
  for (const char* id : list) out.push_back({{"id", id}, {"name", std::string("folder ") + id}});
  return out;
}

// Gives each test its own temporary root with an empty source folder. `target_` is only a path at
// first: unless a test writes there, the import starts with no target folder at all. The source
// sits under root_/home at the place where the import check looks for it below HOME, which
// ImportCheckTest relies on.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a temporary or a literal.
    std::string pattern = (fs::temp_directory_path() / "tw-import-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    source_ = root_ / "home" / "Library/Application Support/tidewick";
    target_ = root_ / "target";
    fs::create_directories(source_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Starts from a fresh report each time, so the counts of a second run are its own and not a sum
  // with the first. Failures come back in `report.problems`.
  tw::ImportReport run() {
    tw::ImportReport report;
    tw::import_wrenfold_data(source_, target_, report);
    return report;
  }
  fs::path root_, source_, target_;
};

// Three notes count: A, B and the rich one. B counts although the target already has one of its
// files, and the rich note is copied and counted although its formatted text is a problem. The
// damaged note is reported and not copied.
TEST_F(ImportTest, NotesAreCopiedWholeOnceWithoutDotFilesLinksOrStrangers) {
  const fs::path notes = source_ / "Notes";
  write(notes / kNoteA / "note.json", note_json(kNoteA, false));
  write(notes / kNoteA / "content.html", "<p>a</p>");
  write(notes / kNoteA / "media" / "pic.png", "png");
  write(notes / kNoteA / ".DS_Store", "finder");
  write(notes / kNoteA / "sync-state.data", "state");
  write(notes / kNoteA / "media" / ".hidden", "hidden");
  write(root_ / "elsewhere" / "secret.txt", "secret");
  // The same outside file is reachable in two ways, through a linked file and through a linked
  // folder; neither may bring it into the target.
  fs::create_symlink(root_ / "elsewhere" / "secret.txt", notes / kNoteA / "linked.txt");
  fs::create_directory_symlink(root_ / "elsewhere", notes / kNoteA / "linked-folder");
  write(notes / kNoteB / "note.json", note_json(kNoteB, false));
  write(notes / kNoteRich / "note.json", note_json(kNoteRich, true));
  write(notes / kNoteRich / "content.rtfd" / "TXT.rtf", "{\\rtf1}");
  write(notes / kNoteDamaged / "note.json", R"({"id":)");
  // Not notes: a short name, 36 characters that are not a UUID, no note.json, a linked folder.
  write(notes / "short" / "note.json", "{}");
  write(notes / "not-a-uuid-but-36-characters-long-xx" / "note.json", "{}");
  // This name and the linked one below have the shape of a UUID, so the name alone cannot rule
  // them out: here it is the missing note.json, there the link.
  write(notes / "10000000-0000-4000-8000-000000000001" / "content.html", "no note.json");
  write(root_ / "elsewhere-note" / "note.json", "{}");
  fs::create_directory_symlink(root_ / "elsewhere-note",
                               notes / "20000000-0000-4000-8000-000000000002");
  // A file the target has already stays as it is.
  write(target_ / "Notes" / kNoteB / "content.html", "kept");

  auto report = run();
  EXPECT_EQ(report.notes, 3u);
  EXPECT_EQ(report.formatted, 0u);
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{"note 77777777: formatted text not read (RTFD is read on a "
                                      "Mac only)",
                                      "note dddddddd: note.json unreadable"}));
  // Comparing the whole tree checks absence too: a copied dot file, sync-state.data, link or
  // non-note would appear as an extra name and fail the test.
  EXPECT_EQ(tree(target_ / "Notes"),
            (std::set<std::string>{
                std::string(kNoteA) + "/", std::string(kNoteA) + "/content.html",
                std::string(kNoteA) + "/media/", std::string(kNoteA) + "/media/pic.png",
                std::string(kNoteA) + "/note.json", std::string(kNoteB) + "/",
                std::string(kNoteB) + "/content.html", std::string(kNoteB) + "/note.json",
                std::string(kNoteRich) + "/", std::string(kNoteRich) + "/content.rtfd/",
                std::string(kNoteRich) + "/content.rtfd/TXT.rtf",
                std::string(kNoteRich) + "/note.json"}));
  EXPECT_EQ(slurp(target_ / "Notes" / kNoteB / "content.html"), "kept");
  EXPECT_EQ(slurp(target_ / "Notes" / kNoteA / "media" / "pic.png"), "png");

  // Again: nothing new, and the formatted-text problem is not repeated.
  auto again = run();
  EXPECT_EQ(again.notes, 0u);
  // The damaged note never reached the target, so every run meets it again and reports it again.
  // The rich note is already there and stays silent.
  EXPECT_EQ(again.problems, std::vector<std::string>{"note dddddddd: note.json unreadable"});
}

// The target has a and b, the source b and c, so only c is added and `folders` is 1. The target's
// order comes first and new ids follow in source order.
TEST_F(ImportTest, FolderListMergesNewIdsInSourceOrderAndIsNotRewrittenWithoutThem) {
  write(target_ / "Notes" / "folders.json", ids({"a", "b"}).dump());
  json source = ids({"b", "c"});
  // Three entries without a usable id: a plain string, a number as the id, and no id at all. They
  // are neither merged nor counted.
  source.push_back("not an object");
  source.push_back({{"id", 7}});
  source.push_back({{"name", "no id"}});
  write(source_ / "Notes" / "folders.json", source.dump());

  auto report = run();
  EXPECT_EQ(report.folders, 1u);
  const std::string merged = slurp(target_ / "Notes" / "folders.json");
  // Compared as bytes, so the two-space indent and the lack of a final newline are part of what is
  // expected.
  EXPECT_EQ(merged, ids({"a", "b", "c"}).dump(2));

  struct stat before {};
  ::stat((target_ / "Notes" / "folders.json").c_str(), &before);
  EXPECT_EQ(run().folders, 0u);
  struct stat after {};
  ::stat((target_ / "Notes" / "folders.json").c_str(), &after);
  // Replacing the file by renaming a new one over it would give another inode even when the bytes
  // are the same, which a comparison of contents would miss.
  EXPECT_EQ(before.st_ino, after.st_ino) << "rewritten with nothing new";
}

TEST_F(ImportTest, KindFoldersCopyEveryFileAndCountTheirOwnExtensionAtTheTop) {
  struct Kind {
    const char* folder;
    std::uint64_t tw::ImportReport::*count;
  };
  for (auto [folder, count] : {Kind{"reminders", &tw::ImportReport::reminders},
                               Kind{"snippets", &tw::ImportReport::snippets},
                               Kind{"explanations", &tw::ImportReport::explanations}}) {
    write(source_ / "Notes" / folder / "5A5A5A5A-0000-4000-8000-00000000005A.json",
          kind_record(folder, "5A5A5A5A-0000-4000-8000-00000000005A"));
    write(source_ / "Notes" / folder / "x.jpg", "jpg");
    // A .json file below the top level is copied but not counted, so each kind stays at 1. Its
    // "{}" body raises no problem either, unlike an unreadable record at the top.
    write(source_ / "Notes" / folder / "deep" / "y.json", "{}");
  }
  // Three files with one stem make one diagram in the report.
  write(source_ / "Notes" / "diagrams3d" / "d.json", "{}");
  write(source_ / "Notes" / "diagrams3d" / "d.js", "js");
  write(source_ / "Notes" / "diagrams3d" / "d.jpg", "jpg");
  write(source_ / "Backups" / "Notes-2024-01-01-000000.zip", "zip");
  write(source_ / "Backups" / "notes.txt", "txt");
  write(target_ / "Backups" / "Notes-old.zip", "already there");
  // The name exists on both sides with different bytes. The target's file wins and is not counted,
  // and notes.txt is copied without counting, so `backups` is 1 for the dated zip alone.
  write(source_ / "Backups" / "Notes-old.zip", "not copied over");

  auto report = run();
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  EXPECT_EQ(report.reminders, 1u);
  EXPECT_EQ(report.snippets, 1u);
  EXPECT_EQ(report.explanations, 1u);
  EXPECT_EQ(report.diagrams, 1u);
  EXPECT_EQ(report.backups, 1u);
  EXPECT_TRUE(fs::exists(target_ / "Notes" / "reminders" / "x.jpg"));
  EXPECT_TRUE(fs::exists(target_ / "Notes" / "snippets" / "deep" / "y.json"));
  EXPECT_TRUE(fs::exists(target_ / "Backups" / "notes.txt"));
  EXPECT_EQ(slurp(target_ / "Backups" / "Notes-old.zip"), "already there");

  auto again = run();
  for (auto count :
       {again.reminders, again.snippets, again.explanations, again.diagrams, again.backups})
    EXPECT_EQ(count, 0u);
}

// The range is half open: history_entries(198, 202) gives h198, h199, h200 and h201.
json history_entries(int from, int to) {
  json out = json::array();
  for (int i = from; i < to; ++i) {
    tw::SavedAnswer answer;
    answer.id = "h" + std::to_string(i);
    answer.question = "question " + std::to_string(i);
    out.push_back(json(tw::saved_answer_to_json(answer)));
  }
  return out;
}

// The target lists h0 to h198, which is 199 entries. The source adds h199, h200 and h201, so
// `answers` is 3, but the cap of 200 leaves room for h199 only. Entries already in the target keep
// their places at the front.
TEST_F(ImportTest, HistoryAddsEntriesWhoseAnswersArriveAndStopsAt200) {
  const fs::path from = source_ / "history", to = target_ / "history";
  // The target already holds 199 entries with their answers.
  write(to / "index.json", history_entries(0, 199).dump());
  for (int i = 0; i < 199; ++i) write(to / ("h" + std::to_string(i) + ".answer"), "old");
  // The source: one already listed, three new with answers, one whose answer is missing.
  json source = history_entries(198, 202);
  // Listed without an answer file: it is left out of the count and raises no problem.
  source.push_back({{"id", "lost"}});
  write(from / "index.json", source.dump());
  for (int i = 198; i < 202; ++i) write(from / ("h" + std::to_string(i) + ".answer"), "new");
  write(from / "h199.png", "picture");
  write(from / ".DS_Store", "finder");
  write(from / "sync-state.data", "state");
  // A pipe with the name of an answer. Opening one for reading normally waits for a writer, so an
  // import that took it for a file could hang here.
  ASSERT_EQ(::mkfifo((from / "pipe.answer").c_str(), 0600), 0);

  auto report = run();
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  EXPECT_EQ(report.answers, 3u) << "counted before the cap";
  auto index = json::parse(slurp(to / "index.json"));
  ASSERT_EQ(index.size(), 200u);
  EXPECT_EQ(index[198]["id"], "h198");
  EXPECT_EQ(index[199]["id"], "h199");
  EXPECT_EQ(slurp(to / "h198.answer"), "old") << "a file already there is not replaced";
  EXPECT_TRUE(fs::exists(to / "h199.png"));
  for (const char* absent : {".DS_Store", "sync-state.data", "pipe.answer", "lost.answer"})
    EXPECT_FALSE(fs::exists(to / absent)) << absent;
}

TEST_F(ImportTest, ASecondRunAddsNoAnswers) {
  write(source_ / "history" / "index.json", history_entries(0, 3).dump());
  for (int i = 0; i < 3; ++i)
    write(source_ / "history" / ("h" + std::to_string(i) + ".answer"), "a");
  EXPECT_EQ(run().answers, 3u);
  const std::string first = slurp(target_ / "history" / "index.json");
  EXPECT_EQ(run().answers, 0u);
  // Equal bytes show that the second run neither duplicated entries nor changed their order.
  EXPECT_EQ(slurp(target_ / "history" / "index.json"), first);
}

// The target's truncated folder list is treated as empty: folder "a" is still added and counted,
// and no problem is raised for it. The history index and the blocked reminders folder give one
// problem each.
TEST_F(ImportTest, DamagedIndexesCountAsEmptyAndFailedWritesAreProblems) {
  write(source_ / "Notes" / "folders.json", ids({"a"}).dump());
  write(target_ / "Notes" / "folders.json", "[{\"id\": ");
  write(source_ / "history" / "index.json", "not json");
  write(source_ / "history" / "h1.answer", "answer");
  // A folder where the history index would be written.
  fs::create_directories(target_ / "history" / "index.json");
  write(source_ / "Notes" / "reminders" / "r.json", "{}");
  // A plain file takes the place of the folder, so the reminders cannot be copied below it.
  write(target_ / "Notes" / "reminders", "a file where the folder belongs");

  auto report = run();
  EXPECT_EQ(report.folders, 1u);
  EXPECT_EQ(report.answers, 0u);
  ASSERT_EQ(report.problems.size(), 2u);
  // Only the prefix is checked, which leaves the wording of the failure open.
  EXPECT_TRUE(report.problems[0].starts_with("reminders: ")) << report.problems[0];
  EXPECT_EQ(report.problems[1], "history: index.json does not read");
}

// Each part of the import that has something to copy must refuse the link by itself and report it.
// Kinds with no source folder, such as reminders, add no line, which gives the five problems
// below.
TEST_F(ImportTest, NothingIsWrittenThroughALinkInTheTarget) {
  write(source_ / "Notes" / kNoteA / "note.json", note_json(kNoteA, false));
  write(source_ / "Notes" / "folders.json", ids({"a"}).dump());
  write(source_ / "Notes" / "snippets" / "5A5A5A5A-0000-4000-8000-00000000005A.json",
        kind_record("snippets", "5A5A5A5A-0000-4000-8000-00000000005A"));
  write(source_ / "history" / "h1.answer", "answer");
  write(source_ / "Backups" / "Notes-1.zip", "zip");
  // Another folder of the user's, and links to it where the import writes.
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  fs::create_directories(target_);
  for (const char* name : {"Notes", "history", "Backups"})
    fs::create_directory_symlink(other, target_ / name);

  auto report = run();
  // The streamed message is evaluated only when the check fails, and then `other` holds at least
  // one entry, so begin() is never dereferenced on an empty set.
  EXPECT_TRUE(fs::is_empty(other)) << "written through a link: " << *tree(other).begin();
  // The counters are unsigned, so the sum is zero only if each of them is zero.
  EXPECT_EQ(report.notes + report.folders + report.snippets + report.answers + report.backups, 0u);
  EXPECT_EQ(report.problems,
            (std::vector<std::string>{
                "note 0a1b2c3d: Notes in the target is a link or a file, not a folder",
                "folders: Notes in the target is a link or a file, not a folder",
                "snippets: Notes in the target is a link or a file, not a folder",
                "history: history in the target is a link or a file, not a folder",
                "backups: Backups in the target is a link or a file, not a folder"}));

  // A link deeper down, inside a note's folder, is not written through either.
  for (const char* name : {"Notes", "history", "Backups"}) fs::remove(target_ / name);
  write(source_ / "Notes" / kNoteA / "media" / "pic.png", "png");
  fs::create_directories(target_ / "Notes" / kNoteA);
  fs::create_directory_symlink(other, target_ / "Notes" / kNoteA / "media");
  report = run();
  EXPECT_TRUE(fs::is_empty(other));
  // With the top folders no longer links, history and backups go through, and the one problem left
  // names the linked component, `media`.
  EXPECT_EQ(report.problems, std::vector<std::string>{
                                 "note 0a1b2c3d: media in the target is a link or a file, not a "
                                 "folder"});
}

TEST_F(ImportTest, WhatArrivesIsTheOwnersOnlyWhateverTheUmask) {
  write(source_ / "Notes" / kNoteA / "note.json", note_json(kNoteA, false));
  write(source_ / "Notes" / kNoteA / "media" / "pic.png", "png");
  write(source_ / "Backups" / "Notes-1.zip", "zip");
  // The source file is open to everyone, so a copy that carried its mode over would fail the check
  // below.
  fs::permissions(source_ / "Backups" / "Notes-1.zip", fs::perms::all);
  // With a umask of 0 the system masks nothing, so the modes seen are the ones the import asked
  // for. The umask belongs to the whole process and is put back before any check runs.
  const mode_t umask_before = ::umask(0);
  auto report = run();
  ::umask(umask_before);
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  for (const auto& entry : fs::recursive_directory_iterator(target_)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits. The walk starts below
    // `target_`, so the mode of `target_` itself is not checked.
    EXPECT_EQ(st.st_mode & 07777, entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
}

// One bad file does not stop its neighbours: x.json is left out while the valid snippet beside it
// is copied and counted.
TEST_F(ImportTest, RecordsThatTheirStoreWouldNotReadAreReportedAndLeftOut) {
  write(source_ / "Notes" / "snippets" / "x.json", R"({"id":"x"})");
  write(source_ / "Notes" / "snippets" / "5A5A5A5A-0000-4000-8000-00000000005A.json",
        kind_record("snippets", "5A5A5A5A-0000-4000-8000-00000000005A"));
  write(source_ / "Notes" / "reminders" / "r.json", R"({"id":)");
  // The brackets balance, so this is well-formed JSON; what is tested is a nesting one million
  // levels deep, which has to end as an ordinary problem and not as a crash.
  write(source_ / "Notes" / "folders.json",
        std::string(1'000'000, '[') + std::string(1'000'000, ']'));
  // Past the size cap (a sparse file: nothing is written to the disk).
  write(source_ / "Backups" / "huge.zip", "");
  // One byte over the cap is the smallest size that must be refused.
  fs::resize_file(source_ / "Backups" / "huge.zip", tw::kImportedFileCap + 1);

  auto report = run();
  EXPECT_EQ(report.snippets, 1u);
  EXPECT_EQ(report.reminders, 0u);
  EXPECT_EQ(report.folders, 0u);
  EXPECT_EQ(report.backups, 0u);
  ASSERT_EQ(report.problems.size(), 4u) << ::testing::PrintToString(report.problems);
  // The order of the problems is part of the expectation: folders, reminders, snippets, backups.
  EXPECT_EQ(report.problems[0], "folders: folders.json does not read");
  EXPECT_TRUE(report.problems[1].starts_with("reminders: r.json does not read ("))
      << report.problems[1];
  EXPECT_TRUE(report.problems[2].starts_with("snippets: x.json does not read ("))
      << report.problems[2];
  EXPECT_EQ(report.problems[3],
            fmt::format("backups: huge.zip is larger than {} bytes", tw::kImportedFileCap));
  EXPECT_FALSE(fs::exists(target_ / "Notes" / "snippets" / "x.json"));
  EXPECT_TRUE(
      fs::exists(target_ / "Notes" / "snippets" / "5A5A5A5A-0000-4000-8000-00000000005A.json"));
  EXPECT_FALSE(fs::exists(target_ / "Backups" / "huge.zip"));
}

// The import check is given only the target and finds the source through HOME, so this fixture
// points HOME into the temporary root for the length of a test.
class ImportCheckTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    const char* home = std::getenv("HOME");
    // Copied into a string because a later setenv may invalidate the pointer from getenv. The
    // optional keeps an unset HOME apart from an empty one.
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    // Restores the exact earlier state, unset included, since the environment is shared by the
    // tests that run later in this process.
    if (saved_home_)
      ::setenv("HOME", saved_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    ImportTest::TearDown();
  }
  struct Run {
    int code;
    std::string out, err;
  };
  // Runs the check with both output streams captured, so that a test can compare the exit code and
  // the exact text of each.
  Run check() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = tw::wrenfold_import_check(target_);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {code, out, ::testing::internal::GetCapturedStderr()};
  }
  std::optional<std::string> saved_home_;
};

TEST_F(ImportCheckTest, WithoutTheOlderAppsFolderNothingIsWritten) {
  // Two ways of having no source: HOME unset, and HOME naming a folder that does not exist. In
  // both, not even an empty target folder may be left behind.
  for (bool unset : {true, false}) {
    if (unset)
      ::unsetenv("HOME");
    else
      ::setenv("HOME", (root_ / "nobody").c_str(), 1);
    auto run = check();
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "no Wrenfold app data on this computer\n");
    EXPECT_FALSE(fs::exists(target_));
  }
}

TEST_F(ImportCheckTest, TheReportIsPrintedWithKeysInByteOrderAndTheExitCodeFollowsProblems) {
  // The source folder exists but is empty, which counts as success, unlike the missing folder in
  // the test above.
  auto empty = check();
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.err, "");
  ASSERT_TRUE(empty.out.ends_with("}\n"));
  const json printed = json::parse(empty.out);
  // A json object keeps its keys sorted, so parsing and dumping again gives the canonical text.
  // Equality then proves both the indent and the key order of what was printed.
  EXPECT_EQ(empty.out, printed.dump(2) + "\n") << "two-space indent, keys in byte order";
  EXPECT_EQ(printed["keysFound"], json::array());
  // The whole object is compared, so a key added to the report or dropped from it fails here.
  EXPECT_EQ(printed["report"], (json{{"answers", 0},
                                     {"backups", 0},
                                     {"device", false},
                                     {"diagrams", 0},
                                     {"explanations", 0},
                                     {"folders", 0},
                                     {"formatted", 0},
                                     {"loginItem", false},
                                     {"notes", 0},
                                     {"notion", false},
                                     {"problems", json::array()},
                                     {"reminders", 0},
                                     {"settings", 0},
                                     {"signedIn", false},
                                     {"snippets", 0}}));
  EXPECT_EQ(printed["settings"], json::parse(tw::encode_settings(tw::default_settings())));
  EXPECT_LT(empty.out.find("\"keysFound\""), empty.out.find("\"report\""));
  EXPECT_LT(empty.out.find("\"loginItem\""), empty.out.find("\"notes\""));

  // A single problem is enough to turn the exit code to 1, and the full report is still printed to
  // stdout.
  write(source_ / "Notes" / kNoteDamaged / "note.json", "{");
  auto damaged = check();
  EXPECT_EQ(damaged.code, 1);
  EXPECT_EQ(json::parse(damaged.out)["report"]["problems"],
            json::array({"note dddddddd: note.json unreadable"}));
}

}  // namespace
