/*
 * Runs a small HTTP server on the loopback address that plays the app's online services during the
 * self-test. One thread accepts connections and gives each its own detached thread, which reads a
 * single request, picks a route, writes the answer and closes. `Shared` ties these threads
 * together: it holds the routes, limits, request log and busy counts, and the set of open
 * descriptors under its mutex. The destructor relies on that set: it shuts the sockets down and
 * waits until the set is empty. The helpers for JSON and event-stream answers are also used by the
 * routes.
 */
#include "src/selftest/selftest_mock.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <set>

#include "src/util/clock.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

// Takes the error number as an argument because `errno` may be changed by any call made in
// between. On Linux 104 reads "Connection reset by peer (os error 104)".
std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

// The request head's text is Unicode; its white space is trimmed the same way.
std::string_view trim(std::string_view text) {
  return trim_white_space(text);
}

// Changes the letters A to Z only, whatever the locale, so the bytes of other UTF-8 characters
// stay intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// A missing, empty, non-numeric or too large value reads as 0; a leading "+" is accepted.
std::uint64_t content_length(const HeaderMap& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end()) return 0;
  std::string_view value = it->second;
  if (value.starts_with('+')) value.remove_prefix(1);
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  // `from_chars` stops at the first character that is no digit without calling it an error, so the
  // end is compared too: "12a" reads as 0, "+12" as 12.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return 0;
  return length;
}

// Writes everything on one line, which `write_sse_event` needs, and puts a replacement character
// in place of invalid UTF-8, where the library would otherwise throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bytes from `pos_` to `len_` are received but not yet handed out. Head and body must be read
// through the same reader, as one receive can bring the end of the head together with the start of
// the body. The deadline covers the whole request, so a client sending one byte at a time cannot
// extend it.
class BufferedReader {
 public:
  BufferedReader(int fd, MonotonicTime deadline) : fd_(fd), deadline_(deadline) {}

  // Up to and including the line feed; empty at the end of the stream.
  std::expected<std::string, std::string> read_line(std::size_t max_bytes, std::string_view what) {
    std::string line;
    while (true) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        // A stream that ends in the middle of a line gives the part received, without a line feed.
        if (*filled == 0) return line;
      }
      const char* start = buffer_.data() + pos_;
      const auto* feed = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t take = feed ? static_cast<std::size_t>(feed - start) + 1 : len_ - pos_;
      // Checked before appending, so the line never grows past the limit; the line feed counts
      // towards it.
      if (line.size() + take > max_bytes) return std::unexpected(fmt::format("{} too long", what));
      line.append(start, take);
      pos_ += take;
      if (feed) return line;
    }
  }

  // A count of 0 returns without touching the socket, so a request without a body does not wait
  // for one. The memory is reserved up front, so the caller has to limit `count` first.
  std::expected<std::string, std::string> read_exact(std::size_t count) {
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (*filled == 0) return std::unexpected("failed to fill whole buffer");
      }
      const std::size_t take = std::min(count - out.size(), len_ - pos_);
      out.append(buffer_.data() + pos_, take);
      pos_ += take;
    }
    return out;
  }

 private:
  // Overwrites the buffer from its start, so it may be called only when everything in it has been
  // used. Returns 0 when the other side has closed.
  std::expected<std::size_t, std::string> fill() {
    while (true) {
      // Rounded up, so that a rest of 0.4 ms still waits 1 ms and is not taken for a passed
      // deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline_ - monotonic_now()).count();
      pollfd wanted{fd_, POLLIN, 0};
      // Waits at most 60 s at a time, which also keeps the value within an int. With 150 s left,
      // two silent waits lead to `continue` below, and the third, of 30 s, ends in the timeout
      // error.
      const int ready =
          left > 0 ? ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 60'000))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(os_error(errno));
      if (ready == 0) {
        if (left > 60'000) continue;
        return std::unexpected(std::string("request not read in time"));
      }
      const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (got >= 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return len_;
      }
      // An interrupted receive goes round again and works out the remaining time anew.
      if (errno != EINTR) return std::unexpected(os_error(errno));
    }
  }

  int fd_;
  MonotonicTime deadline_;
  std::array<char, kReadBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Header names are stored in lower case. `method` and `path` stay empty when the request line has
// too few words.
struct MockRequestHead {
  std::string method;
  std::string path;
  HeaderMap headers;
};

// Reads up to the blank line and leaves the reader at the first byte of the body. Lines must be
// valid UTF-8 and keep to the limits, otherwise the whole request fails.
std::expected<MockRequestHead, std::string> read_head(BufferedReader& reader,
                                                      const MockLimits& limits) {
  auto request_line = reader.read_line(limits.max_line_bytes, "request line");
  if (!request_line) return std::unexpected(request_line.error());
  if (!is_valid_utf8(*request_line)) return std::unexpected("stream did not contain valid UTF-8");
  MockRequestHead head;
  std::size_t word = 0;
  std::string_view rest = *request_line;
  // Takes the first two words and ignores the rest: "GET /x HTTP/1.1" gives "GET" and "/x".
  while (word < 2) {
    const auto start = rest.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(" \t\r\n\v\f"), rest.size());
    (word == 0 ? head.method : head.path) = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
    ++word;
  }
  for (std::size_t count = 0;;) {
    auto line = reader.read_line(limits.max_line_bytes, "header line");
    if (!line) return std::unexpected(line.error());
    // A blank header line still holds its line feed, so an empty string means the stream has
    // ended; the head is taken as complete then too.
    if (line->empty()) break;
    if (!is_valid_utf8(*line)) return std::unexpected("stream did not contain valid UTF-8");
    if (trim(*line).empty()) break;
    // Counted before the colon is looked for, so lines that are skipped below use up the limit as
    // well.
    if (++count > limits.max_header_lines) return std::unexpected("too many header lines");
    const auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    head.headers[ascii_lower(trim(std::string_view(*line).substr(0, colon)))] =
        std::string(trim(std::string_view(*line).substr(colon + 1)));
  }
  return head;
}

