// A minisign key pair made in the test and its signatures, written in minisign's file formats,
// so the updater's check is tried against keys it has never seen.
#pragma once

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "src/util/base64.h"

namespace tw_test {

class MinisignSigner {
 public:
  explicit MinisignSigner(std::array<std::uint8_t, 8> key_id) : key_id_(key_id) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }

  std::string key_id_text() const {
    std::string text;
    for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
  }
  // The public-key file's text.
  std::string public_key_file() const {
    std::string bytes = "Ed" + id_bytes() + as_text(public_key_);
    return fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_text(),
                       tw::base64_encode(bytes));
  }
  // The form the configuration holds: the whole file in base64.
  std::string configured_key() const { return tw::base64_encode(public_key_file()); }

  // A signature file for `data`; prehashed ("ED") or over the data itself ("Ed").
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:tidewick") const {
    std::string message(data);
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message = as_text(hash);
    }
    const std::string signature = detached(message);
    const std::string global = detached(signature + std::string(trusted_comment));
    return fmt::format(
        "untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
        tw::base64_encode((prehashed ? "ED" : "Ed") + id_bytes() + signature), trusted_comment,
        tw::base64_encode(global));
  }

  // A release's signature: its trusted comment names the version it is for.
  std::string sign_release(std::string_view data, std::string_view version) const {
    return sign(data, true,
                fmt::format("timestamp:1700000000\tfile:tidewick\tversion:{}", version));
  }

 private:
  template <std::size_t N>
  static std::string as_text(const std::array<std::uint8_t, N>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), N);
  }
  std::string id_bytes() const { return as_text(key_id_); }
  std::string detached(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return as_text(signature);
  }

  std::array<std::uint8_t, 8> key_id_;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace tw_test
