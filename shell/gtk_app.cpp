#include "shell/gtk_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/fresh_frame.h"
#include "shell/glib_ptr.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/x11_focus.h"
#include "src/util/blocking_check.h"
#include "src/util/json_strict.h"

namespace shell {
namespace {

constexpr std::string_view kClosing = "The app is closing.";

// Splits a page job's `done` in two: one for the work posted to the main thread, one that answers
// "The app is closing." when that work is dropped. Exactly one of them is called.
template <class Done>
std::pair<std::shared_ptr<Done>, std::function<void()>> answer_if_dropped(Done done) {
  auto shared = std::make_shared<Done>(std::move(done));
  return {shared, [shared] { (*shared)(std::unexpected(std::string(kClosing))); }};
}

// An answer this large (every note of a heavy user) leaves freed memory worth giving back.
constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

auto log() {
  return logger("shell");
}

std::string random_key() {
  GCharPtr a(g_uuid_string_random());
  GCharPtr b(g_uuid_string_random());
  std::string key = std::string(a.get()) + b.get();
  std::erase(key, '-');
  return key;
}

std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string_view path = url;
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(path);
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// Cairo keeps 32-bit words in native order with the alpha premultiplied; the backdrop is RGBA.
CairoSurface rgba_surface(const Backdrop& backdrop) {
  CairoSurface surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, backdrop.width, backdrop.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int row = 0; row < backdrop.height; ++row) {
    const std::uint8_t* in = backdrop.rgba + std::size_t(row) * backdrop.width * 4;
    auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * stride);
    for (int column = 0; column < backdrop.width; ++column, in += 4) {
      const std::uint32_t a = in[3];
      if (a == 255)  // a screen still: nothing to premultiply
        out[column] =
            0xFF000000u | (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
      else
        out[column] =
            (a << 24) | ((in[0] * a / 255) << 16) | ((in[1] * a / 255) << 8) | (in[2] * a / 255);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

void apply_click_through(GtkWidget* window, bool on) {
  if (!gtk_widget_get_realized(window)) return;
  if (on) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window, nullptr);
  }
}

}  // namespace

class GtkWindowHandle;
static void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler& handler);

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

  // Set once the loop has ended: work posted from then on never runs (a WebKit or GTK call made
  // on the poster's thread aborts the process). Shared with the posted work, which may outlive
  // the app in the default context.
  std::shared_ptr<std::atomic<bool>> loop_ended = std::make_shared<std::atomic<bool>>(false);

  // Runs `work` on the main thread: now when called there, otherwise at the loop's next turn.
  // Work the loop does not run because it has ended calls `dropped` instead, where it is dropped.
  void post(std::function<void()> work, std::function<void()> dropped = {});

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
  WebKitSettings* app_settings();
  GObjectPtr<WebKitSettings> app_settings_;
  void handle_call(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void handle_plugin(GtkWindowHandle& window, Invoke& call);
  void send_event(GtkWindowHandle& window, std::string_view event, const std::string& payload,
                  Sent sent = {});
};

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkApp::Impl& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  // The widgets are held by a reference of ours, so a handle kept past `tear_down` never points
  // at freed memory.
  // The last owner may be a worker thread (an export job); GTK objects go on the main thread.
  ~GtkWindowHandle() override {
    struct Held {
      GtkWidget* window;
      WebKitWebView* view;
    };
    auto* widgets = new Held{window_, view_};
    auto release = [](gpointer data) -> gboolean {
      std::unique_ptr<Held> held(static_cast<Held*>(data));
      if (held->view) g_object_unref(held->view);
      if (held->window) g_object_unref(held->window);
      return G_SOURCE_REMOVE;
    };
    if (std::this_thread::get_id() == app_.main_thread)
      release(widgets);
    else
      g_idle_add(release, widgets);
  }
  // Disconnects every handler that points at this handle, then destroys the GTK window.
  void tear_down();

  void build();
  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const { return config_; }
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

  Result show() override {
    return app_.on_main_sync([this]() -> Result {
      // A page that has not loaded yet is shown once it has: shown earlier, the view would
      // stall the main loop waiting for a first paint the page cannot give yet.
      if (!loaded_) {
        if (!page_requested_) request_page();
        pending_show_ = true;
        return {};
      }
      gtk_widget_show(window_);
      apply_click_through(window_, click_through_);
      return {};
    });
  }
  Result hide() override {
    return app_.on_main_sync([this]() -> Result {
      pending_show_ = pending_focus_ = false;
      gtk_widget_hide(window_);
      return {};
    });
  }
  Result set_focus() override {
    return app_.on_main_sync([this]() -> Result {
      if (pending_show_) {
        pending_focus_ = true;
        return {};
      }
      gtk_window_present(GTK_WINDOW(window_));
      if (config_.unmanaged) take_keyboard();
      gtk_widget_grab_focus(GTK_WIDGET(view_));
      return {};
    });
  }
  // No window manager hands an unmanaged window the focus: it takes it from the X server.
  void take_keyboard() { take_keyboard_focus(gtk_widget_get_window(window_)); }
  Result unminimize() override {
    return app_.on_main_sync([this]() -> Result {
      gtk_window_deiconify(GTK_WINDOW(window_));
      return {};
    });
  }
  Result minimize() override {
    return app_.on_main_sync([this]() -> Result {
      gtk_window_iconify(GTK_WINDOW(window_));
      return {};
    });
  }
  bool is_visible() const override {
    return app_.on_main_sync(
        [this] { return pending_show_ || gtk_widget_get_visible(window_) != FALSE; });
  }
  bool is_minimized() const override {
    return app_.on_main_sync([this] {
      GdkWindow* gdk = gtk_widget_get_window(window_);
      return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  bool is_focused() const override {
    return app_.on_main_sync([this] { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; });
  }
  Result set_position(Point p) override {
    return app_.on_main_sync([this, p]() -> Result {
      gtk_window_move(GTK_WINDOW(window_), p.x, p.y);
      return {};
    });
  }
  Result set_size(Size s) override {
    if (s.width <= 0 || s.height <= 0) return std::unexpected(std::string("invalid window size"));
    return app_.on_main_sync([this, s]() -> Result {
      // An offscreen window takes the size it asks for, which its default size sets; a window
      // the user cannot resize never gets smaller than its default size either.
      if (config_.offscreen || !gtk_window_get_resizable(GTK_WINDOW(window_)))
        gtk_window_set_default_size(GTK_WINDOW(window_), s.width, s.height);
      if (config_.offscreen)
        gtk_widget_queue_resize(window_);
      else
        gtk_window_resize(GTK_WINDOW(window_), s.width, s.height);
      return {};
    });
  }
  std::expected<Point, std::string> position() const override {
    return app_.on_main_sync([this]() -> std::expected<Point, std::string> {
      Point p;
      gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
      return p;
    });
  }
  std::expected<Size, std::string> size() const override {
    return app_.on_main_sync([this]() -> std::expected<Size, std::string> {
      Size s;
      gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
      return s;
    });
  }
  Result set_always_on_top(bool on) override {
    return app_.on_main_sync([this, on]() -> Result {
      gtk_window_set_keep_above(GTK_WINDOW(window_), on);
      return {};
    });
  }
  Result set_click_through(bool on) override {
    return app_.on_main_sync([this, on]() -> Result {
      click_through_ = on;
      apply_click_through(window_, on);
      return {};
    });
  }
  Result set_title(std::string_view title) override {
    return app_.on_main_sync([this, t = std::string(title)]() -> Result {
      gtk_window_set_title(GTK_WINDOW(window_), t.c_str());
      return {};
    });
  }
  Result navigate(std::string_view url) override {
    return app_.on_main_sync([this, u = page_url(std::string(url))]() -> Result {
      page_requested_ = true;
      webkit_web_view_load_uri(view_, u.c_str());
      return {};
    });
  }
  Result start_dragging() override {
    return app_.on_main_sync([this]() -> Result {
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return std::unexpected(std::string("no pointer device"));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
      return {};
    });
  }
  Result raise() override {
    return app_.on_main_sync([this]() -> Result {
      if (GdkWindow* own = gtk_widget_get_window(window_); own && gdk_window_is_visible(own))
        gdk_window_raise(own);
      return {};
    });
  }
  Result set_page_zoom(double zoom) override {
    if (!(zoom > 0)) return std::unexpected(std::string("invalid zoom"));
    return app_.on_main_sync([this, zoom]() -> Result {
      webkit_web_view_set_zoom_level(view_, zoom);
      return {};
    });
  }
  void capture_page(PictureDone done) override;
  void print_page_pdf(double width, double height, BytesDone done) override;
  Result run_script(std::string_view script) override {
    return app_.on_main_sync([this, text = std::string(script)]() -> Result {
      if (!page_requested_) return std::unexpected(std::string("the window has no page"));
      webkit_web_view_evaluate_javascript(view_, text.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      return {};
    });
  }
  // Called once the isolated context's content filter is known: a page of that context loads
  // only behind it.
  void filter_known(WebKitUserContentFilter* filter) {
    if (!filter) {
      log()->error("shell: window {} does not load: its content filter could not be made",
                   config_.label);
      return;
    }
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view_), filter);
    filter_waiting_ = false;
    if (!config_.load_on_show || config_.visible || config_.offscreen || pending_show_)
      request_page();
  }
  Result set_backdrop(std::optional<Backdrop> backdrop) override {
    // Converted on the caller's thread: the main loop only swaps the finished surface in.
    CairoSurface surface;
    if (backdrop) {
      if (backdrop->width <= 0 || backdrop->height <= 0 || !backdrop->rgba)
        return std::unexpected(std::string("the backdrop has no pixels"));
      surface = rgba_surface(*backdrop);
      if (!surface) return std::unexpected(std::string("the backdrop surface cannot be made"));
    }
    return app_.on_main_sync([this, &surface]() -> Result {
      backdrop_ = std::move(surface);
      gtk_widget_queue_draw(window_);
      return {};
    });
  }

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
  bool hold_until_loaded(std::string_view event, const std::string& payload, Sent& sent) {
    if (loaded_) return false;
    if (held_.size() == kMostHeldEvents) {
      log()->warn("window {}: its page has not loaded; the oldest waiting event is dropped",
                  config_.label);
      if (held_.front().sent)
        held_.front().sent(std::unexpected(std::string("the page had not loaded; dropped")));
      held_.erase(held_.begin());
    }
    held_.push_back({std::string(event), payload, std::move(sent)});
    return true;
  }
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
};

gboolean GtkWindowHandle::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  const gboolean view_out = view_left_out(widget);
  if (!self->backdrop_) {
    // Until its page has painted, a view draws nothing: the window shows its page's colour.
    if (!self->config_.transparent && self->config_.background) {
      const GdkRGBA colour = to_gdk(*self->config_.background);
      cairo_save(cr);
      gdk_cairo_set_source_rgba(cr, &colour);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    if (view_out) {
      cairo_save(cr);
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    return view_out;
  }
  cairo_surface_t* surface = self->backdrop_.get();
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  cairo_scale(cr, double(width) / cairo_image_surface_get_width(surface),
              double(height) / cairo_image_surface_get_height(surface));
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return view_out;  // else the page is drawn over it
}

void GtkWindowHandle::raise_event(WindowEventKind kind, bool* prevent) {
  if (!app_.options.window_events || app_.closing) return;
  app_.options.window_events(*app_.self, WindowEvent{config_.label, kind, prevent});
}

void GtkWindowHandle::raise_drag(WindowEventKind kind, int x, int y,
                                 std::vector<std::string> paths) {
  if (!app_.options.window_events || app_.closing) return;
  WindowEvent event{config_.label, kind, nullptr};
  event.paths = std::move(paths);
  event.position = {x, y};
  app_.options.window_events(*app_.self, event);
}

gboolean GtkWindowHandle::on_enter(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowHandle*>(data)->raise_event(WindowEventKind::PointerEntered);
  return FALSE;
}

// The web view is a drop target of its own (the page's HTML drag events); a window whose drops go
// to the app takes that role from it, for file lists only.
void GtkWindowHandle::take_file_drops() {
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window_, GtkDestDefaults(0), kUriList, 1,
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(window_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(window_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(window_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(on_drag_data), this);
}

gboolean GtkWindowHandle::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                         guint time, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (self->leave_source_) {  // left and came back before the leave was told
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  if (gtk_drag_dest_find_target(widget, context, nullptr) != uri_list) {
    gdk_drag_status(context, GdkDragAction(0), time);
    return TRUE;
  }
  if (self->drag_step_ == DragStep::None) {
    self->drag_step_ = DragStep::Asked;
    gtk_drag_get_data(widget, context, uri_list, time);
  } else if (self->drag_step_ == DragStep::Over) {
    self->raise_drag(WindowEventKind::DragOver, x, y);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkWindowHandle::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // GTK says "leave" right before a drop too: the leave is told only when no drop follows.
  if (self->leave_source_) return;
  self->leave_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->leave_source_ = 0;
        if (self->drag_step_ == DragStep::Dropping) return G_SOURCE_REMOVE;
        const bool told = self->drag_step_ == DragStep::Over;
        self->drag_step_ = DragStep::None;
        if (told) self->raise_drag(WindowEventKind::DragLeave, 0, 0);
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean GtkWindowHandle::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                       guint time, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->drag_step_ = DragStep::Dropping;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkWindowHandle::on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                   GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Only local files: other URIs name nothing this app can read.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (self->drag_step_ == DragStep::Dropping) {
    self->drag_step_ = DragStep::None;
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    self->raise_drag(WindowEventKind::DragDrop, x, y, std::move(paths));
  } else if (self->drag_step_ == DragStep::Asked) {
    self->drag_step_ = DragStep::Over;
    self->raise_drag(WindowEventKind::DragEnter, x, y, std::move(paths));
  }
}

gboolean GtkWindowHandle::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // Windows are never destroyed: a close the app lets happen hides the window.
  bool prevent = false;
  self->raise_event(WindowEventKind::CloseRequested, &prevent);
  if (!prevent) gtk_widget_hide(self->window_);
  return TRUE;
}

gboolean GtkWindowHandle::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowHandle*>(data)->raise_event(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWindowHandle::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowHandle*>(data)->raise_event(WindowEventKind::Unfocused);
  return FALSE;
}

void GtkWindowHandle::on_realize(GtkWidget* widget, gpointer data) {
  // GTK resets the input shape when the window is realized or mapped.
  apply_click_through(widget, static_cast<GtkWindowHandle*>(data)->click_through_);
}

void GtkWindowHandle::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->page_gone_ = false;
  if (!std::exchange(self->loaded_, true)) {
    for (auto& held : std::exchange(self->held_, {}))
      self->app_.send_event(*self, held.event, held.payload, std::move(held.sent));
  }
  if (self->pending_show_) {
    self->pending_show_ = false;
    gtk_widget_show(self->window_);
    apply_click_through(self->window_, self->click_through_);
    if (std::exchange(self->pending_focus_, false)) gtk_window_present(GTK_WINDOW(self->window_));
  }
  self->raise_event(WindowEventKind::PageLoaded);
}

gboolean GtkWindowHandle::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->app_.handle_call(*self, value, reply);
  return TRUE;
}

void GtkWindowHandle::on_post_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                      gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->app_.handle_isolated_message(*self, webkit_javascript_result_get_js_value(result));
}

namespace {

// Same scheme, host and path: a page of the isolated context may only load itself again.
bool same_page(const std::string& page, std::string_view uri) {
  GUriPtr a(g_uri_parse(page.c_str(), G_URI_FLAGS_NONE, nullptr));
  GUriPtr b(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr));
  auto text = [](const char* t) { return std::string_view(t ? t : ""); };
  return a && b && text(g_uri_get_scheme(a.get())) == text(g_uri_get_scheme(b.get())) &&
         text(g_uri_get_host(a.get())) == text(g_uri_get_host(b.get())) &&
         text(g_uri_get_path(a.get())) == text(g_uri_get_path(b.get()));
}

}  // namespace

