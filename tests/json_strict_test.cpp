// The JSON readers of outside input: nesting beyond the limit is refused before any parse, as a
// normal read failure, whatever the brackets inside strings say.
#include "src/util/json_strict.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds depth openers followed by as many closers: nested(3) is "[[[]]]", whose deepest point is
// 3.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// One text and whether its nesting stays within the default limit; name becomes the suffix of the
// generated test's name, so it may hold only letters, digits and underscores.
struct DepthCase {
  const char* name;
  std::string text;
  bool within;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Checks the bare scan and both readers on the same text, so they can't drift apart on where the
// limit lies. The strict reader reports the refusal as an error, the lenient one as a discarded
// value.
TEST_P(JsonDepth, TheScanAndBothReadersAgree) {
  const auto& c = GetParam();
  EXPECT_EQ(tw::json_depth_within(c.text), c.within);
  const auto strict = tw::parse_json_strict(c.text);
  const auto lenient = tw::parse_json_or_discarded(c.text);
  if (c.within) {
    EXPECT_TRUE(strict) << strict.error();
    EXPECT_FALSE(lenient.is_discarded());
  } else {
    // The exact message shows that depth was the reason, not a syntax error; the assertion guards
    // the call to error() below it.
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "nested too deep");
    EXPECT_TRUE(lenient.is_discarded());
  }
}

