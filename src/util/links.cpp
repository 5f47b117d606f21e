/*
 * Decides whether a link may be opened by checks in a fixed order: length, scheme, forbidden
 * bytes, then the authority, which is cut out at the first slash, question mark or hash.
 */
#include "src/util/links.h"

#include <algorithm>

#include "src/util/text.h"

namespace tw {

bool is_https_link(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  if (ascii_lower(url.substr(0, kScheme.size())) != kScheme) return false;
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and pass the test.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
  if (!clean) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const auto host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  // A user-info part ("https://evil@host") hides the real host from the person reading the link.
  return !authority.empty() && authority.find('@') == std::string_view::npos &&
         authority.front() != ':';
}

}  // namespace tw
