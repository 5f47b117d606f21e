// What the snippet and reminder stores share: one JSON file per record, named by the record's
// UUID, read by field rules where a missing key takes a default and a wrong JSON type makes the
// record unreadable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/util/time.h"

namespace tw {

// "<folder>/<id>.json". Only an id that passed the UUID check may name a file.
std::filesystem::path record_file_path(const std::filesystem::path& folder, std::string_view id);

// When the file that saves of the record `id` write is among the `unread` names (a damaged file
// that another file's record of the same id would overwrite), keeps it aside and logs it.
void keep_unread_record_file(const std::filesystem::path& folder, std::string_view id,
                             std::set<std::string>& unread, std::string_view store);

// The names in the folder, sorted (Linux lists in no stable order); empty when it cannot be
// listed.
std::vector<std::string> sorted_entry_names(const std::filesystem::path& folder);

// The part of a file name before its last dot when the part after it is exactly "json"; none
// for other names.
std::optional<std::string_view> json_file_stem(std::string_view name);

// Pretty JSON as the record files hold it: two-space indent, UTF-8, no final line feed.
std::string pretty_record_text(const nlohmann::ordered_json& json);

// Field readers. Each reads one key of a JSON object; the error names the key.
namespace record_json {

using Json = nlohmann::ordered_json;
template <class T>
using Read = std::expected<T, std::string>;

// A string; missing gives `fallback`; any other type (null too) fails.
Read<std::string> text(const Json& json, std::string_view key, std::string_view fallback);
// A string or null (none); missing gives none.
Read<std::optional<std::string>> opt_text(const Json& json, std::string_view key);
// A boolean; missing gives false.
Read<bool> flag(const Json& json, std::string_view key);
// RFC 3339 text; missing gives `fallback`; null or other text fails.
Read<UtcTime> time(const Json& json, std::string_view key, UtcTime fallback);
// RFC 3339 text or null (none); missing gives none; other text or another type fails.
Read<std::optional<UtcTime>> opt_time(const Json& json, std::string_view key);
// RFC 3339 text; missing, null or text that is not a time give none; another type fails.
Read<std::optional<UtcTime>> lenient_time(const Json& json, std::string_view key);
// A list of strings; missing gives the empty list.
Read<std::vector<std::string>> names(const Json& json, std::string_view key);
// JSON integers in range; a fraction or a quoted number fails.
Read<std::int64_t> int64(const Json& json, std::string_view key, std::int64_t fallback);
Read<std::uint64_t> uint64(const Json& json, std::string_view key, std::uint64_t fallback);

// The integer value itself, none when it is not a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> as_int64(const Json& value);

}  // namespace record_json

// Reads a record's fields one after another: the first failure is kept and the fields after it
// are not read.
class FieldReader {
 public:
  template <class Read, class Field>
  void operator()(Read read_value, Field& field) {
    if (!error_.empty()) return;
    if (auto value = read_value(); value)
      field = std::move(*value);
    else
      error_ = value.error();
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace tw
