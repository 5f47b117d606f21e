// Notes backups: the archive's layout and bytes, names taken once, failures that leave no part
// file, the listing, the daily cycle with its pruning, and the settings page's commands.
#include "src/backups/backups.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/core/settings.h"
#include "src/util/clock.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/folder_names.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/xdg_home.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using tw_test::file_names;
using tw_test::slurp;

// Being a namespace-scope variable, this registers the environment during static initialisation,
// before the tests start.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Makes the parent folders first, so a test can name a deep path in one line. The stream is a
// temporary and closes at the end of its statement, so a date set afterwards is not overwritten by
// a late flush.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One central directory record, read straight from the archive's bytes.
struct CentralEntry {
  std::string name;
  unsigned made_by_system = 0;
  unsigned method = 0;
  unsigned dos_time = 0, dos_date = 0;
  std::uint32_t external = 0;
  unsigned extra_length = 0;
};

// ZIP numbers are stored low byte first: bytes 34 12 give 0x1234. Without the casts a byte of 0x80
// or more would be sign-extended and spoil the result.
unsigned u16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
// Joins two 16-bit halves, low half first: 0x4b50 and 0x0201 give 0x02014b50, the signature
// checked in central_directory.
std::uint32_t u32(const std::string& b, std::size_t at) {
  return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

struct CentralDirectory {
  std::vector<CentralEntry> entries;
  unsigned comment_length = 0;
};

// Finds the end record, takes the directory's start and entry count from it, then walks the
// records one by one. It reads the raw bytes because the tests check fields such as the system
// byte and the comment length exactly as they were written. An archive without an end record gives
// an empty result.
CentralDirectory central_directory(const fs::path& archive) {
  const std::string bytes = slurp(archive);
  CentralDirectory out;
  // Searched from the back because the end record closes the archive, while the same four bytes
  // could turn up earlier inside an entry's data.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return out;
  out.comment_length = u16(bytes, end + 20);
  std::size_t at = u32(bytes, end + 16);
  const unsigned count = u16(bytes, end + 10);
  // Each record has a fixed part of 46 bytes; the bound keeps the field reads below inside the
  // file when the count is larger than what is there.
  for (unsigned i = 0; i < count && at + 46 <= bytes.size(); ++i) {
    if (u32(bytes, at) != 0x02014b50) break;
    CentralEntry entry;
    // The upper byte of the "version made by" field names the system, and 3 stands for Unix. The
    // lower byte, at offset 4, is the format version.
    entry.made_by_system = static_cast<unsigned char>(bytes[at + 5]);
    entry.method = u16(bytes, at + 10);
    entry.dos_time = u16(bytes, at + 12);
    entry.dos_date = u16(bytes, at + 14);
    const unsigned name_length = u16(bytes, at + 28);
    entry.extra_length = u16(bytes, at + 30);
    const unsigned comment = u16(bytes, at + 32);
    // For entries made on Unix the upper 16 bits hold the file's mode, which is why the layout
    // test shifts this value right by 16.
    entry.external = u32(bytes, at + 38);
    entry.name = bytes.substr(at + 46, name_length);
    out.entries.push_back(entry);
    // The name, extra field and comment follow the fixed part, so the step varies: "Notes/" with
    // no extra field and no comment moves 46 + 6 = 52 bytes.
    at += 46 + name_length + entry.extra_length + comment;
  }
  return out;
}

// Every file entry's bytes, read back through the library.
std::map<std::string, std::string> unzip(const fs::path& archive) {
  std::map<std::string, std::string> out;
  int error = 0;
  // ZIP_CHECKCONS makes the library run stricter consistency checks on opening, so reading an
  // archive back also tests its structure.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip) {
    ADD_FAILURE() << "cannot open " << archive << ": error " << error;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    // Folder entries land here too, with empty bytes, which lets a test compare the whole list of
    // names. The map sorts them by byte, whatever their order in the archive.
    out[st.name] = data;
  }
  zip_close(zip);
  return out;
}

