// One process per data folder: the second taker of the lock is refused at once and says why; the
// lock goes with its holder, even one killed outright.
#include "src/core/data_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class DataLock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-lock-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer; each test gets a fresh
    // folder.
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DataLock, ASecondTakerIsRefusedUntilTheFirstLetsGo) {
  const fs::path data = root_ / "share" / "app.tidewick.desktop";
  {
    auto first = tw::lock_data_folder(data);
    ASSERT_TRUE(first) << first.error();
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    // Neither the folder nor its parent existed before, so this is the mode the lock function
    // created it with.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Both takers are in one process, so the lock must belong to the open descriptor: classic
    // fcntl record locks never conflict within a process.
    auto second = tw::lock_data_folder(data);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("another tidewick"), std::string::npos) << second.error();
    EXPECT_NE(second.error().find(data.string()), std::string::npos) << second.error();
    EXPECT_TRUE(tw::lock_data_folder(root_ / "another-folder")) << "other folders are free";
  }
  EXPECT_TRUE(tw::lock_data_folder(data)) << "released with its descriptor";
}

TEST_F(DataLock, AnotherProcessHoldingItKeepsThisOneOutUntilItIsKilled) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The result stays in scope across the pause, so the child holds the lock until it is killed.
    auto held = tw::lock_data_folder(root_);
    const char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried the lock, so the check below cannot run too early.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_FALSE(tw::lock_data_folder(root_));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(tw::lock_data_folder(root_));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(DataLock, ALinkPlantedAsTheLockFileIsNotFollowed) {
  fs::create_directories(root_ / "data");
  // The link's target does not exist, so following the link while creating the lock file would
  // make it appear.
  fs::create_symlink(root_ / "victim", root_ / "data" / ".tidewick.lock");
  EXPECT_FALSE(tw::lock_data_folder(root_ / "data"));
  EXPECT_FALSE(fs::exists(root_ / "victim"));
}

}  // namespace
