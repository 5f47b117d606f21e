#include "shell/gtk_app.h"

#include <fmt/format.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/log.h"
#include "src/util/json_strict.h"

namespace shell {
namespace {

auto log() {
  return logger("shell");
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

std::string random_key() {
  GString_ a(g_uuid_string_random());
  GString_ b(g_uuid_string_random());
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

  template <class F>
  auto on_main_sync(F&& work) -> decltype(work()) {
    if (std::this_thread::get_id() == main_thread) return work();
    std::packaged_task<decltype(work())()> task(std::forward<F>(work));
    auto result = task.get_future();
    self->run_on_main([&task] { task(); });
    return result.get();
  }

  WebKitWebContext* context_for(WebContextKind kind);
  WebKitSettings* app_settings();
  GObjectPtr<WebKitSettings> app_settings_;
  void handle_call(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void handle_plugin(GtkWindowHandle& window, Invoke& call);
  void send_event(GtkWindowHandle& window, std::string_view event, const std::string& payload);
};

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkApp::Impl& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  // The widgets are held by a reference of ours, so a handle kept past `tear_down` never points
  // at freed memory.
  // The last owner may be a worker thread (an export job); GTK objects go on the main thread.
  ~GtkWindowHandle() override {
    auto* widgets = new std::pair<GtkWidget*, WebKitWebView*>(window_, view_);
    auto release = [](gpointer data) -> gboolean {
      std::unique_ptr<std::pair<GtkWidget*, WebKitWebView*>> held(
          static_cast<std::pair<GtkWidget*, WebKitWebView*>*>(data));
      if (held->second) g_object_unref(held->second);
      if (held->first) g_object_unref(held->first);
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
      // A page first loaded now is shown once it has loaded: shown earlier, the view would
      // stall the main loop waiting for a first paint the page cannot give yet.
      if (!page_requested_) {
        request_page();
        pending_show_ = true;
        return {};
      }
      if (pending_show_) return {};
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
      gtk_widget_grab_focus(GTK_WIDGET(view_));
      return {};
    });
  }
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
  Result set_page_zoom(double zoom) override {
    if (!(zoom > 0)) return std::unexpected(std::string("invalid zoom"));
    return app_.on_main_sync([this, zoom]() -> Result {
      webkit_web_view_set_zoom_level(view_, zoom);
      return {};
    });
  }
  void capture_page(PictureDone done) override;
  void print_page_pdf(double width, double height, BytesDone done) override;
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
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  void raise_event(WindowEventKind kind, bool* prevent = nullptr);
  void request_page();

 public:
  // Events sent before the page's first load has finished wait here and follow it in order: a
  // page loaded on first show gets what was sent while it did not exist. Main thread only.
  bool hold_until_loaded(std::string_view event, const std::string& payload) {
    if (loaded_) return false;
    if (held_.size() == kMostHeldEvents) {
      log()->warn("window {}: its page has not loaded; the oldest waiting event is dropped",
                       config_.label);
      held_.erase(held_.begin());
    }
    held_.emplace_back(std::string(event), payload);
    return true;
  }

 private:
  static constexpr std::size_t kMostHeldEvents = 256;

  GtkApp::Impl& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool click_through_ = false;
  // Main thread only.
  bool page_requested_ = false;
  bool pending_show_ = false, pending_focus_ = false;  // shown (focused) once the page loads
  bool loaded_ = false;
  std::vector<std::pair<std::string, std::string>> held_;
  CairoSurface backdrop_;
};

gboolean GtkWindowHandle::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (!self->backdrop_) return FALSE;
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
  return FALSE;  // the page is drawn over it
}

void GtkWindowHandle::raise_event(WindowEventKind kind, bool* prevent) {
  if (!app_.options.window_events || app_.closing) return;
  app_.options.window_events(*app_.self, WindowEvent{config_.label, kind, prevent});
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
  if (!std::exchange(self->loaded_, true)) {
    for (auto& [name, payload] : std::exchange(self->held_, {}))
      self->app_.send_event(*self, name, payload);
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
    if (self->config_.context == WebContextKind::App) {
      allowed = uri.starts_with(kAppOrigin) || uri == "about:blank";
    } else {
      for (const auto& [scheme, handler] : self->app_.options.isolated_schemes)
        allowed = allowed || uri.starts_with(scheme + ":");
    }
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
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  gtk_widget_destroy(window_);
}

void GtkWindowHandle::capture_page(PictureDone done) {
  app_.self->run_on_main([this, done = std::move(done)]() mutable {
    auto* request = new PictureDone(std::move(done));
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
            return (*done)(std::unexpected(std::string("the page's picture has an odd format")));
          PagePicture picture;
          picture.width = cairo_image_surface_get_width(surface.get());
          picture.height = cairo_image_surface_get_height(surface.get());
          picture.stride = cairo_image_surface_get_stride(surface.get());
          const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
          picture.bgra.assign(pixels, pixels + std::size_t(picture.stride) * picture.height);
          (*done)(std::move(picture));
        },
        request);
  });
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
  app_.self->run_on_main([this, width, height, done = std::move(done)]() mutable {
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
    GString_ uri(g_filename_to_uri(job->path.c_str(), nullptr, nullptr));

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
  });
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
  }
  click_through_ = config_.click_through;
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  const bool app_page = config_.context == WebContextKind::App;
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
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
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                          app_.context_for(config_.context), "settings",
                                          app_.app_settings(), "user-content-manager",
                                          content.get(), nullptr));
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
  gtk_container_add(GTK_CONTAINER(window_), view_widget);
  gtk_widget_show(view_widget);
  if (!config_.load_on_show || config_.visible || config_.offscreen) request_page();
  if (config_.visible || config_.offscreen) gtk_widget_show(window_);
}

