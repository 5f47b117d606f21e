/*
 * Checks how the command line is read: which switch is present, where it stands and what value
 * follows it, and which folders the self-test refuses to use. The switch tests run tables of
 * argument lists through the functions of src/core/switches.h and compare each result, with the
 * argument list in the failure message. The import-check and folder tests also work on real
 * temporary folders and change environment variables that the called code reads.
 */
#include "src/core/switches.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(Switches, SelftestFolder) {
  struct Case {
    Args args;
    std::optional<std::string> folder;
  };
  // An argument that begins with two hyphens is not taken as the folder, but "-" and "-x" are, and
  // so is an empty one. The first --selftest decides: when another follows it directly, the
  // default folder comes back and "second" is ignored.
  const Case cases[] = {
      {{"tidewick"}, std::nullopt},
      {{"tidewick", "--selftest"}, "selftest-out"},
      {{"tidewick", "--selftest", "out"}, "out"},
      {{"tidewick", "--selftest", "--play-sample"}, "selftest-out"},
      {{"tidewick", "--selftest", "--at-login"}, "selftest-out"},
      {{"tidewick", "--selftest", "--"}, "selftest-out"},
      {{"tidewick", "--selftest", "-"}, "-"},
      {{"tidewick", "--selftest", "-x"}, "-x"},
      {{"tidewick", "--selftest", "x--"}, "x--"},
      {{"tidewick", "--selftest", ""}, ""},
      {{"tidewick", "--selftest", "/abs/dir with space"}, "/abs/dir with space"},
      {{"tidewick", "--play-sample", "x", "--selftest"}, "selftest-out"},
      {{"tidewick", "--selftest", "first", "--selftest", "second"}, "first"},
      {{"tidewick", "--selftest", "--selftest", "second"}, "selftest-out"},
      {{"tidewick", "--SELFTEST", "dir"}, std::nullopt},
      {{"tidewick", "--selftest=dir"}, std::nullopt},
      {{"tidewick", " --selftest"}, std::nullopt},
      {{"--selftest", "dir"}, std::nullopt},  // the program path is never a switch
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(tw::selftest_arg(c.args), c.folder);
  }
}

TEST(Switches, PlaySamplePosition) {
  struct Case {
    Args args;
    std::optional<std::size_t> position;
  };
  // Positions are indexes into the argument list with the program path at 0: --play-sample behind
  // --selftest gives 2, and a second --play-sample changes nothing.
  const Case cases[] = {
      {{"tidewick"}, std::nullopt},
      {{"tidewick", "--play-sample", "ocean"}, 1},
      {{"tidewick", "--play-sample"}, 1},  // last: the caller finds no name after it
      {{"tidewick", "--selftest", "--play-sample", "a", "--play-sample", "b"}, 2},
      {{"tidewick", "--play-sample=ocean"}, std::nullopt},
      {{"--play-sample", "ocean"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(tw::play_sample_arg(c.args), c.position);
  }
}

TEST(Switches, ImportCheckFolder) {
  // The process id keeps test programs running at once apart. TMPDIR then points here so that
  // folders made under the temporary directory can be checked and removed together.
  const std::filesystem::path temp =
      std::filesystem::temp_directory_path() / ("tw-switches-" + std::to_string(::getpid()));
  std::filesystem::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  struct Case {
    Args args;
    std::optional<std::filesystem::path> folder;
  };
  // Here the next argument is taken whatever it looks like, so "--selftest" becomes the folder,
  // where selftest_arg would fall back to its default.
  const Case cases[] = {
      {{"tidewick"}, std::nullopt},
      {{"tidewick", "--wrenfold-import-check", "/tmp/in"}, "/tmp/in"},
      {{"tidewick", "--wrenfold-import-check", "--selftest"}, "--selftest"},
      {{"tidewick", "--wrenfold-import-check", ""}, ""},
      {{"tidewick", "--selftest", "--wrenfold-import-check", "a", "--wrenfold-import-check", "b"},
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(tw::import_check_arg(c.args), c.folder);
  }
  // Without a folder: a new one of this user's only, never a fixed name someone else can make
  // first.
  const auto first = tw::import_check_arg(Args{"tidewick", "--wrenfold-import-check"});
  const auto second = tw::default_wrenfold_import_dir();
  ASSERT_TRUE(first);
  EXPECT_NE(*first, second);
  for (const auto& made : {*first, second}) {
    EXPECT_EQ(made.parent_path(), temp);
    EXPECT_TRUE(made.filename().string().starts_with("tidewick-wrenfold-import-check-")) << made;
    struct stat st {};
    // lstat does not follow a link, so a symbolic link in the folder's place would fail the
    // directory check below.
    ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::filesystem::remove_all(temp);
  unsetenv("TMPDIR");
}

TEST(Switches, AtLogin) {
  const std::pair<Args, bool> cases[] = {
      {{"tidewick"}, false},
      {{"tidewick", "--at-login"}, true},
      {{"tidewick", "--selftest", "x", "--at-login"}, true},
      {{"tidewick", "--AT-LOGIN"}, false},
      {{"tidewick", "--at-login=1"}, false},
      {{"--at-login"}, false},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(tw::has_switch(args, tw::kAtLoginSwitch), expected) << ::testing::PrintToString(args);
  }
}

}  // namespace

namespace {

// The self-test empties its store folders: the real data folder, or a folder holding its stores,
// is refused.
TEST(SelftestFolder, TheDataFolderAndFoldersHoldingItsStoresAreRefused) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "tw-selftest-folder-XXXXXX").string();
  // mkdtemp writes the name it made over the X's, so it needs the string's own buffer.
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  const fs::path data = root / "share" / "app.tidewick.desktop";
  fs::create_directories(data / "history");
  fs::create_directories(root / "copy" / "Notes");
  fs::create_directories(root / "fresh");
  fs::create_directory_symlink(data, root / "link-to-data");
  fs::create_directories(root / "settings-here");
  std::ofstream(root / "settings-here" / "settings.json") << "{}";

  struct Case {
    fs::path folder;
    bool refused;
  };
  // Refusal goes by what a path leads to or holds: the link resolves to the data folder, and
  // "copy" is refused for its Notes folder alone. A folder not made yet is accepted.
  for (const auto& [folder, refused] :
       {Case{data, true}, Case{root / "link-to-data", true}, Case{root / "copy", true},
        Case{root / "settings-here", true}, Case{root / "fresh", false},
        Case{root / "not-made-yet", false}, Case{data / "history", false}})
    EXPECT_EQ(tw::selftest_folder_refusal(folder).has_value(), refused) << folder;
  EXPECT_NE(tw::selftest_folder_refusal(data)->find(data.string()), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
