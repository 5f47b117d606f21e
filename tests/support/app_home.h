// A fixture for tests that start the whole app in-process on the test desktop: a private home
// and XDG folders for this process, sync off, the tour already seen; skipped without a display.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "shell/app.h"
#include "src/app/lib.h"
#include "src/core/settings.h"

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
    // Not a first start: the tour would cover the screen 1.2 s after the set-up.
    tw::update_settings([](tw::Settings& settings) { settings.tour_shown = true; });
  }
  void TearDown() override {
    std::error_code ignored;  // a web process may still be writing its cache there
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  // The whole app with `scenario` on a thread of its own once the set-up is done; the app ends
  // when the scenario returns (0), or with 99 once `limit` has passed.
  static int run_scenario(std::chrono::seconds limit,
                          const std::function<void(shell::App&)>& scenario) {
    std::thread driver;
    tw::StartHooks hooks;
    hooks.after_setup = [&](shell::App& app) {
      app.runtime().after(limit, [&app] { app.exit(99); });
      driver = std::thread([&app, &scenario] {
        scenario(app);
        app.exit(0);
      });
    };
    const int code = tw::run_app({"tidewick"}, hooks);
    if (driver.joinable()) driver.join();
    return code;
  }

  // The whole app with `body` on its blocking pool once the set-up is done; the app ends when
  // `body` returns, and the test fails when that takes more than 110 s.
  static void with_app(const std::function<void(shell::App&)>& body) {
    tw::StartHooks hooks;
    hooks.after_setup = [&](shell::App& app) {
      app.runtime().after(std::chrono::seconds(110), [&app] { app.exit(99); });
      app.runtime().spawn_blocking([&app, &body] {
        body(app);
        app.exit(0);
      });
    };
    EXPECT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the test did not end in time";
  }

  std::filesystem::path home_;
};

}  // namespace tw_test
