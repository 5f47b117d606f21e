// The red pointer.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct PointerState {
  std::mutex mutex;
};

}  // namespace tw
