/*
 * Gets the card window, creating it when there is none, and resets the card by advancing its
 * request number, hiding the pointer and sending its page a "reset" call.
 */
#include "src/card.h"

#include "src/pointer.h"

namespace tw {

std::expected<std::shared_ptr<shell::Window>, std::string> ensure_card_window(shell::App& app) {
  if (auto existing = app.get_window("card")) return existing;
  // A new window starts hidden, so the caller has to show it.
  return app.create_window({.label = "card",
                            .url = "card.html",
                            .title = "tidewick",
                            .width = 700,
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

void reset_card(shell::App& app) {
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    // Changed under the lock, which is released before the calls below so that they run without
    // it.
    ++card.request;
  }
  hide_pointer(app);
  app.emit_to("card", "nb", shell::Json{{"fn", "reset"}, {"args", shell::Json::array()}});
}

}  // namespace tw
