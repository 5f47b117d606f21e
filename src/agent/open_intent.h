// Requests to open or search something ("open youtube", "downloads kholo", "youtube pe lo-fi
// chalao"), in English and Hinglish, carried out at once through the system opener instead of
// being asked.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace tw {

struct WebIntent {
  std::string url;
  std::string label;
  friend bool operator==(const WebIntent&, const WebIntent&) = default;
};
// An installed application: its desktop entry file.
struct AppIntent {
  std::string path;
  std::string label;
  friend bool operator==(const AppIntent&, const AppIntent&) = default;
};
struct UserFolderIntent {
  std::string path;
  std::string label;
  friend bool operator==(const UserFolderIntent&, const UserFolderIntent&) = default;
};
using OpenIntent = std::variant<WebIntent, AppIntent, UserFolderIntent>;

const std::string& intent_label(const OpenIntent& intent);

// One application the desktop shows in its menus.
struct InstalledApp {
  std::string path;  // the desktop entry file
  std::string name;
};

// The applications of the XDG desktop entries that are shown in menus, without uninstallers,
// read-me and documentation entries and help viewers, in the order the desktop lists them.
std::vector<InstalledApp> find_installed_apps();

// Reads the installed applications afresh, then the request.
std::optional<OpenIntent> parse_open_intent(std::string_view request);
std::optional<OpenIntent> parse_open_intent(std::string_view request,
                                            const std::vector<InstalledApp>& apps);

std::expected<void, std::string> open_intent(shell::App& app, const OpenIntent& intent);

std::optional<AppIntent> find_app(std::string_view name, const std::vector<InstalledApp>& apps);
std::string_view app_alias(std::string_view name);
bool word_in_name(std::string_view name, std::string_view app_name);
std::optional<OpenIntent> resolve_open_target(std::string_view target,
                                              const std::vector<InstalledApp>& apps);
std::optional<WebIntent> search_intent(std::string_view query, std::string_view engine);

// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);
// Words percent-encoded and joined by "+".
std::string encode_search_query(std::string_view query);
// Each word of the list, in order, removed from the front while it is there; repeated until a
// pass changes nothing.
std::string strip_leading_words(std::string_view text, std::span<const std::string_view> words);

}  // namespace tw