gboolean GtkWindowHandle::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  bool allowed = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (self->config_.context == WebContextKind::App)
      allowed = uri.starts_with(kAppOrigin) || uri == "about:blank";
    else
      allowed = same_page(self->config_.url, uri);
  }
  // A page never leaves the app's own pages: a foreign page would otherwise sit in a view
  // that can reach the command channel.
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    log()->warn("shell: navigation refused in window {}", self->config_.label);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkWindowHandle::tear_down() {
  for (auto& held : std::exchange(held_, {}))
    if (held.sent) held.sent(std::unexpected(std::string("the window was closed")));
  if (leave_source_) g_source_remove(std::exchange(leave_source_, 0));
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  gtk_widget_destroy(window_);
}

void GtkWindowHandle::capture_page(PictureDone done) {
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  app_.post(
      [this, shared]() mutable {
        auto* request = new PictureDone(std::move(*shared));
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<PictureDone> done(static_cast<PictureDone*>(data));
              GError* error = nullptr;
              CairoSurface surface(
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
              if (!surface) {
                std::string message = error ? error->message : "the page gave no picture";
                if (error) g_error_free(error);
                return (*done)(std::unexpected(message));
              }
              cairo_surface_flush(surface.get());
              if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32 &&
                  cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_RGB24)
                return (*done)(
                    std::unexpected(std::string("the page's picture has an odd format")));
              PagePicture picture;
              picture.width = cairo_image_surface_get_width(surface.get());
              picture.height = cairo_image_surface_get_height(surface.get());
              picture.stride = cairo_image_surface_get_stride(surface.get());
              picture.bgra = cairo_image_surface_get_data(surface.get());
              // The engine's surface is let go on the main thread, whichever thread drops it last.
              picture.owner = std::shared_ptr<const void>(surface.release(), [](const void* held) {
                g_idle_add(
                    [](gpointer data) -> gboolean {
                      cairo_surface_destroy(static_cast<cairo_surface_t*>(data));
                      return G_SOURCE_REMOVE;
                    },
                    const_cast<void*>(held));
              });
              (*done)(std::move(picture));
            },
            request);
      },
      dropped);
}