IoResult write_app_api_reply(MockStream& stream, const MockApiAnswer& answer) {
  // The content type is chosen by the first byte: a body starting with "{" goes out as JSON,
  // anything else, an empty body included, as plain bytes.
  const bool json = !answer.body.empty() && answer.body.front() == '{';
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      answer.status, answer.status == 200 ? "OK" : "Not Found",
      json ? "application/json" : "application/octet-stream", answer.body.size());
  if (auto written = stream.write_all(head); !written) return written;
  return stream.write_all(answer.body);
}

// Starts a detached thread with its own stack size (std::thread cannot set one).
bool spawn_detached(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The body lives on the heap because the thread may run after this function has returned. If the
  // thread does not start, this pointer frees it; if it does, the thread's own pointer does, and
  // `release` merely lets go without touching an object that may already be gone.
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(raw));
        (*owned)();
        return nullptr;
      },
      task.get());
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
  (void)task.release();  // the thread owns it now
  return true;
}

}  // namespace

// Held by the server and by each connection thread, so it outlives whichever ends first. Routes
// and limits are set before the accept thread starts and only read afterwards, so they need no
// lock. `mutex` guards `open` and `stopping`; the log and the counts have locks of their own.
struct MockServer::Shared {
  MockRoutes routes;
  MockLimits limits;
  std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();
  std::shared_ptr<BusyCounts> busy = std::make_shared<BusyCounts>();

  std::mutex mutex;
  std::condition_variable changed;
  // The descriptors of the connections being served; its size is what the connection limit is
  // compared with.
  std::set<int> open;
  bool stopping = false;
};

