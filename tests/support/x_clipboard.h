// Reads the X CLIPBOARD selection as text through a connection of its own, as another program on
// the desktop would: the request goes through the X server to whichever client owns the
// selection. Call it off the main thread when the owner is this process's GTK loop, so the loop
// can answer.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tw_test {

// Gives the text, or an error message that tells apart the ways it can fail. The limit bounds only
// the wait for the owner's answer; the round trips before and after it block until the server
// replies.
inline std::expected<std::string, std::string> read_x_clipboard_text(
    std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> link(xcb_connect(nullptr, nullptr),
                                                                    &xcb_disconnect);
  // xcb_connect gives an object even when the connection fails, so failure shows only through this
  // check and the object still has to go to xcb_disconnect.
  if (xcb_connection_has_error(link.get())) return std::unexpected(std::string("no X display"));
  xcb_connection_t* x = link.get();
  const auto atom = [x](std::string_view name) -> xcb_atom_t {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, name.size(), name.data()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_atom_t clipboard = atom("CLIPBOARD");
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const xcb_atom_t into = atom("TW_TEST_CLIPBOARD");
  const xcb_atom_t incr = atom("INCR");

  // The window is never mapped: it exists to be the requestor, whose property the owner writes the
  // text into.
  const xcb_window_t window = xcb_generate_id(x);
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window,
                    xcb_setup_roots_iterator(xcb_get_setup(x)).data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(x, window, clipboard, utf8, into, XCB_CURRENT_TIME);
  // Polling does not send buffered requests, so without this flush the conversion might never
  // reach the server and the loop would run to its deadline.
  xcb_flush(x);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<xcb_atom_t> property;
  while (!property && std::chrono::steady_clock::now() < deadline) {
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(x),
                                                                     &std::free);
    if (!event) {
      if (xcb_connection_has_error(x)) return std::unexpected(std::string("X connection lost"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // The top bit marks an event sent by another client, as the owner's answer is; masked off,
    // 0x9f becomes 0x1f, the plain XCB_SELECTION_NOTIFY.
    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
      property = reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property;
  }
  if (!property) return std::unexpected(std::string("no owner answered in time"));
  if (*property == XCB_ATOM_NONE)
    return std::unexpected(std::string("the clipboard holds no text"));

  // The length counts 4-byte units, so one read takes up to 4 MiB, and the 1 has the property
  // deleted once it is read whole.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> value(
      xcb_get_property_reply(
          x, xcb_get_property(x, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr),
      &std::free);
  if (!value) return std::unexpected(std::string("the clipboard text could not be read"));
  if (value->type == incr) return std::unexpected(std::string("the text came in pieces (INCR)"));
  return std::string(static_cast<const char*>(xcb_get_property_value(value.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
}

}  // namespace tw_test
