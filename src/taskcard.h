// The task card of agent tasks.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct TaskState {
  std::mutex mutex;
};

}  // namespace tw
