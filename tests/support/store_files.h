// Small helpers for tests of the stores' files: a time from its RFC 3339 text, a file read whole
// ("<unreadable>" when it cannot be), and a file written with its folders made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "src/util/files.h"
#include "src/util/time.h"

namespace tw_test {

inline tw::UtcTime at(std::string_view text) {
  auto time = tw::parse_rfc3339(text);
  EXPECT_TRUE(time) << text;
  return time.value_or(tw::UtcTime{});
}

inline std::string read(const std::filesystem::path& path) {
  return tw::read_file(path).value_or("<unreadable>");
}

inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tw_test
