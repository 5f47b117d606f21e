// The application shell: windows by label, page calls, events, state objects by type and the
// runtime. It knows nothing of tidewick; the app hands it handlers and reads it through `App`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/runtime.h"
#include "shell/tray.h"

namespace shell {

using Json = nlohmann::json;
// What goes out to a page (a command's answer, an event's payload): its objects keep the order
// their keys were set in, which is the order the page reads them in. Page arguments and stored
// files are read as `Json`.
using Payload = nlohmann::ordered_json;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class Theme { System, Dark, Light };

// Which web context a window's view lives in: app pages share one; the 3D stage gets its own,
// ephemeral one with no command bridge.
enum class WebContextKind { App, Isolated };

struct WindowConfig {
  std::string label;
  // An app page path ("index.html", "pill.html#zone") served from the app scheme, or a full
  // URL of a registered scheme ("twhq://localhost/hq.html").
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;  // none: centred
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool all_workspaces = false;
  bool click_through = false;
  bool shadow = true;
  bool drag_drop = true;
  // Files dragged onto the window reach the app as drag window events instead of the page.
  bool file_drop_events = false;
  // The pointer entering the window is told to the app (PointerEntered).
  bool pointer_enter_events = false;
  // Kept out of the window manager's hands (no frame: a frame takes the clicks that an empty
  // input shape lets through). Such a window takes the keyboard itself when it is focused.
  bool unmanaged = false;
  Theme theme = Theme::System;
  std::optional<Rgba> background;
  WebContextKind context = WebContextKind::App;
  // The page is loaded when the window is first shown or navigated, not when it is made: a
  // hidden window costs its web process nothing until it is used. Events emitted to it before
  // then reach no page, as during any page load; the app's own ready queues hold them.
  bool load_on_show = false;
  // Rendered but never on any screen (a window manager would pull a window placed outside the
  // monitors back onto them); `x`, `y` and `visible` then mean nothing.
  bool offscreen = false;
};

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

using Result = std::expected<void, std::string>;

// Told once, on any thread, whether a page's script ran what was sent to it, or why not.
using Sent = std::function<void(Result)>;

// The JSON text a page gets for a payload (invalid UTF-8 replaced).
std::string page_json_text(const Payload& value);
// The JSON text a page call's answer reaches the page with: {"ok": true, "value"} or
// {"ok": false, "error"}.
std::string answer_text(const std::expected<Payload, std::string>& answer);

// A still picture painted under a window's page and stretched over the window: RGBA rows from
// the top, kept alive by `owner`.
struct Backdrop {
  std::shared_ptr<const void> owner;
  const std::uint8_t* rgba = nullptr;
  int width = 0;
  int height = 0;
};

// A picture of a page as the web engine paints it: 32-bit pixels in memory order B, G, R, A
// (alpha premultiplied), rows from the top, `stride` bytes apart. The pixels stay where the engine
// put them, kept by `owner` (a video frame is 5 MB: a copy on the main thread held up the next).
struct PagePicture {
  int width = 0, height = 0, stride = 0;
  std::shared_ptr<const void> owner;
  const std::uint8_t* bgra = nullptr;
};
using PictureDone = std::function<void(std::expected<PagePicture, std::string>)>;
using BytesDone = std::function<void(std::expected<std::string, std::string>)>;

// A window by label. Every method may be called from any thread; the work is done on the main
// thread (calls from other threads are posted there and return once it ran).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result show() = 0;
  virtual Result hide() = 0;
  virtual Result set_focus() = 0;
  virtual Result unminimize() = 0;
  virtual Result minimize() = 0;
  // Asked to show: a window whose page is still loading counts, as it shows once loaded.
  virtual bool is_visible() const = 0;
  // Shown with its page loaded: on the screen, where a person can see it.
  virtual bool is_on_screen() const { return is_visible(); }
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual Result set_position(Point p) = 0;
  virtual Result set_size(Size s) = 0;
  virtual std::expected<Point, std::string> position() const = 0;
  virtual std::expected<Size, std::string> size() const = 0;
  virtual Result set_always_on_top(bool on) = 0;
  virtual Result set_click_through(bool on) = 0;
  virtual Result set_title(std::string_view title) = 0;
  virtual Result navigate(std::string_view url) = 0;
  // Asks the window manager to start moving the window with the pointer (drag strips).
  virtual Result start_dragging() = 0;
  // None takes the picture away. A transparent page shows it through.
  virtual Result set_backdrop(std::optional<Backdrop> backdrop) = 0;

  // The page's own zoom: CSS pixels drawn `zoom` device pixels wide.
  virtual Result set_page_zoom(double zoom);
  // Puts a shown window above the others; nothing for a window not on the screen.
  virtual Result raise();
  // A transparent page's repaints are laid over what its view showed before, so whatever grows
  // less opaque (a moved, faded or cleared element) leaves its old pixels. For `span` from now
  // the view is made to repaint its whole page from clear on every frame; a zero span does it
  // once. Meant for short animations of small windows and for a page shown anew.
  virtual Result repaint_afresh(std::chrono::milliseconds span);
  // A picture of the page as it stands. `done` may run on any thread.
  virtual void capture_page(PictureDone done);
  // The page printed as PDF on one sheet of `width` × `height` points, no margins, with
  // backgrounds. `done` may run on any thread.
  virtual void print_page_pdf(double width, double height, BytesDone done);
  // Hands a script to the page to run, without waiting for what it does or returns. Fails only
  // when there is no page to hand it to.
  virtual Result run_script(std::string_view script);
};