// A fixed seed gives the same bytes on each run. Random bytes hardly compress, so the archive
// stays about as large as its input; the file size limit test depends on that.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Sets the access and modification times together: 1,500 ms becomes 1 s and 500,000,000 ns. A
// symbolic link would be dated itself, not its target. The assertion leaves this helper alone, so
// the calling test carries on after a failure.
void set_mtime_ms(const fs::path& path, std::uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The text is captured by value, so the returned function can outlive the argument. Every call
// gives the same text, which is how the tests make several backups fall in one second.
tw::TimeText fixed_time(std::string text = "2025-03-04-091502") {
  return [text] { return text; };
}

// Gives each test a new temporary root and removes it afterwards. The data, Notes and Backups
// members are just paths: nothing is created under the root, so a test can begin without a Notes
// folder.
class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that belongs
    // to this function.
    std::string pattern = (fs::temp_directory_path() / "tw-backups-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    data_ = root_ / "data";
    notes_ = data_ / "Notes";
    backups_ = data_ / "Backups";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, data_, notes_, backups_;
};

// Checks the archive twice: the raw directory for order, dates, modes and methods, then the
// library's reading for the contents.
TEST_F(BackupsTest, ArchiveHoldsTheNotesFolderInByteOrderWithFileDatesAndFixedModes) {
  tw_test::ScopedTz zone("UTC");
  // 120,000 bytes in two parts, one that hardly compresses and one that compresses very well, so
  // both kinds of data pass through a single entry.
  const std::string html = random_bytes(70'000, 1) + std::string(50'000, 'x');
  write(notes_ / "b" / "x.json", R"({"x":1})");
  write(notes_ / "a.json", "[]");
  write(notes_ / "C.txt", "capital");
  write(notes_ / "b" / "note" / "content.html", html);
  write(notes_ / "empty.json", "");
  // 2025-03-04 09:15:02 UTC for every file and folder, C.txt a day later; a time before the
  // ZIP's first day is written as that day.
  constexpr std::uint64_t kMade = 1'741'079'702'000;
  // Dates are set after all the writes, because creating a file changes the date of the folder it
  // is in. The empty path stands for the Notes folder itself.
  for (const char* path :
       {"b/x.json", "a.json", "b/note/content.html", "empty.json", "b/note", "b", ""})
    set_mtime_ms(notes_ / path, kMade);
  set_mtime_ms(notes_ / "C.txt", kMade + 86'400'000);
  set_mtime_ms(notes_ / "empty.json", 86'400'000);

  auto made = tw::backup_notes_zip(data_, tw::kManualPrefix, fixed_time());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, backups_ / "Notes-2025-03-04-091502.zip");
  EXPECT_EQ(file_names(backups_), std::vector<std::string>{"Notes-2025-03-04-091502.zip"});

  const auto directory = central_directory(*made);
  EXPECT_EQ(directory.comment_length, 0u);
  std::vector<std::string> names;
  for (const auto& entry : directory.entries) {
    names.push_back(entry.name);
    const bool folder = entry.name.ends_with("/");
    // Method 0 is stored and 8 is deflated; the empty file is expected to be deflated like the
    // others.
    EXPECT_EQ(entry.method, folder ? 0u : 8u) << entry.name;
    // Date: years since 1980, month, day; time: hours, minutes, seconds / 2.
    const unsigned date = entry.name == "Notes/C.txt"        ? (45u << 9 | 3u << 5 | 5u)
                          : entry.name == "Notes/empty.json" ? 0x0021u
                                                             : (45u << 9 | 3u << 5 | 4u);
    // Seconds are kept in steps of two, so 09:15:02 is 9, 15 and 1. The date 4 March 2025 is year
    // 45, month 3, day 4, and 0x0021 is year 0, month 1, day 1, that is 1 January 1980.
    const unsigned time = entry.name == "Notes/empty.json" ? 0u : (9u << 11 | 15u << 5 | 1u);
    EXPECT_EQ(entry.dos_date, date) << entry.name;
    EXPECT_EQ(entry.dos_time, time) << entry.name;
    EXPECT_EQ(entry.made_by_system, 3u) << entry.name;
    // The expected modes are constants, so the permissions that the test's own files happen to
    // have on disk must not show in the archive.
    EXPECT_EQ(entry.external >> 16, folder ? 040755u : 0100644u) << entry.name;
  }
  // Byte order puts capitals first: "C" is 0x43 and "a" is 0x61. A folder's entry comes before its
  // contents, and "note/" comes before "x.json".
  EXPECT_EQ(names, (std::vector<std::string>{"Notes/", "Notes/C.txt", "Notes/a.json", "Notes/b/",
                                             "Notes/b/note/", "Notes/b/note/content.html",
                                             "Notes/b/x.json", "Notes/empty.json"}));
  auto files = unzip(*made);
  EXPECT_EQ(files["Notes/b/note/content.html"], html);
  EXPECT_EQ(files["Notes/b/x.json"], R"({"x":1})");
  EXPECT_EQ(files["Notes/C.txt"], "capital");
  EXPECT_EQ(files["Notes/empty.json"], "");
}

