/*
 * Checks, repairs and measures UTF-8 with a decoder of its own. decode_at() takes one sequence or
 * refuses it; the public functions step through the text by the length it gives and differ in what
 * they do on a refusal: stop, put in U+FFFD, or step over one byte. Callers of decode_at() must
 * pass a position inside the text, which their loop conditions ensure.
 */
#include "src/util/utf8.h"

#include <cstdint>
#include <optional>

namespace tw {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed sequence (no overlongs, no surrogates, at most U+10FFFF).
std::optional<Decoded> decode_at(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length; a smaller one is an overlong form, such as C0 80
  // for U+0000.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > bytes.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{value, length};
}

// How many bytes an invalid sequence at `at` spans: the lead byte and the continuation bytes
// that could still have begun a valid sequence (the maximal-subpart rule most decoders use).
std::size_t invalid_span(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  // Bytes 80 to C1 and F5 to FF cannot begin a well-formed sequence, so they stand alone.
  if (lead < 0xC2 || lead > 0xF4) return 1;
  const std::size_t expected = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The second byte's range is narrower after four of the leads. ED A0 80 spans 1, since A0 is
  // above 9F, and its other two bytes are then replaced one by one; E2 82 before a letter spans 2
  // and gives one U+FFFD.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  std::size_t span = 1;
  while (span < expected && at + span < bytes.size()) {
    const auto next = static_cast<std::uint8_t>(bytes[at + span]);
    if (span == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) break;
    ++span;
  }
  return span;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    auto decoded = decode_at(bytes, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto decoded = decode_at(bytes, at)) {
      out.append(bytes.substr(at, decoded->length));
      at += decoded->length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += invalid_span(bytes, at);
    }
  }
  return out;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) {
    auto decoded = decode_at(text, at);
    // An invalid byte counts as one, so the loop still moves on.
    at += decoded ? decoded->length : 1;
  }
  return at;
}

}  // namespace tw
