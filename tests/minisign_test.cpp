// The minisign check against keys and signatures made here: what passes, and every way a wrong
// key, file, comment or a broken file is refused.
#include "src/system/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "src/core/config.h"
#include "src/util/base64.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/row_name.h"

namespace {

using tw_test::MinisignSigner;

// The signed content. Tests change or empty the data handed to the check, while the signatures
// come from this text.
const std::string kProgram = "#!/bin/sh\necho 'tidewick 1.3.0'\n";

// The static signer lives for the whole process, so the key file and the signatures come from one
// key pair. A new signer per call would have the same id but another key, and nothing would
// verify. Ids print with the last byte first, so these bytes read as 21DEC8AED93CCDEF.
const MinisignSigner& maker() {
  static const MinisignSigner signer({0xEF, 0xCD, 0x3C, 0xD9, 0xAE, 0xC8, 0xDE, 0x21});
  return signer;
}
// Differs from maker() in its key id as well, so its signatures are refused by id. Its bytes 1 to
// 8 print as 0807060504030201.
const MinisignSigner& stranger() {
  static const MinisignSigner signer({1, 2, 3, 4, 5, 6, 7, 8});
  return signer;
}
// Another key pair under the maker's key id: only the signature itself can tell them apart.
const MinisignSigner& impostor() {
  static const MinisignSigner signer({0xEF, 0xCD, 0x3C, 0xD9, 0xAE, 0xC8, 0xDE, 0x21});
  return signer;
}

// Replaces the line `index` of a signature file.
std::string with_line(std::string text, std::size_t index, const std::string& line) {
  // Lines count from 0: the untrusted comment, the signature, the trusted comment, the global
  // signature. The text must have at least index newlines, because npos + 1 wraps to 0 and would
  // start over at the first line.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  // The newline at end is outside the replaced range, so the number of lines stays the same. If
  // the last line has no newline, replace clamps the length to the end of the text.
  return text.replace(start, end - start, line);
}

// The program's signature with byte `at` of its signature line (the algorithm's two bytes first)
// set to `value`.
std::string with_signature_byte(std::size_t at, char value) {
  // Signs afresh, then decodes the second line, the part between the first two newlines. The other
  // three lines stay as signed, so a refusal comes from the one changed byte.
  std::string text = maker().sign(kProgram);
  const auto start = text.find('\n') + 1;
  auto bytes = tw::base64_decode(text.substr(start, text.find('\n', start) - start),
                                 tw::Base64Alphabet::Standard);
  (*bytes)[at] = value;
  // The length is unchanged, so the result passes the base64 and size checks and reaches the check
  // a row is aimed at. at has to be below 74, the decoded size.
  return with_line(text, 1, tw::base64_encode(*bytes));
}

struct VerifyCase {
  std::string name;
  // A function rather than a string, so that the signing happens inside the running test and not
  // while the table is being built.
  std::function<std::string()> signature;
  std::string data;
  std::string error;  // empty: passes
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
  *os << c.name;
}

class MinisignVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(MinisignVerify, AgainstTheMakersKey) {
  const auto& c = GetParam();
  // The key is the maker's in every row; what varies is the signature file and the data checked
  // against it.
  auto key = tw::parse_minisign_public_key(maker().public_key_file());
  ASSERT_TRUE(key) << key.error();
  auto verified = tw::verify_minisign(*key, c.signature(), c.data);
  if (c.error.empty()) {
    EXPECT_TRUE(verified) << verified.error();
  } else {
    // Stops the test here if the check passed by mistake, since error() may not be called on an
    // expected that holds a value.
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), c.error);
  }
}

