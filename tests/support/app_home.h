// A fixture for tests that start the whole app in-process on the test desktop: a private home
// and XDG folders for this process, sync off; skipped without a display.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tw_test {

class AppHomeTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    home_ = std::filesystem::temp_directory_path() / ("tw-app-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    for (auto [name, sub] : {std::pair{"HOME", ""},
                             {"XDG_DATA_HOME", "data"},
                             {"XDG_CONFIG_HOME", "config"},
                             {"XDG_STATE_HOME", "state"},
                             {"XDG_CACHE_HOME", "cache"}})
      ::setenv(name, (home_ / sub).c_str(), 1);
    ::setenv("TIDEWICK_SYNC", "off", 1);
  }
  void TearDown() override {
    std::error_code ignored;  // a web process may still be writing its cache there
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  std::filesystem::path home_;
};

}  // namespace tw_test
