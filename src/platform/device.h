// What the app tells its server about this computer: its name, its system and its time zone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// COMPUTERNAME, else HOSTNAME (the first that holds anything but white space, unchanged), else
// the host name, else "Computer".
std::string computer_name();

// The kernel's system name in lower case ("linux").
std::string system_name();

struct TimeZoneSources {
  std::optional<std::string> tz;  // the TZ variable
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone_file = "/etc/timezone";
  std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
};

// The system's time zone as an IANA name ("Europe/Berlin"): TZ when it names a zone, else the
// zone /etc/localtime links to, else the name in /etc/timezone; none when nothing names one.
std::optional<std::string> system_time_zone();
std::optional<std::string> time_zone_from(const TimeZoneSources& sources);

}  // namespace tw::platform