namespace {

// Tries the routes in a fixed order. Requests answered by the sign-in, update or app routes return
// before the log, so the log holds only what goes past them. An error returned here means that
// reading or writing failed, and the client may get no answer at all.
IoResult mock_serve_connection(int fd, MockServer::Shared& shared) {
  // Events go out as they are written, not held back for the next one.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  BufferedReader reader(fd, monotonic_now() + shared.limits.read_timeout);
  auto head = read_head(reader, shared.limits);
  if (!head) return std::unexpected(head.error());
  const std::uint64_t length = content_length(head->headers);
  // Refused by the announced length, before memory is reserved or a byte of the body is awaited.
  if (length > shared.limits.max_body_bytes) return std::unexpected("request body too large");
  auto body = reader.read_exact(static_cast<std::size_t>(length));
  if (!body) return std::unexpected(body.error());

  MockStream stream(fd);
  // The prefix is six characters long, so "/clerk/v1/x" reaches the route as "/v1/x".
  if (shared.routes.clerk && head->path.starts_with("/clerk")) {
    return shared.routes.clerk(stream, head->method, std::string_view(head->path).substr(6),
                               head->headers, to_valid_utf8(*body));
  }
  if (shared.routes.update_feed && head->path.starts_with("/linux/"))
    return shared.routes.update_feed(stream, head->method, head->path, head->headers);
  if (shared.routes.app_api) {
    // The route may decline by returning nothing; the request then goes on to the steps below.
    if (auto answer = shared.routes.app_api(head->method, head->path, *body)) {
      return write_app_api_reply(stream, *answer);
    }
  }
  auto parsed = json_or_null(*body);
  const std::string text = message_text(parsed);
  // Logged before any answer is written, so a check that has seen the answer also finds the
  // request in the log.
  shared.log->append(LoggedRequest{head->path, parsed, head->headers});

  if (text.find("[expired]") != std::string::npos) {
    return write_json_reply(
        stream, "401 Unauthorized",
        {{"error", {{"code", "invalid_token"}, {"message", "The sign-in token has expired."}}}});
  }
  // `raise` returns the count from before, so the first request with a given text is turned away
  // and the same text sent again gets through. It runs only when the marker is present, so other
  // texts are not counted.
  if (text.find("[busy]") != std::string::npos && shared.busy->raise(text) == 0) {
    return write_json_reply(
        stream, "529 Site Overloaded",
        {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}});
  }
  if (head->path.starts_with("/notion/"))
    return mock_notion(stream, head->method, head->path, head->headers, json_or_null(*body));
  if (head->path == "/v1/referrals/me") {
    return write_json_reply(stream, "200 OK", mock_referral_data(unix_millis(wall_now())));
  }
  return mock_ai_relay(stream, head->path, text, parsed);
}

// A connection past the cap is told so at once, without a thread of its own.
void refuse_connection(int fd) {
  constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  // What the client already sent is read away, so the close does not reset the answer.
  char buffer[4096];
  // This runs on the accept thread, so nothing in it may block: the loop ends as soon as no more
  // bytes are waiting.
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
}

// Failures go to stderr, as no caller is there to receive them.
void run_mock_connection(int fd, const std::shared_ptr<MockServer::Shared>& shared) {
  auto served = mock_serve_connection(fd, *shared);
  if (!served) std::fprintf(stderr, "selftest server: %s\n", served.error().c_str());
  // The descriptor is removed and closed under one lock. Closed first and removed later, its
  // number could already belong to a new connection, whose entry would then be erased.
  std::lock_guard lock(shared->mutex);
  shared->open.erase(fd);
  ::close(fd);
  shared->changed.notify_all();
}

}  // namespace

// `send` may take only part of the bytes, so it repeats with the rest. `MSG_NOSIGNAL` turns a
// connection the client has closed into an error; the default signal would end the process.
IoResult MockStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void RequestLog::append(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(request));
}

// Returns a copy made under the lock, so the caller can go through it while connections keep
// adding entries.
std::vector<LoggedRequest> RequestLog::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Gives the count before this call: 0 the first time, 1 the second. An unknown text starts at 0.
std::uint32_t BusyCounts::raise(const std::string& text) {
  std::lock_guard lock(mutex_);
  return counts_[text]++;
}

// Looks the text up without adding it, so asking leaves the counts unchanged.
std::uint32_t BusyCounts::count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(text);
  return it == counts_.end() ? 0 : it->second;
}

// A body that does not parse becomes null, which `message_text` reads as empty text.
nlohmann::json json_or_null(std::string_view body) {
  auto value = parse_json_or_discarded(body);
  return value.is_discarded() ? nlohmann::json() : std::move(value);
}

// Looks at the last message only, and in it at the last block with text, so a picture placed after
// the words does not hide them. Blocks "a", a picture and "b" give "b". Content may also be a
// plain string; any other shape gives an empty text.
std::string message_text(const nlohmann::json& body) {
  if (!body.is_object()) return {};
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty()) return {};
  const nlohmann::json& last = messages->back();
  if (!last.is_object()) return {};
  auto content = last.find("content");
  if (content == last.end()) return {};
  if (content->is_array()) {
    for (auto block = content->rbegin(); block != content->rend(); ++block) {
      if (!block->is_object()) continue;
      auto text = block->find("text");
      if (text != block->end() && text->is_string()) return text->get<std::string>();
    }
  }
  if (content->is_string()) return content->get<std::string>();
  return {};
}