// Pairs each rule with a near miss: ".part" is left out but "part" stays, ".tw-cache" is left out
// but ".tw" stays.
TEST_F(BackupsTest, LeftOutAtEveryDepthPartFilesToolFoldersLinksAndOtherKinds) {
  write(notes_ / "keep.json", "k");
  write(notes_ / "notes.part", "p");
  write(notes_ / "deep" / "x.part", "p");
  write(notes_ / "deep" / ".tw-cache" / "y.json", "c");
  write(notes_ / ".tw-cache" / "z.json", "c");
  write(notes_ / ".part", "a part file all the same");
  write(notes_ / "part", "no dot");
  write(notes_ / ".tw", "too short to be a tool folder");
  write(root_ / "outside" / "secret.txt", "secret");
  fs::create_directory_symlink(root_ / "outside", notes_ / "linked-folder");
  fs::create_symlink(root_ / "outside" / "secret.txt", notes_ / "deep" / "linked-file.txt");
  // Opening a pipe for reading waits until a writer appears, so a backup that tried to read this
  // one would hang instead of failing.
  ASSERT_EQ(::mkfifo((notes_ / "pipe").c_str(), 0600), 0);

  auto made = tw::backup_notes_zip(data_, tw::kManualPrefix, fixed_time());
  ASSERT_TRUE(made) << made.error();
  std::vector<std::string> names;
  for (const auto& entry : central_directory(*made).entries) names.push_back(entry.name);
  // "Notes/deep/" keeps its own entry although everything inside it is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Notes/", "Notes/.tw", "Notes/deep/",
                                             "Notes/keep.json", "Notes/part"}));
}

// The hook deletes files at set points of the walk, which makes a race with the user repeatable.
// Folders are visited in byte order, so A is done before B and C are listed.
TEST_F(BackupsTest, NotesDeletedWhileTheBackupRunsArePassedOverOrKeptWhole) {
  const std::string big = random_bytes(3 << 20, 7);  // streams from the open file
  write(notes_ / "A" / "note.json", "{\"a\":1}");
  write(notes_ / "A" / "picture.jpg", big);
  write(notes_ / "B" / "note.json", "{\"b\":1}");
  write(notes_ / "B" / "content.html", "<p>b</p>");
  write(notes_ / "C" / "note.json", "{\"c\":1}");
  // Note A goes after it was read; B's text goes after B was listed, before it was read.
  tw::set_backup_listing_hook([&](const fs::path& folder) {
    // The name is already in B's listing when the file goes, so the backup meets a listed file
    // that it can no longer open.
    if (folder == notes_ / "B") fs::remove(notes_ / "B" / "content.html");
    if (folder == notes_ / "C") fs::remove_all(notes_ / "A");
  });
  auto made = tw::backup_notes_zip(data_, "Notes-", fixed_time());
  // The hook outlives this test unless it is cleared, and it refers to this fixture. Clearing
  // comes before the assertion, which may return early.
  tw::set_backup_listing_hook({});
  ASSERT_TRUE(made) << made.error();
  const auto entries = unzip(*made);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  // A is complete although it is gone from the disk, and B lacks just the deleted file; neither
  // deletion makes the backup fail.
  EXPECT_EQ(names, (std::vector<std::string>{"Notes/", "Notes/A/", "Notes/A/note.json",
                                             "Notes/A/picture.jpg", "Notes/B/", "Notes/B/note.json",
                                             "Notes/C/", "Notes/C/note.json"}));
  EXPECT_EQ(entries.at("Notes/A/picture.jpg"), big);
  EXPECT_EQ(entries.at("Notes/A/note.json"), "{\"a\":1}");
}