namespace {

struct PrintJob {
  BytesDone done;
  std::string path;
  std::optional<std::string> failure;
};

void finish_print(PrintJob& job) {
  std::expected<std::string, std::string> outcome;
  if (job.failure) {
    outcome = std::unexpected(*job.failure);
  } else {
    gchar* bytes = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (g_file_get_contents(job.path.c_str(), &bytes, &length, &error)) {
      outcome = std::string(bytes, length);
      g_free(bytes);
    } else {
      outcome = std::unexpected(std::string(error->message));
      g_error_free(error);
    }
  }
  g_unlink(job.path.c_str());
  job.done(std::move(outcome));
}

}  // namespace

void GtkWindowHandle::print_page_pdf(double width, double height, BytesDone done) {
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  app_.post(
      [this, width, height, shared]() mutable {
        BytesDone done = std::move(*shared);
        gchar* path = nullptr;
        GError* error = nullptr;
        const int fd = g_file_open_tmp("tidewick-print-XXXXXX.pdf", &path, &error);
        if (fd < 0) {
          std::string message = error->message;
          g_error_free(error);
          return done(std::unexpected(message));
        }
        close(fd);
        auto* job = new PrintJob{std::move(done), path, std::nullopt};
        g_free(path);
        GCharPtr uri(g_filename_to_uri(job->path.c_str(), nullptr, nullptr));

        GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(), "Print to File");
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
        gtk_print_settings_set_scale(settings.get(), 100.0);
        gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
        GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
        GtkPaperSize* paper =
            gtk_paper_size_new_custom("tidewick", "tidewick", width, height, GTK_UNIT_POINTS);
        gtk_page_setup_set_paper_size(setup.get(), paper);
        gtk_paper_size_free(paper);
        gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
        for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                         gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
          set(setup.get(), 0, GTK_UNIT_POINTS);

        WebKitPrintOperation* operation = webkit_print_operation_new(view_);
        webkit_print_operation_set_print_settings(operation, settings.get());
        webkit_print_operation_set_page_setup(operation, setup.get());
        g_signal_connect(operation, "failed",
                         G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                           static_cast<PrintJob*>(data)->failure =
                               error ? error->message : "the page could not be printed";
                         }),
                         job);
        g_signal_connect(operation, "finished",
                         G_CALLBACK(+[](WebKitPrintOperation* operation, gpointer data) {
                           std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
                           finish_print(*job);
                           g_object_unref(operation);
                         }),
                         job);
        webkit_print_operation_print(operation);
      },
      dropped);
}

