// Names the rows of a parameterised table, so CTest lists the same names every time: the row's
// printed form when the test gives it one, else its `name`, a text row itself, or the row as
// GoogleTest prints it. Letters and digits stay; a space and . - / become '_'; any other byte is
// written as two hex digits, so rows that differ only there keep different names.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tw_test {

inline std::string row_identifier(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ' || c == '.' || c == '-' || c == '/') {
      out += '_';
    } else {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", c);
      out += hex;
    }
  }
  return out.empty() ? "empty" : out;
}

// A JSON row's words for its name: an object's keys and values, a list's values, texts without
// their quotes.
inline std::string json_row_text(const nlohmann::json& value) {
  const auto word = [](const nlohmann::json& item) {
    return item.is_string() ? item.get<std::string>() : item.dump();
  };
  if (!value.is_object() && !value.is_array()) return word(value);
  std::string out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!out.empty()) out += ' ';
    if (value.is_object()) out += it.key() + ' ';
    out += it->is_structured() ? json_row_text(*it) : word(*it);
  }
  return out;
}

struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    if constexpr (requires(std::ostream * out) { PrintTo(info.param, out); })
      return row_identifier(::testing::PrintToString(info.param));
    else if constexpr (requires { std::string_view(info.param.name); })
      return row_identifier(info.param.name);
    else if constexpr (std::is_convertible_v<Row, std::string_view>)
      return row_identifier(std::string_view(info.param));
    else
      return row_identifier(::testing::PrintToString(info.param));
  }
};

}  // namespace tw_test
