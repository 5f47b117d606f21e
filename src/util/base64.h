// Base64 (RFC 4648) in its two alphabets, shared by the sign-in client, the account photo and the
// self-test's mock sign-in service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class Base64Alphabet { Standard, UrlSafe };

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet without padding.
std::string base64url_encode(std::string_view bytes);

// Padding is not required; trailing "=" (only as padding) and nothing else besides the
// alphabet's 64 characters is accepted. None for anything that is not such a text.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet);

}  // namespace tw
