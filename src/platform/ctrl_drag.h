// Ctrl+left-button presses anywhere on the screen, taken before the window under the pointer sees
// them: a press that moves becomes a drag, a press that does not is given back as a plain click.
// On X11 this is a passive grab of Ctrl+Button1 on the root window (ctrl_drag_x11.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tw::platform {

struct DragEvent {
  enum class Kind { Press, Move, Release };
  Kind kind = Kind::Press;
  double x = 0;  // physical screen pixels
  double y = 0;
  friend bool operator==(const DragEvent&, const DragEvent&) = default;
};

// What one taken press has become so far. No allocation: the hook sees every motion of a drag.
class DragTracker {
 public:
  static constexpr double kThreshold = 6.0;

  // What the tracker asks of its owner after an event.
  struct Step {
    int count = 0;  // events for the sink, in order
    DragEvent events[2];
    bool give_click = false;  // a press that never moved: the window below gets a click
  };

  // A press the owner has taken (Ctrl held, allowed there).
  void press(double x, double y);
  // Past the threshold from the press point a drag begins: `Press` at the press point, then
  // `Move` here. 6.0 pixels away is still a click.
  Step move(double x, double y);
  Step release(double x, double y);

  bool pending() const { return pending_; }
  bool dragging() const { return dragging_; }

 private:
  double press_x_ = 0, press_y_ = 0;
  bool pending_ = false;
  bool dragging_ = false;
};

struct CtrlDragCallbacks {
  // Whether a Ctrl press at this point may start a drag; a refused press reaches the window
  // below unchanged.
  std::function<bool(double x, double y)> press_allowed;
  std::function<void(const DragEvent&)> on_event;
  // The grab was taken (true) or let go (false).
  std::function<void(bool held)> on_grab_changed;
};

// The grab on its own connection. `run` serves it on the calling thread until `stop`; the other
// members may be called from any thread.
class CtrlDragHook {
 public:
  virtual ~CtrlDragHook() = default;
  // Returns when stopped, or with the reason the display or the grab was refused.
  virtual std::expected<void, std::string> run() = 0;
  // Takes or lets go of the grab: while inactive, every Ctrl press goes where it would go
  // without this program, and another client may grab it.
  virtual void set_active(bool active) = 0;
  // True once the grab is held (and false after it was let go or refused).
  virtual bool grabbed() const = 0;
  virtual void stop() = 0;
};

std::unique_ptr<CtrlDragHook> make_ctrl_drag_hook(CtrlDragCallbacks callbacks);

}  // namespace tw::platform
