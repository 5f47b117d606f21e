// The 3D (panel) ask in progress.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct ExplainState {
  std::mutex mutex;
};

}  // namespace tw
