// The tray icon: a StatusNotifierItem on the session bus with its menu exported through
// dbusmenu, so the host's left click (Activate), tooltip and menu all work.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A picture beside an item: straight RGBA, four bytes a pixel, rows from the top.
struct TrayIcon {
  int width = 0, height = 0;
  std::string rgba;
};

// What the shell's own About item shows in its box.
struct TrayAbout {
  std::string name;
  std::string version;
  std::string comments;
};

struct TrayMenuItem {
  std::string id;  // empty: a separator
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;         // none: a plain item
  std::vector<TrayMenuItem> children;  // not empty: a submenu, which sends no events itself
  // Shown beside the label, as "CmdOrCtrl+Q": modifiers joined by "+", then the key.
  std::string accelerator;
  std::optional<TrayIcon> icon;
  // The shell's About item: choosing it opens the About box; `on_menu` does not hear of it.
  std::optional<TrayAbout> about;
};

struct TrayConfig {
  std::string id;  // the item's Id ("tidewick")
  std::string title;
  std::string tooltip;
  std::string icon_png;  // the icon's PNG bytes
  std::vector<TrayMenuItem> menu;
  // Both run on the main thread.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(int x, int y)> on_activate;  // the host's primary (left) click
  std::function<void()> on_menu_opening;          // the host is about to show the menu
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // Hiding takes the item off the session bus's tray hosts; showing brings it back.
  virtual std::expected<void, std::string> set_visible(bool visible) = 0;
  virtual bool is_visible() const = 0;
  virtual std::expected<void, std::string> set_tooltip(std::string_view tooltip) = 0;
  virtual std::expected<void, std::string> set_menu(std::vector<TrayMenuItem> menu) = 0;
};

// Decodes the icon, exports the item and its menu on the session bus and registers it with the
// StatusNotifierWatcher. No watcher (a session without a tray) is no error: the item stays
// exported, a warning is logged, and it registers when a watcher appears. Call on the thread
// that runs the default main context.
std::expected<std::shared_ptr<Tray>, std::string> create_status_notifier_tray(TrayConfig config);

// The well-known bus name of the item (set once it was asked for; tests and diagnostics).
std::string status_notifier_bus_name(const Tray& tray);

}  // namespace shell
