#include "src/card/pointer.h"

#include "src/core/commands.h"
#include "src/core/floating_window.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> open_pointer_window(shell::App& app) {
  if (auto existing = app.get_window("pointer")) return existing;
  auto config = floating_window({"pointer", "pointer.html", "tidewick pointer", 800, 600});
  config.focus = false;
  config.focusable = false;
  config.click_through = true;
  config.load_on_show = false;  // the red pointer follows the answer's first step at once
  auto made = app.create_window(config);
  return made;
}

void hide_pointer(shell::App& app) {
  app.emit_to("pointer", "pointer", nullptr);
}

bool is_pointer_page_ready(shell::App& app) {
  auto& state = app.state<PointerState>();
  std::lock_guard lock(state.mutex);
  return state.page_ready;
}

void register_pointer_commands() {
  register_command("pointer_page_ready", [](CommandCall& call) -> CommandResult {
    auto& state = call.app.state<PointerState>();
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    return nullptr;
  });
}

}  // namespace tw
