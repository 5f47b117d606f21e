/*
 * Exercises the list of ids deleted on this computer, which is kept as JSON in deleted-here.json
 * inside the sync folder, grouped by kind. Recording adds ids to the list, settling takes them
 * out, and reading turns the file back into a map. The fixture sets up a sync folder for each
 * test; the tests then compare the file's exact text, or its inode number when the point is that
 * nothing was rewritten. Damaged files run through a table of cases.
 */
#include "src/stores/sync_deleted.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "src/core/sync_requests.h"
#include "src/util/files.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class DeletedHereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    root_ = fs::temp_directory_path() / ("tw-deleted-" + new_uuid_v4());
    set_up_sync(root_ / "Sync");
  }
  void TearDown() override {
    // Sync is unset before its folder goes, as the setting belongs to the whole process and would
    // outlast the test.
    set_up_sync(std::nullopt);
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "Sync" / "deleted-here.json"; }
  // A missing file reads as "<missing>", which no expected JSON equals, so it cannot pass for an
  // empty one.
  std::string text() const { return read_file(file()).value_or("<missing>"); }
  void put(std::string_view text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // Replacing the file with a newly written one gives it another inode number, so an unchanged
  // number shows that no such rewrite took place.
  ino_t inode() const {
    struct stat info {};
    return ::stat(file().c_str(), &info) == 0 ? info.st_ino : 0;
  }

  fs::path root_;
};

TEST_F(DeletedHereTest, RecordsEachIdOnceInUpperCase) {
  record_deleted_here("notes", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b");
  record_deleted_here("notes", "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B");
  record_deleted_here("snippets", "aa");
  record_deleted_here("notes", "bb");
  EXPECT_EQ(text(), R"({"notes":["0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B","BB"],"snippets":["AA"]})");
}

TEST_F(DeletedHereTest, RecordsABatchInOneUpdate) {
  put(R"({"notes":["AA"],"other":[]})");
  // "aa" is already there as "AA" and "bb" comes twice, so four ids add only two entries; the
  // empty "other" list is left alone.
  const std::vector<std::string> ids = {"aa", "bb", "cc", "bb"};
  record_deleted_here("notes", ids);
  EXPECT_EQ(text(), R"({"notes":["AA","BB","CC"],"other":[]})");

  const auto before = inode();
  record_deleted_here("notes", std::vector<std::string>{});
  EXPECT_EQ(inode(), before);
}

struct DamagedCase {
  const char* name;
  std::string text;
  DeletedHere read;          // what the damaged file reads as
  std::string after_record;  // the file after recording "aa" in notes
  bool kept_aside;           // the damaged file was kept as deleted-here.json.bad
};

class DamagedDeletedHereTest : public DeletedHereTest,
                               public ::testing::WithParamInterface<DamagedCase> {};

// A file that does not read is kept aside before the rewrite (deleted notes would come back
// with the next sync); a bad entry in a readable file is passed over and the others stay.
TEST_P(DamagedDeletedHereTest, IsKeptAsideOrLosesOnlyItsBadEntries) {
  const auto& c = GetParam();
  put(c.text);
  // The read is checked first, because recording rewrites the file.
  EXPECT_EQ(read_deleted_here(file()), c.read);
  record_deleted_here("notes", "aa");
  EXPECT_EQ(text(), c.after_record);
  const fs::path bad = file().string() + ".bad";
  EXPECT_EQ(fs::exists(bad), c.kept_aside);
  if (c.kept_aside) {
    EXPECT_EQ(read_file(bad).value_or(""), c.text);
  }
}

// The first six texts are rejected whole, so they read as empty and recording starts a new list
// with AA. The last two lose only the bad part: from BB, 1, DD the number goes, and AA is added
// behind DD.
INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedDeletedHereTest,
    ::testing::Values(
        DamagedCase{"array", "[]", {}, R"({"notes":["AA"]})", true},
        DamagedCase{"number", "5", {}, R"({"notes":["AA"]})", true},
        DamagedCase{"trailing_garbage", R"({"notes":["AA"]} x)", {}, R"({"notes":["AA"]})", true},
        DamagedCase{"truncated", R"({"notes":["BB")", {}, R"({"notes":["AA"]})", true},
        DamagedCase{"bad_utf8", "\xFF", {}, R"({"notes":["AA"]})", true},
        DamagedCase{"nested_too_deep",
                    std::string(100'000, '[') + std::string(100'000, ']'),
                    {},
                    R"({"notes":["AA"]})",
                    true},
        DamagedCase{"kind_not_a_list",
                    R"({"notes":"AA","snippets":["CC"]})",
                    {{"snippets", {"CC"}}},
                    R"({"notes":["AA"],"snippets":["CC"]})",
                    false},
        DamagedCase{"id_not_text",
                    R"({"notes":["BB",1,"DD"]})",
                    {{"notes", {"BB", "DD"}}},
                    R"({"notes":["BB","DD","AA"]})",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeletedHereTest, AnEarlierKeptCopyIsNeverReplacedAndAPipeIsNotRead) {
  put("{");
  record_deleted_here("notes", "aa");
  put("[");
  record_deleted_here("notes", "bb");
  EXPECT_EQ(read_file(file().string() + ".bad").value_or(""), "{");
  EXPECT_EQ(read_file(file().string() + ".bad.1").value_or(""), "[");

  fs::remove(file());
  // Opening a pipe that has no writer for reading normally blocks, so a read that did not look at
  // the file type first would hang here.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_TRUE(read_deleted_here(file()).empty());
  record_deleted_here("notes", "cc");
  EXPECT_EQ(text(), R"({"notes":["CC"]})");
  EXPECT_TRUE(fs::is_fifo(file().string() + ".bad.2"));
}

TEST_F(DeletedHereTest, AKindGivenTwiceKeepsTheLater) {
  put(R"( {"notes":["AA"],"notes":["BB"]} )");
  EXPECT_EQ(read_deleted_here(file()), (DeletedHere{{"notes", {"BB"}}}));
}

TEST_F(DeletedHereTest, SettlesOnlyListedIds) {
  put(R"({"notes":["AA","BB"],"snippets":["CC"]})");
  const auto before = inode();
  settle_deleted_here("notes", std::vector<std::string>{"ZZ"});
  settle_deleted_here("reminders", std::vector<std::string>{"AA"});
  EXPECT_EQ(inode(), before);  // nothing removed: not rewritten

  settle_deleted_here("notes", std::vector<std::string>{"AA"});
  EXPECT_EQ(text(), R"({"notes":["BB"],"snippets":["CC"]})");
  // CC was the last snippet id, so its kind leaves the file altogether rather than staying as an
  // empty list.
  settle_deleted_here("snippets", std::vector<std::string>{"CC"});
  EXPECT_EQ(text(), R"({"notes":["BB"]})");
}

TEST_F(DeletedHereTest, DoesNothingBeforeSyncIsSetUp) {
  set_up_sync(std::nullopt);
  EXPECT_FALSE(deleted_here_path());
  record_deleted_here("notes", "aa");
  settle_deleted_here("notes", std::vector<std::string>{"AA"});
  EXPECT_FALSE(fs::exists(root_ / "Sync"));
}

}  // namespace
}  // namespace tw
