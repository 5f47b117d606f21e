// The notch checks' verdicts on the windows' sizes, as the self-test reports them.
#include <gtest/gtest.h>

#include "src/selftest/selftest_checks.h"

namespace {

TEST(SelftestNotch, ThePanelMustBeWiderThan500AndHigherThan400LogicalPixelsAtTheTop) {
  auto passed = tw::notch_panel_check(true, 1040, 880, 2.0, true);
  EXPECT_EQ(passed.status, "pass");
  EXPECT_EQ(passed.detail, "1040x880 px, waiting closed");
  // At scale 2.2 that is about 473 x 400: too narrow, and 400 is not more than 400.
  auto narrow = tw::notch_panel_check(true, 1040, 880, 2.2, true);
  EXPECT_EQ(narrow.status, "fail");
  EXPECT_EQ(narrow.detail, "visible Ok(true), 1040x880 px, at the top true");
  EXPECT_EQ(tw::notch_panel_check(false, 592, 476, 1, true).detail,
            "visible Ok(false), 592x476 px, at the top true");
  EXPECT_EQ(tw::notch_panel_check(true, 592, 476, 1, false).status, "fail");
}

TEST(SelftestNotch, TheZoneMustBeShownAndLessThan60LogicalPixelsHigh) {
  EXPECT_EQ(tw::notch_zone_check(true, 198, 8, 1).detail, "198x8 px");
  EXPECT_EQ(tw::notch_zone_check(true, 198, 8, 1).status, "pass");
  EXPECT_EQ(tw::notch_zone_check(true, 200, 200, 1).detail, "visible Ok(true), 200x200 px");
  EXPECT_EQ(tw::notch_zone_check(true, 0, 8, 1).status, "fail");
  EXPECT_EQ(tw::notch_zone_check(false, 198, 8, 1).detail, "visible Ok(false), 198x8 px");
  EXPECT_EQ(tw::notch_zone_check(true, 396, 118, 2).status, "pass");
}

}  // namespace
