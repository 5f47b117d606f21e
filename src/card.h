// The card window and its channel.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct CardState {
  std::mutex mutex;
};

}  // namespace tw
