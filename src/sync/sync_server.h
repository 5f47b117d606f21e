// Every request the sync sends to the app's server: the raw request with the run's identity
// headers, the JSON wrapper of the sync API, the identity of a run, and the one sentence the
// user reads when a request failed. Nothing here retries: the next run tries again.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/runtime.h"
#include "src/ai/server.h"

namespace tw::sync {

// Who sends the requests of one run; only these three identity headers go with them.
struct SyncCaller {
  std::string token;
  std::string device_id;
  std::string app_version;
};

struct RequestBody {
  std::string bytes;
  std::string content_type;
};

struct ServerAnswer {
  std::uint16_t status = 0;
  std::string body;
};

template <class T>
using SyncResult = std::expected<T, ServerError>;

// "GET v1/me": the method and the first three segments of the path.
std::string request_label(std::string_view method, std::string_view path);

// Any status is an answer; only a transport failure is an error (status 0). A cancelled
// request is one too, with the cancelled error.
SyncResult<ServerAnswer> send_server_request(std::string_view method, std::string_view path,
                                             const SyncCaller& caller,
                                             const std::optional<RequestBody>& body = {},
                                             const shell::CancelToken* cancel = nullptr);
// A body that is empty or not JSON reads as null; a status outside 200-299 is an error named by
// the request label, with the answer's error.code when it has one.
SyncResult<nlohmann::json> sync_request(std::string_view method, std::string_view path,
                                        const SyncCaller& caller,
                                        const std::optional<nlohmann::json>& value = {},
                                        const shell::CancelToken* cancel = nullptr);
// The signed-in session's token and this device's identity.
SyncResult<SyncCaller> sync_session_token();
std::string sync_error_message(const ServerError& error);

// Compact JSON with members in byte order of their keys (nlohmann's object order).
std::string compact_json(const nlohmann::json& value);

}  // namespace tw::sync
