// Test helpers for talking to the mock server over real sockets on 127.0.0.1, and a temporary
// folder that is removed afterwards.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::testing {

inline std::uint16_t port_of(std::string_view base_url) {
  return static_cast<std::uint16_t>(
      std::stoi(std::string(base_url.substr(base_url.rfind(':') + 1))));
}

// An open client connection; closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // The server has closed or reset the connection (checked without waiting).
  bool closed_by_peer() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  // Everything the server writes until it closes (or the receive time-out).
  std::string read_all() {
    std::string out;
    char buffer[4096];
    while (true) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Sends a whole request and reads the whole answer.
inline std::string raw_exchange(std::uint16_t port, std::string_view request) {
  RawConnection connection(port);
  connection.send(request);
  connection.finish_sending();
  return connection.read_all();
}

struct RawAnswer {
  std::string head;  // up to and including the empty line
  std::string body;
  std::string status_line() const { return head.substr(0, head.find("\r\n")); }
};

inline RawAnswer split_answer(const std::string& bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return {bytes, {}};
  return {bytes.substr(0, end + 4), bytes.substr(end + 4)};
}

struct SseEvent {
  std::string name;
  nlohmann::json data;
};

// The events of a form C body ("event: ...", "data: ...", empty line).
inline std::vector<SseEvent> parse_events(std::string_view body) {
  std::vector<SseEvent> events;
  SseEvent current;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (line.starts_with("event: ")) current.name = std::string(line.substr(7));
    if (line.starts_with("data: ")) current.data = nlohmann::json::parse(line.substr(6));
    if (line.empty()) events.push_back(std::exchange(current, {}));
  }
  return events;
}

// The answer text and stop reason an event stream carries.
inline std::pair<std::string, std::string> streamed_answer(const std::vector<SseEvent>& events) {
  std::string text, stop;
  for (const auto& event : events) {
    if (event.name == "content_block_delta") text += event.data["delta"]["text"].get<std::string>();
    if (event.name == "message_delta") stop = event.data["delta"]["stop_reason"].get<std::string>();
  }
  return {text, stop};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tidewick-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tw::testing