void GtkWindowHandle::build() {
  window_ = config_.offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(window_);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config_.title.c_str());
  gtk_window_set_default_size(win, config_.width, config_.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (config_.min_width || config_.min_height) {
    geometry.min_width = config_.min_width.value_or(1);
    geometry.min_height = config_.min_height.value_or(1);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    geometry.max_width = config_.max_width.value_or(G_MAXINT16);
    geometry.max_height = config_.max_height.value_or(G_MAXINT16);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(win, config_.resizable);
  gtk_window_set_decorated(win, config_.decorations);
  if (config_.x && config_.y)
    gtk_window_move(win, *config_.x, *config_.y);
  else
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(win, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
  if (config_.all_workspaces) gtk_window_stick(win);
  gtk_window_set_accept_focus(win, config_.focusable);
  gtk_window_set_focus_on_map(win, config_.focusable && config_.focus);
  if (config_.theme == Theme::Dark)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  } else if (config_.background) {
    // The window is its page's colour from the moment it is mapped: the X server fills it before
    // the app's first frame, and that frame paints it in place of the theme's background.
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       const GdkRGBA colour =
                           to_gdk(*static_cast<GtkWindowHandle*>(data)->config().background);
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       gdk_window_set_background_rgba(gtk_widget_get_window(widget), &colour);
                       G_GNUC_END_IGNORE_DEPRECATIONS
                     }),
                     this);
  }
  click_through_ = config_.click_through;
  // A window manager frames the windows it manages, and the frame takes the clicks the window's
  // empty input shape lets through: a window that never takes a click or the focus stays
  // unmanaged, as tooltips do.
  if ((config_.click_through && !config_.focusable && !config_.decorations) || config_.unmanaged)
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       gdk_window_set_override_redirect(gtk_widget_get_window(widget), TRUE);
                     }),
                     nullptr);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  const bool app_page = config_.context == WebContextKind::App;
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!app_page && !app_.options.isolated_command.empty()) {
    webkit_user_content_manager_register_script_message_handler(content.get(), "post");
    g_signal_connect(content.get(), "script-message-received::post", G_CALLBACK(on_post_message),
                     this);
  }
  if (app_page) {
    // Each view has its own content manager, so a call is known by the view it arrived on.
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                           "tidewick", nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::tidewick",
                     G_CALLBACK(on_script_message), this);
    const std::string source = fmt::format(
        "Object.defineProperty(window,'__TIDEWICK__',{{value:Object.freeze({{key:{},label:{}}}),"
        "writable:false,configurable:false}});",
        json_text(app_.invoke_key), json_text(config_.label));
    const char* allow[] = {"tidewick://*/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  GtkWidget* view_widget;
  if (app_page && app_.related_view) {
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                          app_.related_view.get(), "settings", app_.app_settings(),
                                          "user-content-manager", content.get(), nullptr));
  } else if (app_page) {
    view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_for(config_.context), "settings",
        app_.app_settings(), "user-content-manager", content.get(), nullptr));
    app_.related_view.reset(WEBKIT_WEB_VIEW(g_object_ref(view_widget)));
  } else {
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                          app_.context_for(config_.context), "user-content-manager",
                                          content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_widget));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_ref(view_widget));
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (config_.background) {
    GdkRGBA color = to_gdk(*config_.background);
    webkit_web_view_set_background_color(view_, &color);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<GtkWindowHandle*>(data)->page_gone_ = true;
      }),
      this);
  GtkWidget* box = make_view_box();
  gtk_container_add(GTK_CONTAINER(box), view_widget);
  gtk_container_add(GTK_CONTAINER(window_), box);
  if (config_.transparent && !config_.offscreen && !config_.repaints_in_place)
    keep_frames_fresh(window_, box, view_widget);
  if (config_.file_drop_events) take_file_drops();
  if (config_.pointer_enter_events) {
    gtk_widget_add_events(view_widget, GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(view_widget, "enter-notify-event", G_CALLBACK(on_enter), this);
  }
  gtk_widget_show(view_widget);
  gtk_widget_show(box);
  if (!app_page) {
    switch (app_.filter_state) {
      case GtkApp::Impl::FilterState::Compiling:
        filter_waiting_ = true;
        app_.waiting_for_filter.push_back(config_.label);
        break;
      case GtkApp::Impl::FilterState::Ready:
        webkit_user_content_manager_add_filter(content.get(), app_.filter.get());
        break;
      case GtkApp::Impl::FilterState::Failed:
        filter_waiting_ = true;
        filter_known(nullptr);
        break;
    }
  }
  if (!config_.load_on_show || config_.visible || config_.offscreen) request_page();
  if (config_.visible || config_.offscreen) gtk_widget_show(window_);
}

