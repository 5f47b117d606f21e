// A throw-away home for tests that write the user's XDG files: XDG_DATA_HOME and
// XDG_CONFIG_HOME point into one temporary folder for the whole test program (GLib reads them
// once per process), and each test starts with both folders empty.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tw_test {

class XdgHome : public ::testing::Environment {
 public:
  static std::filesystem::path root() {
    static const std::filesystem::path made = [] {
      std::string pattern = (std::filesystem::temp_directory_path() / "tw-xdg-XXXXXX").string();
      return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    return made;
  }
  static std::filesystem::path data() { return root() / "data"; }
  static std::filesystem::path config() { return root() / "config"; }

  static void clear() {
    for (const auto& dir : {data(), config()}) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
  }

  void SetUp() override {
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    clear();
  }
  void TearDown() override {
    std::error_code ignored;  // a web process may still be writing its cache there
    std::filesystem::remove_all(root(), ignored);
  }
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tw_test
