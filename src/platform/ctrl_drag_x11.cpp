// The Ctrl-drag grab on X11: a passive grab of Ctrl+Button1 on the root window in synchronous
// pointer mode. The server freezes the pointer at each grabbed press until we say what becomes of
// it: a refused press is replayed to the window below as if the grab were not there; a taken one
// lets the pointer go on and its motion comes to us until the button is released. A press that
// never moved is given back as a click made with XTest, whose press we recognise and replay.
// XTest is spoken over our own XCB connection: Xlib's extension bookkeeping is process-wide and
// unlocked, and other threads open and close Xlib displays of their own.
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "src/platform/ctrl_drag.h"

namespace tw::platform {

void DragTracker::press(double x, double y) {
  press_x_ = x;
  press_y_ = y;
  pending_ = true;
  dragging_ = false;
}

DragTracker::Step DragTracker::move(double x, double y) {
  Step step;
  if (dragging_) {
    step.events[step.count++] = {DragEvent::Kind::Move, x, y};
  } else if (pending_ && std::hypot(x - press_x_, y - press_y_) > kThreshold) {
    dragging_ = true;
    step.events[step.count++] = {DragEvent::Kind::Press, press_x_, press_y_};
    step.events[step.count++] = {DragEvent::Kind::Move, x, y};
  }
  return step;
}

DragTracker::Step DragTracker::release(double x, double y) {
  Step step;
  if (dragging_)
    step.events[step.count++] = {DragEvent::Kind::Release, x, y};
  else if (pending_)
    step.give_click = true;
  pending_ = false;
  dragging_ = false;
  return step;
}

namespace {

using Clock = std::chrono::steady_clock;

// Our own click's press arrives within this time of being sent, or never (Ctrl was let go).
constexpr auto kOwnClickWindow = std::chrono::milliseconds(500);

// Ctrl alone, with Caps Lock and Num Lock (Mod2) either way: a grab names exact modifiers, so
// Ctrl with Shift, Alt or Super never matches.
constexpr std::array<std::uint16_t, 4> kModifierSets = {
    XCB_MOD_MASK_CONTROL, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK,
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2,
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class X11CtrlDragHook final : public CtrlDragHook {
 public:
  explicit X11CtrlDragHook(CtrlDragCallbacks callbacks)
      : callbacks_(std::move(callbacks)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11CtrlDragHook() override {
    if (wake_ >= 0) ::close(wake_);
  }

  std::expected<void, std::string> run() override {
    if (wake_ < 0) return std::unexpected(std::string("no event descriptor for the hook"));
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::unexpected(std::string("there is no X11 display"));
    int number = 0;
    connection_ = xcb_connect(name, &number);
    if (xcb_connection_has_error(connection_)) {
      xcb_disconnect(connection_);
      return std::unexpected(fmt::format("the X11 display {} cannot be opened", name));
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < number && roots.rem; ++i) xcb_screen_next(&roots);
    root_ = roots.data->root;
    constexpr std::string_view kXTest = "XTEST";
    xcb_query_extension_reply_t* xtest = xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, kXTest.size(), kXTest.data()), nullptr);
    if (xtest && xtest->present) xtest_opcode_ = xtest->major_opcode;
    std::free(xtest);
    auto result = serve();
    release_grab();
    xcb_disconnect(connection_);
    return result;
  }

  void set_active(bool active) override {
    wanted_active_ = active;
    wake();
  }

  bool grabbed() const override { return grabbed_; }

  void stop() override {
    stopping_ = true;
    wake();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  std::expected<void, std::string> serve() {
    if (wanted_active_)
      if (auto taken = take_grab(); !taken) return taken;
    const int x_fd = xcb_get_file_descriptor(connection_);
    while (!stopping_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(connection_))
        return std::unexpected(std::string("the connection to the X server was lost"));
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_, &count, sizeof count);
        if (stopping_) break;
        if (wanted_active_ && !grabbed_) {
          if (auto taken = take_grab(); !taken) return taken;
        } else if (!wanted_active_ && grabbed_) {
          release_grab();
        }
      }
    }
    return {};
  }

