// The HTTP client against servers that misbehave on purpose: a body that never ends, a body that
// drips until the request's time-out.
#include "src/ai/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Answers every connection with a 200 head, then writes the body `piece` after `piece` until the
// client goes away, pausing `pause` between pieces.
class EndlessServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once, even before the thread reaches accept. The thread starts last because it uses the fields
  // set above it.
  EndlessServer(std::string piece, std::chrono::milliseconds pause)
      : piece_(std::move(piece)), pause_(pause) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag ends a running send loop, and the shutdown wakes a thread still blocked in accept.
  // The join has to happen, since destroying a joinable std::thread terminates the process.
  ~EndlessServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/answer"; }
  std::size_t bytes_sent() const { return sent_; }

 private:
  // Runs on the server's own thread and accepts once, so each request in the tests needs its own
  // server.
  void serve() {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    (void)::recv(client, buffer, sizeof buffer, 0);  // the request; its body is not wanted
    // No Content-Length is given, so the client can't tell the size beforehand and has to count
    // the bytes as they arrive.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    while (!stopping_) {
      // MSG_NOSIGNAL turns a send to a departed client into an error that ends the loop; otherwise
      // SIGPIPE would kill the test process.
      const ssize_t n = ::send(client, piece_.data(), piece_.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_ += static_cast<std::size_t>(n);
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }
    ::close(client);
  }

  std::string piece_;
  std::chrono::milliseconds pause_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

TEST(HttpBodyCap, AnEndlessBodyEndsAtTheCapWithASentence) {
  EndlessServer server(std::string(64 * 1024, 'x'), 0ms);
  const tw::HttpClient client(tw::HttpClientOptions{5s, 60s, std::size_t{4} << 20});
  struct Case {
    const char* name;
    std::size_t request_cap;  // zero: the client's
    std::size_t cap;
    const char* sentence;
  };
  // In pieces of 64 KB, the 4 MB cap is 64 pieces and the 256 KB cap is 4, so a request's own cap
  // must win over the larger one of the client.
  for (const Case& c :
       {Case{"the client's cap", 0, std::size_t{4} << 20, "The answer was larger than 4 MB."},
        Case{"the request's cap", 256 * 1024, 256 * 1024, "The answer was larger than 256 KB."}}) {
    SCOPED_TRACE(c.name);
    EndlessServer endless(std::string(64 * 1024, 'x'), 0ms);
    tw::HttpRequest request;
    request.url = endless.url();
    request.max_body_bytes = c.request_cap;
    std::size_t delivered = 0;
    // Each piece is accepted with true, so the end has to come from the cap.
    auto streamed = client.send(request, [&](const tw::HttpHead&, std::string_view piece) {
      delivered += piece.size();
      return true;
    });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, tw::HttpFailureKind::TooLarge);
    EXPECT_EQ(streamed.error().description, c.sentence);
    EXPECT_LE(delivered, c.cap);
  }
  // The buffered form holds no more than the cap either.
  tw::HttpRequest request;
  // This server has been waiting in accept during the loop. The request sets no cap of its own.
  request.url = server.url();
  auto whole = client.send(request);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, tw::HttpFailureKind::TooLarge);
}

TEST(HttpBodyCap, ADrippingBodyCutByTheTimeOutIsMarkedBrokenWithTheReason) {
  // One byte every 20 ms makes about 15 bytes in 300 ms, far below any cap, so only the time-out
  // can end this body.
  EndlessServer server("x", 20ms);
  const tw::HttpClient client(tw::HttpClientOptions{5s, 60s});
  tw::HttpRequest request;
  request.url = server.url();
  request.timeout = 300ms;
  auto answer = client.send(request);
  // Unlike an oversized body, a cut one still counts as an answer: the caller has to look at
  // body_complete.
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->body_complete);
  EXPECT_NE(answer->broken_by.find("timed out"), std::string::npos) << answer->broken_by;
}

}  // namespace
