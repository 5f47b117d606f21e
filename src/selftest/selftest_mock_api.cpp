// The self-test's mock of the app's own API: device registration, the account and plan, the
// sync pull and push of every kind, the file store and the explanation detail, over a small
// in-memory database.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "src/core/selftest_flag.h"
#include "src/selftest/selftest_mock.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

using Json = nlohmann::json;

// Answers requests to the app's API from a MockStore, choosing the handler by the path segments
// and the method. Rows enter through mock_put_row, which numbers them with one counter for the
// whole store, and pull uses those numbers as its cursor. Files are kept apart from rows under
// "kind/id" keys, and the explanation detail joins one row with one file. An empty optional from
// mock_app_api means that the request was not answered here. None of these functions locks the
// store: mock_app_api_route takes the mutex around a whole request.
constexpr std::uint64_t kMaxPull = 500;
// The largest value that fits a signed 64-bit integer. It is the upper bound in valid_time and the
// point above which stringify_times leaves a number as it is.
constexpr std::uint64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// An unsigned decimal number with an optional leading "+".
std::optional<std::uint64_t> read_u64(std::optional<std::string> text) {
  // A missing parameter and a malformed one give the same empty result, so callers cover both with
  // one value_or.
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // One plus sign is dropped: "+5" reads as 5, while "++5" and "-5" fail because from_chars takes
  // no sign for an unsigned type.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars succeeds on the leading digits of "12x", so the end pointer has to be compared as
  // well. A lone "+" is caught by the empty test and a number above 64 bits by the error code.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// An integer time the sync accepts: 1 to 2^63 − 1. Parsed pushes hold unsigned numbers; rows
// seeded in C++ hold signed ones.
std::optional<std::uint64_t> valid_time(const Json& item, std::string_view key) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  // True for signed and unsigned integers alike, but not for 1.0 or "5". Times sent out by pull
  // are strings, so an item pushed back unchanged counts as having no valid time.
  if (it == item.end() || !it->is_number_integer()) return std::nullopt;
  // Stays 0 when a signed value is zero or negative, and the range test below then refuses it.
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (const auto signed_value = it->get<std::int64_t>(); signed_value > 0) {
    value = static_cast<std::uint64_t>(signed_value);
  }
  if (value < 1 || value > kMaxTime) return std::nullopt;
  return value;
}

