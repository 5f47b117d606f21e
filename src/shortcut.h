// Registration status of the global shortcuts.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct Status {
  std::mutex mutex;
};

}  // namespace tw
