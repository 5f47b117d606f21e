/*
 * Sends signed-in GET and JSON requests to the app's server and turns the outcome into a
 * `ServerReply` or a `ServerError`. A `ServerCaller` carries the identity; the request functions
 * refuse one without a token, add the device headers, resolve the base address and hand the
 * request to one shared HTTP client. An HTTP error status still comes back as a reply, so callers
 * must look at the status themselves. The override cells are shared by all threads behind a mutex,
 * and the device hash and the client are each made once per process.
 */
#include "src/ai/server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "shell/log.h"
#include "src/core/version.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/paths.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

// The app's own server; the self-test and TIDEWICK_API_URL point elsewhere.
constexpr std::string_view kBuiltInServer = "https://api.tidewick.app";
// 19 ASCII characters naming the app and the version of the hash scheme; never change it, or
// every device looks new to the server.
constexpr std::string_view kDeviceHashPrefix = "tidewick-device-v1:";
static_assert(kDeviceHashPrefix.size() == 19);

// These replace the shared client's 150 s for a single request and cover reading the body too.
constexpr auto kGetTimeout = std::chrono::seconds(20);
constexpr auto kSendTimeout = std::chrono::seconds(30);

// An optional string shared between threads. `get` hands out a copy made under the lock, so a
// reader holds no reference into a value another thread is replacing.
struct OverrideCell {
  std::mutex mutex;
  std::optional<std::string> value;

  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(std::optional<std::string> next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
};

OverrideCell& base_override() {
  static OverrideCell cell;
  return cell;
}

OverrideCell& token_cell() {
  static OverrideCell cell;
  return cell;
}

// The request functions add their own "/" between base and path, so "host//" has to become "host"
// first.
std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of text and the terminating zero that `uuid_unparse_lower` writes.
  std::array<char, 37> text{};
  uuid_unparse_lower(id, text.data());
  return std::string(text.data());
}

// A file that can't be read or isn't UTF-8 gives none, but a blank one gives an empty string, so
// callers have to test for both.
std::optional<std::string> read_trimmed_text(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(trim_white_space(*bytes));
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  // Two digits for each byte, leading zero kept: 0x0a becomes "0a", and the 32 bytes of SHA-256
  // become 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is the bytes C3 A9 and
// counts as 1. The text must be valid UTF-8 for the count to mean this.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

nlohmann::json json_or_null(std::string_view text) {
  auto value = parse_json_or_discarded(text);
  return value.is_discarded() ? nlohmann::json() : std::move(value);
}

std::expected<ServerReply, ServerError> send_to_server(const HttpRequest& request) {
  auto response = shared_http_client().send(request);
  if (!response) {
    // Cancellation is told apart first because its code keeps `is_retryable_error` from asking for
    // another try; the other failures become status 0 without a code.
    if (response.error().kind == HttpFailureKind::Cancelled)
      return std::unexpected(cancelled_error());
    return std::unexpected(error_with_message(response.error().description));
  }
  // A body cut short (a time-out while a slow server dripped it) is that failure, not an answer
  // that holds nothing.
  if (!response->body_complete)
    return std::unexpected(error_with_message(
        fmt::format("The server's answer broke off: {}. Try again.", response->broken_by)));
  return ServerReply{response->head.status, json_or_null(response->body)};
}

}  // namespace

void set_server_base_override(std::optional<std::string> base) {
  base_override().set(std::move(base));
}
// Only stores the token. The requests below use the one in their `ServerCaller`, so this takes
// effect once the code that builds the caller reads it.
void set_token_override(std::optional<std::string> token) {
  token_cell().set(std::move(token));
}
std::optional<std::string> token_override() {
  return token_cell().get();
}

bool is_allowed_server_base(std::string_view base) {
  if (base.starts_with("https://")) return true;
  if (!base.starts_with("http://")) return false;
  std::string_view authority = base.substr(7);
  // Cuts at the first path, query or fragment mark: "localhost:8080/x" leaves "localhost:8080".
  // With none of them, the whole rest is kept.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Text before "@" is user info, not the host: "localhost:80@other" connects to "other", yet the
  // split at the colon below would read "localhost".
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address has colons of its own, so brackets are handled before looking for a port:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // An empty port passes, so "localhost" and "localhost:" are both accepted, while "localhost:80a"
  // and "localhost:1:2" are not.
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string lower = ascii_lower(host);
  // The whole host has to match, so "localhost.example" is refused.
  return lower == "127.0.0.1" || lower == "::1" || lower == "localhost";
}

