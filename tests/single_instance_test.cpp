/*
 * Exercises handing a later start's arguments to the first running instance over a real D-Bus
 * session bus. The first `acquire` under a name becomes Primary and collects forwards in
 * `received`; a later one sends its arguments and working folder and ends as Forwarded. Forwards
 * arrive on the default main context, so the second start runs on another thread while the test
 * thread runs the loop. Without that loop the call is never taken and the wait times out. The
 * fixture's tests are skipped when no session bus address is set.
 */
#include "shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/main_loop_poll.h"

namespace {

using shell::SingleInstance;
using namespace std::chrono_literals;

struct Forward {
  std::vector<std::string> args;
  std::string working_dir;
};

// Starts an instance the way `run` does, on the main thread of this test.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  }

  // Unique per test process: the suite's processes share one bus.
  std::string name() const {
    // The test name is added so that tests within one process do not meet each other's instance.
    // The process number follows "test" because a part of a bus name may not begin with a digit.
    return "app.tidewick.test" + std::to_string(::getpid()) + "." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The callback keeps a pointer to the fixture, so the returned instance must not outlive it; the
  // tests hold it in a local variable. `allowed` left empty keeps the default rule about which
  // user may forward.
  std::expected<SingleInstance, std::string> start(std::vector<std::string> args,
                                                   std::optional<uid_t> allowed = std::nullopt) {
    return SingleInstance::acquire({.identifier = name(),
                                    .args = std::move(args),
                                    .working_dir = "/primary",
                                    .allowed_uid = allowed},
                                   [this](std::vector<std::string> args, std::string dir) {
                                     EXPECT_TRUE(g_main_context_is_owner(g_main_context_default()))
                                         << "forwards arrive on the main context";
                                     received.push_back({std::move(args), std::move(dir)});
                                   });
  }

  // A later start on a connection of its own, from another thread, while this thread runs the
  // main loop as the app's main thread would.
  std::expected<SingleInstance, std::string> second_start(std::vector<std::string> args,
                                                          std::chrono::milliseconds timeout = 10s) {
    // Empty until the other thread fills it. The lambda captures locals by reference, so
    // `beside_main_loop` has to finish the work before it returns.
    std::optional<std::expected<SingleInstance, std::string>> result;
    tw_test::beside_main_loop([&] {
      result = SingleInstance::acquire(
          {.identifier = name(),
           .args = std::move(args),
           .working_dir = "/second",
           .forward_timeout = timeout},
          [](auto, auto) { ADD_FAILURE() << "a forwarding start serves nobody"; });
    });
    return std::move(*result);
  }

  // Written by the callback and read by the test on the same thread, so it needs no lock.
  std::vector<Forward> received;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
  auto first = start({"tidewick"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), SingleInstance::Role::Primary);

  // The last list checks that an empty argument, spaces and non-ASCII text arrive intact and are
  // not dropped or split.
  const std::vector<std::vector<std::string>> starts = {
      {"/usr/bin/tidewick", "app.tidewick.desktop://callback?code=1"},
      {"/usr/bin/tidewick", "--selftest", "--play-sample", "ocean"},
      {"/usr/bin/tidewick", "", "ünïcode and spaces"},
  };
  for (const auto& args : starts) {
    auto second = second_start(args);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role(), SingleInstance::Role::Forwarded);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().args, args);
    EXPECT_EQ(received.back().working_dir, "/second");
  }
  // One forward for each start; a duplicate delivery would pass the checks on `back()` but not
  // this one.
  EXPECT_EQ(received.size(), starts.size());
}

// An argument or working folder that is not UTF-8 cannot travel on the bus: it is left out with a
// log line, the rest is handed over, and GLib raises no critical.
TEST_F(SingleInstanceTest, ArgumentsThatAreNotUtf8AreLeftOut) {
  auto first = start({"tidewick"});
  ASSERT_TRUE(first) << first.error();
  // Static because the log handler is a plain C function pointer and its lambda cannot capture
  // anything.
  static int criticals = 0;
  // The fatal flag is part of the mask so that criticals marked fatal also reach this handler.
  const guint handler = g_log_set_handler(
      "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }, nullptr);
  auto second = second_start({"/usr/bin/tidewick", "app.tidewick.desktop://callback?code=\xff"});
  g_log_remove_handler("GLib", handler);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(criticals, 0);
  ASSERT_EQ(received.size(), 1u);
  // Of the two arguments only the one with the byte 0xff is missing; the start itself still
  // succeeds.
  EXPECT_EQ(received.back().args, std::vector<std::string>{"/usr/bin/tidewick"});
}

TEST_F(SingleInstanceTest, ArgumentsFromAnotherUserAreRefused) {
  // The test cannot change its own user, so it shifts the allowed one instead: run as 1000, it
  // allows only 1001, and its own second start counts as a stranger.
  auto first = start({"tidewick"}, ::getuid() + 1);
  ASSERT_TRUE(first) << first.error();
  auto second = second_start({"tidewick", "app.tidewick.desktop://callback"});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("AccessDenied"), std::string::npos) << second.error();
  EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, TheNameIsFreeOnceTheFirstInstanceEnds) {
  {
    // The inner scope destroys the instance, which must give up the name at once: the next start
    // follows directly and has to become Primary, not Forwarded.
    auto first = start({"tidewick"});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  }
  auto next = start({"tidewick"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, AMovedInstanceKeepsServing) {
  auto first = start({"tidewick"});
  ASSERT_TRUE(first);
  // The forward comes after the move, so serving must not depend on the address of the original
  // object.
  SingleInstance kept = std::move(*first);
  auto second = second_start({"tidewick", "x"});
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(received.size(), 1u);
}

TEST_F(SingleInstanceTest, AFirstInstanceThatNeverAnswersEndsTheWaitWithAnError) {
  auto first = start({"tidewick"});
  ASSERT_TRUE(first);
  // No main loop runs here, so the first instance cannot take the call.
  std::expected<SingleInstance, std::string> second = std::unexpected("not run");
  // `join` blocks the main thread without running its loop, so the call stays unanswered. The
  // short 300 ms limit keeps the test quick.
  std::thread later([&] {
    second = SingleInstance::acquire(
        {.identifier = name(), .args = {"tidewick"}, .forward_timeout = 300ms}, nullptr);
  });
  later.join();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("did not take the arguments"), std::string::npos) << second.error();
}

TEST_F(SingleInstanceTest, WithoutASessionBusTheStartRunsAlone) {
  // Copied into a string because the pointer from `g_getenv` may become invalid once the variable
  // is changed.
  const std::string saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // An address that cannot be reached (unset, GLib might try to autolaunch a bus).
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tidewick-test-bus", 1);
  auto alone = start({"tidewick"});
  // Restored before the assertions, so a failure cannot leave later tests with the unreachable
  // address.
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->role(), SingleInstance::Role::Primary);
}

// The cases are an empty name, one without a dot, a unique connection name, an empty part and a
// part that begins with a digit. An unreachable bus lets a start run alone, so a bad name has to
// be refused as an error of its own.
TEST(SingleInstance, RefusesAnIdentifierThatIsNoBusName) {
  for (const char* bad : {"", "tidewick", ":1.42", "app..tidewick", "1app.tidewick"}) {
    EXPECT_FALSE(SingleInstance::acquire({.identifier = bad}, nullptr)) << bad;
  }
}

}  // namespace
