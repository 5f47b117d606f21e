// The window handle: a GTK window holding a web view in its box, built from a `WindowConfig`,
// and the `Window` calls made on it, each run on the main thread.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_internal.h"
#include "shell/x11_focus.h"

namespace shell {
namespace {

std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string_view path = url;
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(path);
}

GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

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

// The page's box inside a window. A web view asks for the size of its page's contents, which is
// never smaller than the view itself, and a window the user cannot resize never gets smaller than
// what its child asks for: such a window could grow but never shrink to the size it is given. The
// box asks for nothing and gives the view all of the window.
struct TwViewBox {
  GtkBin parent;
  // Pixels added to the view's height while it is made to repaint afresh: a taller view is cut
  // off at the window's edge, where a shorter one would leave the window's bottom row bare.
  int grow;
};
struct TwViewBoxClass {
  GtkBinClass parent_class;
};
G_DEFINE_TYPE(TwViewBox, tw_view_box, GTK_TYPE_BIN)

void tw_view_box_no_size(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

void tw_view_box_size_allocate(GtkWidget* box, GtkAllocation* allocation) {
  gtk_widget_set_allocation(box, allocation);
  GtkAllocation view = *allocation;
  view.height += reinterpret_cast<TwViewBox*>(box)->grow;
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(box)); child && gtk_widget_get_visible(child))
    gtk_widget_size_allocate(child, &view);
}

void tw_view_box_class_init(TwViewBoxClass* klass) {
  auto* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = tw_view_box_no_size;
  widget->get_preferred_height = tw_view_box_no_size;
  widget->size_allocate = tw_view_box_size_allocate;
}

void tw_view_box_init(TwViewBox* box) {
  gtk_widget_set_has_window(GTK_WIDGET(box), FALSE);
}

}  // namespace

