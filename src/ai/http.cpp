/*
 * Runs blocking HTTP transfers over libcurl and sorts their endings into a response head or a
 * typed failure. A send leases the calling thread's curl handles, sets them up afresh, and drives
 * them in a loop while callbacks on a stack-held transfer record gather the head and pass body
 * pieces to the caller's sink. The flags those callbacks leave are read before curl's own result
 * code, because that code alone can't tell a sink's stop from an oversized body. A second form of
 * send collects the body into a string. Threads share DNS answers and TLS sessions under mutexes,
 * but not handles.
 */
#include "src/ai/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "src/util/blocking_check.h"

namespace tw {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, SlistDeleter>;

// How long the transfer loop sleeps in poll at most before it looks at the cancel token again.
constexpr int kCancelPollMs = 20;

// Ends the process when libcurl can't be set up or can't allocate, so later code uses handles and
// lists without null checks.
[[noreturn]] void fatal_http_client() {
  std::fputs("http client\n", stderr);
  std::abort();
}

// Has to finish before other curl calls; `call_once` also makes a second thread wait until the
// first has completed the setup.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal_http_client();
  });
}

// ASCII letters only and independent of the locale: 'A' (65) + 32 gives 'a' (97), while bytes
// outside A–Z must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into `text`, so it lives no longer than that. A bare "\r\n" comes back
// empty, which is how `on_header` recognises the end of a head.
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// DNS answers and TLS sessions are shared between threads; connections are kept per thread
// (libcurl 7.88 documents sharing its connection cache across concurrent threads as unsafe).
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // Indexed by curl's own data kind, so a thread using DNS answers doesn't wait for one using TLS
  // sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    if (!share) fatal_http_client();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The callbacks find the mutexes through this address, so the object must stay where it is;
    // hence the deleted copy operations.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() { curl_share_cleanup(share); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Curl's shared and exclusive access both take the plain mutex; the unlock callback isn't told
  // which kind was asked for.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

namespace {

// One thread's handles for one client. Members are destroyed bottom-up, so the share (which
// the easy handle points at) outlives the handles.
struct ThreadHandles {
  std::shared_ptr<HttpClient::Shared> shared;
  CurlMulti multi;
  CurlEasy easy;
  // True while a lease holds these handles. Only the owning thread touches it, so it needs no
  // lock.
  bool busy = false;

  explicit ThreadHandles(std::shared_ptr<HttpClient::Shared> owner)
      : shared(std::move(owner)), multi(curl_multi_init()), easy(curl_easy_init()) {
    if (!multi || !easy) fatal_http_client();
  }
};

// The calling thread's handles, or fresh ones when a transfer on this thread is already running
// (a body sink that sends another request).
class HandleLease {
 public:
  explicit HandleLease(const std::shared_ptr<HttpClient::Shared>& shared) {
    // Keyed by the address of the client's shared state. The entry co-owns that state, so the
    // address can't be reused by a later client while the entry exists, and the state outlives the
    // client until this thread ends.
    thread_local std::unordered_map<const HttpClient::Shared*, std::unique_ptr<ThreadHandles>>
        per_thread;
    auto& slot = per_thread[shared.get()];
    if (!slot) slot = std::make_unique<ThreadHandles>(shared);
    // Resetting handles in mid-transfer would destroy the outer request's setup, so a nested send
    // gets its own pair, which is freed with the lease.
    if (slot->busy) {
      owned_ = std::make_unique<ThreadHandles>(shared);
      handles_ = owned_.get();
    } else {
      handles_ = slot.get();
    }
    handles_->busy = true;
  }
  ~HandleLease() { handles_->busy = false; }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  ThreadHandles& operator*() const { return *handles_; }
  ThreadHandles* operator->() const { return handles_; }

