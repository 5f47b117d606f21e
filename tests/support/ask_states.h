// The states an ask from the panel reads and writes (panel, overlay, 3D stage, explanation, card,
// pointer), managed on a recording app as the app's start manages them.
#pragma once

#include <memory>

#include "shell/testing/recording_app.h"
#include "src/card/card.h"
#include "src/card/explain.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/pointer.h"
#include "src/card/stage.h"

namespace tw_test {

inline void manage_panel_ask_states(shell::testing::RecordingApp& app) {
  app.manage(std::make_shared<tw::PanelState>());
  app.manage(std::make_shared<tw::OverlayState>());
  app.manage(std::make_shared<tw::StageState>());
  app.manage(std::make_shared<tw::ExplainState>());
  app.manage(std::make_shared<tw::CardState>());
  app.manage(std::make_shared<tw::PointerState>());
}

}  // namespace tw_test