void GtkWindowHandle::request_page() {
  if (filter_waiting_) {
    // Shown before its filter is in place: it is shown once it has loaded behind it.
    pending_show_ = pending_show_ || config_.visible;
    return;
  }
  if (page_requested_) return;
  page_requested_ = true;
  webkit_web_view_load_uri(view_, page_url(config_.url).c_str());
}

// One settings object for every app page. The pages are flat 2D: composited layers would load a
// GL stack into their shared web process (over 200 MB on a software renderer). Pages of other
// schemes (the 3D stage's WebGL) keep WebKit's defaults.
WebKitSettings* GtkApp::Impl::app_settings() {
  if (!app_settings_) {
    app_settings_.reset(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-access-clipboard", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
  }
  return app_settings_.get();
}

WebKitWebContext* GtkApp::Impl::context_for(WebContextKind kind) {
  if (kind == WebContextKind::App) return app_context.get();
  if (!isolated_context) {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    // A proxy that goes nowhere, with no host let past it.
    const char* const no_exceptions[] = {nullptr};
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new("http://127.0.0.1:9", no_exceptions);
    webkit_website_data_manager_set_network_proxy_settings(data.get(),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    isolated_context.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
    compile_isolated_filter();
    for (auto& [scheme, handler] : options.isolated_schemes) {
      webkit_web_context_register_uri_scheme(
          isolated_context.get(), scheme.c_str(),
          [](WebKitURISchemeRequest* request, gpointer data) {
            auto* handler = static_cast<SchemeHandler*>(data);
            finish_scheme_request(request, *handler);
          },
          &handler, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(
          webkit_web_context_get_security_manager(isolated_context.get()), scheme.c_str());
    }
  }
  return isolated_context.get();
}

// Blocks every load but those of the isolated schemes (and data: and blob: addresses, which
// never leave the page).
void GtkApp::Impl::compile_isolated_filter() {
  Json rules = Json::array();
  rules.push_back({{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}});
  std::vector<std::string> allowed{"data", "blob"};
  for (const auto& [scheme, handler] : options.isolated_schemes) allowed.push_back(scheme);
  for (const auto& scheme : allowed)
    rules.push_back({{"trigger", {{"url-filter", "^" + scheme + ":"}}},
                     {"action", {{"type", "ignore-previous-rules"}}}});
  GError* error = nullptr;
  GCharPtr dir(g_dir_make_tmp("tidewick-filter-XXXXXX", &error));
  if (!dir) {
    filter_compiled(nullptr, error ? error->message : "no temporary folder");
    if (error) g_error_free(error);
    return;
  }
  filter_dir = dir.get();
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.get());
  const std::string text = json_text(rules);
  GBytes* source = g_bytes_new(text.data(), text.size());
  webkit_user_content_filter_store_save(
      store, "isolated", source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        WebKitUserContentFilter* compiled = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        static_cast<Impl*>(data)->filter_compiled(compiled, error ? error->message : nullptr);
        if (error) g_error_free(error);
        g_object_unref(store);
      },
      this);
  g_bytes_unref(source);
}

void GtkApp::Impl::filter_compiled(WebKitUserContentFilter* compiled, const char* error) {
  if (compiled) {
    filter_state = FilterState::Ready;
    filter.reset(compiled);
  } else {
    filter_state = FilterState::Failed;
    log()->error("shell: the isolated pages' content filter was not made: {}",
                 error ? error : "no reason given");
  }
  std::vector<std::shared_ptr<GtkWindowHandle>> waiting;
  {
    std::lock_guard lock(windows_mutex);
    for (const auto& label : std::exchange(waiting_for_filter, {}))
      if (auto it = windows.find(label); it != windows.end()) waiting.push_back(it->second);
  }
  for (auto& window : waiting) window->filter_known(filter.get());
}

void GtkApp::Impl::handle_isolated_message(GtkWindowHandle& window, JSCValue* message) {
  // As for page calls: the runtime the commands run on goes away while the app ends.
  if (closing) return;
  GCharPtr raw(jsc_value_to_json(message, 0));
  Json msg = raw ? tw::parse_json_or_discarded(raw.get()) : Json();
  if (msg.is_discarded()) msg = nullptr;
  const std::string& command = options.isolated_command;
  if (!options.permission || !options.permission(window.label(), command)) {
    log()->warn("shell: a message from {} was refused", window.label());
    return;
  }
  // Nobody waits for an answer: the page learns what it needs through the app's own calls.
  Invoke call{window.label(), command, Json{{"msg", std::move(msg)}}, std::nullopt,
              Responder([label = window.label()](std::expected<Json, std::string> result) {
                if (!result) log()->debug("shell: a message from {}: {}", label, result.error());
              })};
  if (options.commands) options.commands(*self, call);
}

static void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler& handler) {
  SchemeRequest in;
  in.uri = webkit_uri_scheme_request_get_uri(request);
  in.path = webkit_uri_scheme_request_get_path(request)
                ? webkit_uri_scheme_request_get_path(request)
                : "";
  in.method = webkit_uri_scheme_request_get_http_method(request)
                  ? webkit_uri_scheme_request_get_http_method(request)
                  : "GET";
  SchemeResponse out = handler ? handler(in) : SchemeResponse{404, "text/plain", {}, "Not Found"};
  auto* body = new std::string(std::move(out.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(out.status), nullptr);
  if (!out.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), out.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : out.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!out.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", out.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkApp::Impl::handle_call(GtkWindowHandle& window, JSCValue* message,
                               WebKitScriptMessageReply* reply) {
  // The reply must be answered on the main thread, in the context the call came from.
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  Responder responder([this, js, reply](std::expected<Payload, std::string> result) {
    // Sent as text the page parses: parsed here, a large answer (every note, say) became an
    // object graph in this process's JavaScript heap that stayed until its next collection.
    self->run_on_main([js, reply, text = answer_text(result)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      if (text.size() >= kLargeReplyBytes) release_free_memory_when_idle();
    });
  });

  // The runtime the commands run on goes away while the app ends.
  if (closing) {
    responder.reject(std::string(kClosing));
    return;
  }
  const char* current = webkit_web_view_get_uri(window.view());
  if (!current || !std::string_view(current).starts_with(kAppOrigin)) {
    log()->warn("shell: a call from a page outside the app was refused ({})", window.label());
    responder.reject("This page may not call the app.");
    return;
  }
  GCharPtr raw(jsc_value_to_json(message, 0));
  Json request = raw ? tw::parse_json_or_discarded(raw.get()) : Json();
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    responder.reject("invalid invoke message");
    return;
  }
  const std::string command = request["cmd"].get<std::string>();
  const auto key = request.find("key");
  if (key == request.end() || !key->is_string() || key->get<std::string>() != invoke_key) {
    // Never log the key itself.
    log()->warn("shell: a call to {} from {} carried the wrong invoke key", command,
                window.label());
    responder.reject("invalid invoke key");
    return;
  }
  if (!options.permission || !options.permission(window.label(), command)) {
    responder.reject(fmt::format("Command {} not allowed by ACL", command));
    return;
  }
  Invoke call{window.label(), command, Json::object(), std::nullopt, std::move(responder)};
  if (auto args = request.find("args"); args != request.end() && !args->is_null())
    call.payload = std::move(*args);
  if (command.starts_with("plugin:")) {
    handle_plugin(window, call);
    return;
  }
  if (!options.commands || !options.commands(*self, call)) {
    if (!call.responder.answered())
      call.responder.reject(fmt::format("Command {} not found", command));
  }
}

