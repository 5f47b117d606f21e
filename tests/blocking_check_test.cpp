// The check that the main thread and the async workers never wait on a slow facility: it fires
// on those threads for the real facilities, and stays quiet on the blocking pool and elsewhere.
#include "src/util/blocking_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "shell/runtime.h"
#include "src/ai/http.h"
#include "src/platform/credentials.h"
#include "src/util/files.h"
#include "tests/support/loopback.h"

namespace {

namespace fs = std::filesystem;

// Turns the check on for each test and puts the flag and the thread's role back afterwards, as
// both would outlast the test.
class BlockingCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // This style runs the test program afresh for a death test, which suits code that starts
    // threads better than a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tw::set_blocking_check(true);
  }
  void TearDown() override {
    tw::set_thread_role(tw::ThreadRole::Other);
    tw::set_blocking_check(false);
  }
  tw::testing::TempDir folder_;
};

// The statement runs in a child process, so the role it sets does not reach the test's own thread.
TEST_F(BlockingCheck, AKeyringCallOnTheMainThreadEndsTheProcess) {
  EXPECT_DEATH(
      {
        tw::set_thread_role(tw::ThreadRole::Main);
        (void)tw::platform::secret_service_store()->read("tidewick-test", "nobody");
      },
      "blocking call on the main thread: the keyring");
}

TEST_F(BlockingCheck, AFileSyncOnAnAsyncWorkerEndsTheProcess) {
  EXPECT_DEATH(
      {
        shell::Runtime runtime({.workers = 1, .blocking_threads = 1});
        std::promise<void> done;
        runtime.spawn([&] {
          (void)tw::write_file_atomically(folder_.path() / "a.json", "{}");
          // Reached just when the check did not fire; the child then finishes normally and the
          // test fails instead of hanging.
          done.set_value();
        });
        done.get_future().wait();
      },
      "blocking call on an async worker: fsync");
}

TEST_F(BlockingCheck, ATransferOnAnAsyncWorkerEndsTheProcess) {
  EXPECT_DEATH(
      {
        shell::Runtime runtime({.workers = 1, .blocking_threads = 1});
        std::promise<void> done;
        runtime.spawn([&] {
          // No server is needed, because the expected message comes from the check and not from
          // the connection.
          const tw::HttpClient client(tw::HttpClientOptions{});
          tw::HttpRequest request;
          request.url = "http://127.0.0.1:9/";
          (void)client.send(request);
          done.set_value();
        });
        done.get_future().wait();
      },
      "blocking call on an async worker: an HTTP transfer");
}

TEST_F(BlockingCheck, TheBlockingPoolMayWaitAndTheMainThreadMayWriteAStore) {
  shell::Runtime runtime({.workers = 1, .blocking_threads = 1});
  std::promise<bool> written;
  runtime.spawn_blocking([&] {
    written.set_value(tw::write_file_atomically(folder_.path() / "b.json", "{}").has_value());
  });
  EXPECT_TRUE(written.get_future().get());
  // The same write that ends the process on an async worker is allowed here; the role makes the
  // difference.
  tw::set_thread_role(tw::ThreadRole::Main);
  EXPECT_TRUE(tw::write_file_atomically(folder_.path() / "c.json", "{}"));
  EXPECT_TRUE(fs::exists(folder_.path() / "c.json"));
}

}  // namespace
