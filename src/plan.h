// The signed-in user's plan and 3D quota.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct PlanState {
  std::mutex mutex;
};

}  // namespace tw
