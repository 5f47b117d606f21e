// The sandboxed 3D stage.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct StageState {
  std::mutex mutex;
};

}  // namespace tw