IoResult write_json_reply(MockStream& stream, std::string_view status, const nlohmann::json& body) {
  const std::string text = compact(body);
  return stream.write_all(
      fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: "
                  "{}\r\nConnection: close\r\n\r\n{}",
                  status, text.size(), text));
}

// No length is announced: the client knows the stream has ended when the connection closes.
IoResult write_sse_head(MockStream& stream) {
  return stream.write_all(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Connection: close\r\n\r\n");
}

// The empty line ends the event, so the data itself must not contain a line break.
IoResult write_sse_event(MockStream& stream, std::string_view event, const nlohmann::json& data) {
  return stream.write_all(fmt::format("event: {}\ndata: {}\n\n", event, compact(data)));
}

MockServer::MockServer(std::shared_ptr<Shared> shared, int listener, std::string base_url)
    : shared_(std::move(shared)), listener_(listener), base_url_(std::move(base_url)) {
  // Started last, when all the members the loop uses are set. The thread keeps `this`, so the
  // server must stay at its address.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

// The socket is already listening when this returns, so a client can connect to the base URL at
// once.
std::expected<std::unique_ptr<MockServer>, std::string> MockServer::start(MockRoutes routes,
                                                                          MockLimits limits) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::unexpected(os_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; `getsockname` below writes the chosen one back into
  // `address`.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Saved first, as closing the socket may change `errno`.
    const int error = errno;
    ::close(listener);
    return std::unexpected(os_error(error));
  }
  auto shared = std::make_shared<Shared>();
  shared->routes = std::move(routes);
  shared->limits = limits;
  std::string base = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  return std::unique_ptr<MockServer>(new MockServer(std::move(shared), listener, std::move(base)));
}

void MockServer::accept_loop() {
  while (true) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd < 0) {
      {
        // The destructor sets `stopping` before it shuts the listener down, so the failed accept
        // that follows finds the flag set and the loop ends. Other failures are tried again.
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return;
      }
      // Out of descriptors or memory: give the open connections a moment to end.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) {
      ::close(fd);
      continue;
    }
    {
      std::unique_lock lock(shared_->mutex);
      if (shared_->stopping) {
        ::close(fd);
        return;
      }
      if (shared_->open.size() >= shared_->limits.max_connections) {
        // The lock is given up before the refusal talks to the network, so threads that are
        // finishing are not held up.
        lock.unlock();
        refuse_connection(fd);
        continue;
      }
      // Entered before its thread exists, so the destructor cannot miss the connection and the
      // thread finds its own entry to erase.
      shared_->open.insert(fd);
    }
    // The detached thread gets its own reference to the shared state and nothing of the server
    // object.
    auto shared = shared_;
    if (!spawn_detached(kThreadStack, [fd, shared] { run_mock_connection(fd, shared); })) {
      std::fprintf(stderr, "selftest server: failed to spawn thread\n");
      std::lock_guard lock(shared_->mutex);
      shared_->open.erase(fd);
      ::close(fd);
      return;
    }
  }
}

// The order matters: set the flag, wake the connections, wake and join the accept thread, and only
// then close the listener, so no thread uses a closed descriptor.
MockServer::~MockServer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // Shut down but not closed: this wakes a thread blocked on the socket, and that thread closes
    // it itself.
    for (int fd : shared_->open) ::shutdown(fd, SHUT_RDWR);
  }
  shared_->changed.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listener_);
  std::unique_lock lock(shared_->mutex);
  // Once the set is empty every route call has returned, so objects the routes refer to may be
  // destroyed after the server. A route that does not return keeps this waiting.
  shared_->changed.wait(lock, [&] { return shared_->open.empty(); });
}

// Shared ownership, so the log can still be read after the server is gone.
std::shared_ptr<RequestLog> MockServer::request_log() const {
  return shared_->log;
}
std::shared_ptr<BusyCounts> MockServer::busy_counts() const {
  return shared_->busy;
}

}  // namespace tw
