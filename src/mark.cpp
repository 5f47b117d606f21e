#include "src/mark.h"

#include "shell/log.h"
#include "src/gesture.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> open_mark_window(shell::App& app) {
  if (auto existing = app.get_window("mark")) return existing;
  return app.create_window({.label = "mark",
                            .url = "mark.html",
                            .title = "tidewick marking",
                            .width = 800,
                            .height = 600,
                            .visible = false,
                            .resizable = false,
                            .decorations = false,
                            .transparent = true,
                            .always_on_top = true,
                            .skip_taskbar = true,
                            .all_workspaces = true,
                            .shadow = false});
}

void hide_mark_window(shell::App& app, std::optional<std::uint64_t> run) {
  // Runs are counted by the marking itself; until then every hide is for the latest mark.
  (void)run;
  if (auto window = app.get_window("mark")) (void)window->hide();
}

void run_mouse_hook(shell::App& /*app*/) {
  // The X11 grab of Ctrl+Button1 comes with the marking. Until then the hook is refused like a
  // hook the system does not grant, so the next switch-on tries again.
  shell::logger("platform::linux")->warn("gesture: the Ctrl-drag hook is not available yet");
  gesture_hook_ended();
}

}  // namespace tw