 private:
  std::unique_ptr<ThreadHandles> owned_;
  ThreadHandles* handles_ = nullptr;
};

// The state of one send, on that call's stack. Curl's callbacks receive its address as `self`.
struct Transfer {
  const BodySink* sink = nullptr;
  const shell::CancelToken* cancel = nullptr;
  // Collects header lines as they arrive; `head` receives a copy only at the blank line that ends
  // a final answer.
  HttpHead building;
  HttpHead head;
  // Also decides how a later failure is reported: `BodyBroken` once set, `NoAnswer` before.
  bool head_done = false;
  bool stopped_by_sink = false;
  std::size_t body_bytes = 0;
  std::size_t max_body_bytes = 0;
  bool too_large = false;
  CURL* easy = nullptr;

  bool cancelled() const { return cancel && cancel->cancelled(); }

  // Called by curl for one header line at a time. A status line starts over with an empty head: in
  // "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      transfer.building = {};
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        transfer.building.status =
            static_cast<std::uint16_t>(std::atoi(std::string(line.substr(space + 1, 3)).c_str()));
      }
    } else if (trim_ascii(line).empty()) {
      // 1xx interim answers are followed by the real head.
      if (transfer.building.status >= 200) {
        transfer.head = transfer.building;
        transfer.head_done = true;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer.building.headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                             std::string(trim_ascii(line.substr(colon + 1))));
    }
    return size * count;
  }

  // Returning 0 for a piece makes curl end the transfer with a write error; the flags set here
  // tell `send` the reason.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    if (transfer.cancelled()) return 0;
    // Body bytes without a completed head still need a status for the sink, so curl's is used,
    // with no headers.
    if (!transfer.head_done) {
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      transfer.head.status = static_cast<std::uint16_t>(status);
      transfer.head_done = true;
    }
    // Counted before delivery, so the sink doesn't see the piece that crosses the limit. With a
    // limit of 4096 and 4000 bytes received, a piece of 200 makes 4200 and is refused whole;
    // exactly 4096 passes.
    transfer.body_bytes += size * count;
    if (transfer.body_bytes > transfer.max_body_bytes) {
      transfer.too_large = true;
      return 0;
    }
    if (!(*transfer.sink)(transfer.head, std::string_view(data, size * count))) {
      transfer.stopped_by_sink = true;
      return 0;
    }
    return size * count;
  }

  // A nonzero return makes curl stop with `CURLE_ABORTED_BY_CALLBACK`, which `send` reports as
  // cancelled.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
  }
};

// Curl copies each line but not the finished list, so the caller must keep the returned owner
// alive until the transfer ends.
CurlSlist build_headers(const HeaderList& headers) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) fatal_http_client();
    list = next;
  };
  for (const auto& [name, value] : headers) append(name + ": " + value);
  // No "Expect: 100-continue" pause before large bodies: the app's server answers directly.
  append("Expect:");
  return CurlSlist(list);
}

// Curl reads the body straight from `request.body` without copying it, so the request must stay
// unchanged until the transfer ends. The explicit size lets a body contain zero bytes. Setting
// post fields implies POST, so a PUT with a body also needs its method name set.
void set_method_and_body(CURL* easy, const HttpRequest& request) {
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    // An explicit empty body; without it curl would try to read the POST data from its read
    // callback.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

}  // namespace

// Ignores ASCII case and returns a copy of the first match when a name is repeated.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {
  init_curl_once();
  shared_ = std::make_shared<Shared>();
}

HttpClient::~HttpClient() = default;

