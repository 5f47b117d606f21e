// The ask in the whole app on the test desktop against the mock server: the real card page
// receives the streamed answer, reports the finished drawing, the answer is kept in the history,
// and the same question again is shown from it without a request.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/card/card.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/history.h"
#include "tests/support/app_home.h"
#include "tests/support/main_loop_poll.h"

using tw_test::every_100ms;

namespace {

using shell::Json;

// Counts from the server's start, so a replay shows as a total that stays the same.
std::size_t relay_requests(const tw::MockServer& server) {
  std::size_t count = 0;
  for (const auto& request : server.request_log()->snapshot())
    count += request.path.starts_with("/v1/claude/messages") ? 1 : 0;
  return count;
}

class DesktopAsk : public tw_test::AppHomeTest {};

TEST_F(DesktopAsk, TheCardPageDrawsTheStreamedAnswerAndTheSameAskIsReplayed) {
  auto server = tw::MockServer::start().value();
  tw::set_server_base_override(server->base_url());
  tw::set_token_override(std::string("tok-desktop"));

  std::optional<Json> drawn;
  std::vector<tw::SavedAnswer> saved;
  std::optional<tw::AskOutcome> first, again;
  std::size_t requests_after_first = 0, requests_after_again = 0;
  tw::StartHooks hooks;
  // The callbacks below capture the test's locals by reference. That holds because run_app returns
  // only after the app has ended, and the locals outlive it.
  hooks.after_setup = [&](shell::App& app) {
    app.runtime().after(std::chrono::seconds(60), [&app] { app.exit(99); });
    tw::ask_about_context(app, "How does the F-35B hover?", tw::AskMode::Auto);
    // Returning true asks for another round in 100 ms, false ends the polling. An entry in the
    // history is the sign that the first ask is complete, so the drawing, outcome and request
    // count are read only after it.
    every_100ms([&] {
      {
        auto& history = tw::history_state(app);
        std::lock_guard lock(history.mutex);
        if (history.entries.empty()) return true;
        saved = history.entries;
      }
      drawn = tw::card_snapshot(app);
      first = tw::last_ask_outcome(app);
      requests_after_first = relay_requests(*server);
      {
        // The first outcome must be gone before the second ask starts, or the inner poll would
        // take it for the new one at once.
        auto& ask = app.state<tw::AskState>();
        std::lock_guard lock(ask.mutex);
        ask.outcome.reset();
      }
      // Differs from the first question in its capital letter and question mark, so the replay
      // must not depend on identical text.
      tw::ask_about_context(app, "how does the F-35B hover", tw::AskMode::Auto);
      every_100ms([&] {
        again = tw::last_ask_outcome(app);
        if (!again) return true;
        requests_after_again = relay_requests(*server);
        app.exit(0);
        return false;
      });
      return false;
    });
  };
  const int code = tw::run_app({"tidewick"}, hooks);
  // Cleared before any ASSERT can leave the test, so later tests in this process do not inherit
  // them.
  tw::set_server_base_override(std::nullopt);
  tw::set_token_override(std::nullopt);
  ASSERT_EQ(code, 0) << "the answer was never drawn and saved";

  ASSERT_TRUE(first && drawn);
  EXPECT_TRUE(first->answered);
  EXPECT_EQ(first->attempts, 1u);
  EXPECT_EQ(requests_after_first, 1u);
  ASSERT_TRUE((*drawn)["steps"].is_array());
  ASSERT_EQ(saved.size(), 1u);
  // The saved entry must agree with what the page reported drawing, not just with what the server
  // sent.
  EXPECT_EQ(saved[0].step_count, (*drawn)["steps"].size());
  EXPECT_EQ(saved[0].title, (*drawn)["title"]);
  EXPECT_GT(saved[0].step_count, 1u);

  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replayed);
  // No attempt was made, and the total below is still the 1 of the first ask.
  EXPECT_EQ(again->attempts, 0u);
  EXPECT_EQ(requests_after_again, 1u) << "the same ask reached the server";
}

}  // namespace
