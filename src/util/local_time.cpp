/*
 * Turns `TZ` into a zone name and looks it up, falling back to the system zone and then to UTC.
 * Lookup failures become null pointers, so they do not leave the noexcept functions as exceptions.
 */
#include "src/util/local_time.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace tw {
namespace {

const date::time_zone* find_zone(std::string_view name) noexcept {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const date::time_zone* local_time_zone() noexcept {
  // The library's own current_zone() looks only at /etc/localtime.
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.empty()) name = "UTC";
    // "/usr/share/zoneinfo/Europe/Berlin" becomes "Europe/Berlin"; a path without that folder
    // stays whole and is looked up as it is.
    if (const auto at = name.rfind("zoneinfo/"); name.starts_with('/') && at != name.npos)
      name.remove_prefix(at + std::string_view("zoneinfo/").size());
    if (const auto* zone = find_zone(name)) return zone;
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return find_zone("UTC");
  }
}

}  // namespace tw
