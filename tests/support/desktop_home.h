// A fixture for tests of the whole app on the test desktop whose suite shares one private home:
// HOME and the XDG folders under a new temporary folder, sync off; skipped off the test desktop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>

namespace tw_test {

class DesktopHomeSuite : public ::testing::Test {
 protected:
  // For SetUpTestSuite: a new folder whose name starts with `prefix` becomes the home.
  static void make_home(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    home_ = mkdtemp(pattern.data());
    setenv("HOME", home_.c_str(), 1);
    for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"},
                                    {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_STATE_HOME", "state"},
                                    {"XDG_CACHE_HOME", "cache"}})
      setenv(variable, (home_ / folder).c_str(), 1);
    setenv("TIDEWICK_SYNC", "off", 1);
  }
  // The web processes may still write their caches while the app ends: what they leave behind
  // is not the test's failure.
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the test desktop (scripts/with-desktop)";
  }

  static inline std::filesystem::path home_;
};

}  // namespace tw_test
