// The connection to one Notion page: the integration secret in the credential store, the page's
// id and title in the settings, the three commands of the main window, and the one routine every
// Notion API request goes through.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct NotionStatus {
  bool connected = false;
  std::string page_name;
  friend bool operator==(const NotionStatus&, const NotionStatus&) = default;
};
// {"connected", "pageName"} in that order.
nlohmann::ordered_json notion_status_json(const NotionStatus& status);

// Connected when the settings hold a page id and the credential store a non-empty secret.
NotionStatus notion_status();
// Checks the secret's form and the link, reads the page, then keeps the secret and the page.
std::expected<NotionStatus, std::string> notion_connect(std::string_view secret,
                                                        std::string_view link);
// Forgets the secret (a failure is only logged) and the page.
NotionStatus notion_disconnect();

// The 8-4-4-4-12 id at the end of a page link; none when the link ends in no 32 hex digits.
std::optional<std::string> notion_page_id(std::string_view link);
// The page's title from a page object's "title" property; "Untitled" when it has none.
std::string notion_page_title(const nlohmann::ordered_json& page);
// Appends the item's "plain_text" when it is a string.
void append_plain_text(std::string& text, const nlohmann::ordered_json& item);

// `path` lies under the API's "/v1/" ("pages/<id>", "pages"). The error is a sentence for the
// user; the secret never appears in it or in the log.
std::expected<nlohmann::ordered_json, std::string> notion_request(
    std::string_view method, std::string_view path, std::string_view secret,
    const std::optional<nlohmann::ordered_json>& body = std::nullopt);

// None when absent, empty, unreadable, or in self-test mode.
std::optional<std::string> notion_secret();
std::expected<void, std::string> store_notion_secret(std::string_view secret);
std::expected<void, std::string> delete_notion_secret();

// Tests point the API at their own server: "https://" anywhere, "http://" only to this machine;
// any other address is ignored. Never ends in "/".
void set_notion_base_override(std::optional<std::string> base);
std::string notion_api_base();

// `notion_connect`, `notion_status` and `notion_disconnect`.
void register_notion_commands();

}  // namespace tw
