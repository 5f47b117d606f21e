/*
 * Connects the app to one Notion page and sends requests to the Notion API. The secret lives in
 * the system's credential store, the page's id and name in the settings, and the app counts as
 * connected only when both the secret and the id are there. notion_connect checks the input,
 * fetches the page with the new secret, and only then stores the secret and after it the page.
 * Requests go through notion_request, which turns failures into sentences for the user. In
 * self-test mode the credential store is not used.
 */
#include "src/agent/notion.h"

#include <fmt/format.h>

#include <mutex>

#include "shell/log.h"
#include "src/agent/recognize.h"
#include "src/ai/clerk.h"
#include "src/ai/http.h"
#include "src/ai/server.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw {
namespace {

// Service and user together name the entry in the credential store. Changing either makes a secret
// that is already stored unreachable.
constexpr std::string_view kService = "app.tidewick.notion";
constexpr std::string_view kUser = "integration-secret";
constexpr std::string_view kApiBase = "https://api.notion.com";
// Sent with every request; the shape of Notion's answers depends on it.
constexpr std::string_view kNotionVersion = "2026-03-11";
constexpr auto kRequestTimeout = std::chrono::seconds(30);

struct BaseCell {
  std::mutex mutex;
  std::optional<std::string> value;
};

// The cell is created on first use and lives until the program ends; its mutex must be held to
// touch `value`.
BaseCell& base_cell() {
  static BaseCell cell;
  return cell;
}

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("notion");
}

// The store to use, or none (self-test mode, no store, a store that does not answer).
std::shared_ptr<platform::CredentialStore> notion_secret_entry() {
  if (selftest_mode()) return nullptr;
  auto store = credential_store();
  if (!store || !store->open()) return nullptr;
  return store;
}

std::optional<std::string> string_member(const nlohmann::ordered_json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts lower-case letters only, so notion_page_id lowers the text first.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

nlohmann::ordered_json notion_status_json(const NotionStatus& status) {
  nlohmann::ordered_json json;
  json["connected"] = status.connected;
  json["pageName"] = status.page_name;
  return json;
}

// None goes back to the built-in address. The value is not checked here but each time
// notion_api_base reads it.
void set_notion_base_override(std::optional<std::string> base) {
  auto& cell = base_cell();
  std::lock_guard lock(cell.mutex);
  cell.value = std::move(base);
}

// An override that is not allowed is passed over in favour of the built-in address. Trailing
// slashes are removed because notion_request adds "/v1/" itself.
std::string notion_api_base() {
  std::optional<std::string> base;
  {
    auto& cell = base_cell();
    std::lock_guard lock(cell.mutex);
    base = cell.value;
  }
  // The secret must not cross the network unencrypted.
  if (!base || !is_allowed_server_base(*base)) return std::string(kApiBase);
  while (!base->empty() && base->back() == '/') base->pop_back();
  return *base;
}

// Takes a full link or a bare id, with or without dashes. A last segment
// "My-Page-0123456789abcdef0123456789abcdef" gives "01234567-89ab-cdef-0123-456789abcdef".
std::optional<std::string> notion_page_id(std::string_view link) {
  std::string_view text = trim_white_space(link);
  // The query and fragment go first, since they can hold slashes or ids of their own.
  text = text.substr(0, text.find_first_of("?#"));
  while (text.ends_with('/')) text.remove_suffix(1);
  if (const auto slash = text.rfind('/'); slash != std::string_view::npos)
    text.remove_prefix(slash + 1);
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  if (digits.size() < 32) return std::nullopt;
  // The id is the end of the segment, so the last 32 characters are taken and a page title in
  // front of it is ignored.
  digits = ascii_lower(std::string_view(digits).substr(digits.size() - 32));
  for (char c : digits)
    if (!is_hex_digit(c)) return std::nullopt;
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4),
                     digits.substr(12, 4), digits.substr(16, 4), digits.substr(20));
}

// An item without a "plain_text" string adds nothing.
void append_plain_text(std::string& text, const nlohmann::ordered_json& item) {
  if (auto plain = string_member(item, "plain_text")) text += *plain;
}

// Notion splits a title into pieces by formatting, so the pieces are joined: "Weekly " and "plan"
// give "Weekly plan". A null or unexpected page gives "Untitled".
std::string notion_page_title(const nlohmann::ordered_json& page) {
  std::string name;
  if (page.is_object()) {
    if (auto properties = page.find("properties");
        properties != page.end() && properties->is_object()) {
      for (const auto& [key, property] : properties->items()) {
        // The key of the title property is chosen by the user, so the property is found by its
        // type.
        if (string_member(property, "type") != "title") continue;
        if (auto title = property.find("title"); title != property.end() && title->is_array())
          for (const auto& item : *title) append_plain_text(name, item);
        break;
      }
    }
  }
  return name.empty() ? std::string("Untitled") : name;
}

