/*
 * Turns the text of an http or https address into its parts and writes those parts back as one
 * normalised string. parse_web_url cuts the text from left to right: scheme, then user info, host
 * and port, then path, query and fragment. A bad scheme, host or port gives none, while the later
 * parts are percent-encoded rather than refused. Hosts go through parse_host, which sends a
 * bracketed host to the IPv6 parser and a name ending in a number to the IPv4 parser. href only
 * joins the stored parts, so whatever needs encoding has to be encoded during parsing.
 */
#include "src/agent/web_url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/util/text.h"

namespace tw {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  // `c | 0x20` lowers an ASCII letter: 'B' (0x42) becomes 'b' (0x62) and gives 1 + 10 = 11.
  // Callers must check is_hex first; other characters give a meaningless number.
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be percent-encoded in the given part. Controls, DEL and bytes from
// 0x80 up are encoded in every set, so non-ASCII text comes out as its UTF-8 bytes. '%' is in no
// set, which keeps escapes already in the input from being encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return std::string_view(" \"<>`").contains(static_cast<char>(c));
    case EncodeSet::SpecialQuery:
      return std::string_view(" \"#<>'").contains(static_cast<char>(c));
    case EncodeSet::Path:
      return std::string_view(" \"#<>?`{}").contains(static_cast<char>(c));
    case EncodeSet::Userinfo:
      return std::string_view(" \"#<>?`{}/:;=@[\\]^|").contains(static_cast<char>(c));
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// --- Hosts ---

std::optional<std::string> parse_ipv6(std::string_view in) {
  // `piece` is the index of the next 16-bit piece to fill; `compress` is the index just after
  // "::", or -1 while none was seen.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto end = in.size();
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" uses up a piece itself, so it stands for at least one zero piece, and eight written
    // pieces beside it do not fit.
    compress = ++piece;
  }
  while (p < end) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < end && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (p < end && in[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of an embedded IPv4
      // address, so they are read again. That address fills two pieces, hence `piece` may be 6 at
      // most.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < end) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (p >= end || !is_digit(in[p])) return std::nullopt;
        while (p < end && is_digit(in[p])) {
          const int number = in[p] - '0';
          // A second digit after a leading 0 is refused, so "01" fails here although parse_ipv4
          // would read it as octal.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece, the first in the high byte: 192 and 168 give 192 *
        // 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < end && in[p] == ':') {
      ++p;
      // A single ':' needs something after it: "1:" fails here, while "1::" leaves its second
      // colon to the branch above.
      if (p >= end) return std::nullopt;
    } else if (p < end) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // The pieces read after "::" move to the end, last one first, and zeros take their places. For
  // "::1", compress is 1 and piece is 2, so one swap moves address[1] to address[7].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // After the first piece one colon is enough, since the piece before the run has already
      // written its own: "1:" and ":" and "1" make "1::1".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[5];
    int n = 0;
    unsigned v = address[i];
    // Digits come out lowest first and are written in reverse. The do-while still gives one "0"
    // for a zero piece.
    do {
      digits[n++] = kHex[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += digits[--n];
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One part of a dotted IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // The part may be empty by now: a bare "0x" counts as 0.
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix != 16 && is_digit(c) && c - '0' < radix) digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    // Without the cap a long run of digits could wrap around 64 bits to a small number. 2^40 stays
    // above 2^32, the largest limit parse_ipv4 sets.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;  // too big either way
  }
  return value;
}

// Keeps empty parts: "a..b" gives three and an empty text gives one. The callers rely on that when
// they use back() without a check.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Decides whether parse_host must read a domain as IPv4; one trailing dot is ignored. A last part
// of digits counts even where parse_ipv4_number refuses it, so "example.09" goes to parse_ipv4 and
// fails instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the others leave. In "127.1" it must be below 2^24, and 1
  // + (127 << 24) is written as 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

bool is_forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").contains(static_cast<char>(c));
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::ranges::all_of(domain, [](char c) { return (c & 0x80) == 0; });
  bool punycode = false;
  for (std::string_view label : split_dots(domain))
    punycode = punycode || ascii_lower(label.substr(0, 4)) == "xn--";
  // A plain ASCII name only needs lowering. A label starting with "xn--" goes through libidn2, as
  // does a name with non-ASCII characters.
  if (ascii && !punycode) return ascii_lower(domain);
  char* out = nullptr;
  if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  std::string result(out);
  idn2_free(out);
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Escapes are decoded before the checks, so an escaped character is judged as itself: "a%2Fb"
  // becomes "a/b" and is refused.
  const std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- Path ---

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Splits on '/' and '\', encodes byte by byte and resolves dot segments with `segments` as a
// stack. An empty path gives "/", since the end of the input pushes one empty segment.
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  std::string buffer;
  std::size_t p = 0;
  if (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  while (true) {
    const bool end = p >= input.size();
    const char c = end ? '\0' : input[p];
    if (end || c == '/' || c == '\\') {
      if (is_double_dot(buffer)) {
        // ".." at the root has nothing to drop, so "/../a" gives "/a". A dot segment at the very
        // end leaves an empty segment behind to keep the closing slash: "/a/b/.." gives "/a/".
        if (!segments.empty()) segments.pop_back();
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      append_encoded(buffer, std::string_view(&input[p], 1), EncodeSet::Path);
    }
    ++p;
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

}  // namespace

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<WebUrl> parse_web_url(std::string_view raw) {
  // Outer C0 controls and spaces go, and tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  const std::string text = utf8_lossy(cleaned);
  std::string_view in = text;

  if (in.empty() || !is_ascii_alpha(in.front())) return std::nullopt;
  const std::size_t colon = in.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  for (char c : in.substr(0, colon))
    if (!is_ascii_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  WebUrl url;
  url.scheme = ascii_lower(in.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  // Any number of slashes or backslashes may follow the colon, even none: "http:a.b" has the host
  // a.b.
  in.remove_prefix(colon + 1);
  while (!in.empty() && (in.front() == '/' || in.front() == '\\')) in.remove_prefix(1);

  const std::size_t authority_end = in.find_first_of("/\\?#");
  const std::string_view authority = in.substr(0, authority_end);
  in.remove_prefix(authority.size());
  std::string_view host_port = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;
    const std::size_t split = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, split), EncodeSet::Userinfo);
    if (split != std::string_view::npos)
      append_encoded(url.password, userinfo.substr(split + 1), EncodeSet::Userinfo);
  }

  // A colon inside brackets belongs to an IPv6 address, so the port starts at the first one
  // outside them: in "[::1]:8080" the one after ']'.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size() && port_colon == std::string_view::npos; ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) port_colon = i;
  }
  const std::string_view host_text = host_port.substr(0, port_colon);
  if (host_text.empty()) return std::nullopt;
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = host_port.substr(port_colon + 1);
    std::uint64_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      // The cap keeps a long digit string from overflowing and is itself above 65535, so such a
      // port is still refused.
      port = std::min<std::uint64_t>(port * 10 + (c - '0'), 1'000'000);
    }
    if (port > 65535) return std::nullopt;
    const unsigned fallback = url.scheme == "http" ? 80 : 443;
    if (!digits.empty() && port != fallback) url.port = static_cast<unsigned>(port);
  }

  const std::size_t query_start = in.find_first_of("?#");
  url.path = parse_path(in.substr(0, query_start));
  // `query_start` is npos when neither query nor fragment follows; min then empties `in`.
  in.remove_prefix(std::min(in.size(), query_start));
  const std::size_t hash = in.find('#');
  // Only a leading '?' starts a query, because one after '#' belongs to the fragment. For "?q#f",
  // hash is 2 and the query is the 2 - 1 = 1 character "q".
  if (in.starts_with('?')) {
    url.query.emplace();
    append_encoded(*url.query, in.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                   EncodeSet::SpecialQuery);
  }
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, in.substr(hash + 1), EncodeSet::Fragment);
  }
  return url;
}

}  // namespace tw
