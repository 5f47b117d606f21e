// What the GTK shell's files share and nothing else sees: the app's state behind `GtkApp` and
// the window handle. Included only inside shell/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/glib_ptr.h"
#include "shell/gtk_app.h"
#include "shell/log.h"

namespace shell {

inline constexpr std::string_view kClosing = "The app is closing.";

// Splits a page job's `done` in two: one for the work posted to the main thread, one that answers
// "The app is closing." when that work is dropped. Exactly one of them is called.
template <class Done>
std::pair<std::shared_ptr<Done>, std::function<void()>> answer_if_dropped(Done done) {
  auto shared = std::make_shared<Done>(std::move(done));
  return {shared, [shared] { (*shared)(std::unexpected(std::string(kClosing))); }};
}

inline auto log() {
  return logger("shell");
}

inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// With `on`, clicks pass through the window to what lies below it. GTK resets the input shape
// when the window is realized or mapped: it is applied again then.
void apply_click_through(GtkWidget* window, bool on);

// Serves `scheme` in `context` with `handler`, which outlives the context; its pages count as
// secure.
void serve_scheme(WebKitWebContext* context, const std::string& scheme,
                  const SchemeHandler& handler);

// Pops a menu of `items` up at the pointer over `anchor`; answers the chosen item's id, or null.
// `at` is the page's point (CSS pixels from the view's top left) where the menu's top left goes;
// without one the menu opens at the pointer.
void popup_menu(GtkWidget* anchor, GtkWidget* view, double zoom,
                std::optional<std::pair<double, double>> at, const Json& items,
                Responder responder);

class GtkWindowHandle;
struct Afresh;

struct GtkApp::Impl {
  GtkApp* self = nullptr;
  ShellOptions options;
  std::thread::id main_thread;
  std::string invoke_key;
  GObjectPtr<WebKitWebContext> app_context;
  GObjectPtr<WebKitWebContext> isolated_context;
  GObjectPtr<WebKitWebView> related_view;  // app views share this view's web process
  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays;  // under windows_mutex
  // The window labelled `label`, or none (any thread).
  std::shared_ptr<GtkWindowHandle> find_window(std::string_view label) const;
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_running{false};
  std::atomic<bool> exit_requested{false};
  // Set while the app is taken down: window events then reach no handler, whose work would go
  // to a runtime that is stopping.
  std::atomic<bool> closing{false};
  // The flush before a quit, once one has begun (main thread).
  struct QuitFlush {
    GtkApp* app = nullptr;  // none once it has ended or the app is gone
    int code = 0;
  };
  std::shared_ptr<QuitFlush> quit_flush;
  std::vector<guint> quit_signals;
  std::atomic<bool> stop_budget_armed{false};
  // While the loop runs, the quit signals flush the pages, then end the app.
  void watch_quit_signals();
  void unwatch_quit_signals();

  // Set once the loop has ended: work posted from then on never runs (a WebKit or GTK call made
  // on the poster's thread aborts the process). Shared with the posted work, which may outlive
  // the app in the default context.
  std::shared_ptr<std::atomic<bool>> loop_ended = std::make_shared<std::atomic<bool>>(false);

  // Runs `work` on the main thread: now when called there, otherwise at the loop's next turn.
  // Work the loop does not run because it has ended calls `dropped` instead, where it is dropped.
  void post(std::function<void()> work, std::function<void()> dropped = {});

  // Runs `work(window, done)` on the main thread with the window labelled `label`; without one,
  // `done` hears "no such window" instead, and "The app is closing." when the work is dropped.
  template <class Done, class Work>
  void post_to_window(std::string label, Done done, Work work) {
    auto [shared, dropped] = answer_if_dropped(std::move(done));
    post(
        [this, label = std::move(label), shared, work = std::move(work)]() mutable {
          Done done = std::move(*shared);
          auto window = find_window(label);
          if (!window) return done(std::unexpected(std::string("no such window")));
          work(*window, std::move(done));
        },
        dropped);
  }