// The answer channel of one page call: used exactly once. Dropping it unanswered answers the
// page with an error, so a page promise never hangs. Safe to answer from any thread.
class Responder {
 public:
  using Sink = std::function<void(std::expected<Payload, std::string>)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Payload value);
  void reject(std::string message);
  void answer(std::expected<Payload, std::string> result);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// One page call that passed the shell's checks.
struct Invoke {
  std::string window;  // label of the calling window, known from its web view
  std::string command;
  // The arguments; a call that sent a raw byte body instead of JSON has `raw` set.
  Json payload = Json::object();
  std::optional<std::string> raw;
  Responder responder;
};

// PageLoaded: the window's page finished loading (also after a reload). The drag events come
// only from windows with `file_drop_events`, PointerEntered only with `pointer_enter_events`.
enum class WindowEventKind {
  CloseRequested,
  Focused,
  Unfocused,
  PageLoaded,
  PointerEntered,
  DragEnter,
  DragOver,
  DragDrop,
  DragLeave
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // Set for CloseRequested: the handler sets it to keep the window as it is; otherwise the
  // shell hides the window (windows are never destroyed).
  bool* prevent_close = nullptr;
  // DragEnter and DragDrop: the local paths of the dragged files, in the order given.
  std::vector<std::string> paths;
  // Drag events: the pointer in window coordinates.
  Point position;
};

struct SchemeRequest {
  std::string uri;
  std::string path;  // the path as it stands in the URI (still percent-encoded)
  std::string method;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class App;

using SetupHandler = std::function<std::expected<void, std::string>(App&)>;
using CommandHandler = std::function<bool(App&, Invoke&)>;  // false: not a known command
// Whether a page's call may go on: the refusal's text otherwise. `own_page` says whether the page
// is one of the app's own (served from its origin or one of its schemes).
using PermissionHook =
    std::function<Result(std::string_view window, std::string_view command, bool own_page)>;
using WindowEventHandler = std::function<void(App&, const WindowEvent&)>;
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

class App {
 public:
  explicit App(RuntimeOptions runtime_options = {});
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // App-wide state objects by type. Registering a type already held keeps the held value.
  template <class T>
  T& manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T* try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // A state object the process start registered; its absence is a broken invariant.
  template <class T>
  T& state() const {
    T* value = try_state<T>();
    if (!value) missing_state(typeid(T).name());
    return *value;
  }

  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Creates a window on the main thread (posting there when called elsewhere).
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& config) = 0;
  // Takes the window away for good (windows are otherwise only hidden); its label is free again.
  virtual Result destroy_window(std::string_view label) = 0;

  // Events to the page of one window, or to every window; the payload reaches the page's
  // listeners of that name. `sent`, when given, learns once the page's script ran the event, or
  // that it could not (no such window, a page without the app's bridge, a page whose process
  // ended); the caller is never held up. An event waiting for its page's first load is told
  // when it is handed over.
  virtual void emit_to(std::string_view label, std::string_view event, const Payload& payload,
                       Sent sent = {}) = 0;
  virtual void emit(std::string_view event, const Payload& payload) = 0;
  // The same as `emit_to`, for a caller on a thread of its own that waits for the outcome: none
  // when it was not known within `limit` (a page still loading, say), or at once on the main
  // thread, whose loop brings the outcome.
  std::optional<Result> emit_to_and_wait(std::string_view label, std::string_view event,
                                         const Payload& payload, std::chrono::milliseconds limit);

  // The tray icon; one per id. Created on the main thread (posting there when called elsewhere).
  virtual std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayConfig config) = 0;
  virtual std::shared_ptr<Tray> find_tray(std::string_view id) const = 0;

  virtual void run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs `body` as an async function in a window's page and hands back the JSON text of what it
  // returns, once a returned promise settles. An app without pages answers with an error at once.
  virtual void evaluate_script(std::string_view label, std::string script,
                               std::function<void(std::expected<std::string, std::string>)> done);
  // Asks every app page to finish its pending saves; `done` runs once they have, or once the
  // app gives up waiting on them. An app without pages runs it at once.
  virtual void flush_pages(std::function<void()> done);
  // Ends the event loop; the process then ends with `code`.
  virtual void exit(int code) = 0;
  // Ends the app as the user's Quit does: the pages' pending saves first, then `exit(code)`.
  virtual void quit(int code);
  // True once the app has been asked to end: work that waits on pages or timers gives up, so
  // that nothing keeps the quit waiting.
  virtual bool ending() const { return false; }

  Runtime& runtime() { return *runtime_; }

  // Work to stop before the app goes (a background thread that uses it): run, newest first,
  // when the app is taken down, before the runtime stops.
  void on_shutdown(std::function<void()> stop);

 protected:
  // Derived apps call this first in their destructor: background threads and tasks still
  // running may call the app's virtual methods, which must not outlive the derived part.
  void stop_runtime();

 private:
  [[noreturn]] static void missing_state(const char* type_name);

  std::mutex shutdown_mutex_;
  std::vector<std::function<void()>> shutdown_;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace shell
