// UUID texts: new random (version 4) ids and the check that a text is one.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// A random (version 4) UUID in lower-case hyphenated form (36 characters).
std::string new_uuid_v4();

// Whether the text is a UUID in hyphenated form: exactly 36 characters, 8-4-4-4-12
// hexadecimal digits of either case. Any text that names a file must pass this first.
bool is_uuid_text(std::string_view text);

}  // namespace tw
