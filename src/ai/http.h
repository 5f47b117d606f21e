// The HTTPS client under the app server's client and the sign-in client: libcurl with HTTP/1.1
// and HTTP/2, the system proxy settings from the environment, TLS verification on, a connect
// time-out per client and a time-out per request. A client is built once and shared by every
// thread; each thread keeps its own curl handles, so connections are reused per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/runtime.h"

namespace tw {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;  // sent in this order
  std::optional<std::string> body;
  // Covers the whole exchange, reading the body included; zero keeps the client's own.
  std::chrono::milliseconds timeout{0};
  // Checked while the transfer runs: a cancelled request stops and delivers nothing more.
  const shell::CancelToken* cancel = nullptr;
  // The most body this kind of answer may have; zero keeps the client's own. A longer body
  // ends the exchange as `TooLarge` when it passes the cap, not after it has all come.
  std::size_t max_body_bytes = 0;
};

struct HttpHead {
  std::uint16_t status = 0;
  HeaderList headers;                                              // names as the server wrote them
  std::optional<std::string> header(std::string_view name) const;  // ASCII case ignored
};

struct HttpResponse {
  HttpHead head;
  std::string body;
  bool body_complete = true;  // false when the body broke off while it was read
  std::string broken_by;      // then the HTTP library's description of why
};

enum class HttpFailureKind {
  NoAnswer,    // connection, TLS, time-out or any failure before the answer's head
  BodyBroken,  // the head came, the body broke off
  Cancelled,
  TooLarge,  // the body passed the request's cap; `description` says so in a sentence
};

struct HttpFailure {
  HttpFailureKind kind;
  std::string description;   // the HTTP library's description of the failure
  HttpHead head;             // the answer's head when the body broke off
  bool unreachable = false;  // NoAnswer because the host could not be found or connected to
};

// Gets each piece of the body as it arrives, with the answer's head; false stops the transfer
// at once (the exchange then counts as finished, not failed).
using BodySink = std::function<bool(const HttpHead&, std::string_view piece)>;

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{150'000};
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

// "The answer was larger than 64 MB.": what a `TooLarge` failure says.
std::string too_large_text(std::size_t max_body_bytes);

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Streams the body into `sink`; the head is the answer's when the exchange finished.
  std::expected<HttpHead, HttpFailure> send(const HttpRequest& request, const BodySink& sink) const;
  // Reads the whole body. A body that broke off after the head is not a failure here: it is
  // returned as far as it came, with `body_complete` false.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

  struct Shared;

 private:
  HttpClientOptions options_;
  std::shared_ptr<Shared> shared_;
};

// The sign-in service's own client (connect 15 s, overall 30 s), separate from the app
// server's client (`shared_http_client` in server.h).
const HttpClient& sign_in_http_client();

}  // namespace tw
