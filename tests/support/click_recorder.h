// A plain X window that records the button events it gets, placed without the window manager:
// what a click that passes through the app's windows reaches.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tw_test {

// A plain window that records the button events it gets, placed without the window manager.
class ClickRecorder {
 public:
  ClickRecorder(int x, int y, int width, int height) {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {
        0x3366AA, 1,
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    wait_for([](int type) { return type == XCB_EXPOSE; }, std::chrono::seconds(2));
  }
  ~ClickRecorder() { xcb_disconnect(connection_); }

  // Under every other window: an override-redirect window stays above the managed ones mapped
  // after it, and the windows under test must lie over it.
  void lower() {
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_flush(connection_);
  }

  // The button events seen so far: "press 1 ctrl", "release 1", ...
  std::vector<std::string> take(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain();
    return std::exchange(seen_, {});
  }

  // Whether this connection could take Ctrl + left click on the whole screen now.
  bool can_grab_ctrl_click() {
    auto cookie = xcb_grab_button_checked(connection_, 0, root_, XCB_EVENT_MASK_BUTTON_PRESS,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                          XCB_NONE, XCB_BUTTON_INDEX_1, XCB_MOD_MASK_CONTROL);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    if (error) {
      std::free(error);
      return false;
    }
    xcb_ungrab_button(connection_, XCB_BUTTON_INDEX_1, root_, XCB_MOD_MASK_CONTROL);
    xcb_flush(connection_);
    return true;
  }

 private:
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const int type = event->response_type & 0x7F;
      if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(event);
        std::string line = type == XCB_BUTTON_PRESS ? "press " : "release ";
        line += std::to_string(b->detail);
        if (b->state & XCB_MOD_MASK_CONTROL) line += " ctrl";
        seen_.push_back(line);
      }
      std::free(event);
    }
  }
  void wait_for(const std::function<bool(int)>& wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool done = wanted(event->response_type & 0x7F);
        std::free(event);
        if (done) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_window_t window_ = XCB_NONE;
  std::vector<std::string> seen_;
};

}  // namespace tw_test
