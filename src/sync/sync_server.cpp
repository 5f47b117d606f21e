/*
 * Sends the sync's requests through the shared HTTP client and sorts the outcomes into answers and
 * errors. sync_request wraps send_server_request: it writes the JSON body, reads the answer as
 * JSON and turns a status outside 2xx into an error. The caller identity comes from
 * sync_session_token, which has to succeed first. Status 0 marks errors without a server answer,
 * and sync_error_message relies on that.
 */
#include "src/sync/sync_server.h"

#include <fmt/format.h>

#include <chrono>

#include "src/ai/clerk.h"
#include "src/util/json_strict.h"

namespace tw::sync {
namespace {

constexpr std::chrono::milliseconds kSyncRequestTimeout{60'000};

// Checks the type at each level because the answer may be any JSON, or null when the body could
// not be parsed. {"error":{"code":"invalid_token"}} gives the code; {"error":"text"} gives none.
std::optional<std::string> error_code_of(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
  // With the replace handler, invalid UTF-8 in a text becomes U+FFFD; the default handler would
  // throw in the middle of a sync.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string request_label(std::string_view method, std::string_view path) {
  // The third "/" ends the third segment; a shorter path is taken whole.
  std::size_t end = std::string_view::npos;
  std::size_t from = 0;
  // For "v1/files/notes/ABC" the slashes are at 2, 8 and 14, so the label keeps "v1/files/notes"
  // and the file name stays out of error messages. "v1/me" runs out of slashes and is kept whole.
  for (int slash = 0; slash < 3; ++slash) {
    end = path.find('/', from);
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return fmt::format("{} {}", method, path.substr(0, end));
}

SyncResult<ServerAnswer> send_server_request(std::string_view method, std::string_view path,
                                             const SyncCaller& caller,
                                             const std::optional<RequestBody>& body,
                                             const shell::CancelToken* cancel) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = server_base_url() + "/" + std::string(path);
  request.timeout = kSyncRequestTimeout;
  request.cancel = cancel;
  request.headers.emplace_back("Authorization", "Bearer " + caller.token);
  request.headers.emplace_back("X-Device-Id", caller.device_id);
  request.headers.emplace_back("X-App-Version", caller.app_version);
  if (body) {
    request.headers.emplace_back("Content-Type", body->content_type);
    request.body = body->bytes;
  }
  auto response = shared_http_client().send(request);
  if (!response) {
    // Told apart from other transport failures so that callers can recognise a cancelled run.
    if (response.error().kind == HttpFailureKind::Cancelled)
      return std::unexpected(cancelled_error());
    return std::unexpected(ServerError{
        fmt::format("{}: {}", request_label(method, path), response.error().description),
        std::nullopt, 0});
  }
  // A body cut short must not pass as an answer: sync_request would read the broken JSON as null
  // and, with status 200, report success.
  if (!response->body_complete)
    return std::unexpected(ServerError{
        fmt::format("{}: the answer broke off", request_label(method, path)), std::nullopt, 0});
  return ServerAnswer{response->head.status, std::move(response->body)};
}

SyncResult<nlohmann::json> sync_request(std::string_view method, std::string_view path,
                                        const SyncCaller& caller,
                                        const std::optional<nlohmann::json>& value,
                                        const shell::CancelToken* cancel) {
  std::optional<RequestBody> body;
  if (value) body = RequestBody{compact_json(*value), "application/json"};
  auto answer = send_server_request(method, path, caller, body, cancel);
  if (!answer) return std::unexpected(answer.error());
  auto parsed = parse_json_or_discarded(answer->body);
  // Set to null before the status is looked at, so an error page that is not JSON still gives an
  // error with its status, only without a code.
  if (parsed.is_discarded()) parsed = nullptr;
  if (answer->status >= 200 && answer->status <= 299) return parsed;
  return std::unexpected(
      ServerError{request_label(method, path), error_code_of(parsed), answer->status});
}

SyncResult<SyncCaller> sync_session_token() {
  auto token = session_token();
  if (!token) return std::unexpected(ServerError{token.error(), std::nullopt, 0});
  // Being signed out is given the form of a 401 answer, so it leads to the same sentence as a
  // session the server refused.
  if (!*token) return std::unexpected(ServerError{"not signed in", "signed_out", 401});
  return SyncCaller{std::move(**token), device_id(), app_version_string()};
}

std::string sync_error_message(const ServerError& error) {
  if (error.status == 0) return "Couldn't reach tidewick's server.";
  // The codes count whatever the status is: a 403 with "invalid_token" also asks the user to sign
  // in again.
  if (error.status == 401 || error.code == "signed_out" || error.code == "sign_in_required" ||
      error.code == "invalid_token")
    return "Your sign-in expired. Sign in again to sync.";
  return fmt::format("tidewick's server answered {} ({}).", error.status, error.message);
}

}  // namespace tw::sync