// Gives an empty string instead of failing when the item is no object or its id is missing or not
// a string, so push can still report a result for it.
std::string id_of(const Json& item) {
  if (!item.is_object()) return {};
  auto it = item.find("id");
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Splits a path at its slashes: "/v1/sync/notes" gives "v1", "sync" and "notes". There is at least
// one part, possibly empty, and a trailing slash adds an empty one, so "/v1/me/" has three parts
// and misses the two-part routes. The parts are views into the caller's text and must not outlive
// it.
std::vector<std::string_view> segments_of(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> parts;
  while (true) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Returns the rows of one kind whose seq is above the cursor, oldest change first. A kind with no
// rows gives an empty list, not an error.
MockApiAnswer pull(const MockStore& store, std::string_view kind, std::string_view query) {
  const std::uint64_t cursor = read_u64(query_param(query, "cursor")).value_or(0);
  const std::uint64_t limit =
      std::min(read_u64(query_param(query, "limit")).value_or(kMaxPull), kMaxPull);

  std::vector<const MockRow*> newer;
  if (auto rows = store.rows.find(std::string(kind)); rows != store.rows.end()) {
    for (const auto& [id, row] : rows->second)
      if (row.seq > cursor) newer.push_back(&row);
  }
  // Rows are keyed by id, so they must be put in seq order before the cut. Otherwise the returned
  // cursor could pass over rows that were not sent.
  std::ranges::sort(newer, {}, &MockRow::seq);
  // Has to be worked out before the resize, which removes the evidence that more rows exist.
  const bool has_more = newer.size() > limit;
  if (has_more) newer.resize(limit);

  Json items = Json::array();
  for (const MockRow* row : newer) items.push_back(stringify_times(row->item));
  // The cursor moves to the last row sent. With rows at 3, 5 and 9, cursor 3 and limit 1, the
  // answer holds row 5, cursor "5" and has_more true, and the next pull starts at 9. With nothing
  // to send, the caller's cursor comes back.
  const std::uint64_t next = newer.empty() ? cursor : newer.back()->seq;
  return mock_json_ok(
      Json{{"items", std::move(items)}, {"cursor", std::to_string(next)}, {"has_more", has_more}});
}

// A reference that names no row, for the kinds whose items point at others.
bool missing_reference(const MockStore& store, std::string_view kind, const Json& item) {
  // Only a string that names no stored row counts as missing. An absent or null reference passes,
  // so a note need not have a folder.
  auto check = [&](std::string_view key, std::string_view target) {
    if (!item.is_object()) return false;
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return false;
    return !mock_get_row(store, target, it->get_ref<const std::string&>());
  };
  if (kind == "notes") return check("folder_id", "folders");
  if (kind == "reminders") return check("note_id", "notes");
  return false;
}

// Answers 200 with one result for each item, in the order sent, even when items are refused. A
// body without an items array gets an empty results list. Items are saved as the loop goes, so a
// second item with the same id is compared with the first.
MockApiAnswer push(MockStore& store, std::string_view kind, std::string_view body) {
  const Json parsed = json_or_null(body);
  Json results = Json::array();
  const Json* items = nullptr;
  if (parsed.is_object())
    if (auto it = parsed.find("items"); it != parsed.end() && it->is_array()) items = &*it;
  if (items) {
    for (const auto& item : *items) {
      Json result{{"id", id_of(item)}};
      const auto updated = valid_time(item, "updated_at");
      // Tested before the times, so an item with both a dangling reference and a bad time is
      // reported as missing_ref.
      if (missing_reference(store, kind, item)) {
        result["status"] = "missing_ref";
      } else if (!valid_time(item, "created_at") || !updated) {
        result["status"] = "invalid";
      } else if (auto stored = mock_get_row(store, kind, id_of(item));
                 stored && valid_time(*stored, "updated_at").value_or(0) > *updated &&
                 !selftest_fault("stale-push")) {
        // Reached when the stored row is strictly newer: with 200 stored, a push of 150 is stale
        // but another 200 is saved. The stored item goes back with the answer. A stored row
        // without a valid time counts as 0 and cannot win, and the "stale-push" fault lets old
        // pushes overwrite.
        result["status"] = "stale";
        result["item"] = stringify_times(*stored);
      } else {
        // Replaces the whole stored item; fields absent from the push are not kept from the old
        // row.
        mock_put_row(store, kind, item);
        result["status"] = "saved";
      }
      results.push_back(std::move(result));
    }
  }
  return mock_json_ok(Json{{"results", std::move(results)}});
}

// The same form of key as the explanation detail uses, so a file put at /v1/files/answers/7 is the
// answer of explanation 7.
std::string file_key(std::string_view kind, std::string_view id) {
  return std::string(kind) + "/" + std::string(id);
}

}  // namespace

// Stores or replaces a row under a fresh seq. An overwritten row thus moves past cursors that had
// already covered it, and the next pull sends it again.
void mock_put_row(MockStore& store, std::string_view kind, Json item) {
  const std::uint64_t seq = ++store.last_seq;
  // Read before the item is moved into the row below.
  const std::string id = id_of(item);
  store.rows[std::string(kind)][id] = MockRow{seq, std::move(item)};
}

// Returns a copy, which later changes to the store do not touch.
std::optional<Json> mock_get_row(const MockStore& store, std::string_view kind,
                                 std::string_view id) {
  auto rows = store.rows.find(std::string(kind));
  if (rows == store.rows.end()) return std::nullopt;
  auto row = rows->second.find(std::string(id));
  if (row == rows->second.end()) return std::nullopt;
  return row->second.item;
}

std::optional<std::string> mock_put_file(MockStore& store, std::string_view key,
                                         std::string bytes) {
  std::optional<std::string> replaced;
  auto [it, inserted] = store.files.try_emplace(std::string(key));
  // try_emplace creates an empty entry for a new key, so the inserted flag is what tells a new key
  // from a replaced file that was empty.
  if (!inserted) replaced = std::move(it->second);
  it->second = std::move(bytes);
  return replaced;
}

std::optional<std::string> mock_get_file(const MockStore& store, std::string_view key) {
  auto it = store.files.find(std::string(key));
  if (it == store.files.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> mock_remove_file(MockStore& store, std::string_view key) {
  auto it = store.files.find(std::string(key));
  if (it == store.files.end()) return std::nullopt;
  // The bytes are moved out first because erase destroys the entry.
  std::string bytes = std::move(it->second);
  store.files.erase(it);
  return bytes;
}

MockApiAnswer mock_json_ok(const Json& value) {
  // With the replace handler, invalid UTF-8 in a string becomes a replacement character, where the
  // default handler would throw.
  return MockApiAnswer{200, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

MockApiAnswer mock_not_found() {
  return MockApiAnswer{404, R"({"error":{"code":"not_found","message":"No such thing."}})"};
}

// Returns the first match as written, without percent-decoding. A name without "=" is passed over,
// while "cursor=" gives an empty string, which read_u64 then refuses.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return std::string(pair.substr(equals + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Turns whole-number times into decimal strings in a copy of the item. Only top-level keys ending
// in "_at" and snoozed_until are touched; nested objects keep their numbers.
Json stringify_times(const Json& item) {
  Json out = item;
  if (!out.is_object()) return out;
  for (auto& [key, value] : out.items()) {
    if (!key.ends_with("_at") && key != "snoozed_until") continue;
    // is_number_integer is also true for unsigned values, so they are excluded here and get their
    // own range test below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      value = std::to_string(value.get<std::int64_t>());
    } else if (value.is_number_unsigned() && value.get<std::uint64_t>() <= kMaxTime) {
      value = std::to_string(value.get<std::uint64_t>());
    }
  }
  return out;
}

std::optional<MockApiAnswer> mock_app_api(MockStore& store, std::string_view method,
                                          std::string_view target, std::string_view body) {
  const auto question = target.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const auto parts = segments_of(target.substr(0, question));
  if (parts.size() < 2 || parts[0] != "v1") return std::nullopt;
  const std::string_view area = parts[1];
  // Asked before the routes below, so its answer wins where both would match.
  if (auto answer = mock_shares_and_referrals(store, method, parts, body)) return answer;

  if (parts.size() == 2 && area == "devices" && method == "POST")
    return mock_json_ok({{"ok", true}});
  if (parts.size() == 2 && area == "me") {
    if (method == "PATCH") return mock_json_ok({{"ok", true}});
    if (method == "GET") {
      constexpr std::uint32_t kDaily3d = 1;
      // The cap keeps the subtraction for "left" from wrapping below zero: three asks give used 1
      // and left 0.
      const std::uint32_t used = std::min(store.three_d_asks, kDaily3d);
      return mock_json_ok(
          Json{{"user", {{"id", kMockApiUser}, {"role", "user"}}},
               {"plan", {{"name", "Pro"}}},
               {"usage",
                {{"three_d", {{"limit", kDaily3d}, {"used", used}, {"left", kDaily3d - used}}}}}});
    }
    return std::nullopt;
  }
  // The relay answers the ask itself; the account only counts it.
  if (parts.size() == 3 && area == "claude" && method == "POST" &&
      mock_relay_kind(target) == "hq_3d") {
    ++store.three_d_asks;
    return std::nullopt;
  }
  if (parts.size() == 3 && area == "sync") {
    if (method == "GET") return pull(store, parts[2], query);
    if (method == "POST") return push(store, parts[2], body);
    return std::nullopt;
  }
  if (parts.size() == 3 && area == "explanations" && method == "GET") {
    auto item = mock_get_row(store, "explanations", parts[2]);
    auto answer = mock_get_file(store, "answers/" + std::string(parts[2]));
    // Both halves are needed; a row without its answer file is a 404 too.
    if (!item || !answer) return mock_not_found();
    return mock_json_ok(Json{{"item", stringify_times(*item)}, {"answer", to_valid_utf8(*answer)}});
  }
  if (parts.size() == 4 && area == "files") {
    const std::string key = file_key(parts[2], parts[3]);
    if (method == "GET") {
      auto bytes = mock_get_file(store, key);
      if (!bytes) return mock_not_found();
      return MockApiAnswer{200, std::move(*bytes)};
    }
    if (method == "PUT") {
      // The file is stored under the plain key, while the answer names it with the user's prefix.
      // Replaced bytes are dropped.
      mock_put_file(store, key, std::string(body));
      return mock_json_ok(
          Json{{"key", fmt::format("u/{}/{}", kMockApiUser, key)}, {"bytes", body.size()}});
    }
    if (method == "DELETE") {
      // The result is ignored, so deleting a file that does not exist also answers ok.
      mock_remove_file(store, key);
      return mock_json_ok({{"ok", true}});
    }
  }
  return std::nullopt;
}

// The handler shares ownership of the store and holds its mutex for the whole request, so a push
// with many items is not interleaved with another request. Code that calls mock_app_api directly
// has to do its own locking.
MockAppApiHandler mock_app_api_route(std::shared_ptr<MockStore> store) {
  return [store = std::move(store)](std::string_view method, std::string_view target,
                                    std::string_view body) {
    std::lock_guard lock(store->mutex);
    return mock_app_api(*store, method, target, body);
  };
}

}  // namespace tw
