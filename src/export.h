// Exports of finished answers.
#pragma once

#include <mutex>

namespace tw {

// App-wide state; its fields come with the module's own work.
struct ExportState {
  std::mutex mutex;
};

}  // namespace tw