  template <class F>
  auto on_main_sync(F&& work) -> decltype(work()) {
    using Answer = decltype(work());
    if (std::this_thread::get_id() == main_thread) return work();
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::forward<F>(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    task.reset();  // dropped work takes the last reference: the wait below ends
    try {
      return result.get();
    } catch (const std::future_error&) {
      if constexpr (std::is_same_v<Answer, bool>)
        return false;
      else
        return Answer(std::unexpect, std::string(kClosing));
    }
  }

  // Makes `app_context` (once, at start).
  void make_app_context();
  WebKitWebContext* context_for(WebContextKind kind);
  // The content filter of the isolated context: compiled once, when that context is made. Pages
  // of that context load only once it is in place (main thread only).
  enum class FilterState { Compiling, Ready, Failed };
  FilterState filter_state = FilterState::Compiling;
  struct FilterUnref {
    void operator()(WebKitUserContentFilter* f) const { webkit_user_content_filter_unref(f); }
  };
  std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter;
  std::string filter_dir;
  std::vector<std::string> waiting_for_filter;  // labels
  void compile_isolated_filter();
  void filter_compiled(WebKitUserContentFilter* compiled, const char* error);
  void handle_isolated_message(GtkWindowHandle& window, JSCValue* message);
  // The permission check every page call and message passes before any app code runs: the
  // refusal's text when it may not.
  Result may_call(std::string_view label, std::string_view command, bool own_page) const;
  WebKitSettings* app_settings();
  GObjectPtr<WebKitSettings> app_settings_;
  void handle_call(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void handle_plugin(GtkWindowHandle& window, Invoke& call);
  void send_event(GtkWindowHandle& window, std::string_view event, const std::string& payload,
                  Sent sent = {});
};

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkApp::Impl& app, WindowConfig config);
  // The widgets are held by a reference of ours, so a handle kept past `tear_down` never points
  // at freed memory.
  // The last owner may be a worker thread (an export job); GTK objects go on the main thread.
  ~GtkWindowHandle() override;
  // Disconnects every handler that points at this handle, then destroys the GTK window.
  void tear_down();

  void build();
  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const { return config_; }
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

  Result show() override;
  Result hide() override;
  Result set_focus() override;
  // No window manager hands an unmanaged window the focus: it takes it from the X server.
  void take_keyboard();
  Result unminimize() override;
  Result minimize() override;
  bool is_visible() const override;
  bool is_on_screen() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  Result set_position(Point p) override;
  Result set_size(Size s) override;
  std::expected<Point, std::string> position() const override;
  std::expected<Size, std::string> size() const override;
  Result set_always_on_top(bool on) override;
  Result set_click_through(bool on) override;
  Result set_title(std::string_view title) override;
  Result navigate(std::string_view url) override;
  Result start_dragging() override;
  Result raise() override;
  Result repaint_afresh(std::chrono::milliseconds span) override;
  Result set_page_zoom(double zoom) override;
  void capture_page(PictureDone done) override;
  void print_page_pdf(double width, double height, BytesDone done) override;
  Result run_script(std::string_view script) override;
  // Called once the isolated context's content filter is known: a page of that context loads
  // only behind it.
  void filter_known(WebKitUserContentFilter* filter);
  Result set_backdrop(std::optional<Backdrop> backdrop) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static void on_realize(GtkWidget* widget, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static void on_post_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  void raise_event(WindowEventKind kind, bool* prevent = nullptr);
  void raise_drag(WindowEventKind kind, int x, int y, std::vector<std::string> paths = {});
  void take_file_drops();
  static gboolean on_enter(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer data);
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data);
  void request_page();

 public:
  // Events sent before the page's first load has finished wait here and follow it in order: a
  // page loaded on first show gets what was sent while it did not exist. Main thread only.
  bool hold_until_loaded(std::string_view event, const std::string& payload, Sent& sent);
  // Whether the page's web process ended and no page has loaded since. Main thread only.
  bool page_gone() const { return page_gone_; }

 private:
  static constexpr std::size_t kMostHeldEvents = 256;

  GtkApp::Impl& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool click_through_ = false;
  // Main thread only.
  // A file drag over the window: its paths are asked for once (entering) and again on the drop.
  enum class DragStep { None, Asked, Over, Dropping };
  DragStep drag_step_ = DragStep::None;
  guint leave_source_ = 0;
  bool filter_waiting_ = false;  // an isolated page waits for its content filter
  bool page_requested_ = false;
  bool pending_show_ = false, pending_focus_ = false;  // shown (focused) once the page loads
  bool loaded_ = false;
  struct HeldEvent {
    std::string event, payload;
    Sent sent;
  };
  std::vector<HeldEvent> held_;
  bool page_gone_ = false;
  CairoSurface backdrop_;
  GtkWidget* box_ = nullptr;        // the view's box, owned by the window
  std::unique_ptr<Afresh> afresh_;  // main thread only
};

}  // namespace shell