// The override wins over the environment, which wins over the built-in address. A refused
// environment value falls through to the built-in address instead of failing the request.
std::string server_base_url() {
  if (auto base = base_override().get()) return *base;
  if (const char* env = std::getenv("TIDEWICK_API_URL")) {
    std::string_view value(env);
    if (value.starts_with("http://") || value.starts_with("https://")) {
      std::string base = strip_trailing_slashes(std::string(value));
      if (is_allowed_server_base(base)) return base;
      // A bearer token and the user's screen must not cross the network unencrypted.
      static std::atomic<bool> warned{false};
      // `exchange` returns the old value, so one caller logs the warning even when several threads
      // get here together; this function runs for every request.
      if (!warned.exchange(true)) {
        shell::logger("server")->warn(
            "server: TIDEWICK_API_URL is ignored: plain http is only used for this computer");
      }
    }
  }
  return std::string(kBuiltInServer);
}

const HttpClient& shared_http_client() {
  // The body cap keeps its default, so a request without its own cap may receive up to 64 << 20 =
  // 67,108,864 bytes.
  static const HttpClient client(
      HttpClientOptions{std::chrono::seconds(20), std::chrono::seconds(150)});
  return client;
}

std::string app_version_string() {
  return std::string(kAppVersion);
}

std::string device_id() {
  return device_id_in(app_data_dir());
}

// Returns the kept id, or writes a new one to a temporary file and renames it into place. The
// mutex settles races between threads, the no-replace rename those between processes. A failure to
// write still yields an id, but one that isn't kept.
std::string device_id_in(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return new_uuid_v4();
  const auto file = *folder / "device-id";
  // Two first calls at once (two commands at start, or two instances) must keep one id: the
  // first to put its file in place wins, the other reads it.
  static std::mutex making;
  std::lock_guard lock(making);
  if (auto kept = read_trimmed_text(file); kept && !kept->empty()) return *kept;
  std::string id = new_uuid_v4();
  std::error_code ignored;
  create_private_folders(*folder, ignored);
  auto fresh = file;
  // The fresh id in the name keeps two processes from writing the same temporary file; staying in
  // the same folder keeps the rename within one file system.
  fresh += "." + id + ".new";
  if (!write_file_atomically(fresh, id)) return id;
  // `RENAME_NOREPLACE` fails with `EEXIST` where a plain rename would overwrite the id another
  // process has just stored and may already be using.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0)
    return id;
  if (errno == EEXIST) {
    if (auto kept = read_trimmed_text(file); kept && !kept->empty()) {
      std::filesystem::remove(fresh, ignored);
      return *kept;
    }
  }
  // An empty file in its place, or no no-replace rename here.
  if (::rename(fresh.c_str(), file.c_str()) != 0) std::filesystem::remove(fresh, ignored);
  return id;
}

// Tries the machine's id file, then the key kept in `folder`, then a random id for this run, and
// hashes the first usable one.
std::optional<std::string> device_hash_from(const std::filesystem::path& machine_id_file,
                                            const std::optional<std::filesystem::path>& folder) {
  // False for none as well as for a short text, so `*machine` is read at the end only when it
  // holds a value.
  auto usable = [](const std::optional<std::string>& id) { return id && char_count(*id) >= 8; };
  auto machine = read_trimmed_text(machine_id_file);
  if (!usable(machine) && folder) {
    const auto kept_file = *folder / "machine-key";
    machine = read_trimmed_text(kept_file);
    if (!usable(machine)) {
      std::string fresh = new_uuid_v4();
      // Dropping the four hyphens leaves 32 hex digits, the same form as an id in /etc/machine-id.
      std::erase(fresh, '-');
      std::error_code ignored;
      create_private_folders(*folder, ignored);
      (void)write_file_atomically(kept_file, fresh);
      // Used even if the write failed; the next process then makes another key and so another
      // hash.
      machine = std::move(fresh);
    }
  }
  // With no data folder the id lives for this process only; the hash is still never empty.
  if (!usable(machine)) {
    std::string fresh = new_uuid_v4();
    std::erase(fresh, '-');
    machine = std::move(fresh);
  }
  // Only the digest goes out, not the machine's id, and the prefix makes it differ from a plain
  // hash of the same id.
  return sha256_hex(std::string(kDeviceHashPrefix) + *machine);
}

std::optional<std::string> device_hash() {
  // Computed once, which also holds a random fallback id steady for the whole run. A changed
  // machine id shows only after a restart.
  static const std::optional<std::string> hash =
      device_hash_from("/etc/machine-id", app_data_dir());
  return hash;
}

ServerCaller server_caller(std::optional<std::string> token, std::optional<AskSource> source) {
  return ServerCaller{device_id(), app_version_string(), std::move(token), source};
}

void add_device_headers(HeaderList& headers, const ServerCaller& caller) {
  headers.emplace_back("X-Device-Id", caller.device_id);
  headers.emplace_back("X-App-Version", caller.app_version);
  // Taken from the process-wide value rather than from `caller`, so a caller built by hand still
  // sends this device's hash.
  if (auto hash = device_hash()) headers.emplace_back("X-Device-Hash", *hash);
  if (caller.ask_source) {
    headers.emplace_back("X-Ask-Source", *caller.ask_source == AskSource::Mark ? "mark" : "typed");
  }
}

