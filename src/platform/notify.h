// Desktop notifications with action buttons: the freedesktop notification service on the
// session bus, through libnotify. The daemon is not always there; a failed show is an error
// value, never fatal.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct NotificationAction {
  std::string key;  // what the handler receives
  std::string label;
};

struct Notification {
  std::string title;
  std::string body;
  std::string icon;                         // the path of a picture file; empty for none
  std::vector<NotificationAction> actions;  // buttons, in order
  std::string default_action;               // the key a click on the body sends; empty: none
};

// Receives the key of the action the user picked.
using ActionHandler = std::function<void(std::string_view key)>;

// A notification on screen. While it is held its actions reach the handler; once dropped the
// notification stays on screen but its actions do nothing.
class ShownNotification {
 public:
  virtual ~ShownNotification() = default;
  // Takes it off the screen; failures are ignored.
  virtual void close() = 0;
  // The id the notification server gave it; 0 when no server ever took it.
  virtual std::uint32_t server_id() const = 0;
  // Whether the server has said it closed it (expired, dismissed or taken off on request).
  virtual bool closed_by_server() const = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // The error is the notification service's reason.
  virtual std::expected<std::shared_ptr<ShownNotification>, std::string> show(
      const Notification& notification, ActionHandler on_action) = 0;
};

// The desktop's notification service. One per process (libnotify keeps one connection): the
// first call fixes the app name. Its bus calls and the action handlers run on a thread of its
// own, so a slow daemon never holds up the window loop and no GLib main loop is needed.
std::shared_ptr<Notifier> desktop_notifier(std::string_view app_name);

}  // namespace tw::platform
