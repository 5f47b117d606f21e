// How long the first piece of an answer takes from the relay (the mock server writing its first
// event) to the card page's channel (the first "feed" handed to the card window), through the
// whole ask: token, request, stream reader, piece handler and the card's queue. Median of 50.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/mark/mark.h"
#include "src/selftest/selftest_mock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures one ask from start to finish: start_ask sends a request to a local mock server,
// timed_answer stamps relay_wrote just before it writes the first piece, and TimedApp stamps
// card_got when the first feed is emitted to the card. The benchmark loop waits for the ask's
// outcome and reports the difference of the two stamps. Zero means "not stamped yet" in both, so
// they must be cleared before each ask.
std::atomic<std::int64_t> relay_wrote{0};
std::atomic<std::int64_t> card_got{0};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// dump() escapes a newline inside the text as \n, so the data stays on one line; the blank line
// after it ends the server-sent event.
std::string delta(const std::string& text) {
  const nlohmann::json event = {{"type", "content_block_delta"},
                                {"index", 0},
                                {"delta", {{"type", "text_delta"}, {"text", text}}}};
  return "event: content_block_delta\ndata: " + event.dump() + "\n\n";
}

// A short answer in three pieces; the moment before the first is written is the start.
tw::IoResult timed_answer(tw::MockStream& stream) {
  // The head goes out before the stamp, so its cost stays outside the measured time.
  if (auto head = tw::write_sse_head(stream); !head) return head;
  relay_wrote = now_ns();
  if (auto written = stream.write_all(delta("{\"t\":\"card\",")); !written) return written;
  if (auto written = stream.write_all(delta("\"title\":\"x\"}\n")); !written) return written;
  return stream.write_all(
      delta("{\"t\":\"step\"}\n") +
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
      "\"end_turn\"}}\n\n");
}

class TimedApp : public shell::testing::RecordingApp {
 public:
  void emit_to(std::string_view label, std::string_view event, const shell::Payload& payload,
               shell::Sent sent) override {
    // The zero test keeps the first feed's time when later pieces arrive, and stamping before the
    // base call leaves the recording out of the figure.
    if (event == "nb" && payload.value("fn", "") == "feed" && card_got == 0) card_got = now_ns();
    RecordingApp::emit_to(label, event, payload, std::move(sent));
  }
};

void BM_FirstPieceToCard(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / "tw-ask-feed-bench";
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  ::unsetenv("TIDEWICK_TOKEN");

  tw::MockRoutes routes;
  routes.clerk = [](tw::MockStream& stream, std::string_view, std::string_view,
                    const tw::HeaderMap&, std::string_view) { return timed_answer(stream); };
  auto server = tw::MockServer::start(std::move(routes)).value();
  tw::set_server_base_override(server->base_url() + "/clerk/timed");
  tw::set_token_override(std::string("tok-bench"));
  tw::set_ask_timings({std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                       std::chrono::milliseconds(0), std::chrono::milliseconds(0), 0});

  TimedApp app;
  app.manage(std::make_shared<tw::CardState>());
  app.manage(std::make_shared<tw::PointerState>());
  app.manage(std::make_shared<tw::AskState>());
  app.manage(std::make_shared<tw::MarkState>());
  tw::card_page_ready(app);

  for (auto _ : state) {
    relay_wrote = 0;
    card_got = 0;
    {
      // Without this reset, an outcome left by an earlier ask would end the wait below at once.
      auto& ask = app.state<tw::AskState>();
      std::lock_guard lock(ask.mutex);
      ask.outcome.reset();
    }
    tw::start_ask(app, "How does it work?", tw::AskMode::Visual);
    const auto limit = Clock::now() + std::chrono::seconds(10);
    // The 200 microsecond sleep does not coarsen the result, since both stamps are taken
    // elsewhere. After 10 seconds the loop gives up and the stamps decide whether the run counts.
    while (!tw::last_ask_outcome(app) && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (relay_wrote == 0 || card_got == 0) {
      state.SkipWithError("no piece reached the card");
      break;
    }
    // Manual time is given in seconds: a gap of 2,500,000 ns becomes 0.0025 and prints as 2.5 ms.
    state.SetIterationTime(double(card_got - relay_wrote) / 1e9);
    app.clear_events();
  }
  // The overrides outlive this call, while the server they point to ends with it.
  tw::set_server_base_override(std::nullopt);
  tw::set_token_override(std::nullopt);
  tw::set_ask_timings({});
  std::filesystem::remove_all(home);
}
// One iteration per repetition means each of the 50 samples gets a new server and app.
BENCHMARK(BM_FirstPieceToCard)
    ->Iterations(1)
    ->Repetitions(50)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
