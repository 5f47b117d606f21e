/*
 * Puts each row of a table through both encoders and both decoders, so bytes and text must agree
 * in either direction and in both alphabets. A second test gives the decoder malformed text, or
 * text in the other alphabet, and expects no value.
 */
#include "src/util/base64.h"

#include <gtest/gtest.h>

#include "tests/support/row_name.h"

namespace tw {
namespace {

// The url_safe text has no padding: "f" is "Zg==" in one form and "Zg" in the other.
struct Case {
  std::string bytes, standard, url_safe;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.bytes;
}
class Base64 : public ::testing::TestWithParam<Case> {};

TEST_P(Base64, EncodesAndDecodesInBothAlphabets) {
  const auto& c = GetParam();
  EXPECT_EQ(base64_encode(c.bytes), c.standard);
  EXPECT_EQ(base64url_encode(c.bytes), c.url_safe);
  EXPECT_EQ(base64_decode(c.standard, Base64Alphabet::Standard), c.bytes);
  EXPECT_EQ(base64_decode(c.url_safe, Base64Alphabet::UrlSafe), c.bytes);
}

// RFC 4648's test vectors, and bytes that use the two characters the alphabets differ in.
INSTANTIATE_TEST_SUITE_P(Cases, Base64,
                         ::testing::Values(Case{"", "", ""}, Case{"f", "Zg==", "Zg"},
                                           Case{"fo", "Zm8=", "Zm8"}, Case{"foo", "Zm9v", "Zm9v"},
                                           Case{"foob", "Zm9vYg==", "Zm9vYg"},
                                           Case{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                           Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                           Case{"\xfb\xff\xbf", "+/+/", "-_-_"}),
                         tw_test::RowName());

// "Z" and "Zm9vY" leave a single character over, whose 6 bits cannot fill a byte; "Zg===" has too
// much padding and "Z=g=" has it in the middle.
TEST(Base64Decode, RefusesWhatIsNotBase64) {
  for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "Zg===", "Z=g=", "Zm 9v", "-_-_"})
    EXPECT_EQ(base64_decode(bad, Base64Alphabet::Standard), std::nullopt) << bad;
  EXPECT_EQ(base64_decode("+/+/", Base64Alphabet::UrlSafe), std::nullopt);
  EXPECT_EQ(base64_decode("Zm8", Base64Alphabet::Standard), "fo");  // padding not required
}

}  // namespace
}  // namespace tw