// The limit itself passes and one more fails, for arrays and objects alike. Brackets inside
// strings count for nothing: nested(1000) in quotes is only one level deep, and an escaped quote
// does not end its string. The 600 leading closers would take a plain signed count to -600 and
// hide the openers after them, so that text must still be refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDepth,
    ::testing::Values(DepthCase{"flat", R"({"a":[1,2,{"b":null}]})", true},
                      DepthCase{"arrays_at_the_limit", nested(tw::kJsonDepthLimit), true},
                      DepthCase{"arrays_one_past", nested(tw::kJsonDepthLimit + 1), false},
                      DepthCase{"arrays_100000_deep", nested(100'000), false},
                      DepthCase{"objects_one_past",
                                [] {
                                  std::string text;
                                  // The bound is inclusive, which gives one opener more than the
                                  // limit, matched by the limit + 1 closers below. The 1 is the
                                  // innermost value.
                                  for (std::size_t i = 0; i <= tw::kJsonDepthLimit; ++i)
                                    text += R"({"a":)";
                                  return text + "1" + std::string(tw::kJsonDepthLimit + 1, '}');
                                }(),
                                false},
                      DepthCase{"brackets_in_strings", "[\"" + nested(1000) + "\"]", true},
                      DepthCase{"escaped_quote_keeps_the_string_open",
                                R"(["\"[[[[", ")" + std::string(10, '[') + R"("])", true},
                      DepthCase{"closers_first_do_not_buy_depth",
                                std::string(600, ']') + nested(tw::kJsonDepthLimit + 1), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Depth counts open containers: "[1,2]" reaches 1, "[[1]]" reaches 2, and a bare number reaches 0,
// so it fits even a limit of 0.
TEST(JsonDepth, ALimitOfOneAllowsOnlyFlatValues) {
  EXPECT_TRUE(tw::json_depth_within("[1,2]", 1));
  EXPECT_FALSE(tw::json_depth_within("[[1]]", 1));
  EXPECT_TRUE(tw::json_depth_within("7", 0));
}

// Builds an object of distinct numbered keys, each holding its own number: object_of(3) is
// {"k0":0,"k1":1,"k2":2}, and object_of(0) is {}.
std::string object_of(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// An object at the key cap reads whole and in its own order; one past it, or a million keys, is
// refused by both readers, so that no reader spends more than the cap's worth of work on it.
TEST(JsonKeys, ObjectsAreReadUpToTheCapAndRefusedPastIt) {
  const auto at_cap = tw::parse_json_strict(object_of(tw::kJsonKeyLimit));
  ASSERT_TRUE(at_cap) << at_cap.error();
  ASSERT_EQ(at_cap->size(), tw::kJsonKeyLimit);
  EXPECT_EQ(at_cap->begin().key(), "k0");
  EXPECT_EQ(at_cap->items().begin().key(), "k0");
  std::string last;
  for (const auto& item : at_cap->items()) last = item.key();
  // Numbering starts at zero, so the last key is one below the cap.
  EXPECT_EQ(last, "k" + std::to_string(tw::kJsonKeyLimit - 1));
  EXPECT_EQ(at_cap->at("k77").get<int>(), 77);

  for (std::size_t keys : {tw::kJsonKeyLimit + 1, std::size_t{1'000'000}}) {
    const auto text = object_of(keys);
    const auto strict = tw::parse_json_strict(text);
    ASSERT_FALSE(strict) << keys;
    EXPECT_EQ(strict.error(), "an object holds more than 100000 keys");
    EXPECT_TRUE(tw::parse_json_or_discarded(text).is_discarded()) << keys;
  }
  // The cap is per object: many small objects are fine.
  std::string many = "[";
  // Each object holds half the cap, so the three together hold one and a half times the cap while
  // none exceeds it. A count carried from one object to the next would fail here.
  for (int i = 0; i < 3; ++i) many += (i ? "," : "") + object_of(tw::kJsonKeyLimit / 2);
  EXPECT_TRUE(tw::parse_json_strict(many + "]"));
}

// One text read twice, once per way of treating nested duplicates. A repeated key at the top level
// fails both reads, and kept is then left empty because there is no document to compare.
struct DuplicateCase {
  const char* name;
  std::string text;
  bool refused;      // with nested duplicates refused
  bool discarded;    // with them discarded: whether the read fails at all
  std::string kept;  // with them discarded: the document as read
};

class JsonDuplicates : public ::testing::TestWithParam<DuplicateCase> {};

// The first read relies on the default, which refuses a duplicate at any depth; the second asks
// for Discard, where only the object holding the repeated key is lost and its surroundings
// survive.
TEST_P(JsonDuplicates, ATopLevelKeyTwiceFailsANestedOneAsAsked) {
  const auto& c = GetParam();
  const auto strict = tw::parse_json_strict(c.text);
  EXPECT_EQ(!strict, c.refused);
  const auto lenient = tw::parse_json_strict(c.text, tw::NestedDuplicates::Discard);
  ASSERT_EQ(!lenient, c.discarded);
  if (lenient) {
    // A discarded value cannot be dumped; name it for the comparison.
    std::string seen;
    // A std::function, because the lambda calls itself for members and elements and a plain lambda
    // has no name to call itself by.
    std::function<void(const nlohmann::ordered_json&)> show = [&](const nlohmann::ordered_json& v) {
      if (v.is_discarded()) {
        seen += "<discarded>";
      } else if (v.is_object()) {
        seen += '{';
        bool first = true;
        for (const auto& [key, value] : v.items()) {
          // Dumping the key as a JSON string adds its quotes and escapes, so the result can be
          // compared with the JSON text in kept.
          seen += (first ? "" : ",") + nlohmann::ordered_json(key).dump() + ':';
          first = false;
          show(value);
        }
        seen += '}';
      } else if (v.is_array()) {
        seen += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (i) seen += ',';
          show(v[i]);
        }
        seen += ']';
      } else {
        seen += v.dump();
      }
    };
    show(*lenient);
    EXPECT_EQ(seen, c.kept);
  }
}

// The loss stays with the innermost object: {"a":{"b":{"c":1,"c":1},"d":2}} loses b's value but
// keeps d. Objects in a top-level array count as nested, so the second of three elements is
// discarded and keeps its place. Keys are compared within one object only, so k may appear in a,
// in b and beside them.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDuplicates,
    ::testing::Values(DuplicateCase{"none", R"({"b":1,"a":{"x":1,"y":2}})", false, false,
                                    R"({"b":1,"a":{"x":1,"y":2}})"},
                      DuplicateCase{"top_level", R"({"a":1,"b":2,"a":3})", true, true, ""},
                      DuplicateCase{"nested_object",
                                    R"({"id":"x","rule":{"kind":"daily","kind":"weekly"}})", true,
                                    false, R"({"id":"x","rule":<discarded>})"},
                      DuplicateCase{"in_an_array_element", R"([{"a":1},{"a":1,"a":2},{"a":3}])",
                                    true, false, R"([{"a":1},<discarded>,{"a":3}])"},
                      DuplicateCase{"deeper_down", R"({"a":{"b":{"c":1,"c":1},"d":2}})", true,
                                    false, R"({"a":{"b":<discarded>,"d":2}})"},
                      DuplicateCase{"same_key_in_sibling_objects",
                                    R"({"a":{"k":1},"b":{"k":2},"k":3})", false, false,
                                    R"({"a":{"k":1},"b":{"k":2},"k":3})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The members are expected in text order, as pairs of key and raw value text. Array elements have
// an empty key, and members stays empty when the text is refused.
struct SplitCase {
  const char* name;
  std::string text;
  bool reads;
  std::vector<std::pair<std::string, std::string>> members;
};

class JsonSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(JsonSplit, MembersAreCutWithoutReadingTheirValues) {
  const auto& c = GetParam();
  const auto split = tw::split_json_members(c.text);
  // A refusal the case expects passes this check and leaves at the next line, before the members
  // are touched.
  ASSERT_EQ(split.has_value(), c.reads) << (split ? "" : split.error());
  if (!split) return;
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& member : split->members) seen.emplace_back(member.key, member.value);
  EXPECT_EQ(seen, c.members);
}

// Keys come out unescaped, while values keep their exact text, quotes and inner spaces included;
// the space around a value is dropped, so "F1" ,3 gives "F1" with its quotes and then 3. A value's
// content is not judged: tru, 400 nines and a broken UTF-8 string are all cut as they stand. The
// structure around the values is: a trailing comma, a missing colon, an unclosed bracket or
// anything but space after the container refuses the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonSplit,
    ::testing::Values(
        SplitCase{"empty_object", " {\n} ", true, {}}, SplitCase{"empty_array", "[]", true, {}},
        SplitCase{"values_of_every_kind",
                  R"({"a": 1, "b\"q": "x,}", "c": [1, {"d": "]"}], "e": {"f": null}, "g":true})",
                  true,
                  {{"a", "1"},
                   {"b\"q", R"("x,}")"},
                   {"c", R"([1, {"d": "]"}])"},
                   {"e", R"({"f": null})"},
                   {"g", "true"}}},
        SplitCase{"values_that_would_not_parse_are_still_cut",
                  "{\"n\": " + std::string(400, '9') + ", \"t\": tru, \"s\": \"\xC3\x28\"}",
                  true,
                  {{"n", std::string(400, '9')}, {"t", "tru"}, {"s", "\"\xC3\x28\""}}},
        SplitCase{"a_key_twice_is_kept_twice", R"({"a":1,"a":2})", true, {{"a", "1"}, {"a", "2"}}},
        SplitCase{"array_elements",
                  R"([false, "F1" ,3])",
                  true,
                  {{"", "false"}, {"", "\"F1\""}, {"", "3"}}},
        SplitCase{"trailing_comma", R"({"a":1,})", false, {}},
        SplitCase{"comment", "{}// x", false, {}}, SplitCase{"text_after", "{} x", false, {}},
        SplitCase{"second_value", "{}{}", false, {}},
        SplitCase{"cut_short", R"({"a": [1, 2)", false, {}},
        SplitCase{"missing_colon", R"({"a" 1})", false, {}},
        SplitCase{"not_a_container", "5", false, {}}, SplitCase{"nothing", "", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