// WebKit keeps a view's picture and lays each repaint over it, which a transparent page cannot
// clear; a view of another size starts from a clear picture and repaints all of its page. So the
// view's height is nudged by a pixel on every frame of the span, and put back at its end.
struct Afresh {
  GtkWidget* box = nullptr;  // a reference of ours
  gint64 until = 0;          // monotonic microseconds
  guint timer = 0;
  ~Afresh() {
    if (timer != 0) g_source_remove(timer);
    if (box) g_object_unref(box);
  }
  void nudge(int grow) {
    reinterpret_cast<TwViewBox*>(box)->grow = grow;
    gtk_widget_queue_allocate(box);
  }
  static gboolean step(gpointer data) {
    auto* self = static_cast<Afresh*>(data);
    const int now = reinterpret_cast<TwViewBox*>(self->box)->grow;
    if (now != 0) {
      self->nudge(0);
      if (g_get_monotonic_time() >= self->until) {
        self->timer = 0;
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
    self->nudge(1);
    return G_SOURCE_CONTINUE;
  }
  void start(std::chrono::milliseconds span) {
    until =
        std::max(until, g_get_monotonic_time() +
                            std::chrono::duration_cast<std::chrono::microseconds>(span).count());
    if (timer != 0) return;
    nudge(1);
    timer = g_timeout_add(16, step, this);
  }
};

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

GtkWindowHandle::GtkWindowHandle(GtkApp::Impl& app, WindowConfig config)
    : app_(app), config_(std::move(config)) {}

GtkWindowHandle::~GtkWindowHandle() {
  struct Held {
    GtkWidget* window;
    WebKitWebView* view;
    std::unique_ptr<Afresh> afresh;
  };
  auto* widgets = new Held{window_, view_, std::move(afresh_)};
  auto release = [](gpointer data) -> gboolean {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    held->afresh.reset();
    if (held->view) g_object_unref(held->view);
    if (held->window) g_object_unref(held->window);
    return G_SOURCE_REMOVE;
  };
  if (std::this_thread::get_id() == app_.main_thread)
    release(widgets);
  else
    g_idle_add(release, widgets);
}

Result GtkWindowHandle::show() {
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

Result GtkWindowHandle::hide() {
  return app_.on_main_sync([this]() -> Result {
    pending_show_ = pending_focus_ = false;
    gtk_widget_hide(window_);
    return {};
  });
}

Result GtkWindowHandle::set_focus() {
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

Result GtkWindowHandle::unminimize() {
  return app_.on_main_sync([this]() -> Result {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Result GtkWindowHandle::minimize() {
  return app_.on_main_sync([this]() -> Result {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}

bool GtkWindowHandle::is_visible() const {
  return app_.on_main_sync(
      [this] { return pending_show_ || gtk_widget_get_visible(window_) != FALSE; });
}

// The GTK window itself is shown only once its page has loaded.
bool GtkWindowHandle::is_on_screen() const {
  return app_.on_main_sync([this] { return gtk_widget_get_visible(window_) != FALSE; });
}

bool GtkWindowHandle::is_minimized() const {
  return app_.on_main_sync([this] {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

bool GtkWindowHandle::is_focused() const {
  return app_.on_main_sync([this] { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; });
}

Result GtkWindowHandle::set_position(Point p) {
  return app_.on_main_sync([this, p]() -> Result {
    gtk_window_move(GTK_WINDOW(window_), p.x, p.y);
    return {};
  });
}

Result GtkWindowHandle::set_size(Size s) {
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

std::expected<Point, std::string> GtkWindowHandle::position() const {
  return app_.on_main_sync([this]() -> std::expected<Point, std::string> {
    Point p;
    gtk_window_get_position(GTK_WINDOW(window_), &p.x, &p.y);
    return p;
  });
}

std::expected<Size, std::string> GtkWindowHandle::size() const {
  return app_.on_main_sync([this]() -> std::expected<Size, std::string> {
    Size s;
    gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
    return s;
  });
}

Result GtkWindowHandle::set_always_on_top(bool on) {
  return app_.on_main_sync([this, on]() -> Result {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    return {};
  });
}

Result GtkWindowHandle::set_click_through(bool on) {
  return app_.on_main_sync([this, on]() -> Result {
    click_through_ = on;
    apply_click_through(window_, on);
    return {};
  });
}

Result GtkWindowHandle::set_title(std::string_view title) {
  return app_.on_main_sync([this, t = std::string(title)]() -> Result {
    gtk_window_set_title(GTK_WINDOW(window_), t.c_str());
    return {};
  });
}

Result GtkWindowHandle::navigate(std::string_view url) {
  return app_.on_main_sync([this, u = page_url(std::string(url))]() -> Result {
    page_requested_ = true;
    webkit_web_view_load_uri(view_, u.c_str());
    return {};
  });
}

Result GtkWindowHandle::start_dragging() {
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

Result GtkWindowHandle::raise() {
  return app_.on_main_sync([this]() -> Result {
    if (GdkWindow* own = gtk_widget_get_window(window_); own && gdk_window_is_visible(own))
      gdk_window_raise(own);
    return {};
  });
}

Result GtkWindowHandle::repaint_afresh(std::chrono::milliseconds span) {
  return app_.on_main_sync([this, span]() -> Result {
    if (!box_) return {};
    if (!afresh_) {
      afresh_ = std::make_unique<Afresh>();
      afresh_->box = GTK_WIDGET(g_object_ref(box_));
    }
    afresh_->start(span);
    return {};
  });
}

Result GtkWindowHandle::set_page_zoom(double zoom) {
  if (!(zoom > 0)) return std::unexpected(std::string("invalid zoom"));
  return app_.on_main_sync([this, zoom]() -> Result {
    webkit_web_view_set_zoom_level(view_, zoom);
    return {};
  });
}

Result GtkWindowHandle::run_script(std::string_view script) {
  return app_.on_main_sync([this, text = std::string(script)]() -> Result {
    if (!page_requested_) return std::unexpected(std::string("the window has no page"));
    webkit_web_view_evaluate_javascript(view_, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return {};
  });
}

void GtkWindowHandle::filter_known(WebKitUserContentFilter* filter) {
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

Result GtkWindowHandle::set_backdrop(std::optional<Backdrop> backdrop) {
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

bool GtkWindowHandle::hold_until_loaded(std::string_view event, const std::string& payload,
                                        Sent& sent) {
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

void GtkWindowHandle::take_keyboard() {
  take_keyboard_focus(gtk_widget_get_window(window_));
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
  if (app_page) {
    // The app's pages draw their own tips from `title`, which go when their control is used;
    // the web view's would stay over a menu just opened. The title itself stays, so the
    // control keeps its accessible name.
    g_signal_connect(
        view_widget, "query-tooltip",
        G_CALLBACK(+[](GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
          g_signal_stop_emission_by_name(widget, "query-tooltip");
          return FALSE;
        }),
        nullptr);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<GtkWindowHandle*>(data)->page_gone_ = true;
      }),
      this);
  GtkWidget* box = GTK_WIDGET(g_object_new(tw_view_box_get_type(), nullptr));
  box_ = box;
  gtk_container_add(GTK_CONTAINER(box), view_widget);
  gtk_container_add(GTK_CONTAINER(window_), box);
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

}  // namespace shell
