/*
 * Tests how a title becomes a file name, how a taken name gets a number, and which leftover
 * temporary files a start removes. The title table runs against a folder that does not exist, so
 * the cleaning alone decides the result. The fixture tests work on real files in a folder of their
 * own, because links, file ages and write errors need a real file system. The last test ties the
 * function that makes temporary names to the one that recognises them.
 */
#include "src/core/download_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/util/files.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The name becomes the gtest case name, so it must be unique and made of letters and digits.
// file_name is the whole expected name, with suffix and extension.
struct NameCase {
  const char* name;
  const char* title;
  const char* suffix;
  const char* extension;
  const char* file_name;
};

class DownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNameTest, CleansTheTitle) {
  const auto& c = GetParam();
  // Nothing exists in this folder, so no name is taken and no number is added.
  const fs::path folder = "/nonexistent-folder-for-names";
  EXPECT_EQ(safe_download_name(folder, c.title, c.suffix, c.extension), folder / c.file_name);
}

// In "  ..Two:\twords-- " the colon and tab become one space and the ends are stripped, giving
// "Two words". "LpT1..--" is stripped first and matched as reserved in any letter case afterwards,
// and its suffix stays on the fallback name. A cut title is trimmed again, so it cannot end in a
// space. Literals such as "\x01" "b" are split because a hex escape would swallow a following b, c
// or d.
INSTANTIATE_TEST_SUITE_P(
    Titles, DownloadNameTest,
    ::testing::Values(
        NameCase{"QuestionMarkBeforeTheSuffix", "Why is the sky blue?", " - step 2", "png",
                 "Why is the sky blue - step 2.png"},
        NameCase{"EndsAndRunsOfWhiteSpace", "  ..Two:\twords-- ", "", "pdf", "Two words.pdf"},
        NameCase{"Separators", "a/b\\c", "", "txt", "a b c.txt"},
        NameCase{"ControlAndC1Characters",
                 "a\x01"
                 "b\xC2\x85"
                 "c\x7F"
                 "d",
                 "", "txt", "a b c d.txt"},
        NameCase{"UnicodeWhiteSpace",
                 "a\xC2\xA0\xE3\x80\x80"
                 "b",
                 "", "txt", "a b.txt"},
        NameCase{"LettersOfAnyScriptStay", "Über 日本 🙂", "", "txt", "Über 日本 🙂.txt"},
        NameCase{"ReservedName", "con", "", "png", "tidewick explanation.png"},
        NameCase{"ReservedNameAfterStripping", "LpT1..--", " - step 1", "png",
                 "tidewick explanation - step 1.png"},
        NameCase{"ReservedWordAtTheStartOnly", "Console", "", "txt", "Console.txt"},
        NameCase{"ComWithTwoDigits", "COM10", "", "txt", "COM10.txt"},
        NameCase{"NothingLeft", " .-?*|", "", "mp4", "tidewick explanation.mp4"},
        NameCase{"Empty", "", "", "txt", "tidewick explanation.txt"},
        NameCase{
            "LongTitleKeepsEighty",
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaa",
            "", "txt",
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.txt"},
        NameCase{
            "CutThenTrimmedAgain",
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  b",
            "", "txt",
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.txt"},
        NameCase{"InnerDotsStay", "data.tar", "", "gz", "data.tar.gz"},
        NameCase{"PathClimbing", "../../etc/passwd", "", "txt", "etc passwd.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fresh id keeps tests that run at the same time out of each other's files.
    folder_ = fs::temp_directory_path() / ("tw-downloads-" + new_uuid_v4());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // With an error code remove_all reports failure instead of throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // The unnamed stream closes at the end of the statement, so the text is in the file before put
  // returns. The default "old" shows later whether a file was overwritten.
  void put(const std::string& name, std::string_view text = "old") {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // A failed read gives a text no test writes, so a missing file is not mistaken for an empty one.
  std::string read(const std::string& name) { return read_file(folder_ / name).value_or("<none>"); }
  fs::path folder_;
};

TEST_F(DownloadFileTest, TakenNamesAreNumberedAndNeverReplaced) {
  put("notes.txt");
  put("notes 2.txt");
  // The bare name counts as the first, so numbering starts at 2 and the first free one here is 3.
  // The create call below gets the same path, which shows that asking for a name does not take it.
  EXPECT_EQ(safe_download_name(folder_, "notes", "", "txt"), folder_ / "notes 3.txt");
  auto written = create_download_file(folder_, "notes", "", "txt", "new");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, folder_ / "notes 3.txt");
  EXPECT_EQ(read("notes 3.txt"), "new");
  EXPECT_EQ(read("notes.txt"), "old");
  EXPECT_EQ(read("notes 2.txt"), "old");
}

TEST_F(DownloadFileTest, ADanglingLinkCountsAsTaken) {
  // The target does not exist, so a check that follows the link would call the name free, and
  // writing would create "elsewhere".
  fs::create_symlink(folder_ / "elsewhere", folder_ / "a.txt");
  auto written = create_download_file(folder_, "a", "", "txt", "x");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, folder_ / "a 2.txt");
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

TEST_F(DownloadFileTest, NumbersGoOnPast999) {
  put("x.txt");
  // Takes x.txt and the numbers 2 to 999, so 1000 is the first free one.
  for (int i = 2; i <= 999; ++i) put("x " + std::to_string(i) + ".txt");
  auto written = create_download_file(folder_, "x", "", "txt", "new");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, folder_ / "x 1000.txt");
}

TEST_F(DownloadFileTest, AFolderThatCannotBeWrittenIsTheSystemsReason) {
  // The parent folder is missing, so numbering cannot help; the system's own message must come
  // back unchanged.
  auto written = create_download_file(folder_ / "missing", "a", "", "txt", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory");
}

// What a start finds in Downloads: only this app's own unfinished files of a day or more go.
TEST_F(DownloadFileTest, AStartRemovesOnlyItsOwnUnfinishedFilesOfADayOrMore) {
  // A fixed time is passed in as the present, so ages are exact and the 24 hour entry sits right
  // on the limit.
  const fs::file_time_type now{std::chrono::hours(500'000)};
  const std::string uuid = "0f8c2a1e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  struct Entry {
    std::string name;
    std::chrono::hours age;
    bool stays;
  };
  // Each kept row but the last is near a removable name: too young, no extension, upper-case id,
  // id shifted by one with an x at its end, text after ".part", a dash in the extension, no
  // leading dot, another prefix.
  const std::vector<Entry> entries = {
      {".tidewick-" + uuid + ".mp4.part", std::chrono::hours(24), false},
      {".tidewick-" + uuid + ".png.part", std::chrono::hours(30 * 24), false},
      {".tidewick-" + uuid + ".pdf.part", std::chrono::hours(23), true},  // may still be written
      {".tidewick-" + uuid + ".part", std::chrono::hours(48), true},      // no extension
      {".tidewick-0F8C2A1E-3B4D-4E5F-8A9B-0C1D2E3F4A5B.mp4.part", std::chrono::hours(48), true},
      {".tidewick-" + uuid.substr(1) + "x.mp4.part", std::chrono::hours(48), true},
      {".tidewick-" + uuid + ".mp4.part.keep", std::chrono::hours(48), true},
      {".tidewick-" + uuid + ".m-p4.part", std::chrono::hours(48), true},
      {"tidewick-" + uuid + ".mp4.part", std::chrono::hours(48), true},
      {".other-" + uuid + ".mp4.part", std::chrono::hours(48), true},
      {"Answer.png", std::chrono::hours(48), true},
  };
  for (const auto& entry : entries) {
    put(entry.name);
    // Set after the write, which would otherwise leave the present time on the file.
    fs::last_write_time(folder_ / entry.name, now - entry.age);
  }
  // A link of our name to an old file elsewhere, and a folder of our name: neither is touched.
  const fs::path outside = folder_.string() + "-outside";
  // This file lies beside the test folder, not in it, so TearDown does not reach it and the test
  // removes it itself.
  std::ofstream(outside) << "theirs";
  fs::last_write_time(outside, now - std::chrono::hours(48));
  // Swapping the last digit of the id keeps the name valid but distinct, so being a link is what
  // must spare it.
  const std::string link = ".tidewick-" + uuid.substr(0, 35) + "1.mov.part";
  fs::create_symlink(outside, folder_ / link);
  const std::string folder = ".tidewick-" + uuid.substr(0, 35) + "2.gif.part";
  fs::create_directory(folder_ / folder);
  fs::last_write_time(folder_ / folder, now - std::chrono::hours(48));

  // The two are the mp4 of exactly 24 hours and the png of 30 days.
  EXPECT_EQ(remove_stale_temporary_downloads(folder_, now), 2u);
  for (const auto& entry : entries)
    EXPECT_EQ(fs::exists(folder_ / entry.name), entry.stays) << entry.name;
  EXPECT_TRUE(fs::is_symlink(folder_ / link));
  EXPECT_EQ(read_file(outside).value_or(""), "theirs");
  EXPECT_TRUE(fs::is_directory(folder_ / folder));
  fs::remove(outside);
}

// If the two drifted apart, unfinished files would no longer be recognised by name.
TEST(TemporaryDownloadNames, TheNamesMadeAreTheNamesRecognised) {
  const auto made = temporary_download_path("/any", "mp4").filename().string();
  EXPECT_TRUE(is_temporary_download_name(made)) << made;
}

}  // namespace
}  // namespace tw
