/*
 * Reads minisign public keys and signatures and verifies data against them with libsodium,
 * reporting each failure as text. Key and signature text is split into lines, decoded from base64
 * at exact sizes and copied into fixed arrays. The key id and global signature are checked before
 * the signature over the data. Large data goes through MinisignFileCheck: begin once, update with
 * the pieces in order, then finish once; verify_minisign takes data already in memory and also
 * handles the legacy form. The version check only parses the signature, so its answer means
 * something only alongside a verification of that same signature.
 */
#include "src/system/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "src/util/base64.h"

namespace tw {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 0 on the first start, 1 if already started and -1 on failure. The local
// static runs it once, even with several threads calling.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines split at line feeds, a carriage return before one dropped; a final line feed ends the
// last line rather than starting an empty one.
std::vector<std::string_view> text_lines(std::string_view text) {
  // These views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; "a\n\n"
  // gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The exact size check is what lets callers cut the result at fixed offsets; `what` names the part
// in the error text.
std::expected<std::string, std::string> decode_line(std::string_view line, std::size_t size,
                                                    std::string_view what) {
  auto bytes = base64_decode(line, Base64Alphabet::Standard);
  if (!bytes) return std::unexpected(fmt::format("the {} is not base64", what));
  if (bytes->size() != size)
    return std::unexpected(
        fmt::format("the {} holds {} bytes instead of {}", what, bytes->size(), size));
  return *bytes;
}

// Copies N bytes without looking at the length, so `bytes` must hold at least N. Callers ensure
// this through the sizes they pass to decode_line.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

}  // namespace

// The id is stored with its lowest byte first, so it is printed backwards: bytes 01 02 03 04 05 06
// 07 08 read "0807060504030201".
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string text;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = text_lines(text);
  // The comment line is optional, so a bare key line is accepted too. Two lines without that
  // prefix stay two and are refused below.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(std::string("the public key is not a key file"));
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  auto bytes = decode_line(lines[0], 42, "public key");
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the public key is not an Ed25519 key"));
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

// Expects the whole key file wrapped in one more layer of base64: the outer layer is undone here,
// the key line's own by the parser.
std::expected<MinisignPublicKey, std::string> decode_configured_public_key(std::string_view text) {
  auto file = base64_decode(text, Base64Alphabet::Standard);
  if (!file) return std::unexpected(std::string("the public key is not base64"));
  return parse_minisign_public_key(*file);
}

// Requires exactly four lines: comment, signature, trusted comment, global signature. This checks
// form only; a parsed signature has not been verified against any key.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto lines = text_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto first = decode_line(lines[1], 74, "signature");
  if (!first) return std::unexpected(first.error());
  auto global = decode_line(lines[3], 64, "global signature");
  if (!global) return std::unexpected(global.error());
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*first).substr(0, 2);
  // Only the case of the second letter differs: "ED" signs a hash of the data, "Ed" the data
  // itself.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("the signature's algorithm is not Ed25519"));
  }
  copy_into(signature.key_id, std::string_view(*first).substr(2, 8));
  copy_into(signature.signature, std::string_view(*first).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it; leaving it
  // in would make verification fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

std::expected<void, std::string> verify_minisign_origin(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  // Comparing ids first gives a clear message for a wrong key; the proof itself comes from the
  // signature check below.
  if (signature.key_id != key.key_id)
    return std::unexpected(fmt::format("the signature was made with another key ({}, not {})",
                                       minisign_key_id_text(signature.key_id),
                                       minisign_key_id_text(key.key_id)));
  // The global signature covers the file's signature and the trusted comment together.
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()),
                          signature.signature.size());
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  return {};
}

// Fields are split at tabs and spaces, and the first version field decides: "timestamp:1
// version:v1.2.3" gives "1.2.3". An empty version gives nullopt without looking further.
std::optional<std::string> minisign_signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of("\t ");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) {
      std::string_view version = field.substr(kField.size());
      if (version.starts_with('v')) version.remove_prefix(1);
      if (version.empty()) return std::nullopt;
      return std::string(version);
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::expected<void, std::string> check_minisign_version(std::string_view signature_text,
                                                        std::string_view version) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // Without this, whoever serves the feed could offer an older, validly signed program under a
  // newer version number.
  const auto signed_version = minisign_signed_version(signature->trusted_comment);
  if (!signed_version)
    return std::unexpected(std::string("the update's signature does not name its version"));
  // Compared as plain text, with a leading "v" dropped only on the signed side: signed "v1.2.0"
  // matches "1.2.0", but not "v1.2.0" or "1.2".
  if (*signed_version != version)
    return std::unexpected(
        fmt::format("the update's signature is for version {}, but the feed offers {}",
                    *signed_version, version));
  return {};
}

std::expected<MinisignFileCheck, std::string> MinisignFileCheck::begin(
    const MinisignPublicKey& key, std::string_view signature_text) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (auto origin = verify_minisign_origin(key, *signature); !origin)
    return std::unexpected(origin.error());
  // A legacy signature needs all the bytes at once to verify, which a check fed piece by piece
  // never has.
  if (!signature->prehashed)
    return std::unexpected(std::string(
        "the signature covers the whole file (a legacy minisign signature), not its hash"));
  MinisignFileCheck check;
  check.key_ = key;
  check.signature_ = std::move(*signature);
  // The casts use the raw buffer as libsodium's hash state, so a library whose state is larger or
  // more strictly aligned must stop the build here.
  static_assert(sizeof(crypto_generichash_state) <= sizeof(check.state_) &&
                alignof(crypto_generichash_state) <= 64);
  // Unkeyed BLAKE2b with a 64-byte result. finish must ask for the same length, since the length
  // is part of what is hashed.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(check.state_.data()), nullptr,
                          0, crypto_generichash_BYTES_MAX);
  return check;
}

// How the data is cut into pieces doesn't affect the hash, but their order does.
void MinisignFileCheck::update(std::string_view piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Closing the hash uses up the state, so another file needs a new begin. Until this succeeds,
// nothing says the data fed in matches the signature.
std::expected<void, std::string> MinisignFileCheck::finish() {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), hash.data(),
                           hash.size());
  if (crypto_sign_verify_detached(signature_.signature.data(), hash.data(), hash.size(),
                                  key_.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the update"));
  return {};
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::string_view signature_text,
                                                 std::string_view data) {
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (signature->prehashed) {
    // begin parses the text again and does the origin check itself, so this branch needs no
    // separate call for it.
    auto check = MinisignFileCheck::begin(key, signature_text);
    if (!check) return std::unexpected(check.error());
    check->update(data);
    return check->finish();
  }
  // The legacy path checks the origin itself, then verifies the signature over the raw data
  // instead of a hash.
  if (auto origin = verify_minisign_origin(key, *signature); !origin) return origin;
  if (crypto_sign_verify_detached(signature->signature.data(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the update"));
  return {};
}

}  // namespace tw