// Blocks until the transfer ends and calls `sink` on this thread. An HTTP error status such as 404
// is still a returned head; failures are for transfers that broke, were cancelled or grew too
// large.
std::expected<HttpHead, HttpFailure> HttpClient::send(const HttpRequest& request,
                                                      const BodySink& sink) const {
  note_blocking_call("an HTTP transfer");
  HandleLease handles(shared_);
  CURL* easy = handles->easy.get();
  CURLM* multi = handles->multi.get();
  // Clears the previous request's options but keeps open connections for reuse.
  curl_easy_reset(easy);

  Transfer transfer;
  transfer.sink = &sink;
  transfer.cancel = request.cancel;
  transfer.easy = easy;
  transfer.max_body_bytes =
      request.max_body_bytes > 0 ? request.max_body_bytes : options_.max_body_bytes;
  // Starts zeroed, so an empty first character later means curl wrote no text and the generic
  // description is used.
  std::array<char, CURL_ERROR_SIZE> error_text{};
  CurlSlist headers = build_headers(request.headers);
  const auto timeout = request.timeout.count() > 0 ? request.timeout : options_.request_timeout;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  // Keeps curl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  // Covers the whole transfer, connecting included, unlike the connect limit above.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // Curl calls the progress function only when progress is switched on, which this 0 does.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  set_method_and_body(easy, request);

  if (transfer.cancelled()) {
    return std::unexpected(HttpFailure{HttpFailureKind::Cancelled, "cancelled", {}});
  }
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) fatal_http_client();

  // The multi loop (rather than curl_easy_perform) lets a cancel stop an idle transfer within
  // the poll interval instead of waiting for curl's next progress call.
  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    // A broken loop gets an ordinary error code, so it leaves through the same failure path as a
    // network error.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        result = message->data.result;
    }
    // A cancel leaves `result` empty, so the cancellation test below must come before `*result` is
    // read.
    if (result || transfer.cancelled()) break;
    // Returns early on socket activity; the limit only bounds how long an idle wait can hide a
    // cancel.
    curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
  }
  // Ends an unfinished transfer and frees the handle to be added again by this thread's next send.
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);

  // A sink that has read enough is a success, although curl reports a write error for it.
  if (transfer.stopped_by_sink) return transfer.head;
  if (transfer.too_large)
    return std::unexpected(HttpFailure{HttpFailureKind::TooLarge,
                                       too_large_text(transfer.max_body_bytes), transfer.head});
  // Catches a cancel seen by the loop, the body callback or the progress callback. One that
  // arrives just as the transfer completes also counts as cancelled.
  if (transfer.cancelled() || result == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(HttpFailure{HttpFailureKind::Cancelled, "cancelled", {}});
  }
  if (*result != CURLE_OK) {
    std::string description =
        error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(*result));
    if (transfer.head_done) {
      return std::unexpected(
          HttpFailure{HttpFailureKind::BodyBroken, std::move(description), transfer.head});
    }
    // Set only when name lookup or connecting failed; a timeout or a TLS error leaves it false.
    const bool unreachable = *result == CURLE_COULDNT_RESOLVE_HOST ||
                             *result == CURLE_COULDNT_RESOLVE_PROXY ||
                             *result == CURLE_COULDNT_CONNECT;
    return std::unexpected(
        HttpFailure{HttpFailureKind::NoAnswer, std::move(description), {}, unreachable});
  }
  if (!transfer.head_done) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = static_cast<std::uint16_t>(status);
  }
  return transfer.head;
}

// A body cut off after its head is returned as a response with `body_complete` false and the
// partial text, so callers must check that flag. Other failures drop what was collected.
std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  auto head = send(request, [&](const HttpHead&, std::string_view piece) {
    response.body.append(piece);
    return true;
  });
  if (head) {
    response.head = std::move(*head);
    return response;
  }
  if (head.error().kind != HttpFailureKind::BodyBroken) return std::unexpected(head.error());
  response.head = head.error().head;
  response.body_complete = false;
  response.broken_by = head.error().description;
  return response;
}

// Picks the largest unit that divides evenly: 4194304 gives "4 MB", 1572864 gives "1536 KB" and
// 1500 gives "1500 bytes". Megabytes go first because their multiples also divide by 1024.
std::string too_large_text(std::size_t max_body_bytes) {
  if (max_body_bytes >= (std::size_t{1} << 20) && max_body_bytes % (std::size_t{1} << 20) == 0)
    return fmt::format("The answer was larger than {} MB.", max_body_bytes >> 20);
  if (max_body_bytes >= 1024 && max_body_bytes % 1024 == 0)
    return fmt::format("The answer was larger than {} KB.", max_body_bytes >> 10);
  return fmt::format("The answer was larger than {} bytes.", max_body_bytes);
}

// Built on the first call and kept until the process exits, so successive sign-in requests on a
// thread can reuse its connections.
const HttpClient& sign_in_http_client() {
  static const HttpClient client(
      HttpClientOptions{std::chrono::seconds(15), std::chrono::seconds(30), std::size_t{4} << 20});
  return client;
}

}  // namespace tw