// The messages also fix the order of the checks. A foreign key id is reported first. An impostor's
// signature is wrong in both places, yet the trusted comment is what gets reported, so the global
// signature is checked before the file's. Only when both id and comment hold does a changed file
// give "does not match the update".
INSTANTIATE_TEST_SUITE_P(
    Signatures, MinisignVerify,
    ::testing::Values(
        VerifyCase{"prehashed", [] { return maker().sign(kProgram); }, kProgram, ""},
        VerifyCase{"legacy", [] { return maker().sign(kProgram, false); }, kProgram, ""},
        VerifyCase{"crlf lines",
                   [] {
                     // The trusted comment was signed without a carriage return, so the reader has
                     // to drop the one before each newline or the global signature would fail.
                     std::string text = maker().sign(kProgram);
                     std::string crlf;
                     for (char c : text)
                       crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                     return crlf;
                   },
                   kProgram, ""},
        VerifyCase{"changed file", [] { return maker().sign(kProgram); }, kProgram + "rm -rf ~\n",
                   "the signature does not match the update"},
        VerifyCase{"empty file", [] { return maker().sign(kProgram); }, "",
                   "the signature does not match the update"},
        VerifyCase{"legacy changed file", [] { return maker().sign(kProgram, false); },
                   kProgram + " ", "the signature does not match the update"},
        VerifyCase{"other key", [] { return stranger().sign(kProgram); }, kProgram,
                   "the signature was made with another key (0807060504030201, not "
                   "21DEC8AED93CCDEF)"},
        VerifyCase{"same key id other key", [] { return impostor().sign(kProgram); }, kProgram,
                   "the signature's trusted comment does not verify"},
        VerifyCase{"changed trusted comment",
                   [] {
                     // Only the comment's text changes. The signature over the file is still
                     // right, so the global signature is what catches this.
                     return with_line(maker().sign(kProgram), 2,
                                      "trusted comment: timestamp:1800000000\tfile:tidewick");
                   },
                   kProgram, "the signature's trusted comment does not verify"},
        VerifyCase{"algorithm switched to legacy",
                   // The prehashed signature relabelled: the global signature still holds, the
                   // file's does not.
                   [] { return with_signature_byte(1, 'd'); }, kProgram,
                   "the signature does not match the update"},
        VerifyCase{"three lines",
                   [] {
                     // Searching back from size() - 2 steps over the final newline and finds the
                     // one that ends the third line. Adding 1 keeps that newline, so three
                     // complete lines remain.
                     std::string text = maker().sign(kProgram);
                     return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
                   },
                   kProgram, "the signature is not a minisign signature file"},
        VerifyCase{"no untrusted label",
                   [] { return with_line(maker().sign(kProgram), 0, "comment: x"); }, kProgram,
                   "the signature is not a minisign signature file"},
        VerifyCase{"signature not base64",
                   [] { return with_line(maker().sign(kProgram), 1, "not*base64"); }, kProgram,
                   "the signature is not base64"},
        VerifyCase{"signature too short",
                   [] { return with_line(maker().sign(kProgram), 1, tw::base64_encode("ED1234")); },
                   kProgram, "the signature holds 6 bytes instead of 74"},
        VerifyCase{"global signature too short",
                   [] { return with_line(maker().sign(kProgram), 3, tw::base64_encode("x")); },
                   kProgram, "the global signature holds 1 bytes instead of 64"},
        VerifyCase{"unknown algorithm", [] { return with_signature_byte(0, 'X'); }, kProgram,
                   "the signature's algorithm is not Ed25519"}),
    tw_test::RowName());

struct KeyCase {
  std::string name;
  std::string text;
  // Every row is expected to fail, so unlike in VerifyCase an empty error has no special meaning.
  std::string error;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class MinisignPublicKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MinisignPublicKeys, BrokenKeyFilesAreRefused) {
  auto key = tw::parse_minisign_public_key(GetParam().text);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), GetParam().error);
}

// A key is 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key itself. "Ed12345678" has
// a valid algorithm but only 10 bytes. "RS" with 40 more bytes has the right length, so it gets as
// far as the algorithm check. Both come without a comment line, which is accepted.
INSTANTIATE_TEST_SUITE_P(Keys, MinisignPublicKeys,
                         ::testing::Values(KeyCase{"empty", "", "the public key is not a key file"},
                                           KeyCase{"three lines", "untrusted comment: a\nb\nc\n",
                                                   "the public key is not a key file"},
                                           KeyCase{"not base64", "untrusted comment: a\n%%%\n",
                                                   "the public key is not base64"},
                                           KeyCase{"short", tw::base64_encode("Ed12345678"),
                                                   "the public key holds 10 bytes instead of 42"},
                                           KeyCase{"not Ed25519",
                                                   tw::base64_encode("RS" + std::string(40, 'k')),
                                                   "the public key is not an Ed25519 key"}),
                         tw_test::RowName());

