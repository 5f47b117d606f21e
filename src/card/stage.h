// The sandboxed 3D stage.
#pragma once

#include <mutex>

#include "shell/app.h"

namespace tw {

// App-wide state; its fields come with the module's own work.
struct StageState {
  std::mutex mutex;
};

// Answers the stage's `twhq` scheme.
shell::SchemeResponse serve_stage_scheme(const shell::SchemeRequest& request);

}  // namespace tw
