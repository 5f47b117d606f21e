/*
 * Checks how a sync run is asked for and how the environment can prevent it. The setup, the
 * pending deadline and TIDEWICK_SYNC belong to the process and not to an object, so the fixture
 * clears the variable before and after each test and takes the setup back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/core/sync_requests.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

class SyncSoonTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("TIDEWICK_SYNC"); }
  void TearDown() override {
    ::unsetenv("TIDEWICK_SYNC");
    set_up_sync(std::nullopt);
  }
};

TEST_F(SyncSoonTest, DoesNothingWhileSyncIsNotSetUp) {
  set_up_sync(std::nullopt);
  sync_soon();
  EXPECT_FALSE(sync_is_set_up());
  EXPECT_FALSE(sync_folder());
  EXPECT_FALSE(pending_sync_deadline());
}

TEST_F(SyncSoonTest, AsksForARunFiveSecondsAhead) {
  set_up_sync("/tmp/sync");
  EXPECT_EQ(sync_folder(), std::filesystem::path("/tmp/sync"));
  EXPECT_FALSE(pending_sync_deadline());
  const auto before = std::chrono::steady_clock::now();
  sync_soon();
  const auto after = std::chrono::steady_clock::now();
  auto deadline = pending_sync_deadline();
  ASSERT_TRUE(deadline);
  // The call reads the clock somewhere between before and after, so the deadline must lie between
  // those two plus five seconds; a slow machine only widens the range.
  EXPECT_GE(*deadline, before + std::chrono::seconds(5));
  EXPECT_LE(*deadline, after + std::chrono::seconds(5));
  // A later request replaces the deadline.
  sync_soon();
  EXPECT_GE(*pending_sync_deadline(), *deadline);
}

TEST_F(SyncSoonTest, DoesNothingWhenSwitchedOff) {
  set_up_sync("/tmp/sync");
  ::setenv("TIDEWICK_SYNC", "Off", 1);
  sync_soon();
  EXPECT_FALSE(pending_sync_deadline());
}

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool off;
};

// The unset case has a null pointer, and streaming that would be undefined, so a word stands in.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << (c.value ? c.value : "unset");
}

class SyncSwitchTest : public SyncSoonTest, public ::testing::WithParamInterface<SwitchCase> {};

// Case does not matter but the whole value must match: "oFf" switches sync off, while "off " with
// its space does not.
TEST_P(SyncSwitchTest, ReadsTheEnvironment) {
  if (GetParam().value) ::setenv("TIDEWICK_SYNC", GetParam().value, 1);
  EXPECT_EQ(sync_switched_off(), GetParam().off);
}

INSTANTIATE_TEST_SUITE_P(Values, SyncSwitchTest,
                         ::testing::Values(SwitchCase{nullptr, false}, SwitchCase{"off", true},
                                           SwitchCase{"OFF", true}, SwitchCase{"oFf", true},
                                           SwitchCase{" off", false}, SwitchCase{"off ", false},
                                           SwitchCase{"offline", false}, SwitchCase{"0", false},
                                           SwitchCase{"", false}),
                         tw_test::RowName());

}  // namespace
}  // namespace tw
