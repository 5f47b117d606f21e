// Speed of the relay path on loopback: how long an event takes from the mock server writing it
// to the client's text handler, and how many requests a second the mock server answers.
// Every loop is bounded; all traffic stays on 127.0.0.1.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/ai/claude.h"
#include "src/selftest/selftest_mock.h"

namespace {

constexpr int kEvents = 1000;
constexpr auto kEventGap = std::chrono::microseconds(500);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes kEvents text deltas, each carrying the moment it was handed to the socket.
tw::IoResult timed_stream(tw::MockStream& stream) {
  if (auto head = tw::write_sse_head(stream); !head) return head;
  for (int i = 0; i < kEvents; ++i) {
    const nlohmann::json event = {
        {"type", "content_block_delta"},
        {"index", 0},
        {"delta", {{"type", "text_delta"}, {"text", std::to_string(now_ns())}}}};
    if (auto written = tw::write_sse_event(stream, "content_block_delta", event); !written)
      return written;
    std::this_thread::sleep_for(kEventGap);
  }
  return tw::write_sse_event(stream, "message_delta",
                             {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}});
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void BM_EventLatency(benchmark::State& state) {
  tw::MockRoutes routes;
  routes.clerk = [](tw::MockStream& stream, std::string_view, std::string_view,
                    const tw::HeaderMap&, std::string_view) { return timed_stream(stream); };
  auto server = tw::MockServer::start(std::move(routes)).value();
  tw::set_server_base_override(server->base_url() + "/clerk");
  const auto caller = tw::server_caller("bench-token");
  const auto body =
      tw::build_claude_request(tw::AskKind::CardDrawn, nlohmann::ordered_json::array());

  std::vector<double> latencies_us;
  for (auto _ : state) {
    latencies_us.clear();
    latencies_us.reserve(kEvents);
    auto result = tw::stream_claude_via_server(
        caller, "bench-token", tw::AskKind::CardDrawn, body, [&](std::string_view piece) {
          const auto sent = std::stoll(std::string(piece));
          latencies_us.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
          return true;
        });
    if (!result) state.SkipWithError(result.error().message.c_str());
  }
  tw::set_server_base_override(std::nullopt);
  if (latencies_us.size() != static_cast<std::size_t>(kEvents)) return;
  state.counters["events"] = static_cast<double>(latencies_us.size());
  state.counters["median_us"] = percentile(latencies_us, 0.5);
  state.counters["p95_us"] = percentile(latencies_us, 0.95);
  state.counters["max_us"] = percentile(latencies_us, 1.0);
}
BENCHMARK(BM_EventLatency)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One shared server for the request-rate runs (threads of one benchmark share it).
tw::MockServer& rate_server() {
  static auto server = tw::MockServer::start().value();
  return *server;
}

std::uint16_t rate_port() {
  const std::string& base = rate_server().base_url();
  return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// A raw client: the server's own cost with as little client work as possible.
void BM_MockRequestsRaw(benchmark::State& state) {
  const std::uint16_t port = rate_port();
  const std::string request = "GET /v1/referrals/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  char buffer[8192];
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      state.SkipWithError("connect failed");
      break;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t total = 0;
    while (true) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MockRequestsRaw)->Threads(1)->Threads(8)->Iterations(2000)->UseRealTime();

// The app's own client (libcurl) against the mock: what a caller of server_get sees.
void BM_ServerGet(benchmark::State& state) {
  tw::set_server_base_override(rate_server().base_url());
  const auto caller = tw::server_caller("bench-token");
  for (auto _ : state) {
    auto reply = tw::server_get(caller, "v1/referrals/me");
    if (!reply || reply->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply->value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerGet)->Threads(1)->Threads(8)->Iterations(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The device id goes to a throw-away folder, not the user's data folder.
  std::string folder = "/tmp/tidewick-bench-XXXXXX";
  if (::mkdtemp(folder.data())) ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
