// The ask in progress.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "src/capture.h"
#include "src/mark.h"

namespace tw {

// App-wide state. The marking fills the mark's part; the turns, the answer and the readings
// come with the ask's own work.
struct AskState {
  std::mutex mutex;
  std::optional<AskPicture> picture;
  std::optional<MarkRect> mark_rect;
  MarkContext context;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
};

}  // namespace tw