TEST(MinisignPublicKey, TheKeyLineAloneAndTheWholeFileReadAlike) {
  const std::string file = maker().public_key_file();
  // Everything after the first newline, which is the key line without its untrusted comment.
  const std::string line = file.substr(file.find('\n') + 1);
  auto from_file = tw::parse_minisign_public_key(file);
  auto from_line = tw::parse_minisign_public_key(line);
  ASSERT_TRUE(from_file && from_line);
  EXPECT_EQ(from_file->key, from_line->key);
  // The id bytes are printed in reverse order as upper-case hex, so the stored EF CD 3C ... 21
  // becomes 21DEC8AED93CCDEF.
  EXPECT_EQ(tw::minisign_key_id_text(from_file->key_id), "21DEC8AED93CCDEF");
}

TEST(MinisignPublicKey, TheBuiltInKeyReadsWithTheIdItsCommentNames) {
  // Reads the key through the embedded configuration, so a damaged or exchanged key in the build
  // makes this test fail.
  const auto context = tw::build_context(tw::embedded_asset_index());
  auto key = tw::decode_configured_public_key(context.config.updater.pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(tw::minisign_key_id_text(key->key_id), "21DEC8AED93CCDEF");
  // A signature from any other key is refused by it before the file is looked at.
  auto refused = tw::verify_minisign(*key, stranger().sign(kProgram), kProgram);
  // The refusal has to come from a signer with another id. maker() has the same id as the built-in
  // key, so its signature would get past this check.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the signature was made with another key (0807060504030201, not 21DEC8AED93CCDEF)");
}

TEST(MinisignPublicKey, TheConfiguredFormIsTheFileInBase64) {
  // The configured value is the whole key file encoded once more, so it is decoded twice: first to
  // the file's text, then the key line inside it.
  auto key = tw::decode_configured_public_key(maker().configured_key());
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(tw::verify_minisign(*key, maker().sign(kProgram), kProgram));
  EXPECT_FALSE(tw::decode_configured_public_key("not base64!"));
}

struct SignedVersionCase {
  std::string name;
  std::string comment;
  // nullopt means the comment names no version. A field that is present but empty gives the same
  // result, not an empty string.
  std::optional<std::string> version;
};

void PrintTo(const SignedVersionCase& c, std::ostream* os) {
  *os << c.name;
}

class MinisignSignedVersion : public ::testing::TestWithParam<SignedVersionCase> {};

TEST_P(MinisignSignedVersion, IsReadFromItsOwnField) {
  EXPECT_EQ(tw::minisign_signed_version(GetParam().comment), GetParam().version);
}

// Fields are separated by tabs or spaces, and only a field that begins with "version:" counts, so
// "file:tidewick-version:9.9.9" yields nothing. A leading v is dropped from the value, turning
// v1.3.0-beta.2 into 1.3.0-beta.2, and the field may stand first or last.
INSTANTIATE_TEST_SUITE_P(
    Comments, MinisignSignedVersion,
    ::testing::Values(
        SignedVersionCase{"last of tab fields",
                          "timestamp:1700000000\tfile:tidewick\tversion:1.3.0", "1.3.0"},
        SignedVersionCase{"first of space fields", "version:v1.3.0-beta.2 file:tidewick",
                          "1.3.0-beta.2"},
        SignedVersionCase{"none", "timestamp:1700000000\tfile:tidewick", std::nullopt},
        SignedVersionCase{"empty value", "version:\tfile:tidewick", std::nullopt},
        SignedVersionCase{"inside another field", "file:tidewick-version:9.9.9", std::nullopt}),
    tw_test::RowName());

}  // namespace