std::expected<ServerReply, ServerError> server_get(const ServerCaller& caller,
                                                   std::string_view path,
                                                   const shell::CancelToken* cancel,
                                                   std::size_t max_body_bytes) {
  // Checked before anything is built, so nothing is sent for a signed-out user.
  if (!caller.token) return std::unexpected(signed_out_error());
  HttpRequest request;
  request.max_body_bytes = max_body_bytes;
  request.method = "GET";
  request.url = server_base_url() + "/" + std::string(path);
  add_device_headers(request.headers, caller);
  request.timeout = kGetTimeout;
  request.headers.emplace_back("Authorization", "Bearer " + *caller.token);
  // Borrowed, not owned: the token has to stay alive until this call returns.
  request.cancel = cancel;
  return send_to_server(request);
}

std::expected<ServerReply, ServerError> server_send_json(const ServerCaller& caller,
                                                         std::string_view path,
                                                         std::string_view method,
                                                         const nlohmann::ordered_json& body,
                                                         const shell::CancelToken* cancel,
                                                         std::size_t max_body_bytes) {
  if (!caller.token) return std::unexpected(signed_out_error());
  HttpRequest request;
  request.max_body_bytes = max_body_bytes;
  request.method = std::string(method);
  request.url = server_base_url() + "/" + std::string(path);
  add_device_headers(request.headers, caller);
  request.timeout = kSendTimeout;
  request.headers.emplace_back("Authorization", "Bearer " + *caller.token);
  request.headers.emplace_back("Content-Type", "application/json");
  // Compact output with non-ASCII text left as UTF-8. `replace` turns invalid bytes into U+FFFD,
  // where the default handler would throw; `ordered_json` keeps the keys in insertion order.
  request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  request.cancel = cancel;
  return send_to_server(request);
}

ServerError signed_out_error() {
  // Carries 401 although no request may have been made: status 0 would make it count as retryable.
  return ServerError{"Sign in to ask.", "signed_out", 401};
}

ServerError error_with_message(std::string message) {
  return ServerError{std::move(message), std::nullopt, 0};
}

// A string code in the body's "error" object decides first, then the fixed texts for 401, 429 and
// 529, then the body's own message, and last a general sentence with the status.
ServerError server_error_message(std::uint16_t status, std::string_view body) {
  const auto parsed = json_or_null(body);
  // Points into `parsed`, so it is valid only as long as that value lives.
  const nlohmann::json* error = nullptr;
  if (parsed.is_object()) {
    auto it = parsed.find("error");
    if (it != parsed.end() && it->is_object()) error = &*it;
  }
  std::optional<std::string> message;
  if (error) {
    auto it = error->find("message");
    // An empty message counts as missing, so the user gets a fallback sentence instead of a blank
    // one.
    if (it != error->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      message = it->get<std::string>();
    }
  }
  if (error) {
    auto code = error->find("code");
    if (code != error->end() && code->is_string()) {
      const auto& text = code->get_ref<const std::string&>();
      // Mapped to the same error as a missing local token, so callers have one code, "signed_out",
      // to handle; the answer's own status gives way to 401.
      if (text == "sign_in_required") return signed_out_error();
      if (text == "invalid_token") {
        return ServerError{"Your sign-in expired. Sign in again.", "invalid_token", status};
      }
      // Other codes are passed on unchanged for callers to act on. With status 402 and no message,
      // the text ends in "answered with status 402."
      return ServerError{
          message.value_or(fmt::format("tidewick's server answered with status {}.", status)), text,
          status};
    }
  }
  // Reached only when the body has no string code. For these three statuses the fixed text wins
  // even over a message in the body.
  switch (status) {
    case 401:
      return ServerError{
          "tidewick's server couldn't use its Claude key right now. Try again later.", std::nullopt,
          401};
    case 429:
      return ServerError{"Rate limited by the Claude API. Try again in a moment.", std::nullopt,
                         429};
    case 529:
      return ServerError{"Claude is very busy right now. Try again in a minute.", std::nullopt,
                         529};
    default:
      break;
  }
  if (message) return ServerError{*message, std::nullopt, status};
  return ServerError{fmt::format("The Claude API answered with status {}.", status), std::nullopt,
                     status};
}

// Overwrites any earlier code but keeps message and status, so a failure with status 0 stops being
// retryable.
ServerError mark_network_final(ServerError error) {
  error.code = "network_final";
  return error;
}

bool is_retryable_error(const ServerError& error) {
  // A request its caller dropped has no answer either, but nobody waits for another try.
  if (error.code == "network_final" || error.code == "cancelled") return false;
  // 0 stands for no answer, the rest for trouble on the server's side. 429 falls to the default,
  // so a rate limit is not retried.
  switch (error.status) {
    case 0:
    case 500:
    case 502:
    case 503:
    case 504:
    case 529:
      return true;
    default:
      return false;
  }
}

ServerError cancelled_error() {
  return ServerError{"The request was stopped.", "cancelled", 0};
}

}  // namespace tw
