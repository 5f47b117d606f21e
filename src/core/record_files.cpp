/*
 * Turns record ids into file names and back, sets a damaged file aside before a save overwrites
 * it, and reads typed values out of a parsed record. The field readers share one pattern: look the
 * key up, give the default when it is absent, and return an error naming the key when the JSON
 * type does not fit. Each tests the type before it extracts the value, since the JSON library
 * throws on a mismatch. No state is kept here; the set of unread names belongs to the caller and
 * shrinks as files are handled.
 */
#include "src/core/record_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "shell/log.h"
#include "src/util/files.h"

namespace tw {

namespace fs = std::filesystem;

fs::path record_file_path(const fs::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".json");
}

void keep_unread_record_file(const fs::path& folder, std::string_view id,
                             std::set<std::string>& unread, std::string_view store) {
  const std::string name = record_file_path(folder, id).filename().string();
  // `erase` returns how many names it removed, so this one call both tests for the name and drops
  // it. A second save of the same id finds nothing in the set and returns here.
  if (!unread.erase(name)) return;
  auto kept = keep_unreadable_file(folder / name);
  auto log = shell::logger(store);
  if (kept)
    log->warn("{}: the unreadable {} was kept as {}", store, name, kept->filename().string());
  else
    log->warn("{}: the unreadable {} could not be kept aside: {}", store, name, kept.error());
}

std::vector<std::string> sorted_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error-code forms of the constructor and of `increment` report a failure instead of
  // throwing. A listing that fails midway ends the loop, and the names read so far are still
  // returned.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string_view> json_file_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  // The `npos` test has to come first: `npos + 1` wraps to 0, so the bare name "json" would
  // otherwise pass. "a.b.json" gives "a.b", and "a.JSON" gives none. The result is a view into
  // `name` and lives no longer than its text.
  if (dot == name.npos || name.substr(dot + 1) != "json") return std::nullopt;
  return name.substr(0, dot);
}

std::string pretty_record_text(const nlohmann::ordered_json& json) {
  // With the `replace` handler, invalid UTF-8 in a string becomes the replacement character; the
  // default handler would throw.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace record_json {
namespace {

std::unexpected<std::string> wrong(std::string_view key, std::string_view expected) {
  return std::unexpected(fmt::format("`{}`: expected {}", key, expected));
}

// Returns a pointer into `json`, valid only while that value lives unchanged. `find` on something
// other than an object gives `end()`, so there each key looks missing and the readers hand out
// their defaults.
const Json* member(const Json& json, std::string_view key) {
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

}  // namespace

Read<std::string> text(const Json& json, std::string_view key, std::string_view fallback) {
  const auto* value = member(json, key);
  if (!value) return std::string(fallback);
  if (!value->is_string()) return wrong(key, "a string");
  return value->get<std::string>();
}

Read<std::optional<std::string>> opt_text(const Json& json, std::string_view key) {
  const auto* value = member(json, key);
  // A missing key and an explicit null end the same way here, unlike in `text`, where null counts
  // as a wrong type.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return wrong(key, "a string or null");
  return value->get<std::string>();
}

Read<bool> flag(const Json& json, std::string_view key) {
  const auto* value = member(json, key);
  if (!value) return false;
  if (!value->is_boolean()) return wrong(key, "true or false");
  return value->get<bool>();
}

Read<UtcTime> time(const Json& json, std::string_view key, UtcTime fallback) {
  const auto* value = member(json, key);
  if (!value) return fallback;
  if (!value->is_string()) return wrong(key, "an RFC 3339 time");
  auto parsed = parse_rfc3339(value->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(fmt::format("`{}`: {}", key, parsed.error()));
  return *parsed;
}

Read<std::optional<UtcTime>> opt_time(const Json& json, std::string_view key) {
  const auto* value = member(json, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return wrong(key, "an RFC 3339 time or null");
  auto parsed = parse_rfc3339(value->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(fmt::format("`{}`: {}", key, parsed.error()));
  return *parsed;
}

Read<std::vector<std::string>> names(const Json& json, std::string_view key) {
  const auto* value = member(json, key);
  if (!value) return std::vector<std::string>{};
  if (!value->is_array()) return wrong(key, "a list of strings");
  std::vector<std::string> list;
  for (const auto& name : *value) {
    // One element of another type fails the whole list; the strings gathered before it are
    // discarded.
    if (!name.is_string()) return wrong(key, "a list of strings");
    list.push_back(name.get<std::string>());
  }
  return list;
}

Read<std::optional<UtcTime>> lenient_time(const Json& json, std::string_view key) {
  const auto* value = member(json, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return wrong(key, "an RFC 3339 time or null");
  auto parsed = parse_rfc3339(value->get_ref<const std::string&>());
  // The one difference from `opt_time`: a string that does not parse counts as no time, so it does
  // not fail the record.
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::int64_t> as_int64(const Json& value) {
  // Unsigned has to be tested first, because `is_number_integer` is true for unsigned values too.
  // 9223372036854775808, one above the signed maximum, gives none here instead of turning negative
  // in the cast.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

Read<std::int64_t> int64(const Json& json, std::string_view key, std::int64_t fallback) {
  const auto* value = member(json, key);
  if (!value) return fallback;
  if (auto number = as_int64(*value)) return *number;
  return wrong(key, "a signed 64-bit integer");
}

Read<std::uint64_t> uint64(const Json& json, std::string_view key, std::uint64_t fallback) {
  const auto* value = member(json, key);
  if (!value) return fallback;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Values built in code (not parsed) hold non-negative numbers as signed ones.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return wrong(key, "an unsigned 64-bit integer");
}

}  // namespace record_json
}  // namespace tw