  std::expected<void, std::string> take_grab() {
    constexpr std::uint16_t mask =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    std::array<xcb_void_cookie_t, kModifierSets.size()> cookies;
    for (std::size_t i = 0; i < kModifierSets.size(); ++i)
      cookies[i] = xcb_grab_button_checked(connection_, 0, root_, mask, XCB_GRAB_MODE_SYNC,
                                           XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                           XCB_BUTTON_INDEX_1, kModifierSets[i]);
    bool refused = false;
    for (auto cookie : cookies)
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        refused = true;
        std::free(error);
      }
    if (refused) {
      release_grab();
      return std::unexpected(
          std::string("another program holds Ctrl + left click on the whole screen"));
    }
    grabbed_ = true;
    if (callbacks_.on_grab_changed) callbacks_.on_grab_changed(true);
    return {};
  }

  void release_grab() {
    for (auto modifiers : kModifierSets)
      xcb_ungrab_button(connection_, XCB_BUTTON_INDEX_1, root_, modifiers);
    xcb_flush(connection_);
    if (grabbed_.exchange(false) && callbacks_.on_grab_changed) callbacks_.on_grab_changed(false);
  }

  void allow(std::uint8_t mode, xcb_timestamp_t time) {
    xcb_allow_events(connection_, mode, time);
    xcb_flush(connection_);
  }

  void handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_BUTTON_PRESS: {
        auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (press->detail != XCB_BUTTON_INDEX_1)
          return allow(XCB_ALLOW_REPLAY_POINTER, press->time);
        if (own_click_due_ && Clock::now() < own_click_until_) {
          own_click_due_ = false;
          return allow(XCB_ALLOW_REPLAY_POINTER, press->time);
        }
        own_click_due_ = false;
        if (!grabbed_ || !wanted_active_ || !callbacks_.press_allowed ||
            !callbacks_.press_allowed(press->root_x, press->root_y))
          return allow(XCB_ALLOW_REPLAY_POINTER, press->time);
        tracker_.press(press->root_x, press->root_y);
        return allow(XCB_ALLOW_ASYNC_POINTER, press->time);
      }
      case XCB_MOTION_NOTIFY: {
        auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        deliver(tracker_.move(motion->root_x, motion->root_y));
        return;
      }
      case XCB_BUTTON_RELEASE: {
        auto* release = reinterpret_cast<xcb_button_release_event_t*>(event);
        if (release->detail != XCB_BUTTON_INDEX_1) return;
        const auto step = tracker_.release(release->root_x, release->root_y);
        deliver(step);
        if (step.give_click) give_click((release->state & XCB_MOD_MASK_CONTROL) != 0);
        return;
      }
      default:
        return;
    }
  }

  void deliver(const DragTracker::Step& step) {
    if (!callbacks_.on_event) return;
    for (int i = 0; i < step.count; ++i) callbacks_.on_event(step.events[i]);
  }

  // With Ctrl still down our own press meets the grab again: it is then recognised and replayed.
  void give_click(bool ctrl_down) {
    if (!xtest_opcode_) return;
    own_click_due_ = ctrl_down;
    own_click_until_ = Clock::now() + kOwnClickWindow;
    fake_button(XCB_BUTTON_PRESS);
    fake_button(XCB_BUTTON_RELEASE);
    xcb_flush(connection_);
  }

  // XTest's FakeInput request (minor opcode 2): a button event where the pointer is, now.
  void fake_button(std::uint8_t type) {
    struct {
      std::uint8_t major, minor;
      std::uint16_t length;
      std::uint8_t type, detail;
      std::uint16_t pad0;
      std::uint32_t time, root;
      std::uint8_t pad1[8];
      std::int16_t root_x, root_y;
      std::uint8_t pad2[7];
      std::uint8_t device_id;
    } request{};
    static_assert(sizeof request == 36);
    request.major = *xtest_opcode_;
    request.minor = 2;
    request.length = sizeof request / 4;
    request.type = type;
    request.detail = 1;
    request.root = XCB_NONE;
    iovec parts[3] = {{}, {}, {&request, sizeof request}};
    xcb_protocol_request_t protocol{1, nullptr, 0, 1};
    xcb_send_request(connection_, XCB_REQUEST_RAW, parts + 2, &protocol);
  }

  CtrlDragCallbacks callbacks_;
  int wake_ = -1;
  std::atomic<bool> wanted_active_{true};
  std::atomic<bool> grabbed_{false};
  std::atomic<bool> stopping_{false};
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  std::optional<std::uint8_t> xtest_opcode_;
  DragTracker tracker_;
  bool own_click_due_ = false;
  Clock::time_point own_click_until_{};
};

}  // namespace

std::unique_ptr<CtrlDragHook> make_ctrl_drag_hook(CtrlDragCallbacks callbacks) {
  return std::make_unique<X11CtrlDragHook>(std::move(callbacks));
}

}  // namespace tw::platform
