/*
 * Compile-time constants for the product's name, version and identifier, usable from any module.
 */
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kProductName = "tidewick";
inline constexpr std::string_view kAppVersion = "1.2.1";
inline constexpr std::string_view kAppIdentifierName = "app.tidewick.desktop";

}  // namespace tw
