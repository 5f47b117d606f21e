// A plain X11 window in a process of its own, for tests and benchmarks on the test desktop: a
// title, a process id, a solid colour and, when asked, the PRIMARY selection. The program that
// uses it calls `serve_test_window_if_asked()` first thing (a global initialiser will do); the
// same program, started again with TW_TEST_WINDOW set, then becomes the window.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

// Starts the running program a second time as a child process that becomes an X11 window, and ties
// that child's life to an object in the parent. The window's description travels down in the
// TW_TEST_WINDOW variable, and the window id comes back as one line on a pipe that replaces the
// child's stdout. The child prints that line only once its window is mapped, so a started window
// already exists on the X server. The child must reach the environment check before its normal
// work, or it would run as an ordinary copy of the program.
extern char** environ;

namespace tw_test {

// Field order matters: `encode` writes the fields and `decode` fills this aggregate by position,
// so a new field must be added in all three places.
struct TestWindowSpec {
  std::string title;
  std::string selection;  // empty: the window takes no selection
  std::uint32_t rgb = 0xAA3300;
  int x = 100, y = 100, width = 800, height = 600;
};

namespace detail {

// Waits for the server's reply and creates the atom if it is new. A failed request gives
// XCB_ATOM_NONE.
inline xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Fields travel in the environment, separated by a unit separator.
inline std::string encode(const TestWindowSpec& spec) {
  // The title and selection are not escaped, so neither may contain this byte: it would shift
  // every later field. Title "A" with the defaults gives "A", "", "11154176", "100", "100", "800",
  // "600".
  const char sep = '\x1f';
  return spec.title + sep + spec.selection + sep + std::to_string(spec.rgb) + sep +
         std::to_string(spec.x) + sep + std::to_string(spec.y) + sep + std::to_string(spec.width) +
         sep + std::to_string(spec.height);
}

inline TestWindowSpec decode(std::string text) {
  std::string parts[7];
  int i = 0;
  for (char c : text) {
    // The limit keeps `i` inside the seven parts; a further separator becomes text of the last
    // one. An empty selection still takes its own slot.
    if (c == '\x1f' && i < 6)
      ++i;
    else
      parts[i] += c;
  }
  return {parts[0],
          parts[1],
          std::uint32_t(std::stoul(parts[2])),
          std::stoi(parts[3]),
          std::stoi(parts[4]),
          std::stoi(parts[5]),
          std::stoi(parts[6])};
}

[[noreturn]] inline void serve(const TestWindowSpec& spec) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // Leaving before anything is printed ends the parent's read without an id, so `start` gives
  // none. `_Exit` skips static destructors, since this may run while globals are still being
  // initialised.
  if (xcb_connection_has_error(c)) std::_Exit(2);
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&roots);
  xcb_screen_t* screen = roots.data;
  const xcb_window_t window = xcb_generate_id(c);
  // Values must follow the order of the mask bits: background pixel, then event mask. Structure
  // events bring the map notification that the loop waits for.
  const std::uint32_t values[] = {spec.rgb,
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, spec.x, spec.y, spec.width,
                    spec.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
  const xcb_atom_t targets = intern(c, "TARGETS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"), utf8, 8,
                      spec.title.size(), spec.title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      spec.title.size(), spec.title.data());
  const std::uint32_t pid = std::uint32_t(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // Placed where asked: the window manager honours a program-given position.
  const std::uint32_t hints[18] = {4 | 8, 0, 0, 0, 0};  // PPosition | PSize
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(c, window);
  xcb_flush(c);
  bool announced = false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // A child whose parent died without stopping it still ends after two minutes. Polling with a
    // short sleep, instead of blocking for an event, keeps this check running on an idle window.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) std::_Exit(0);
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) std::_Exit(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // The top bit only marks events sent by another client, so it is masked off before comparing
    // types.
    const int type = event->response_type & 0x7F;
    // Announced once, even if the window is mapped again: the parent closes its end of the pipe
    // after the first line.
    if (type == XCB_MAP_NOTIFY && !announced) {
      announced = true;
      if (!spec.selection.empty())
        xcb_set_selection_owner(c, window, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
      // Ask the window manager to bring it to the front with the focus.
      xcb_client_message_event_t activate{};
      activate.response_type = XCB_CLIENT_MESSAGE;
      activate.format = 32;
      activate.window = window;
      activate.type = intern(c, "_NET_ACTIVE_WINDOW");
      activate.data.data32[0] = 2;
      xcb_send_event(c, 0, screen->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&activate));
      xcb_flush(c);
      std::printf("window %u\n", window);
      std::fflush(stdout);
    } else if (type == XCB_SELECTION_REQUEST) {
      auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = request->time;
      notify.requestor = request->requestor;
      notify.selection = request->selection;
      notify.target = request->target;
      notify.property = request->property;
      // The data must be on the requestor's property before the notification goes out, because the
      // requestor reads it on receiving that event.
      if (request->target == utf8 || request->target == XCB_ATOM_STRING) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                            request->target, 8, spec.selection.size(), spec.selection.data());
      } else if (request->target == targets) {
        const xcb_atom_t offered[] = {targets, utf8, XCB_ATOM_STRING};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                            XCB_ATOM_ATOM, 32, 3, offered);
      } else {
        // A notification without a property tells the requestor that this target is refused, so it
        // does not keep waiting.
        notify.property = XCB_ATOM_NONE;
      }
      xcb_send_event(c, 0, request->requestor, 0, reinterpret_cast<const char*>(&notify));
      xcb_flush(c);
    }
    std::free(event);
  }
}

}  // namespace detail

// Returns only when the variable is absent; otherwise the process stays in `serve` until it exits.
// The result exists so that a global can be initialised with the call.
inline bool serve_test_window_if_asked() {
  if (const char* spec = std::getenv("TW_TEST_WINDOW")) detail::serve(detail::decode(spec));
  return false;
}

// The window in its own process, shown and (as far as the window manager does) in front.
class TestWindow {
 public:
  static std::optional<TestWindow> start(const TestWindowSpec& spec) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::string variable = "TW_TEST_WINDOW=" + detail::encode(spec);
    // An inherited TW_TEST_WINDOW is dropped so the child finds just the new one. The entries
    // point into `environ` and `variable`, which must both stay unchanged until the spawn call
    // returns.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TW_TEST_WINDOW=", 15) != 0) env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (failed) {
      ::close(pipe_ends[0]);
      return std::nullopt;
    }
    // Owns the child from here on, so the failure return below also kills and reaps it.
    TestWindow window;
    window.pid_ = pid;
    FILE* out = ::fdopen(pipe_ends[0], "r");
    unsigned id = 0;
    // Blocks until the child reports its window or exits. End of file can arrive only because the
    // parent has closed its own copy of the write end; the child's two-minute limit bounds the
    // wait.
    if (!out || std::fscanf(out, "window %u", &id) != 1) {
      if (out) std::fclose(out);
      return std::nullopt;
    }
    std::fclose(out);
    window.id_ = id;
    return window;
  }

  // Zeroing the source's pid leaves one owner, so the child is signalled and reaped once.
  TestWindow(TestWindow&& other) noexcept : pid_(other.pid_), id_(other.id_) { other.pid_ = 0; }
  TestWindow& operator=(TestWindow&&) = delete;
  // Waits for the child to end after the signal, so no zombie remains and its X connection is
  // closed on return.
  ~TestWindow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  std::uint32_t id() const { return id_; }

 private:
  TestWindow() = default;
  pid_t pid_ = 0;
  std::uint32_t id_ = 0;
};

}  // namespace tw_test
