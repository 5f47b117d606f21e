#include "src/account.h"

#include <cstdlib>
#include <string>

#include "shell/log.h"

namespace tw {

bool is_signed_in() {
  const char* token = std::getenv("TIDEWICK_TOKEN");
  if (!token) return false;
  return std::string_view(token).find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

void handle_sign_in_link(shell::App& /*app*/, std::string_view url) {
  // The link carries the sign-in's nonce: it never goes to the log.
  auto log = shell::logger("account");
  if (url.starts_with("app.tidewick.desktop://callback")) {
    log->info("deep link: Google sign-in came back");
  } else {
    log->info("deep link ignored (not the sign-in link)");
  }
}

}  // namespace tw
