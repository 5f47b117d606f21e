// The background updater.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct UpdateState {
  std::mutex mutex;
};

}  // namespace tw
