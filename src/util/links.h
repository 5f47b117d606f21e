// Links that come from pages or the server are handed to the browser only when they are https.
#pragma once

#include <string_view>

namespace tw {

// "https://" (the scheme in any case) and a host, with no white space or control characters
// anywhere: nothing else is opened.
bool is_https_link(std::string_view url);

}  // namespace tw
