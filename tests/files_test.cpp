// Private data stays private: store files are written 0600 and the data folder is made 0700
// whatever the umask; without a home the stores never use a fixed name in the shared temporary
// folder.
#include "src/util/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "src/core/store_folder.h"
#include "src/util/paths.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports its own bits and not those of its target. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits. st starts zeroed, so a path that
// can't be read shows as mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Gives each test a fresh folder of its own. The umask belongs to the whole process, so it is put
// back afterwards or it would carry over into later tests.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
    // change.
    std::string pattern = (fs::temp_directory_path() / "tw-files-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // With 0 the mode a call asks for lands unchanged: a file created with 0666 shows as 0666.
    // Under 077 it would show as 0600 and these tests would pass by luck.
    old_umask_ = ::umask(0);  // the widest umask: nothing may rely on it
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(root_);
  }
  fs::path root_;
  mode_t old_umask_ = 022;
};

TEST_F(PrivateFiles, AtomicWritesAreReadableByTheirOwnerOnly) {
  ASSERT_TRUE(tw::write_file_atomically(root_ / "settings.json", "{}"));
  EXPECT_EQ(mode_of(root_ / "settings.json"), 0600u);
  ::chmod((root_ / "settings.json").c_str(), 0666);
  // The chmod above has loosened the existing file to 0666, so this write shows that the old
  // file's mode isn't carried over.
  ASSERT_TRUE(tw::write_file_atomically(root_ / "settings.json", "{}"));
  EXPECT_EQ(mode_of(root_ / "settings.json"), 0600u) << "a rewrite tightens it too";
}

// One starting state for the folder and what must hold after the call. made says whether a value
// comes back or an error.
struct FolderCase {
  const char* name;
  std::function<void(const fs::path&)> plant;
  bool made;
  mode_t mode;  // of the entry afterwards (0: not checked)
};

