// UTF-8 checks used on request heads and on streamed answer text.
#include "src/util/utf8.h"

#include <gtest/gtest.h>

#include "src/util/text.h"

namespace tw {
namespace {

// One row holds raw bytes, whether is_valid_utf8 accepts them, and the text to_valid_utf8 must
// give. In the valid rows the repaired text equals the input.
struct Repair {
  const char* name;
  std::string input;
  bool valid;
  std::string repaired;
};
// Lets gtest name a failing row by its label, since the bytes themselves need not be printable.
void PrintTo(const Repair& value, std::ostream* out) {
  *out << value.name;
}

class Utf8Repair : public ::testing::TestWithParam<Repair> {};

TEST_P(Utf8Repair, ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(is_valid_utf8(GetParam().input), GetParam().valid);
  EXPECT_EQ(to_valid_utf8(GetParam().input), GetParam().repaired);
}

const std::string kBad = "\xEF\xBF\xBD";

// The bad rows fix how far one replacement reaches. E2 86 is the start of a good sequence cut
// short, so both bytes share one mark. C0 can start no sequence, so C0 AF gives two marks, and the
// surrogate ED A0 80 gives three, one for each byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    ::testing::Values(Repair{"ascii", "abc", true, "abc"},
                      Repair{"two_and_three_bytes", "90\xC2\xB0 \xC2\xB7 \xE2\x86\x92", true,
                             "90\xC2\xB0 \xC2\xB7 \xE2\x86\x92"},
                      Repair{"four_bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
                      Repair{"lone_continuation", "a\x80z", false, "a" + kBad + "z"},
                      Repair{"cut_three_byte", "a\xE2\x86", false, "a" + kBad},
                      Repair{"cut_before_ascii", "\xE2\x86z", false, kBad + "z"},
                      Repair{"overlong", "\xC0\xAF", false, kBad + kBad},
                      Repair{"surrogate", "\xED\xA0\x80", false, kBad + kBad + kBad},
                      Repair{"above_max", "\xF4\x90\x80\x80", false, kBad + kBad + kBad + kBad},
                      Repair{"ff", "\xFF", false, kBad}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Trim, RemovesUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\r\n abc \n"), "abc");
  EXPECT_EQ(trim_white_space("\xC2\xA0x y\xE3\x80\x80"),
            "x y");                                     // no-break and ideographic space
  EXPECT_EQ(trim_white_space("\xC2\xB0"), "\xC2\xB0");  // a degree sign is no space
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Utf8Prefix, CountsCodePointsNotBytes) {
  // The letters a and b take one byte each and the degree sign two, so three code points end at
  // byte 4. The literal is split because the hex escape would otherwise take c and d as further
  // digits.
  EXPECT_EQ(utf8_prefix_bytes("ab\xC2\xB0"
                              "cd",
                              3),
            4u);
  // A limit beyond the text gives its whole length.
  EXPECT_EQ(utf8_prefix_bytes("ab", 90), 2u);
  EXPECT_EQ(utf8_prefix_bytes("\xE2\x86\x92\xE2\x86\x92", 1), 3u);
}

}  // namespace
}  // namespace tw