namespace {

struct MenuChoice {
  Responder responder;
};

void popup_menu(GtkWidget* anchor, const Json& items, Responder responder) {
  GtkWidget* menu = gtk_menu_new();
  auto choice = std::make_shared<MenuChoice>(MenuChoice{std::move(responder)});
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const std::string text = item.value("text", "");
    GtkWidget* entry;
    if (text.empty() || text == "-") {
      entry = gtk_separator_menu_item_new();
    } else if (item.contains("checked") && item["checked"].is_boolean()) {
      entry = gtk_check_menu_item_new_with_label(text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item["checked"].get<bool>());
    } else {
      entry = gtk_menu_item_new_with_label(text.c_str());
    }
    gtk_widget_set_sensitive(entry, item.value("enabled", true));
    auto* id = new Json(item.contains("id") ? item["id"] : Json());
    auto* holder = new std::shared_ptr<MenuChoice>(choice);
    g_object_set_data_full(G_OBJECT(entry), "tw-id", id,
                           [](gpointer p) { delete static_cast<Json*>(p); });
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
          auto& chosen = *static_cast<std::shared_ptr<MenuChoice>*>(data);
          chosen->responder.resolve(
              *static_cast<Json*>(g_object_get_data(G_OBJECT(item), "tw-id")));
        }),
        holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<MenuChoice>*>(p); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  auto* holder = new std::shared_ptr<MenuChoice>(choice);
  g_signal_connect_data(
      menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
        // An item's activate comes after deactivate: answer "nothing chosen" on the next turn.
        auto* later =
            new std::shared_ptr<MenuChoice>(*static_cast<std::shared_ptr<MenuChoice>*>(data));
        g_idle_add(
            +[](gpointer p) -> gboolean {
              std::unique_ptr<std::shared_ptr<MenuChoice>> chosen(
                  static_cast<std::shared_ptr<MenuChoice>*>(p));
              (*chosen)->responder.resolve(nullptr);
              return G_SOURCE_REMOVE;
            },
            later);
        g_idle_add(
            +[](gpointer w) -> gboolean {
              gtk_widget_destroy(GTK_WIDGET(w));
              return G_SOURCE_REMOVE;
            },
            shell);
      }),
      holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<MenuChoice>*>(p); },
      GConnectFlags(0));
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

}  // namespace

void GtkApp::Impl::handle_plugin(GtkWindowHandle& window, Invoke& call) {
  const std::string& command = call.command;
  const Json& args = call.payload;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto answer = [&](Result result) {
    if (result)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(result.error());
  };
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    auto event = text_arg("event");
    if (!event) return call.responder.reject("invalid args `event` for command `emit`");
    Payload payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    if (command == "plugin:event|emit") {
      self->emit(*event, payload);
    } else {
      auto target = text_arg("target");
      if (!target) return call.responder.reject("invalid args `target` for command `emit_to`");
      self->emit_to(*target, *event, payload);
    }
    return call.responder.resolve(nullptr);
  }
  if (command == "plugin:window|start_dragging") return answer(window.start_dragging());
  if (command == "plugin:window|hide") return answer(window.hide());
  if (command == "plugin:window|show") return answer(window.show());
  if (command == "plugin:window|set_focus") return answer(window.set_focus());
  if (command == "plugin:window|close") {
    gtk_window_close(GTK_WINDOW(window.widget()));
    return call.responder.resolve(nullptr);
  }
  if (command == "plugin:menu|popup") {
    Json items = args.is_object() && args.contains("items") ? args["items"] : Json::array();
    if (!items.is_array()) return call.responder.reject("invalid args `items` for command `popup`");
    popup_menu(window.widget(), items, std::move(call.responder));
    return;
  }
  call.responder.reject(fmt::format("Command {} not found", command));
}

