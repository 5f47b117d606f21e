/*
 * Hands out the window labelled `task`. While one exists, a call returns it as it is, so the size
 * and flags below count only when the window is created.
 */
#include "src/card/taskcard.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> build_task_window(shell::App& app) {
  if (auto existing = app.get_window("task")) return existing;
  return app.create_window({.label = "task",
                            .url = "task.html",
                            .title = "tidewick",
                            .width = 514,
                            .height = 260,
                            .visible = false,
                            .resizable = false,
                            .always_on_top = true,
                            .load_on_show = true});
}

}  // namespace tw