std::expected<nlohmann::ordered_json, std::string> notion_request(
    std::string_view method, std::string_view path, std::string_view secret,
    const std::optional<nlohmann::ordered_json>& body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = notion_api_base() + "/v1/" + std::string(path);
  request.headers = {{"Authorization", "Bearer " + std::string(secret)},
                     {"Notion-Version", std::string(kNotionVersion)}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // With the default handler, dump throws on invalid UTF-8; this one writes a replacement
    // character instead.
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  request.timeout = kRequestTimeout;
  auto response = shared_http_client().send(request);
  if (!response) return std::unexpected("Couldn't reach Notion: " + response.error().description);
  auto parsed = parse_json_strict(response->body);
  // A body that is not valid JSON becomes null. With a 2xx status that is still a success, so
  // callers must cope with a null value.
  const nlohmann::ordered_json value = parsed ? std::move(*parsed) : nlohmann::ordered_json();
  const std::uint16_t status = response->head.status;
  if (status >= 200 && status <= 299) return value;
  const auto code = string_member(value, "code");
  const std::string message =
      string_member(value, "message").value_or(fmt::format("status {}", status));
  // Known cases come first, each with advice the user can act on. Some also match by Notion's
  // error code, so a 400 with "object_not_found" reads as a missing page. What is left shows
  // Notion's message or the status.
  if (status == 401)
    return std::unexpected(
        std::string("Notion did not accept the secret. Paste a new one in Settings → Tasks."));
  if (status == 404 || code == "object_not_found")
    return std::unexpected(std::string(
        "Notion page not found. Open that page → ••• → Connections and add your integration."));
  if (status == 403 || code == "restricted_resource")
    return std::unexpected(
        std::string("The integration may not write on this page (it needs Insert content)."));
  if (status == 429)
    return std::unexpected(std::string("Notion is busy right now. Try again in a moment."));
  return std::unexpected("Notion: " + message);
}

// No store, a failed read, no entry and an empty entry all give none, so the caller cannot tell
// them apart.
std::optional<std::string> notion_secret() {
  auto store = notion_secret_entry();
  if (!store) return std::nullopt;
  auto read = store->read(kService, kUser);
  if (!read || !*read || (*read)->empty()) return std::nullopt;
  return std::move(**read);
}

std::expected<void, std::string> store_notion_secret(std::string_view secret) {
  auto store = notion_secret_entry();
  // notion_connect compares errors with this exact text to tell a missing keychain from a refused
  // write.
  if (!store) return std::unexpected(std::string(platform::kNoKeychain));
  return store->write(kService, kUser, secret);
}

std::expected<void, std::string> delete_notion_secret() {
  auto store = notion_secret_entry();
  if (!store) return std::unexpected(std::string(platform::kNoKeychain));
  return store->remove(kService, kUser);
}

NotionStatus notion_status() {
  const Settings settings = load_settings();
  NotionStatus status;
  // The credential store is asked only when a page is set.
  status.connected = settings.notion_page_id.has_value() && notion_secret().has_value();
  status.page_name = settings.notion_page_name.value_or("");
  return status;
}

std::expected<NotionStatus, std::string> notion_connect(std::string_view raw_secret,
                                                        std::string_view link) {
  const std::string_view secret = trim_white_space(raw_secret);
  // Catches an empty or partial paste, or one with spaces inside, before any request is sent.
  if (secret.size() < 20 || split_white_space(secret).size() != 1)
    return std::unexpected(std::string(
        "That does not look like a Notion secret. Copy it from the integrations page of your "
        "Notion profile (notion.so/profile/integrations)."));
  auto id = notion_page_id(link);
  if (!id)
    return std::unexpected(std::string("Paste the link of a Notion page (Share → Copy link)."));
  // Fetching the page proves that the secret works and that the integration can see the page,
  // before anything is stored.
  auto page = notion_request("GET", "pages/" + *id, secret);
  if (!page) return std::unexpected(page.error());
  const std::string name = notion_page_title(*page);
  // The secret is stored before the settings change, so a refusal leaves the page set earlier in
  // place.
  if (auto stored = store_notion_secret(secret); !stored) {
    if (stored.error() == platform::kNoKeychain) return std::unexpected(stored.error());
    // The keyring's own text names D-Bus objects: for the log, not for the user.
    log()->warn("notion: keyring: {}", stored.error());
    return std::unexpected(fmt::format(
        "tidewick can't keep the Notion secret on this computer: its keychain would not store it "
        "({}).",
        platform::kKeychainRefusalWhy));
  }
  update_settings([&](Settings& settings) {
    settings.notion_page_id = *id;
    settings.notion_page_name = name;
  });
  log()->info("notion: connected to a page");
  // Reads the settings and the store again, so the answer reflects what was actually kept.
  return notion_status();
}

NotionStatus notion_disconnect() {
  // A failed removal is only logged. The page is cleared all the same, and without a page id the
  // status is not connected.
  if (auto deleted = delete_notion_secret(); !deleted) log()->warn("notion: {}", deleted.error());
  update_settings([](Settings& settings) {
    settings.notion_page_id.reset();
    settings.notion_page_name.reset();
  });
  return notion_status();
}

void register_notion_commands() {
  register_command("notion_status", [](CommandCall&) -> CommandResult {
    return notion_status_json(notion_status());
  });
  register_command("notion_disconnect", [](CommandCall&) -> CommandResult {
    return notion_status_json(notion_disconnect());
  });
  // The one command here that can fail; the other two always answer with a status.
  register_command("notion_connect", [](CommandCall& call) -> CommandResult {
    auto status = notion_connect(call.args.text("secret"), call.args.text("link"));
    if (!status) return std::unexpected(status.error());
    return notion_status_json(*status);
  });
}

}  // namespace tw
