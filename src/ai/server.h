// The one client of the app's own server: its base address, the shared HTTPS client, who the
// device is (device id and device hash), the identity headers, GET and JSON requests, and the
// `ServerError` every server and AI-relay call fails with.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/ai/http.h"

namespace tw {

// Sent as "X-Ask-Source": an ask with a marked picture is "mark", one without is "typed".
enum class AskSource { Mark, Typed };

struct ServerCaller {
  std::string device_id;
  std::string app_version;
  std::optional<std::string> token;  // GET, JSON and answered-whole relay calls need it
  std::optional<AskSource> ask_source;
};

struct ServerError {
  std::string message;              // one sentence for the user
  std::optional<std::string> code;  // "signed_out", "invalid_token", "network_final", ...
  std::uint16_t status = 0;         // 0 when no answer came
  bool operator==(const ServerError&) const = default;
};

struct ServerReply {
  std::uint16_t status = 0;
  nlohmann::json value;  // null when the body was unreadable or not JSON
};

// Process-wide cells that only the self-test writes (to point the app at its mock server).
void set_server_base_override(std::optional<std::string> base);
void set_token_override(std::optional<std::string> token);
std::optional<std::string> token_override();

// Never ends in "/". Read anew on every call.
std::string server_base_url();
// Whether a base address may carry tokens and pictures: "https://" anywhere, "http://" only to
// this machine (127.0.0.1, ::1, localhost).
bool is_allowed_server_base(std::string_view base);

// Connect 20 s, overall 150 s; each request sets its own time-out.
const HttpClient& shared_http_client();

std::string app_version_string();
// The id kept in `device-id` in the app data folder, made on first use.
std::string device_id();
// The same in a given folder; none means the folder cannot be resolved (a fresh id, not kept).
std::string device_id_in(const std::optional<std::filesystem::path>& folder);
// 64 lower-case hex digits, computed once per process; none when no machine identity exists.
std::optional<std::string> device_hash();
// The hash of `machine_id_file` (trimmed, at least 8 characters); when that is missing, empty
// or too short, of a random id kept as `machine-key` in `folder` (made on first use).
std::optional<std::string> device_hash_from(const std::filesystem::path& machine_id_file,
                                            const std::optional<std::filesystem::path>& folder);

// A caller for this device with an optional token and ask source.
ServerCaller server_caller(std::optional<std::string> token,
                           std::optional<AskSource> source = std::nullopt);

// "X-Device-Id", "X-App-Version", then "X-Device-Hash" and "X-Ask-Source" when present.
void add_device_headers(HeaderList& headers, const ServerCaller& caller);

// `path` has no leading "/" (for example "v1/me"). `max_body_bytes` caps the answer for kinds
// that are small by nature (zero: the client's cap).
std::expected<ServerReply, ServerError> server_get(const ServerCaller& caller,
                                                   std::string_view path,
                                                   const shell::CancelToken* cancel = nullptr,
                                                   std::size_t max_body_bytes = 0);
std::expected<ServerReply, ServerError> server_send_json(const ServerCaller& caller,
                                                         std::string_view path,
                                                         std::string_view method,
                                                         const nlohmann::ordered_json& body,
                                                         const shell::CancelToken* cancel = nullptr,
                                                         std::size_t max_body_bytes = 0);

ServerError signed_out_error();
ServerError error_with_message(std::string message);
// The error for a non-200 answer of the AI relay, from its status and body text.
ServerError server_error_message(std::uint16_t status, std::string_view body);
ServerError mark_network_final(ServerError error);
bool is_retryable_error(const ServerError& error);
// What a request that its caller dropped ends with; never shown (the caller is gone).
ServerError cancelled_error();

}  // namespace tw
