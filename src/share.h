// Share links of finished answers.
#pragma once

#include <mutex>

namespace tw {

// App-wide state: whether a share link is being made.
struct ShareState {
  std::mutex mutex;
  bool busy = false;
};

}  // namespace tw
