// Share links of finished answers.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tw {

// App-wide state: whether a share link is being made, and the link the last share made.
struct ShareState {
  std::mutex mutex;
  bool busy = false;
  std::optional<std::string> last_link;  // the card's "shareOpen" opens it
};

}  // namespace tw
