#include "src/account.h"

#include "shell/log.h"

namespace tw {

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
