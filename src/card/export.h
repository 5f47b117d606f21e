// Exports of finished answers.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace tw {

// App-wide state; its other fields come with the module's own work.
struct ExportState {
  std::mutex mutex;
  std::optional<std::filesystem::path> last_saved;  // the card's "reveal" shows it
};

}  // namespace tw