void GtkWindowHandle::request_page() {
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
    isolated_context.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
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
  Responder responder([this, js, reply](std::expected<Json, std::string> result) {
    Json envelope = result ? Json{{"ok", true}, {"value", std::move(*result)}}
                           : Json{{"ok", false}, {"error", std::move(result.error())}};
    self->run_on_main([js, reply, text = json_text(envelope)] {
      JSCValue* value = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });

  const char* current = webkit_web_view_get_uri(window.view());
  if (!current || !std::string_view(current).starts_with(kAppOrigin)) {
    log()->warn("shell: a call from a page outside the app was refused ({})", window.label());
    responder.reject("This page may not call the app.");
    return;
  }
  GString_ raw(jsc_value_to_json(message, 0));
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
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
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
                              const std::string& payload) {
  if (window.hold_until_loaded(event, payload)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(
      window.view(),
      "if (typeof window.__tidewickEvent === 'function') window.__tidewickEvent(e, JSON.parse(p));",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

GtkApp::GtkApp(ShellOptions options) : App(options.runtime), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
  impl_->main_thread = std::this_thread::get_id();
  impl_->invoke_key = random_key();
}

GtkApp::~GtkApp() {
  impl_->closing = true;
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
}

std::expected<std::unique_ptr<GtkApp>, std::string> GtkApp::create(ShellOptions options) {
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

int GtkApp::run() {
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
  if (!impl_->exit_requested) gtk_main();
  impl_->loop_running = false;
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

void GtkApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  run_on_main(
      [this, label = std::string(label), event = std::string(event), text = json_text(payload)] {
        std::shared_ptr<GtkWindowHandle> window;
        {
          std::lock_guard lock(impl_->windows_mutex);
          auto it = impl_->windows.find(label);
          if (it == impl_->windows.end()) return;
          window = it->second;
        }
        impl_->send_event(*window, event, text);
      });
}

void GtkApp::emit(std::string_view event, const Json& payload) {
  run_on_main([this, event = std::string(event), text = json_text(payload)] {
    std::vector<std::shared_ptr<GtkWindowHandle>> windows;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (auto& [label, window] : impl_->windows)
        if (window->config().context == WebContextKind::App) windows.push_back(window);
    }
    for (auto& window : windows) impl_->send_event(*window, event, text);
  });
}

void GtkApp::run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
  run_on_main([this, label = std::string(label), script = std::move(script),
               done = std::move(done)]() mutable {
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
          GString_ json(jsc_value_to_json(value, 0));
          g_object_unref(value);
          (*done)(std::string(json ? json.get() : "null"));
        },
        callback);
  });
}

void GtkApp::snapshot(std::string_view label, std::filesystem::path png,
                      std::function<void(std::expected<void, std::string>)> done) {
  using Done = std::function<void(std::expected<void, std::string>)>;
  struct Request {
    std::filesystem::path png;
    Done done;
  };
  run_on_main(
      [this, label = std::string(label), png = std::move(png), done = std::move(done)]() mutable {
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
      });
}

std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace shell
