// The answer panel of 3D answers.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct PanelState {
  std::mutex mutex;
};

}  // namespace tw
