/*
 * Checks the UTF-8 text helpers for case mapping, trimming, counting, cutting, lossy decoding and
 * ASCII-only folding. The tests call them directly on fixed input and share no state, so they can
 * run in any order.
 */
#include "src/util/text.h"

#include <gtest/gtest.h>

#include "tests/support/row_name.h"

namespace tw {
namespace {

TEST(CaseMapping, IsFullUnicode) {
  EXPECT_EQ(to_lower_full("New Folder"), "new folder");
  EXPECT_EQ(to_lower_full("ÉTÉ ÀÖ"), "été àö");
  EXPECT_EQ(to_lower_full("ΣΟΦΟΣ"), "σοφος");  // final sigma in context
  EXPECT_EQ(to_lower_full("İ"), "i\xCC\x87");  // one character becomes two
  EXPECT_EQ(to_upper_full("straße"), "STRASSE");
  EXPECT_EQ(to_lower_full(""), "");
}

struct TrimCase {
  const char* text;
  const char* trimmed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrimCase; without it a failing row would be printed as raw bytes.
void PrintTo(const TrimCase& c, std::ostream* os) {
  *os << c.text;
}

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
}

// The white space here takes one to three bytes a character, so a trim that looked at single bytes
// would fail. The last two rows must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    ::testing::Values(TrimCase{"", ""}, TrimCase{"  ", ""}, TrimCase{" a b ", "a b"},
                      TrimCase{"\t\n\r\v\fx\n", "x"},
                      TrimCase{"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break, ideographic
                      TrimCase{"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, NEL
                      TrimCase{"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero width: not white
                      TrimCase{"\xEF\xBF\xBC", "\xEF\xBF\xBC"}),
    tw_test::RowName());  // object replacement

TEST(TrimOneSide, LeavesTheOtherSideAlone) {
  EXPECT_EQ(trim_start_white_space(" \u00A0a b "), "a b ");
  EXPECT_EQ(trim_end_white_space(" a b\xE3\x80\x80 "), " a b");
  EXPECT_EQ(trim_start_white_space("   "), "");
  EXPECT_EQ(trim_end_white_space("   "), "");
}

TEST(ScalarCount, CountsScalarValuesNotBytes) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("abc"), 3u);
  EXPECT_EQ(scalar_count("éü€😀"), 4u);
  // A hex escape takes in every hex digit that follows, so "b" is added apart; "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(scalar_count(std::string("a\xFF") + "b"), 3u);  // an ill-formed byte counts as one
}

TEST(FirstScalars, CountsUnicodeScalarValues) {
  EXPECT_EQ(first_scalars("abc", 2), "ab");
  EXPECT_EQ(first_scalars("abc", 5), "abc");
  // The cut falls after 2 + 2 + 3 + 4 = 11 bytes, between characters.
  EXPECT_EQ(first_scalars("éü€😀x", 4), "éü€😀");
  EXPECT_EQ(first_scalars("éü", 0), "");
}

TEST(Utf8Lossy, ReplacesIllFormedSequences) {
  EXPECT_EQ(utf8_lossy("a b"), "a b");
  EXPECT_EQ(utf8_lossy("é"), "é");
  EXPECT_EQ(utf8_lossy("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");
  // The length is passed because a plain literal would end at the NUL, which is well formed and
  // must be kept.
  EXPECT_EQ(utf8_lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("0F8E-Ab"), "0f8e-ab");
  EXPECT_EQ(ascii_upper("0f8e-aB"), "0F8E-AB");
  EXPECT_EQ(ascii_upper("é"), "é");
  EXPECT_TRUE(equal_ignoring_ascii_case("0f8e2A4C", "0F8E2a4c"));
  EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
  // In UTF-8 these are C3 A9 and C3 89, which differ only in bit 0x20, so a comparison that masked
  // that bit in every byte would wrongly match them.
  EXPECT_FALSE(equal_ignoring_ascii_case("é", "É"));
  EXPECT_FALSE(equal_ignoring_ascii_case("a-b", "a_b"));
}

}  // namespace
}  // namespace tw