class PrivateFolder : public PrivateFiles, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(PrivateFolder, IsOwnerOnlyAfterwards) {
  const auto& c = GetParam();
  const fs::path folder = root_ / "data" / "app.tidewick.desktop";
  // An empty plant leaves the parent out too, so in the "missing" case both levels have to be
  // created by the call under test.
  if (c.plant) {
    fs::create_directories(folder.parent_path());
    c.plant(folder);
  }
  EXPECT_EQ(tw::make_private_folder(folder).has_value(), c.made);
  if (c.mode) {
    EXPECT_EQ(mode_of(folder), c.mode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateFolder,
    ::testing::Values(FolderCase{"missing", {}, true, 0700},
                      FolderCase{"open_to_everyone",
                                 [](const fs::path& f) { ::mkdir(f.c_str(), 0777); }, true, 0700},
                      FolderCase{"group_readable",
                                 [](const fs::path& f) { ::mkdir(f.c_str(), 0750); }, true, 0700},
                      FolderCase{"already_private",
                                 [](const fs::path& f) { ::mkdir(f.c_str(), 0700); }, true, 0700},
                      FolderCase{"a_file_in_its_place",
                                 [](const fs::path& f) { std::ofstream(f) << "x"; }, false, 0},
                      FolderCase{"a_link_is_left_alone",
                                 [](const fs::path& f) {
                                   ::mkdir((f.string() + "-real").c_str(), 0755);
                                   // mode_of doesn't follow the link, and a symbolic link on Linux
                                   // reports 0777, so that is the mode this case expects. The
                                   // target's 0755 isn't looked at.
                                   fs::create_directory_symlink(f.string() + "-real", f);
                                 },
                                 true, 0777}),
    [](const auto& info) { return std::string(info.param.name); });

// Both readers get the same planted entry. Their expected results differ in one case only, a link
// to a regular file.
struct ReadCase {
  const char* name;
  std::function<void(const fs::path& file, const fs::path& root)> plant;
  bool read_ok;        // read_file, which follows links
  bool store_read_ok;  // read_store_file, which never does
};

class ReadingFiles : public PrivateFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingFiles, OnlyRegularFilesWithinTheCapAreRead) {
  const auto& c = GetParam();
  const fs::path file = root_ / "store.json";
  c.plant(file, root_);
  constexpr std::uint64_t cap = 1000;
  auto read = tw::read_file(file, cap);
  auto store_read = tw::read_store_file(file, cap);
  // error() may only be asked for when there is no value, hence the choice in the message.
  EXPECT_EQ(read.has_value(), c.read_ok) << (read ? "" : read.error());
  EXPECT_EQ(store_read.has_value(), c.store_read_ok) << (store_read ? "" : store_read.error());
  if (read) {
    // Compares the start only, because the resized files carry zero bytes after the text.
    EXPECT_TRUE(read->starts_with("[1,2]"));
  }
  if (read && store_read) {
    EXPECT_EQ(*read, *store_read);
  }
}

// The fifo has no writer, so a plain blocking open for reading would hang on it. /dev/zero has no
// end, so it must be refused by its kind and not by reading it through.
INSTANTIATE_TEST_SUITE_P(
    Plants, ReadingFiles,
    ::testing::Values(
        ReadCase{"regular", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "[1,2]"; },
                 true, true},
        ReadCase{"at_the_cap",
                 [](const fs::path& f, const fs::path&) {
                   std::ofstream(f) << "[1,2]";
                   // Growing the file fills it with zero bytes: 5 of text and 995 of filling make
                   // exactly the cap of 1000, which is still accepted.
                   fs::resize_file(f, 1000);
                 },
                 true, true},
        ReadCase{"one_past_the_cap",
                 [](const fs::path& f, const fs::path&) {
                   std::ofstream(f) << "[1,2]";
                   fs::resize_file(f, 1001);
                 },
                 false, false},
        ReadCase{"missing", [](const fs::path&, const fs::path&) {}, false, false},
        ReadCase{"fifo", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); },
                 false, false},
        ReadCase{"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); },
                 false, false},
        ReadCase{"link_to_dev_zero",
                 [](const fs::path& f, const fs::path&) { fs::create_symlink("/dev/zero", f); },
                 false, false},
        ReadCase{"link_to_a_regular_file",
                 [](const fs::path& f, const fs::path& root) {
                   std::ofstream(root / "elsewhere") << "[1,2]";
                   fs::create_symlink(root / "elsewhere", f);
                 },
                 true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreFolderWithoutHome, UsesAPrivateFolderOfItsOwnNotAFixedSharedName) {
  const char* home = std::getenv("HOME");
  // Copied before unsetenv, as the pointer from getenv need not stay valid once the environment
  // changes.
  const std::string saved = home ? home : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // The precondition for the rest: were a data folder still found, the calls below would not reach
  // the temporary fallback.
  ASSERT_EQ(tw::app_data_dir(), std::nullopt);
  const auto planted = tw::temp_dir() / "tidewick-notes";
  // Two stores are asked for in one process, so that their parent folders can be compared.
  const auto notes =
      tw::store_folder(std::vector<std::string>{"tidewick"}, "notes", "Notes", "tidewick-notes");
  const auto history = tw::store_folder(std::vector<std::string>{"tidewick"}, "history", "history",
                                        "tidewick-history");
  if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_TRUE(notes.temporary);
  // The last part of the name is the same as in the planted path; what differs is a private folder
  // in between, directly under the temporary folder.
  EXPECT_NE(notes.path, planted);
  EXPECT_EQ(notes.path.filename(), "tidewick-notes");
  EXPECT_EQ(notes.path.parent_path(), history.path.parent_path()) << "one folder per process";
  EXPECT_EQ(mode_of(notes.path.parent_path()), 0700u);
  EXPECT_EQ(notes.path.parent_path().parent_path(), tw::temp_dir());
  // Removes the folder both stores share, so one call clears up after the two of them.
  fs::remove_all(notes.path.parent_path());
}

}  // namespace
