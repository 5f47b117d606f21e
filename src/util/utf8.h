// UTF-8 text checks shared by the server client and the self-test's mock server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

bool is_valid_utf8(std::string_view bytes);
// The bytes with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// The byte length of the first `count` code points of valid UTF-8 text (all of it when shorter).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count);

}  // namespace tw
