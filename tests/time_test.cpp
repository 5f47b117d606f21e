/*
 * Checks RFC 3339 parsing and formatting, the arithmetic and order of UtcTime, and the replaceable
 * clock. Tables drive the parser with accepted and refused texts, and some parsed times go back
 * through the formatter. The clock tests put a ScopedClock in place and read it through wall_now,
 * monotonic_now and utc_now, so what they see depends on which one is in scope.
 */
#include "src/util/time.h"

#include <gtest/gtest.h>

#include "src/util/clock.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

struct ParseCase {
  const char* text;
  // Counted from 1970 in UTC, and negative before it; nanos is added on top and is never negative.
  std::int64_t seconds;
  std::uint32_t nanos;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.text;
}

class ParseRfc3339Test : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRfc3339Test, ReadsAsUtc) {
  auto time = parse_rfc3339(GetParam().text);
  // Stops the test here on a refusal, since the lines below read through the result. The error
  // text is only asked for when the check fails.
  ASSERT_TRUE(time) << time.error();
  EXPECT_EQ(time->seconds, GetParam().seconds);
  EXPECT_EQ(time->nanos, GetParam().nanos);
}

// An offset is subtracted to reach UTC: 23:45:02-09:30 on 3 March is 33:15:02, which is 09:15:02
// on 4 March. Digits past the ninth of a fraction are dropped, and the leap second 23:59:60 reads
// as the first second of the next day.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRfc3339Test,
    ::testing::Values(ParseCase{"1970-01-01T00:00:00Z", 0, 0},
                      ParseCase{"2025-03-04T09:15:02Z", 1741079702, 0},
                      ParseCase{"2025-03-04t09:15:02z", 1741079702, 0},
                      ParseCase{"2025-03-04 09:15:02Z", 1741079702, 0},
                      ParseCase{"2025-03-04T10:15:02+01:00", 1741079702, 0},
                      ParseCase{"2025-03-03T23:45:02-09:30", 1741079702, 0},
                      ParseCase{"2025-03-04T09:15:02.5Z", 1741079702, 500'000'000},
                      ParseCase{"2025-03-04T09:15:02.123456789123Z", 1741079702, 123'456'789},
                      ParseCase{"2024-02-29T00:00:00Z", 1709164800, 0},
                      ParseCase{"1969-12-31T23:59:59Z", -1, 0},
                      ParseCase{"2016-12-31T23:59:60Z", 1483228800, 0},
                      ParseCase{"9999-12-31T23:59:59Z", 253402300799, 0}),
    tw_test::RowName());

class BadRfc3339Test : public ::testing::TestWithParam<const char*> {};

TEST_P(BadRfc3339Test, IsRefused) {
  EXPECT_FALSE(parse_rfc3339(GetParam()));
}

// Each row breaks one rule of form or range: 2025 has no 29 February, hour 24 is refused in the
// time and in the offset, a point needs digits after it, an offset needs its colon, and nothing
// may stand before or after the text.
INSTANTIATE_TEST_SUITE_P(Texts, BadRfc3339Test,
                         ::testing::Values("", "2025-03-04", "2025-03-04T09:15:02",
                                           "2025-03-04T09:15Z", "2025-02-29T00:00:00Z",
                                           "2025-13-01T00:00:00Z", "2025-03-04T24:00:00Z",
                                           "2025-03-04T09:60:00Z", "2025-03-04T09:15:02.Z",
                                           "2025-03-04T09:15:02+0100", "2025-03-04T09:15:02+24:00",
                                           "2025-03-04T09:15:02Z ", "25-03-04T09:15:02Z",
                                           "2025-03-04X09:15:02Z", "+2025-03-04T09:15:02Z"),
                         tw_test::RowName());

TEST(FormatRfc3339, WritesWholeSecondsInUtc) {
  EXPECT_EQ(format_rfc3339({0, 0}), "1970-01-01T00:00:00Z");
  // The fraction is cut off, not rounded: one nanosecond short of :03 still prints :02.
  EXPECT_EQ(format_rfc3339({1741079702, 999'999'999}), "2025-03-04T09:15:02Z");
  // Nanoseconds count forward from the second even before 1970, so this is 500 ns after 23:59:59.
  EXPECT_EQ(format_rfc3339({-1, 500}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2025-03-04T10:15:02.75+01:00")), "2025-03-04T09:15:02Z");
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("9999-12-31T23:59:59Z")), "9999-12-31T23:59:59Z");
}

TEST(UtcTime, ArithmeticAndOrder) {
  const UtcTime t{100, 5};
  EXPECT_EQ(whole_seconds(t), (UtcTime{100, 0}));
  // 2'592'000 s is 30 days. The seconds may go below zero while the nanoseconds stay as they were.
  EXPECT_EQ(add_seconds(t, -2'592'000), (UtcTime{100 - 2'592'000, 5}));
  // Seconds decide first and nanoseconds only break a tie, so {100, 5} comes before {101, 0}.
  EXPECT_LT((UtcTime{100, 4}), t);
  EXPECT_LT(t, (UtcTime{101, 0}));
  EXPECT_GT(utc_now().seconds, 1'700'000'000);
}

TEST(Clock, ASetClockIsReadUntilItGoes) {
  const WallTime noon{std::chrono::seconds(1'750'000'000) + std::chrono::milliseconds(250)};
  const MonotonicTime tick{std::chrono::seconds(42)};
  {
    // The first function gives the wall time and the second the monotonic time; both return fixed
    // values, so the checks below can be exact.
    ScopedClock outer({[noon] { return noon; }, [tick] { return tick; }});
    EXPECT_EQ(wall_now(), noon);
    EXPECT_EQ(monotonic_now(), tick);
    EXPECT_EQ(utc_now(), (UtcTime{1'750'000'000, 250'000'000}));
    EXPECT_EQ(unix_seconds(wall_now()), 1'750'000'000);
    EXPECT_EQ(unix_millis(wall_now()), 1'750'000'000'250);
    {
      // An empty member keeps the system's monotonic time; the wall time is the inner one's.
      ScopedClock inner({[] { return WallTime{}; }, {}});
      EXPECT_EQ(wall_now(), WallTime{});
      EXPECT_NE(monotonic_now(), tick);
    }
    // Clocks nest: when the inner one goes, the outer one's readings come back, not the system's.
    EXPECT_EQ(wall_now(), noon);
    EXPECT_EQ(monotonic_now(), tick);
  }
  EXPECT_NE(wall_now(), noon);
}

TEST(Clock, TimesBefore1970CountAsZero) {
  // Five seconds before 1970 would be -5 and -5000; both conversions stop at zero, although
  // UtcTime itself can hold negative seconds.
  const WallTime before{-std::chrono::seconds(5)};
  EXPECT_EQ(unix_seconds(before), 0);
  EXPECT_EQ(unix_millis(before), 0);
}

}  // namespace
}  // namespace tw
