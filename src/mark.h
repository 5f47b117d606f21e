// Marking the screen.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct MarkState {
  std::mutex mutex;
};

}  // namespace tw