void GtkApp::Impl::send_event(GtkWindowHandle& window, std::string_view event,
                              const std::string& payload, Sent sent) {
  if (window.hold_until_loaded(event, payload, sent)) return;
  if (window.page_gone()) {
    if (sent) sent(std::unexpected(std::string("the page's process has ended")));
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(payload.c_str()));
  // The script's own answer says whether the page has the app's bridge to hand the event to.
  webkit_web_view_call_async_javascript_function(
      window.view(),
      "if (typeof window.__tidewickEvent !== 'function') return false;"
      " window.__tidewickEvent(e, JSON.parse(p)); return true;",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        Result outcome;
        if (!value)
          outcome =
              std::unexpected(std::string(error ? error->message : "the page did not run it"));
        else if (!jsc_value_is_boolean(value) || !jsc_value_to_boolean(value))
          outcome = std::unexpected(std::string("the page has no event bridge"));
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (sent && *sent) (*sent)(std::move(outcome));
      },
      sent ? new Sent(std::move(sent)) : nullptr);
}

GtkApp::GtkApp(ShellOptions options) : App(options.runtime), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
  impl_->main_thread = std::this_thread::get_id();
  impl_->invoke_key = random_key();
}

GtkApp::~GtkApp() {
  impl_->closing = true;
  *impl_->loop_ended = true;
  if (impl_->quit_flush) impl_->quit_flush->app = nullptr;
  // A task may be waiting for the main thread while the runtime joins it: keep the loop turning.
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    stop_runtime();
    stopped = true;
  });
  while (!stopped) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    windows.swap(impl_->windows);
  }
  for (auto& [label, window] : windows) gtk_widget_destroy(window->widget());
  {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->trays.clear();
  }
  impl_->related_view.reset();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (!impl_->filter_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->filter_dir, ignored);
  }
}

std::expected<std::unique_ptr<GtkApp>, std::string> GtkApp::create(ShellOptions options) {
  // WebKit's DMA-BUF renderer probes the graphics devices when the first web context is made:
  // 60 to 160 ms of every start. The app's pages draw without acceleration, and the stage's WebGL
  // shows as well through WebKit's other path on X11. Set before any thread of ours reads the
  // environment; a value the user set wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(
        std::string("cannot open the display (is DISPLAY set to an X11 server?)"));
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(options)));
  Impl& impl = *app->impl_;

  GObjectPtr<WebKitWebsiteDataManager> data;
  if (impl.options.web_data_dir) {
    const std::string base = impl.options.web_data_dir->string();
    const std::string cache =
        impl.options.web_cache_dir ? impl.options.web_cache_dir->string() : base + "/cache";
    data.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
  } else {
    data.reset(webkit_website_data_manager_new_ephemeral());
  }
  impl.app_context.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
  webkit_web_context_set_cache_model(impl.app_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      impl.app_context.get(), kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        finish_scheme_request(request, static_cast<Impl*>(data)->options.app_pages);
      },
      &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.app_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  if (impl.options.icon_rgba && impl.options.icon_width > 0 && impl.options.icon_height > 0) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
        impl.options.icon_rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, impl.options.icon_width,
        impl.options.icon_height, impl.options.icon_width * 4, nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
  }
  return app;
}

namespace {

gboolean on_quit_signal(gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  log()->info("asked to end: pending saves first");
  app->flush_pages_then_exit(0);
  return G_SOURCE_CONTINUE;
}

// Runs in every page; settles once its pending saves have.
constexpr const char* kFlushPendingScript =
    "if (typeof window.__tidewickFlushPending === 'function') "
    "await window.__tidewickFlushPending(); return true;";

}  // namespace

namespace {

// One request for the pages' pending saves (main thread).
struct PageFlush {
  std::function<void()> done;
  std::size_t waiting = 0;
  guint timer = 0;
  void finish() {
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    if (auto ending = std::exchange(done, nullptr)) ending();
  }
};

}  // namespace

void GtkApp::flush_pages(std::function<void()> done) {
  run_on_main([this, done = std::move(done)]() mutable {
    auto flush = std::make_shared<PageFlush>();
    flush->done = std::move(done);
    std::vector<std::string> labels;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (const auto& [label, window] : impl_->windows)
        if (window->config().context == WebContextKind::App) labels.push_back(label);
    }
    flush->waiting = labels.size();
    if (labels.empty()) return flush->finish();
    auto* timed_out = new std::shared_ptr<PageFlush>(flush);
    flush->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(impl_->options.quit_flush_limit.count()),
        [](gpointer data) -> gboolean {
          auto& flush = **static_cast<std::shared_ptr<PageFlush>*>(data);
          flush.timer = 0;
          if (flush.done) log()->warn("the pages did not finish their saves in time");
          flush.finish();
          return G_SOURCE_REMOVE;
        },
        timed_out, [](gpointer data) { delete static_cast<std::shared_ptr<PageFlush>*>(data); });
    for (const auto& label : labels) {
      evaluate_script(label, kFlushPendingScript,
                      [flush](const std::expected<std::string, std::string>&) {
                        if (flush->waiting > 0 && --flush->waiting == 0) flush->finish();
                      });
    }
  });
}

void GtkApp::flush_pages_then_exit(int code) {
  run_on_main([this, code] {
    // A second request while the pages flush ends the app at once.
    if (impl_->quit_flush) {
      if (auto* app = std::exchange(impl_->quit_flush->app, nullptr)) app->exit(code);
      return;
    }
    auto flush = std::make_shared<Impl::QuitFlush>();
    impl_->quit_flush = flush;
    flush->app = this;
    flush->code = code;
    flush_pages([flush] {
      if (auto* app = std::exchange(flush->app, nullptr)) app->exit(flush->code);
    });
  });
}

int GtkApp::run() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    impl_->quit_signals.push_back(g_unix_signal_add(signal, on_quit_signal, this));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkApp*>(data);
        if (self->impl_->options.setup) {
          if (auto done = self->impl_->options.setup(*self); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            std::fflush(stderr);
            self->exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  impl_->loop_running = true;
  const auto role = tw::thread_role();
  tw::set_thread_role(tw::ThreadRole::Main);
  if (!impl_->exit_requested) gtk_main();
  tw::set_thread_role(role);
  *impl_->loop_ended = true;
  impl_->loop_running = false;
  for (guint source : std::exchange(impl_->quit_signals, {})) g_source_remove(source);
  return impl_->exit_code;
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second;
}

std::vector<std::string> GtkApp::window_labels() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  return labels;
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(
    const WindowConfig& config) {
  return impl_->on_main_sync([&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (impl_->windows.contains(config.label))
        return std::unexpected(
            fmt::format("a window with label `{}` already exists", config.label));
    }
    auto window = std::make_shared<GtkWindowHandle>(*impl_, config);
    window->build();
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.emplace(config.label, window);
    return window;
  });
}

