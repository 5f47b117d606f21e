// Share links: a finished answer uploaded with a small picture and turned into a public link
// (copied to the clipboard), and the user's links listed, stopped, copied and opened.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/ai/server.h"

namespace tw {

inline constexpr std::string_view kNotAShareLink = "That isn\u2019t a tidewick share link.";
inline constexpr std::string_view kNotAShareCode = "That isn\u2019t a share link.";
inline constexpr std::string_view kWaitToShare = "Wait for the answer to finish, then share it.";
inline constexpr std::string_view kSignInToShare = "Sign in to tidewick to share a link.";
inline constexpr std::string_view kLinkCopied = "Link copied. Anyone with it can watch this.";
inline constexpr std::string_view kLinkReady = "Link ready. Anyone with it can watch this.";

// 6 to 64 ASCII letters and digits.
bool is_share_code(std::string_view code);
// "https://", the web host (or its "www." form), "/s/" and a code, nothing else.
std::expected<void, std::string> parse_share_link(std::string_view text);

// A caller with the session token; status 401 (code "signed_out" when nobody is signed in).
std::expected<ServerCaller, ServerError> share_caller();
struct ShareBody {
  std::string content_type;
  std::string bytes;
};
// One request under the server base, 60 s; failures are logged and carry the status and code.
std::expected<nlohmann::json, ServerError> share_request(std::string_view method,
                                                         std::string_view path,
                                                         const std::optional<ShareBody>& body,
                                                         const ServerCaller& caller);
std::string share_error_text(const ServerError& error);

// The page's list from the server's "shares" answer: only live entries with a valid code and
// link, in the server's order.
nlohmann::ordered_json read_share_links(const nlohmann::json& answer);

// A version-5 UUID of the user id and the scene: the same answer shared again keeps its id.
std::string share_explanation_id(std::string_view user_id, std::string_view scene);
// The explanation record sent to the sync endpoint.
nlohmann::ordered_json share_item(std::string_view id, std::string_view scene,
                                  std::string_view question, std::string_view title,
                                  std::string_view answer_key,
                                  const std::optional<std::string>& thumb_key, std::int64_t now_ms);
// The link's thumbnail: the PNG at most 1200 pixels wide, as a JPEG of quality 82.
std::expected<std::string, std::string> share_thumbnail_jpeg(std::string_view png);

// The card's "share": refused at once without a scene or a sign-in; dropped while a share runs.
void share_card(shell::App& app, const nlohmann::json& msg);
// The share task itself, on the pool: the answer's upload, the card's picture in its turn, and
// the rest of the requests; its outcome goes to the card.
void run_share_task(shell::App& app, std::string scene, std::string question, std::string title);

void register_share_commands();

}  // namespace tw
