// Links that come from pages or the server are handed to the browser only when they are https.
#pragma once

#include <string_view>

namespace tw {

// The product's web site: the invite programme's pages and the share links live there.
inline constexpr std::string_view kWebHost = "tidewick.app";

// "https://" (the scheme in any case) and a host, with no white space or control characters
// anywhere: nothing else is opened.
bool is_https_link(std::string_view url);

}  // namespace tw
