// The mock of the Notion API: the one page it knows can be read and have pages made inside it;
// everything else gets Notion's own error objects.
#include <fmt/format.h>

#include <atomic>

#include "src/selftest/selftest_mock.h"

namespace tw {
namespace {

// Imitates the Notion API for one known page. A request must pass the token check and then the
// version check before its path is looked at, so a bad token gives 401 whatever else is wrong.
// After that the page can be read, or a page created with it as parent, and the refusals all go
// through this one error shape.
IoResult notion_error(MockStream& stream, std::string_view status, int number,
                      std::string_view code, std::string_view message) {
  return write_json_reply(stream, status,
                          {{"object", "error"},
                           {"status", number},
                           {"code", std::string(code)},
                           {"message", std::string(message)}});
}

// A missing header reads as an empty one, so the checks below treat both alike.
std::string header(const HeaderMap& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace

IoResult mock_notion(MockStream& stream, std::string_view method, std::string_view path,
                     const HeaderMap& headers, const nlohmann::json& body) {
  const std::string authorization = header(headers, "authorization");
  // "Bearer " is 7 characters long, so at least one character must follow it.
  if (!authorization.starts_with("Bearer ") || authorization.size() <= 7 ||
      authorization.substr(7) == kMockNotionRefusedSecret)
    return notion_error(stream, "401 Unauthorized", 401, "unauthorized", "API token is invalid.");
  if (header(headers, "notion-version").empty())
    return notion_error(stream, "400 Bad Request", 400, "missing_version",
                        "Notion-Version header failed validation.");
  const std::string page_path = "/notion/v1/pages/" + std::string(kMockNotionPageId);
  if (method == "GET" && path.starts_with("/notion/v1/pages/")) {
    if (path != page_path)
      return notion_error(stream, "404 Not Found", 404, "object_not_found",
                          "Could not find page with that ID.");
    // The title comes in two pieces that join to "Reading list". It sits in a property called
    // "Name", beside another property, so a reader has to find it by its type and not by its key.
    nlohmann::json title = nlohmann::json::array({{{"type", "text"}, {"plain_text", "Reading "}},
                                                  {{"type", "text"}, {"plain_text", "list"}}});
    return write_json_reply(
        stream, "200 OK",
        {{"object", "page"},
         {"id", std::string(kMockNotionPageId)},
         {"url", "https://www.notion.so/Reading-list-" + std::string(kMockNotionPageDigits)},
         {"properties",
          {{"Tags", {{"id", "tags"}, {"type", "multi_select"}}},
           {"Name", {{"id", "title"}, {"type", "title"}, {"title", std::move(title)}}}}}});
  }
  if (method == "POST" && path == "/notion/v1/pages") {
    // The body is const, and indexing a const object by an absent key is undefined, so contains
    // must come first.
    const nlohmann::json* parent =
        body.is_object() && body.contains("parent") ? &body["parent"] : nullptr;
    // value() throws on anything but an object, hence the is_object test before it.
    if (!parent || !parent->is_object() || parent->value("page_id", "") != kMockNotionPageId)
      return notion_error(stream, "404 Not Found", 404, "object_not_found",
                          "Could not find page with that ID.");
    // One counter for the whole process, atomic so that parallel requests get different ids. It
    // fills the last 12 hex digits, the first id ending in 000000000001.
    static std::atomic<unsigned> made{0};
    const std::string id = fmt::format("5e0d2c1b-7a9f-4e3d-b1c2-{:012x}", ++made);
    return write_json_reply(
        stream, "200 OK", {{"object", "page"}, {"id", id}, {"url", "https://www.notion.so/" + id}});
  }
  // Any other method or path ends here, once the token and version have been accepted.
  return notion_error(stream, "400 Bad Request", 400, "invalid_request_url",
                      "Invalid request URL.");
}

}  // namespace tw
