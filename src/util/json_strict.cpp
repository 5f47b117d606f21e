/*
 * Reads JSON text under limits on nesting and on keys per object, and cuts a top-level object or
 * array into raw member texts. json_depth_within runs ahead of the library, so its parsers see
 * bounded nesting only. parse_json_strict lets the library's SAX events drive StrictBuilder, which
 * keeps a stack of open containers and writes each value straight into its place.
 * split_json_members finds where values end without checking them; parse_json_elements hands each
 * piece to the strict reader.
 */
#include "src/util/json_strict.h"

#include <fmt/format.h>

#include <stdexcept>
#include <unordered_set>

namespace tw {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kTooDeep = "nested too deep";

std::string too_many_keys() {
  return fmt::format("an object holds more than {} keys", kJsonKeyLimit);
}

// Builds the document as the library's own DOM reader would, except that a key is checked
// against a hash set and appended to the ordered object's list directly: the library's ordered
// insert looks the key up first, which makes an object of n keys cost n².
class StrictBuilder : public nlohmann::json_sax<OrderedJson> {
 public:
  explicit StrictBuilder(NestedDuplicates nested) : nested_(nested) {}

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number_integer(number_integer_t value) override { return place(value); }
  bool number_unsigned(number_unsigned_t value) override { return place(value); }
  bool number_float(number_float_t value, const string_t&) override { return place(value); }
  bool string(string_t& value) override { return place(std::move(value)); }
  bool binary(binary_t& value) override { return place(OrderedJson::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    // Taken before the push: slot() looks at the innermost open container, which must still be the
    // parent here.
    auto* object = slot();
    *object = OrderedJson::object();
    open_.push_back({object, {}, false});
    return true;
  }
  bool key(string_t& name) override {
    auto& open = open_.back();
    if (!open.keys.insert(name).second) {
      // One open container means the top-level object itself. In [{"a":1,"a":2}] the array is open
      // too, so the repeat counts as nested and `nested_` decides.
      if (open_.size() == 1 || nested_ == NestedDuplicates::Refuse) {
        error_ = "duplicate field `" + name + "`";
        return false;
      }
      open.duplicate = true;
    }
    if (open.keys.size() > kJsonKeyLimit) {
      error_ = too_many_keys();
      return false;
    }
    // Appends through the vector beneath the ordered map, past its own lookup, so only the hash
    // set above notices a repeated key.
    auto& members = static_cast<OrderedJson::object_t::Container&>(
        open.value->get_ref<OrderedJson::object_t&>());
    // The set took a copy, so the name may be moved away now. The pointer kept in `next_` stays
    // good until the next append to this object, which comes only after the value is in place.
    members.emplace_back(std::move(name), nullptr);
    next_ = &members.back().second;
    return true;
  }
  bool end_object() override {
    // With Discard, a repeated key and its value are still built, since the parser's next value
    // needs a slot; the whole object is replaced only here, before its pointer is popped.
    if (open_.back().duplicate) *open_.back().value = OrderedJson(OrderedJson::value_t::discarded);
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    auto* array = slot();
    *array = OrderedJson::array();
    open_.push_back({array, {}, false});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  OrderedJson& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    OrderedJson* value;
    std::unordered_set<std::string> keys;  // objects only
    bool duplicate;
  };

  // Where the next value goes: the root, the end of the open array, or the key just read.
  // Appending to a container moves only its own elements, never one of the open containers.
  OrderedJson* slot() {
    if (open_.empty()) return &root_;
    if (open_.back().value->is_array()) {
      auto& array = open_.back().value->get_ref<OrderedJson::array_t&>();
      array.emplace_back();
      return &array.back();
    }
    return next_;
  }
  bool place(OrderedJson value) {
    *slot() = std::move(value);
    return true;
  }

  NestedDuplicates nested_;
  OrderedJson root_;
  std::vector<Open> open_;
  OrderedJson* next_ = nullptr;
  std::string error_;
};

constexpr bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The limit itself is allowed: [[1]] passes with a limit of 2 and fails with 1.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a depth above 0 keeps a stray closer from wrapping the unsigned count;
      // whether brackets pair up is left to the parser.
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_json_or_discarded(std::string_view text) {
  if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  // One count per open object, innermost last: in {"a":{"b":1},"c":2} the inner count goes at its
  // closing brace and "c" raises the outer one to 2. A repeated key counts again here.
  std::vector<std::size_t> key_counts;
  auto count = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) key_counts.push_back(0);
    if (event == Event::object_end && !key_counts.empty()) key_counts.pop_back();
    if (event == Event::key && !key_counts.empty() && ++key_counts.back() > kJsonKeyLimit) {
      // Returning false from the callback would only drop the value and let the parse go on;
      // throwing stops it. The `false` given to parse silences just the library's own parse
      // errors, so the catch below is needed.
      throw std::length_error("too many keys");
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, count, false);
  } catch (const std::length_error&) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text,
                                                                     NestedDuplicates nested) {
  if (!json_depth_within(text)) return std::unexpected(std::string(kTooDeep));
  StrictBuilder builder(nested);
  try {
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder))
      return std::unexpected(builder.error().empty() ? std::string("not JSON") : builder.error());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::move(builder.root());
}

