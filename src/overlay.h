// The drawing overlay window.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct OverlayState {
  std::mutex mutex;
};

}  // namespace tw
