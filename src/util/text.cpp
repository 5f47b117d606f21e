/*
 * Converts, trims, counts and decodes text held as UTF-8 bytes. Case mapping goes through UTF-16,
 * because ICU's string mappings work there: the text is converted, mapped and converted back. The
 * scanning functions walk the bytes directly with ICU's macros, which move past an ill-formed
 * sequence and report it as a negative value. The ASCII helpers change only the 26 basic letters,
 * so the UTF-8 bytes of other letters come through untouched. Lengths are passed to ICU as
 * int32_t, so a text must be shorter than 2 GiB.
 */
#include "src/util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tw {
namespace {

char ascii_lower_char(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char ascii_upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::u16string to_utf16(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // The first call only measures: with no buffer it sets `length` and an overflow status, which is
  // why the status is reset before the second call writes.
  u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()),
                       0xFFFD, nullptr, &status);
  // A buffer filled exactly leaves no room for a terminator; ICU reports that as a warning, which
  // U_FAILURE does not count.
  if (U_FAILURE(status)) return {};
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, utf16.data(), static_cast<int32_t>(utf16.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, utf16.data(), static_cast<int32_t>(utf16.size()),
              &status);
  if (U_FAILURE(status)) return {};
  return out;
}

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view utf8, CaseMap map) {
  const std::u16string source = to_utf16(utf8);
  UErrorCode status = U_ZERO_ERROR;
  // The mapped text can differ in length from the source, so it is measured first: "ß" is one unit
  // and its upper case "SS" is two.
  const int32_t length =
      map(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), "", &status);
  std::u16string mapped(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  map(mapped.data(), length, source.data(), static_cast<int32_t>(source.size()), "", &status);
  if (U_FAILURE(status)) return std::string(utf8);
  return to_utf8(mapped);
}

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  return map_case(utf8, u_strToLower);
}
std::string to_upper_full(std::string_view utf8) {
  return map_case(utf8, u_strToUpper);
}

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_start_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence (negative `c`) ends the trimming, so damaged bytes are kept.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  return utf8.substr(static_cast<std::size_t>(begin));
}

std::string_view trim_end_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t end = static_cast<int32_t>(utf8.size());
  while (end > 0) {
    int32_t previous = end;
    UChar32 c;
    // Steps `previous` back over one whole sequence; `end` follows only when that was white space.
    U8_PREV(s, 0, previous, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return utf8.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_space(std::string_view utf8) {
  return trim_end_white_space(trim_start_white_space(utf8));
}

std::size_t scalar_count(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::size_t count = 0;
  // U8_NEXT moves `pos` by at least one byte, also for ill-formed input, so the loop ends.
  for (int32_t pos = 0; pos < length; ++count) {
    UChar32 c;
    U8_NEXT(s, pos, length, c);
  }
  return count;
}

std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < length; ++taken) {
    UChar32 c;
    U8_NEXT(s, pos, length, c);
  }
  // `pos` stands at a sequence boundary, so no character is cut in two.
  return utf8.substr(0, static_cast<std::size_t>(pos));
}

std::string utf8_lossy(std::string_view bytes) {
  return to_utf8(to_utf16(bytes));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper_char(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%4" at the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not scanned again, so "%2541"
        // becomes "%41".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tw