Result GtkApp::destroy_window(std::string_view label) {
  return impl_->on_main_sync([&]() -> Result {
    std::shared_ptr<GtkWindowHandle> window;
    {
      std::lock_guard lock(impl_->windows_mutex);
      auto it = impl_->windows.find(label);
      if (it == impl_->windows.end()) return std::unexpected(std::string("no such window"));
      window = it->second;
      impl_->windows.erase(it);
    }
    window->tear_down();
    return {};
  });
}

std::expected<std::shared_ptr<Tray>, std::string> GtkApp::create_tray(TrayConfig config) {
  return impl_->on_main_sync([&]() -> std::expected<std::shared_ptr<Tray>, std::string> {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (impl_->trays.contains(config.id))
        return std::unexpected(fmt::format("a tray icon with id `{}` already exists", config.id));
    }
    const std::string id = config.id;
    auto tray = create_status_notifier_tray(std::move(config));
    if (!tray) return tray;
    std::lock_guard lock(impl_->windows_mutex);
    impl_->trays.emplace(id, *tray);
    return tray;
  });
}

std::shared_ptr<Tray> GtkApp::find_tray(std::string_view id) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->trays.find(id);
  return it == impl_->trays.end() ? nullptr : it->second;
}

void* GtkApp::native_window(std::string_view label) const {
  auto window = std::static_pointer_cast<GtkWindowHandle>(get_window(label));
  return window ? window->widget() : nullptr;
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const Payload& payload,
                     Sent sent) {
  run_on_main([this, label = std::string(label), event = std::string(event),
               text = page_json_text(payload), sent = std::move(sent)]() mutable {
    std::shared_ptr<GtkWindowHandle> window;
    {
      std::lock_guard lock(impl_->windows_mutex);
      auto it = impl_->windows.find(label);
      if (it != impl_->windows.end()) window = it->second;
    }
    if (window)
      impl_->send_event(*window, event, text, std::move(sent));
    else if (sent)
      sent(std::unexpected(fmt::format("no window labelled {}", label)));
  });
}

void GtkApp::emit(std::string_view event, const Payload& payload) {
  run_on_main([this, event = std::string(event), text = page_json_text(payload)] {
    std::vector<std::shared_ptr<GtkWindowHandle>> windows;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (auto& [label, window] : impl_->windows)
        if (window->config().context == WebContextKind::App) windows.push_back(window);
    }
    for (auto& window : windows) impl_->send_event(*window, event, text);
  });
}

void GtkApp::Impl::post(std::function<void()> work, std::function<void()> dropped) {
  if (std::this_thread::get_id() == main_thread) return work();
  if (*loop_ended) {
    if (dropped) dropped();
    return;
  }
  // Not g_main_context_invoke: with nobody owning the context (the loop has ended, or is between
  // the turns the app's end makes) it runs the work at once on the calling thread.
  struct Posted {
    std::shared_ptr<std::atomic<bool>> loop_ended;
    std::function<void()> work;
    std::function<void()> dropped;
  };
  auto* posted = new Posted{loop_ended, std::move(work), std::move(dropped)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& posted = *static_cast<Posted*>(data);
        if (!*posted.loop_ended) {
          posted.dropped = nullptr;
          std::exchange(posted.work, nullptr)();
        }
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer data) {
        std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
        if (posted->dropped) posted->dropped();
      });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkApp::run_on_main(std::function<void()> work) {
  impl_->post(std::move(work));
}

bool GtkApp::on_main_thread() const {
  return std::this_thread::get_id() == impl_->main_thread;
}

void GtkApp::exit(int code) {
  impl_->exit_code = code;
  impl_->exit_requested = true;
  run_on_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkApp::evaluate_script(std::string_view label, std::string script,
                             std::function<void(std::expected<std::string, std::string>)> done) {
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  impl_->post(
      [this, label = std::string(label), script = std::move(script), shared]() mutable {
        auto done = std::move(*shared);
        auto window = std::static_pointer_cast<GtkWindowHandle>(get_window(label));
        if (!window) return done(std::unexpected(std::string("no such window")));
        auto* callback =
            new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> done(
                  static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), result, &error);
              if (!value) {
                std::string message = error ? error->message : "evaluation failed";
                if (error) g_error_free(error);
                return (*done)(std::unexpected(message));
              }
              GCharPtr json(jsc_value_to_json(value, 0));
              g_object_unref(value);
              (*done)(std::string(json ? json.get() : "null"));
            },
            callback);
      },
      dropped);
}

void GtkApp::snapshot(std::string_view label, std::filesystem::path png,
                      std::function<void(std::expected<void, std::string>)> done) {
  using Done = std::function<void(std::expected<void, std::string>)>;
  struct Request {
    std::filesystem::path png;
    Done done;
  };
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  impl_->post(
      [this, label = std::string(label), png = std::move(png), shared]() mutable {
        Done done = std::move(*shared);
        auto window = std::static_pointer_cast<GtkWindowHandle>(get_window(label));
        if (!window) return done(std::unexpected(std::string("no such window")));
        auto* request = std::make_unique<Request>(std::move(png), std::move(done)).release();
        webkit_web_view_get_snapshot(
            window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Request> request(static_cast<Request*>(data));
              GError* error = nullptr;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
              if (!surface) {
                std::string message = error ? error->message : "snapshot failed";
                if (error) g_error_free(error);
                return request->done(std::unexpected(message));
              }
              cairo_status_t status = cairo_surface_write_to_png(surface, request->png.c_str());
              cairo_surface_destroy(surface);
              if (status != CAIRO_STATUS_SUCCESS)
                return request->done(std::unexpected(std::string(cairo_status_to_string(status))));
              request->done({});
            },
            request);
      },
      dropped);
}

std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace shell
