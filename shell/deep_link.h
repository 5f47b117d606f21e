// Deep links: the app's URL schemes registered with the desktop, and links handed over on the
// command line.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct UrlSchemeHandler {
  std::string identifier;         // the entry is "<identifier>.desktop"
  std::string name;               // shown by the desktop ("tidewick")
  std::filesystem::path program;  // absolute; started with the link as its one argument
  std::vector<std::string> schemes;
};

// Writes the handler entry to $XDG_DATA_HOME/applications and makes it the default handler of
// each scheme in $XDG_CONFIG_HOME/mimeapps.list, keeping the rest of that file. Files are
// rewritten only when their content changes.
std::expected<void, std::string> register_url_schemes(const UrlSchemeHandler& handler);

// A mimeapps.list text with `mime_type` set to `desktop_id` under [Default Applications];
// every other line is kept as it was.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

// The link of a start whose arguments are exactly the program and one URL of one of `schemes`
// (letter case ignored); the URL comes back with its scheme in lower case. Anything else: none.
std::optional<std::string> deep_link_from_args(std::span<const std::string> args,
                                               std::span<const std::string> schemes);

}  // namespace shell