std::expected<RawJsonContainer, std::string> split_json_members(std::string_view text) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && is_json_space(text[at])) ++at;
  };
  auto fail = [&](std::string_view what) {
    // `at` counts from 0 and the message from 1: "[1 2]" gives "a comma expected at byte 4".
    return std::unexpected(fmt::format("{} at byte {}", what, at + 1));
  };
  // The end of the string that opens at `at` (just past its closing quote), or none.
  auto string_end = [&](std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t i = from + 1; i < text.size(); ++i) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (text[i] == '\\')
        ++i;
      else if (text[i] == '"')
        return i + 1;
    }
    return std::nullopt;
  };
  // Needs `from` inside the text. Brackets are counted without regard to kind, so a value like [1}
  // is passed on and fails once it is parsed. Nothing recurses, so deep nesting costs no stack.
  auto value_end = [&](std::size_t from) -> std::optional<std::size_t> {
    const char first = text[from];
    if (first == '"') return string_end(from);
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
          auto end = string_end(i);
          if (!end) return std::nullopt;
          i = *end - 1;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return i + 1;
        }
      }
      return std::nullopt;
    }
    std::size_t i = from;
    while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != '}' &&
           text[i] != ']')
      ++i;
    if (i == from) return std::nullopt;
    return i;
  };

  skip_space();
  if (at == text.size() || (text[at] != '{' && text[at] != '['))
    return fail("neither an object nor an array");
  RawJsonContainer container;
  container.is_object = text[at] == '{';
  const char close = container.is_object ? '}' : ']';
  ++at;
  skip_space();
  // An empty container ends here, so inside the loop a closer in place of a member is an error:
  // [1,] fails with "a value expected" and {"a":1,} with "a key expected".
  if (at < text.size() && text[at] == close) {
    ++at;
  } else {
    for (;;) {
      skip_space();
      if (at == text.size()) return fail("cut short");
      RawJsonMember member;
      if (container.is_object) {
        if (text[at] != '"') return fail("a key expected");
        auto end = string_end(at);
        if (!end) return fail("cut short");
        auto key = parse_json_strict(text.substr(at, *end - at));
        if (!key || !key->is_string()) return fail("a key that does not read");
        member.key = key->get<std::string>();
        at = *end;
        skip_space();
        if (at == text.size() || text[at] != ':') return fail("a colon expected");
        ++at;
        skip_space();
        if (at == text.size()) return fail("cut short");
      }
      auto end = value_end(at);
      if (!end) return fail("a value expected");
      // A view into the caller's text, which must outlive the container.
      member.value = text.substr(at, *end - at);
      container.members.push_back(std::move(member));
      at = *end;
      skip_space();
      if (at == text.size()) return fail("cut short");
      if (text[at] == close) {
        ++at;
        break;
      }
      if (text[at] != ',') return fail("a comma expected");
      ++at;
    }
  }
  skip_space();
  if (at != text.size()) return fail("text after the value");
  return container;
}

std::expected<std::vector<JsonElementRead>, std::string> parse_json_elements(
    std::string_view text) {
  auto split = split_json_members(text);
  if (!split) return std::unexpected(split.error());
  if (split->is_object) return std::unexpected(std::string("not a JSON array"));
  std::vector<JsonElementRead> elements;
  elements.reserve(split->members.size());
  // One result per element, in order: [1,{"a":1,"a":2},3] gives a value, an error and a value.
  for (const auto& member : split->members) elements.push_back(parse_json_strict(member.value));
  return elements;
}

}  // namespace tw
