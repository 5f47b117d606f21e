/*
 * Draws a hundred fresh ids and holds each against the text check, then runs that check alone over
 * a table of good and bad spellings. The check takes either letter case and looks at no version,
 * so the generator test inspects case, version and variant itself.
 */
#include "src/util/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/row_name.h"

namespace tw {
namespace {

TEST(NewUuidV4, IsLowerCaseVersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_uuid_v4();
    EXPECT_TRUE(is_uuid_text(id)) << id;
    // The groups are 8-4-4-4-12 digits with hyphens at 8, 13, 18 and 23, so index 14 opens the
    // third group with the version and index 19 opens the fourth with the variant bits, binary 10,
    // which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'F') << id;
    seen.insert(id);
  }
  // A repeated id would collapse in the set and leave fewer than 100 entries.
  EXPECT_EQ(seen.size(), 100u);
}

struct UuidCase {
  const char* text;
  bool valid;
};

void PrintTo(const UuidCase& c, std::ostream* os) {
  *os << (c.valid ? "valid " : "invalid ") << c.text;
}

class UuidTextTest : public ::testing::TestWithParam<UuidCase> {};

TEST_P(UuidTextTest, AcceptsOnlyHyphenatedUuids) {
  EXPECT_EQ(is_uuid_text(GetParam().text), GetParam().valid) << GetParam().text;
}

// Upper case and the all-zero id pass. Missing hyphens, braces, one digit too few or too many, an
// underscore in a hyphen's place and the non-hex g each fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, UuidTextTest,
    ::testing::Values(UuidCase{"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b", true},
                      UuidCase{"0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B", true},
                      UuidCase{"00000000-0000-0000-0000-000000000000", true},
                      UuidCase{"0f8e2a4c5b6d4e7f8a9b0c1d2e3f4a5b", false},
                      UuidCase{"{0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b}", false},
                      UuidCase{"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5", false},
                      UuidCase{"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5bb", false},
                      UuidCase{"0f8e2a4c-5b6d-4e7f-8a9b_0c1d2e3f4a5b", false},
                      UuidCase{"0f8e2a4g-5b6d-4e7f-8a9b-0c1d2e3f4a5b", false},
                      UuidCase{"../../../../../../../../../../../..", false}, UuidCase{"", false}),
    tw_test::RowName());

}  // namespace
}  // namespace tw
