// The verdicts of the self-test's pointer and follow-up checks.
#include <gtest/gtest.h>

#include "src/selftest/selftest_checks.h"
#include "tests/support/row_name.h"

namespace {

using shell::Json;

struct Pointed {
  std::string name;
  std::optional<tw::PointerSpot> shown;
  std::optional<std::string> failure;  // none: passes
};

class PointedSpot : public ::testing::TestWithParam<Pointed> {};

// The expected spot is (300.4, 150) with the label "lift fan".
TEST_P(PointedSpot, IsWithinOneAndAHalfPixelsWithTheExactLabel) {
  auto outcome = tw::pointed_spot_outcome(GetParam().shown, 300.4, 150, "lift fan");
  // The streamed error() is evaluated only if the expectation fails, so a passing outcome is never
  // asked for an error it does not hold. Below, a wrong pass becomes the text "passed", which
  // matches no expected failure.
  if (!GetParam().failure)
    EXPECT_TRUE(outcome) << outcome.error();
  else
    EXPECT_EQ(outcome ? std::string("passed") : outcome.error(), *GetParam().failure);
}

// The limit is not a straight-line distance: (301.9, 148.9) is 1.5 and 1.1 away, about 1.86 in a
// line, and passes, while 302.0 is 1.6 away and fails. Messages show whole numbers, so 300.4 reads
// 300.
INSTANTIATE_TEST_SUITE_P(
    Spots, PointedSpot,
    ::testing::Values(
        Pointed{"on the spot", tw::PointerSpot{300.4, 150, "lift fan"}, std::nullopt},
        Pointed{"one and a half off", tw::PointerSpot{301.9, 148.9, "lift fan"}, std::nullopt},
        Pointed{"more than one and a half off", tw::PointerSpot{302.0, 150, "lift fan"},
                "it points at (302, 150) \"lift fan\", not (300, 150) \"lift fan\""},
        Pointed{"label in another case", tw::PointerSpot{300.4, 150, "Lift fan"},
                "it points at (300, 150) \"Lift fan\", not (300, 150) \"lift fan\""},
        Pointed{"nothing", std::nullopt, "it points at nothing"}),
    tw_test::RowName{});

// Long enough to count as a real first answer, where the five letters of "short" are refused.
const std::string kFirstAnswer(120, 'a');

struct FollowUp {
  std::string name;
  Json messages;
  std::string outcome;  // pass or fail text
  bool passes;
};

class FollowUpRequest : public ::testing::TestWithParam<FollowUp> {};

TEST_P(FollowUpRequest, CarriesTheEarlierTalk) {
  auto outcome = tw::follow_up_request_outcome({{"messages", GetParam().messages}}, "done");
  EXPECT_EQ(outcome.has_value(), GetParam().passes);
  // A pass and a failure both carry text, so one field holds either and passes tells which side it
  // must come from.
  EXPECT_EQ(outcome ? *outcome : outcome.error(), GetParam().outcome);
}

// In nlohmann's brace lists, a list made up of pairs that start with a string becomes an object
// and other lists become arrays. That makes each message an object and the talk an array. Plain
// string content counts as no picture.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FollowUpRequest,
    ::testing::Values(
        FollowUp{"picture kept",
                 {{{"role", "user"}, {"content", {{{"type", "image"}}, {{"type", "text"}}}}},
                  {{"role", "assistant"}, {"content", kFirstAnswer}},
                  {{"role", "user"}, {"content", "And what are tensors?"}}},
                 "done; talk of 3 messages, picture kept: true",
                 true},
        FollowUp{"text only",
                 {{{"role", "user"}, {"content", "q"}},
                  {{"role", "assistant"}, {"content", kFirstAnswer}},
                  {{"role", "user"}, {"content", "f"}}},
                 "done; talk of 3 messages, picture kept: false",
                 true},
        FollowUp{"two messages",
                 {{{"role", "user"}, {"content", "q"}}, {{"role", "user"}, {"content", "f"}}},
                 "messages were [\"user\", \"user\"]",
                 false},
        FollowUp{"short first answer",
                 {{{"role", "user"}, {"content", "q"}},
                  {{"role", "assistant"}, {"content", "short"}},
                  {{"role", "user"}, {"content", "f"}}},
                 "the first answer was not sent back",
                 false}),
    tw_test::RowName{});

}  // namespace
