// The JSON readers of outside input: nesting beyond the limit is refused before any parse, as a
// normal read failure, whatever the brackets inside strings say.
#include "src/util/json_strict.h"

#include <gtest/gtest.h>

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

struct DepthCase {
  const char* name;
  std::string text;
  bool within;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, TheScanAndBothReadersAgree) {
  const auto& c = GetParam();
  EXPECT_EQ(tw::json_depth_within(c.text), c.within);
  const auto strict = tw::parse_json_strict(c.text);
  const auto lenient = tw::parse_json_or_discarded(c.text);
  if (c.within) {
    EXPECT_TRUE(strict) << strict.error();
    EXPECT_FALSE(lenient.is_discarded());
  } else {
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "nested too deep");
    EXPECT_TRUE(lenient.is_discarded());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDepth,
    ::testing::Values(DepthCase{"flat", R"({"a":[1,2,{"b":null}]})", true},
                      DepthCase{"arrays_at_the_limit", nested(tw::kJsonDepthLimit), true},
                      DepthCase{"arrays_one_past", nested(tw::kJsonDepthLimit + 1), false},
                      DepthCase{"arrays_100000_deep", nested(100'000), false},
                      DepthCase{"objects_one_past",
                                [] {
                                  std::string text;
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

TEST(JsonDepth, ALimitOfOneAllowsOnlyFlatValues) {
  EXPECT_TRUE(tw::json_depth_within("[1,2]", 1));
  EXPECT_FALSE(tw::json_depth_within("[[1]]", 1));
  EXPECT_TRUE(tw::json_depth_within("7", 0));
}

}  // namespace
