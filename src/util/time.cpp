/*
 * Converts between UtcTime, calendar dates and RFC 3339 text. Both directions go through a day
 * number counted from 1970-01-01: formatting splits the seconds into days and a rest within the
 * day, parsing puts them together again and takes off the offset. Parsing checks the fixed
 * positions first, then the ranges, then the optional fraction and the required offset, and one
 * error text serves for every failure. Fractions survive parsing but not formatting.
 */
#include "src/util/time.h"

#include <chrono>
#include <cstdio>

#include "src/util/clock.h"

namespace tw {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds toward minus infinity for times before 1970. With -1 and 86,400 the plain quotient is 0
// and the remainder -1, so the result becomes -1 and the rest within that day is 86,399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  // Written to while the digits are still being checked, so `out` means nothing after a false
  // result.
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

std::unexpected<std::string> bad(std::string_view text) {
  return std::unexpected("not an RFC 3339 time: \"" + std::string(text) + "\"");
}

}  // namespace

UtcTime utc_now() {
  const auto since_epoch = wall_now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Floored, so `nanos` stays in 0 to 999,999,999 even before 1970: -1 ns gives second -1 and
  // 999,999,999 nanoseconds.
  const std::int64_t seconds = floor_div(ns, 1'000'000'000);
  return UtcTime{seconds, static_cast<std::uint32_t>(ns - seconds * 1'000'000'000)};
}

UtcTime whole_seconds(UtcTime time) {
  return UtcTime{time.seconds, 0};
}

UtcTime add_seconds(UtcTime time, std::int64_t seconds) {
  return UtcTime{time.seconds + seconds, time.nanos};
}

std::string format_rfc3339(UtcTime time) {
  using namespace std::chrono;
  const std::int64_t days_since_epoch = floor_div(time.seconds, kSecondsPerDay);
  const std::int64_t in_day = time.seconds - days_since_epoch * kSecondsPerDay;
  const year_month_day date{sys_days{days{days_since_epoch}}};
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()), static_cast<int>(in_day / 3600),
                              static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return std::string(text, static_cast<std::size_t>(n));
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second;
  // The order guards the reads: the four-digit year and the length of 19 are checked before any
  // single character is indexed.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return bad(text);
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // RFC 3339 allows a leap second (60); it is held as the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return bad(text);

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // ".25" adds 2 * 100,000,000 and 5 * 10,000,000, which is 250,000,000 ns.
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;  // digits past the ninth are below a nanosecond and dropped
      ++pos;
    }
    if (pos == first) return bad(text);
  }

  std::int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int offset_hours, offset_minutes;
    // The length is checked before the colon is read, and the second pair of digits proves that
    // all six characters are there.
    if (!digits(text, pos + 1, 2, offset_hours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return bad(text);
    // An offset ahead of UTC is positive and later subtracted: 12:00:00+02:00 is 10:00:00Z.
    offset = (offset_hours * 3600 + offset_minutes * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad(text);
  }
  // Text after the offset makes the whole time invalid.
  if (pos != text.size()) return bad(text);

  const std::int64_t day_number = sys_days{date}.time_since_epoch().count();
  const std::int64_t seconds =
      day_number * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return UtcTime{seconds, nanos};
}

}  // namespace tw
