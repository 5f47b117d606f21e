/*
 * Finds the computer's name and time zone by trying sources in order until one gives a usable
 * value. Zone candidates from all three sources must pass is_zone_name, so a malformed or unknown
 * one is passed over silently and the next source gets its turn. system_time_zone only fills in TZ
 * and leaves the choice to time_zone_from, which takes its paths as data. Nothing is cached: each
 * call reads the environment and the files again.
 */
#include "src/platform/device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>

#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw::platform {
namespace {

bool holds_more_than_space(std::string_view text) {
  // Bytes that are not valid UTF-8 are never trimmed; any at all count as content.
  if (!is_valid_utf8(text)) return !text.empty();
  return !trim_white_space(text).empty();
}

std::optional<std::string> env_name(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !holds_more_than_space(value)) return std::nullopt;
  return std::string(value);
}

// A relative zone name of letters, digits and "_+-" in "/"-separated parts, naming a zone file
// when the zone database is there to ask.
bool is_zone_name(std::string_view name, const std::filesystem::path& zoneinfo) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  // A dot is not in the set, so "../x" fails before any path is built from it.
  const bool plain = std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '+' || c == '-' || c == '/';
  });
  if (!plain || name.find("//") != std::string_view::npos) return false;
  if (name.starts_with("posix/") || name.starts_with("right/")) return false;
  std::error_code ec;
  // Without a database the spelling alone decides, so "CET-1CEST" would pass; with one, it needs a
  // file of that name.
  if (!std::filesystem::is_directory(zoneinfo, ec)) return true;
  return std::filesystem::is_regular_file(zoneinfo / std::string(name), ec);
}

// The zone part of a path into the zone database ("…/zoneinfo/Europe/Berlin").
std::optional<std::string> zone_in_path(std::string_view path) {
  constexpr std::string_view marker = "zoneinfo/";
  // The last marker counts, so a relative link target works too:
  // "../usr/share/zoneinfo/posix/Europe/Berlin" gives "Europe/Berlin", the variant folder being
  // dropped below.
  const auto at = path.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view zone = path.substr(at + marker.size());
  for (std::string_view variant : {"posix/", "right/"})
    if (zone.starts_with(variant)) zone.remove_prefix(variant.size());
  return std::string(zone);
}

}  // namespace

std::string computer_name() {
  if (auto name = env_name("COMPUTERNAME")) return *name;
  if (auto name = env_name("HOSTNAME")) return *name;
  std::array<char, 256> host{};
  // The array starts zeroed and its last byte is never offered, so the name ends in a null even if
  // it was cut short.
  if (::gethostname(host.data(), host.size() - 1) == 0 && holds_more_than_space(host.data()))
    return host.data();
  return "Computer";
}

std::string system_name() {
  utsname name{};
  if (::uname(&name) != 0 || name.sysname[0] == '\0') return "linux";
  std::string out = name.sysname;
  // Only A to Z change, whatever the locale: 'L' is 76, and 76 + 32 = 108 is 'l'.
  std::ranges::transform(out, out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  });
  return out;
}

std::optional<std::string> time_zone_from(const TimeZoneSources& sources) {
  if (sources.tz && !sources.tz->empty()) {
    std::string_view tz = *sources.tz;
    // TZ may carry a leading colon: ":Europe/Berlin" is read as "Europe/Berlin".
    if (tz.starts_with(':')) tz.remove_prefix(1);
    if (tz.starts_with('/')) {
      if (auto zone = zone_in_path(tz); zone && is_zone_name(*zone, sources.zoneinfo)) return zone;
    } else if (is_zone_name(tz, sources.zoneinfo)) {
      return std::string(tz);
    }
  }
  std::error_code ec;
  if (std::filesystem::is_symlink(sources.localtime, ec)) {
    // Reads one link only, without following further ones, since the zone is taken from the
    // target's text.
    const auto target = std::filesystem::read_symlink(sources.localtime, ec);
    if (!ec)
      if (auto zone = zone_in_path(target.string()); zone && is_zone_name(*zone, sources.zoneinfo))
        return zone;
  }
  std::ifstream file(sources.timezone_file);
  std::string line;
  if (file && std::getline(file, line)) {
    // A line that is not UTF-8 becomes an empty name, which is_zone_name refuses.
    const std::string zone(is_valid_utf8(line) ? trim_white_space(line) : std::string_view());
    if (is_zone_name(zone, sources.zoneinfo)) return zone;
  }
  return std::nullopt;
}

std::optional<std::string> system_time_zone() {
  TimeZoneSources sources;
  if (const char* tz = std::getenv("TZ")) sources.tz = tz;
  return time_zone_from(sources);
}

}  // namespace tw::platform
