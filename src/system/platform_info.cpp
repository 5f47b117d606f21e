/*
 * Gathers the platform record from the kernel, the app's configuration, the settings and the live
 * state of the shortcut and the drag gesture. The values are read anew on each call, so a page
 * that wants current ones has to ask again.
 */
#include "src/system/platform_info.h"

#include <sys/utsname.h>

#include "src/account/account.h"
#include "src/core/commands.h"
#include "src/core/config.h"
#include "src/core/settings.h"
#include "src/mark/gesture.h"
#include "src/mark/shortcut.h"

namespace tw {

std::string machine_architecture() {
  utsname name{};
  // A failed call gives "unknown" instead of an error, so the record always has an architecture.
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

nlohmann::ordered_json platform_info(shell::App& app) {
  const ShortcutStatus status = shortcut_status(app.state<Status>(), ShortcutKind::Ask);
  nlohmann::ordered_json info;
  info["os"] = "Linux";
  info["arch"] = machine_architecture();
  info["version"] = app.state<AppContext>().config.version;
  info["shortcut"] = shortcut_label_in_effect(ShortcutKind::Ask);
  info["shortcutOk"] = status.ok;
  // Null when the shortcut works, and also when it does not but no reason is known.
  info["shortcutError"] =
      status.ok || !status.error ? nlohmann::ordered_json() : nlohmann::ordered_json(*status.error);
  info["shortcutsOn"] = load_settings(app).shortcuts_on;
  info["shortcutDefault"] = shortcut_is_default(ShortcutKind::Ask);
  info["signedIn"] = is_signed_in();
  info["screenAccess"] = true;
  info["gesture"] = "Ctrl-drag";
  info["gestureOn"] = mark_with_drag_on();
  info["gestureAllowed"] = true;
  info["gestureWorking"] = mark_with_drag_on() && mouse_hook_installed();
  const Settings settings = load_settings(app);
  info["pillOn"] = settings.pill_on;
  info["agentTasksOn"] = settings.agent_tasks_on;
  return info;
}

nlohmann::json platform_info_to_json(shell::App& app) {
  // The plain JSON type keeps its keys sorted, so the conversion gives up the record's own order.
  return nlohmann::json(platform_info(app));
}

void register_platform_info_commands() {
  register_command("platform_info",
                   [](CommandCall& call) -> CommandResult { return platform_info(call.app); });
}

}  // namespace tw
