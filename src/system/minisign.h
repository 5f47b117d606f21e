// minisign public keys and signatures (Ed25519 through libsodium): the update feed's files are
// signed with the maker's key, and nothing is installed that this check did not pass.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 hash
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " label
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (a comment line, then the key in base64) or the base64 line
// alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The configuration's form: the whole public-key file in base64.
std::expected<MinisignPublicKey, std::string> decode_configured_public_key(std::string_view text);
// The four lines of a signature file.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// The signature was made by `key` and its trusted comment is the signed one; the file itself is
// not looked at.
std::expected<void, std::string> verify_minisign_origin(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature);
// The version the trusted comment names in its "version:" field (tab- or space-separated
// fields, as minisign writes "timestamp:" and "file:"), without a leading "v"; none when absent.
std::optional<std::string> minisign_signed_version(std::string_view trusted_comment);
// The signature names `version` in its trusted comment. The comment is only believed once
// `verify_minisign` (or `verify_minisign_origin`) has passed on the same signature text.
std::expected<void, std::string> check_minisign_version(std::string_view signature_text,
                                                        std::string_view version);
// The whole check: origin, trusted comment and the file's bytes.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature_text,
                                                 std::string_view data);

// The same check over a file that arrives in pieces, so that it never has to be held whole:
// `begin` checks who signed and the trusted comment before any of the file is read, and takes
// only prehashed ("ED") signatures, whose file part covers a hash of the file.
class MinisignFileCheck {
 public:
  static std::expected<MinisignFileCheck, std::string> begin(const MinisignPublicKey& key,
                                                             std::string_view signature_text);
  void update(std::string_view piece);
  // Whether the pieces so far are the signed file; once only.
  std::expected<void, std::string> finish();

 private:
  MinisignFileCheck() = default;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  alignas(64) std::array<std::uint8_t, 384> state_{};  // crypto_generichash_state, opaque here
};

}  // namespace tw