TEST_F(BackupsTest, EmptyNotesFolderAndNamesThatAreNotUtf8) {
  fs::create_directories(notes_);
  // The two backups get different times, so neither needs a numbered name.
  auto empty = tw::backup_notes_zip(data_, tw::kManualPrefix, fixed_time("2025-01-01-000000"));
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_EQ(central_directory(*empty).entries.size(), 1u);
  EXPECT_EQ(central_directory(*empty).entries[0].name, "Notes/");

  // The byte E9 is a Latin-1 letter but not valid UTF-8 on its own. The file is still backed up,
  // with U+FFFD in place of that byte in its entry name.
  write(notes_ / "caf\xE9.txt", "latin-1 name");
  auto made = tw::backup_notes_zip(data_, tw::kManualPrefix, fixed_time("2025-01-01-000001"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(unzip(*made)["Notes/caf\uFFFD.txt"], "latin-1 name");
}

// Tries a missing Notes folder and then a plain file in its place; both get the same answer, and
// neither attempt creates the Backups folder.
TEST_F(BackupsTest, WithoutANotesFolderThereIsNothingToBackUp) {
  EXPECT_EQ(tw::backup_notes_zip(data_, tw::kManualPrefix).error(), "there are no notes yet");
  write(notes_, "a file where the folder belongs");
  EXPECT_EQ(tw::backup_notes_zip(data_, tw::kManualPrefix).error(), "there are no notes yet");
  EXPECT_FALSE(fs::exists(backups_));
}

TEST_F(BackupsTest, BackupsInOneSecondTakeNumberedNamesAndNeverShareAFile) {
  write(notes_ / "a.json", "a");
  // In byte order "-" (0x2D) sorts before "." (0x2E), so the name without a number is last in the
  // list.
  const std::vector<std::string> expected{"Notes-2025-03-04-091502-2.zip",
                                          "Notes-2025-03-04-091502-3.zip",
                                          "Notes-2025-03-04-091502.zip"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tw::backup_notes_zip(data_, "Notes-", fixed_time()));
  EXPECT_EQ(file_names(backups_), expected);

  // Started together, in the same second: every one gets its own whole file.
  fs::remove_all(backups_);
  std::vector<std::jthread> threads;
  // Each slot starts as an error, so a slot that received no result would fail below. The vector
  // keeps its size and each thread writes its own element, so no lock is needed.
  std::vector<std::expected<fs::path, std::string>> made(8, std::unexpected(std::string("none")));
  // The index is captured by value, because the loop may have moved on before the thread reads it.
  for (std::size_t i = 0; i < made.size(); ++i)
    threads.emplace_back([&, i] { made[i] = tw::backup_notes_zip(data_, "Notes-", fixed_time()); });
  // Destroying a jthread joins it, so after this line all eight results are written and can be
  // read.
  threads.clear();
  // Equal paths collapse in a set, so a size of eight proves that no two backups were given the
  // same file.
  std::set<fs::path> distinct;
  for (const auto& result : made) {
    ASSERT_TRUE(result) << result.error();
    distinct.insert(*result);
    EXPECT_EQ(unzip(*result)["Notes/a.json"], "a");
  }
  EXPECT_EQ(distinct.size(), made.size());
  EXPECT_EQ(file_names(backups_).size(), made.size());
}

TEST_F(BackupsTest, AFailedBackupLeavesNoPartFile) {
  // Too large for an entry without the large-file form (sparse: nothing is written).
  write(notes_ / "a.json", "a");
  {
    std::ofstream(notes_ / "huge.bin");
    // 4,294,967,296 is 2^32, one more than the largest size a 32-bit field can hold.
    ASSERT_EQ(::truncate((notes_ / "huge.bin").c_str(), 4'294'967'296), 0);
  }
  auto too_large = tw::backup_notes_zip(data_, tw::kManualPrefix, fixed_time());
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().find("Notes/huge.bin"), std::string::npos) << too_large.error();
  EXPECT_EQ(file_names(backups_), std::vector<std::string>{});
  // The large file has to go, otherwise the second half would fail for the same reason as the
  // first.
  fs::remove(notes_ / "huge.bin");

  // The disk refuses the archive's bytes part-way (a file size limit stands in for a full disk).
  write(notes_ / "big.bin", random_bytes(200'000, 2));
  // The limit holds for a whole process, and an ordinary process cannot raise its hard limit
  // again, so a child takes it and the test process stays unlimited.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 50,000 bytes is well below the archive of 200,000 random bytes, so a write fails in the
    // middle. With SIGXFSZ ignored, that write returns an error instead of ending the child.
    const rlimit limit{50'000, 50'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child can report just through its exit status: 0 means the backup failed with a text, as
    // wanted. It leaves by _exit, so the copied test runner does no clean-up of its own.
    auto made = tw::backup_notes_zip(data_, tw::kManualPrefix, fixed_time());
    ::_exit(made ? 1 : made.error().empty() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the backup succeeded; 2: no error text";
  EXPECT_EQ(file_names(backups_), std::vector<std::string>{});
}

// A backup's name carries the core's clock in local time.
TEST(BackupTimeText, ReadsTheCoresClockInLocalTime) {
  tw_test::ScopedTz zone("Asia/Tokyo");
  // 1,750,000,000 seconds is 15:06:40 UTC on 15 June 2025. Tokyo is nine hours ahead, which gives
  // 00:06:40 on the 16th, so a result in UTC would differ in the date as well.
  tw::ScopedClock clock({.wall = [] { return tw::WallTime(std::chrono::seconds(1'750'000'000)); }});
  EXPECT_EQ(tw::backup_time_text(), "2025-06-16-000640");
}

TEST_F(BackupsTest, ListingKeepsZipFilesNewestFirstThenByNameDescending) {
  fs::create_directories(backups_);
  struct Planted {
    std::string name;
    std::uint64_t made;
  };
  // The three names that must be left out carry the newest time, 10,000 ms, so one that slipped
  // through would appear at the top of the list.
  for (const auto& [name, made] : std::vector<Planted>{{"Notes-2025-01-01-000000.zip", 5'000},
                                                       {"Notes-Auto-old.ZIP", 9'000},
                                                       {"b.zip", 7'000},
                                                       {"a.zip", 7'000},
                                                       {".hidden.zip", 10'000},
                                                       {".Notes-x.zip.part", 10'000},
                                                       {"notes.txt", 10'000}}) {
    // Each file contains its own name, so its size is the name's length: "b.zip" is 5 bytes and
    // "Notes-Auto-old.ZIP" is 18.
    write(backups_ / name, name);
    set_mtime_ms(backups_ / name, made);
  }
  // These two have the right ending but the wrong kind: a folder and a link are not listed, even
  // though the link leads to a real backup.
  fs::create_directory(backups_ / "folder.zip");
  fs::create_symlink(backups_ / "a.zip", backups_ / "link.zip");

  // The ending matches in capitals too, the "Notes-Auto-" prefix sets the last field, and at the
  // equal time of 7,000 "b.zip" comes before "a.zip".
  const std::vector<tw::BackupEntry> expected{
      {"Notes-Auto-old.ZIP", 18, 9'000, true},
      {"b.zip", 5, 7'000, false},
      {"a.zip", 5, 7'000, false},
      {"Notes-2025-01-01-000000.zip", 27, 5'000, false},
  };
  EXPECT_EQ(tw::list_backups(data_), expected);
  EXPECT_EQ(tw::list_backups(root_ / "missing"), std::vector<tw::BackupEntry>{});
}

// A fixed "now" for the cycle; file times are set relative to it.
constexpr std::uint64_t kNow = 1'750'000'000'000;
// Milliseconds, and signed so that an age can be negative.
constexpr std::int64_t kHour = 3'600'000;

// Adds one note and an empty Backups folder, so a cycle that is due has something to back up.
class BackupCycleTest : public BackupsTest {
 protected:
  void SetUp() override {
    BackupsTest::SetUp();
    write(notes_ / "a.json", "a");
    fs::create_directories(backups_);
  }
  // The date must be set after the write, which would otherwise leave the current time. The
  // content is no archive, so these cases turn on a file's name and date.
  void plant(const std::string& name, std::uint64_t made) {
    write(backups_ / name, "old");
    set_mtime_ms(backups_ / name, made);
  }
  std::size_t automatic_count() {
    return std::ranges::count_if(tw::list_backups(data_), &tw::BackupEntry::automatic);
  }
};

// An age that is not given means no such file is planted.
struct DueCase {
  const char* name;
  std::optional<std::int64_t> newest_automatic;  // its age; below 0 when written after "now"
  std::optional<std::int64_t> newest_manual;
  bool makes;
};

class BackupDue : public BackupCycleTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(BackupDue, ABackupIsMadeWhenTheNewestAutomaticOneIsOlderThan23Hours) {
  const auto& c = GetParam();
  // An age of -kHour dates the file one hour after kNow. The unsigned subtraction wraps round and
  // still gives kNow + 3,600,000.
  if (c.newest_automatic) plant("Notes-Auto-2025-01-01-000000.zip", kNow - *c.newest_automatic);
  if (c.newest_manual) plant("Notes-2025-01-01-000000.zip", kNow - *c.newest_manual);
  const std::size_t before = automatic_count();
  // Keeping 7 is more than the two automatic backups that can exist here, so pruning does not
  // disturb the count.
  tw::run_backup_cycle_in(data_, {true, 7}, kNow, fixed_time("2025-06-15-120000"));
  EXPECT_EQ(automatic_count(), before + (c.makes ? 1 : 0));
  EXPECT_EQ(fs::exists(backups_ / "Notes-Auto-2025-06-15-120000.zip"), c.makes);
}

// The limit is exclusive: 82,800,000 ms is not yet due and 82,800,001 ms is. A backup dated after
// "now" counts as recent, so its negative age must not turn into a huge positive one.
INSTANTIATE_TEST_SUITE_P(Ages, BackupDue,
                         ::testing::Values(DueCase{"none_yet", {}, {}, true},
                                           DueCase{"at_22_hours", 22 * kHour, {}, false},
                                           DueCase{"at_23_hours", 23 * kHour, {}, false},
                                           DueCase{
                                               "at_23_hours_and_1_ms", 23 * kHour + 1, {}, true},
                                           DueCase{"manual_ones_do_not_count", {}, 1 * kHour, true},
                                           DueCase{"newest_written_after_now", -kHour, {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupCycleTest, PruningKeepsTheNewestAutomaticOnesAndEveryManualOne) {
  // The ages run from five hours down to one, in step with the dates in the names. The newest is
  // under 23 hours old, so the cycle makes nothing and the test sees pruning alone.
  for (int i = 0; i < 5; ++i)
    plant("Notes-Auto-2025-01-0" + std::to_string(i + 1) + "-000000.zip", kNow - (5 - i) * kHour);
  // Older than all the automatic ones, so pruning by age across both kinds would take these first.
  for (int i = 0; i < 3; ++i)
    plant("Notes-manual-" + std::to_string(i) + ".zip", kNow - 10 * kHour);
  tw::testing::LogCapture log("backup");

  tw::run_backup_cycle_in(data_, {false, 2}, kNow);
  EXPECT_EQ(file_names(backups_).size(), 8u) << "switched off: nothing made, nothing pruned";

  tw::run_backup_cycle_in(data_, {true, 2}, kNow);
  // Five automatic backups less the two to keep gives the three deletions in the log line.
  EXPECT_EQ(file_names(backups_),
            (std::vector<std::string>{"Notes-Auto-2025-01-04-000000.zip",
                                      "Notes-Auto-2025-01-05-000000.zip", "Notes-manual-0.zip",
                                      "Notes-manual-1.zip", "Notes-manual-2.zip"}));
  EXPECT_TRUE(log.has("info backup: 3 old automatic backup(s) deleted"));

  tw::run_backup_cycle_in(data_, {true, 0}, kNow);
  EXPECT_EQ(automatic_count(), 1u) << "keeping 0 keeps 1";
  EXPECT_EQ(file_names(backups_).size(), 4u);
}

// The ages are 30, 29 and 28 hours, so a backup is due, and the large file makes it fail. Pruning
// then still brings the three old ones down to one.
TEST_F(BackupCycleTest, TheCycleLogsAFailedBackupAndStillPrunes) {
  for (int i = 0; i < 3; ++i)
    plant("Notes-Auto-2025-01-0" + std::to_string(i + 1) + "-000000.zip", kNow - (30 - i) * kHour);
  // truncate needs an existing file, so an empty one is created before it is extended.
  std::ofstream(notes_ / "huge.bin");
  ASSERT_EQ(::truncate((notes_ / "huge.bin").c_str(), 4'294'967'296), 0);
  tw::testing::LogCapture log("backup");
  tw::run_backup_cycle_in(data_, {true, 1}, kNow);
  EXPECT_TRUE(log.has_line_starting("warning backup: not made: Notes/huge.bin"))
      << testing::PrintToString(log.lines());
  // The newest old backup survives, and the failed attempt adds no file.
  EXPECT_EQ(file_names(backups_), std::vector<std::string>{"Notes-Auto-2025-01-03-000000.zip"});
}

// Runs the commands against the test's XDG data folder, which all tests in the process share, so
// SetUp clears it each time. The function given for opening a folder records the path and starts
// no file manager.
class BackupCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_test::XdgHome::clear();
    // Registered again for each test, because the function holds a pointer to the current fixture
    // object.
    tw::register_backup_commands(
        [this](const fs::path& folder) -> std::expected<void, std::string> {
          opened_.push_back(folder);
          if (open_error_.empty()) return {};
          return std::unexpected(open_error_);
        });
    // Writes the defaults, so a choice stored by an earlier test does not carry over.
    tw::save_settings(tw::default_settings());
  }
  tw_test::Answer call(std::string command, Json args = Json::object()) {
    return tw_test::call_command(app_, "main", std::move(command), std::move(args));
  }
  fs::path data() const { return tw_test::XdgHome::data() / "app.tidewick.desktop"; }
  shell::testing::RecordingApp app_;
  std::vector<fs::path> opened_;
  // Empty means that opening succeeds; any other text becomes the command's error.
  std::string open_error_;
};

TEST_F(BackupCommandsTest, SetBackupsStoresTheChoiceWithinOneToAHundred) {
  struct Case {
    std::uint64_t keep;
    std::uint32_t stored;
  };
  // Values outside the range move to its nearest end: 0 becomes 1, while 250 and the largest
  // 32-bit number become 100.
  for (auto [keep, stored] : {Case{0, 1}, Case{1, 1}, Case{14, 14}, Case{100, 100}, Case{250, 100},
                              Case{4'294'967'295, 100}}) {
    auto answer = call("set_backups", {{"on", false}, {"keep", keep}});
    ASSERT_TRUE(answer) << answer.error();
    // The command answers with null when it succeeds.
    EXPECT_EQ(*answer, Json());
    EXPECT_FALSE(tw::load_settings().auto_backup);
    EXPECT_EQ(tw::load_settings().backups_to_keep, stored) << keep;
  }
}

TEST_F(BackupCommandsTest, InfoReportsTheChoiceTheFolderAndTheBackups) {
  // Stores 0 directly, past the range check in set_backups, to show that the page is still told 1.
  tw::update_settings([](tw::Settings& s) { s.backups_to_keep = 0; });
  auto empty = call("backups_info");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (Json{{"on", true},
                          {"keep", 1},
                          {"folder", (data() / "Backups").string()},
                          {"backups", Json::array()}}));

  write(data() / "Notes" / "a.json", "a");
  auto made = call("backup_now");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->is_string());
  const std::string name = made->get<std::string>();
  // Both checks are needed, because an automatic name begins with "Notes-" as well.
  EXPECT_TRUE(name.starts_with("Notes-") && !name.starts_with("Notes-Auto-")) << name;
  EXPECT_EQ(unzip(data() / "Backups" / name)["Notes/a.json"], "a");

  auto info = call("backups_info");
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ((*info)["backups"].size(), 1u);
  const Json& entry = (*info)["backups"][0];
  EXPECT_EQ(entry["name"], name);
  EXPECT_EQ(entry["bytes"], fs::file_size(data() / "Backups" / name));
  EXPECT_EQ(entry["automatic"], false);
  // The real clock sets this time, so the test can ask just that there is one.
  EXPECT_GT(entry["made"].get<std::uint64_t>(), 0u);
}

TEST_F(BackupCommandsTest, BackupNowAndOpenBackupsReportTheirFailures) {
  EXPECT_EQ(call("backup_now"),
            tw_test::Answer(std::unexpected(std::string("there are no notes yet"))));

  // There are still no notes at this point; opening the folder does not depend on them.
  ASSERT_TRUE(call("open_backups"));
  EXPECT_TRUE(fs::is_directory(data() / "Backups")) << "created for the file manager";
  EXPECT_EQ(opened_, std::vector<fs::path>{data() / "Backups"});

  open_error_ = "no file manager";
  EXPECT_EQ(call("open_backups"), tw_test::Answer(std::unexpected(std::string("no file manager"))));

  // With a plain file at the data folder's path, Backups cannot be created inside it, and the
  // system's own error text is expected as the answer.
  fs::remove_all(data());
  write(data(), "a file where the data folder belongs");
  auto blocked = call("open_backups");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::error_code(ENOTDIR, std::generic_category()).message());
}

}  // namespace
