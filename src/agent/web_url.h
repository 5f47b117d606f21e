// Web addresses (http and https) parsed and serialised as browsers do (the WHATWG URL standard),
// hosts through IDNA (libidn2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                     // serialised: a domain, an IPv4 address or "[IPv6]"
  std::optional<unsigned> port;         // none for the scheme's default port
  std::string path;                     // begins with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string href() const;
};

// An absolute http or https address; none when it does not parse or has another scheme.
std::optional<WebUrl> parse_web_url(std::string_view input);

}  // namespace tw
