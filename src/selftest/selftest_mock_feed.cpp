// The mock update feed: the feed document and the files it names, served as a download host
// does, with or without their length, and a download that can be held half-way.
#include <fmt/format.h>

#include "src/selftest/selftest_mock.h"

namespace tw {
namespace {

// Serves the update feed and its files from UpdateFeedMock, logging each request before deciding
// on the answer. A download can be held after a set number of bytes: the mock reports that it is
// holding and waits until the test sets released and signals changed.
IoResult not_found(MockStream& stream) {
  return stream.write_all(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace

IoResult mock_update_feed(MockStream& stream, std::string_view method, std::string_view path,
                          const HeaderMap& headers, UpdateFeedMock& mock) {
  std::unique_lock lock(mock.mutex);
  auto accept = headers.find("accept");
  mock.requests.push_back(
      fmt::format("{} accept={}", path, accept == headers.end() ? "" : accept->second));
  if (method != "GET") return not_found(stream);
  std::string body;
  std::string_view type = "application/octet-stream";
  if (path == "/linux/latest.json") {
    if (!mock.feed) return not_found(stream);
    body = *mock.feed;
    type = "application/json";
  } else if (auto file = mock.files.find(std::string(path)); file != mock.files.end()) {
    body = file->second;
  } else {
    return not_found(stream);
  }
  const bool length = mock.content_length;
  std::string head =
      fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nConnection: close\r\n", type);
  // A stated length that differs from the real one applies to files; the feed document reports its
  // true size.
  const std::uint64_t stated =
      type == "application/json" ? body.size() : mock.stated_length.value_or(body.size());
  if (length) head += fmt::format("Content-Length: {}\r\n", stated);
  head += "\r\n";
  std::string_view rest = body;
  // The comparison is strict, so a hold at or past the end of the body has no effect.
  if (mock.hold_after && type != "application/json" && *mock.hold_after < body.size()) {
    // Unlocked while sending, so a slow reader does not keep the test from the mock's state.
    lock.unlock();
    if (auto sent = stream.write_all(head + body.substr(0, *mock.hold_after)); !sent) return sent;
    rest.remove_prefix(*mock.hold_after);
    lock.lock();
    // Set after the first part has been written, so a test that sees it knows those bytes were
    // sent. If released is already true, the wait ends at once.
    mock.holding = true;
    mock.changed.notify_all();
    mock.changed.wait(lock, [&] { return mock.released; });
    // The headers went out with the first part and must not be sent again.
    head.clear();
  }
  lock.unlock();
  return stream.write_all(head + std::string(rest));
}

MockFeedHandler mock_update_feed_route(std::shared_ptr<UpdateFeedMock> mock) {
  return [mock](MockStream& stream, std::string_view method, std::string_view path,
                const HeaderMap& headers) {
    return mock_update_feed(stream, method, path, headers, *mock);
  };
}

}  // namespace tw
