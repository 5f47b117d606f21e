// UTC times as the record files and pages carry them: RFC 3339 text, written in whole seconds
// with the suffix "Z", read from any RFC 3339 text (fractions and offsets) into UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw {

// Seconds and nanoseconds since 1970-01-01T00:00:00Z; kept apart so every RFC 3339 year
// (0000 to 9999) fits and a read time keeps its full precision.
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

UtcTime utc_now();
UtcTime whole_seconds(UtcTime time);
UtcTime add_seconds(UtcTime time, std::int64_t seconds);

// "2025-03-04T09:15:02Z"; fractions of a second are dropped.
std::string format_rfc3339(UtcTime time);
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace tw
