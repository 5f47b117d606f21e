// Sets the process's time zone (TZ) for one test and puts the old value back.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <optional>
#include <string>

namespace tw_test {

class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// A zone where it is now about noon, so "today", "later today" and "2 hours ago" hold whenever
// the suite runs. Zones without daylight saving, named without digits so every library takes them.
inline const char* zone_where_it_is_about_noon() {
  static constexpr const char* kZoneAtUtcOffset[] = {
      "Pacific/Pago_Pago",   "Pacific/Honolulu",
      "Pacific/Gambier",     "Pacific/Pitcairn",
      "America/Phoenix",     "America/Regina",
      "America/Bogota",      "America/La_Paz",
      "America/Sao_Paulo",   "Atlantic/South_Georgia",
      "Atlantic/Cape_Verde", "Africa/Abidjan",
      "Africa/Lagos",        "Africa/Maputo",
      "Africa/Nairobi",      "Asia/Dubai",
      "Asia/Tashkent",       "Asia/Dhaka",
      "Asia/Bangkok",        "Asia/Singapore",
      "Asia/Tokyo",          "Pacific/Port_Moresby",
      "Pacific/Guadalcanal", "Pacific/Tarawa",
  };  // UTC-11 … UTC+12
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int offset = 12 - utc.tm_hour;  // -11 … +12
  return kZoneAtUtcOffset[offset + 11];
}

}  // namespace tw_test
