// The window handle's GTK and WebKit signals: close, focus, realize, draw, pointer entry, file
// drag and drop, page loads, navigation decisions and the messages a page posts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_internal.h"

namespace shell {

// Paints the backdrop image stretched to the widget's current size and does nothing when no
// backdrop is set. The scale is worked out at each draw, so a resize needs no new surface: an
// image 400 pixels wide in a widget 800 wide gets a horizontal factor of 2.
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
  // SOURCE replaces what is under the image, alpha included, where the default operator would
  // blend with it. The save and restore keep this operator and the scale from reaching the drawing
  // of the page.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the page is drawn over it
}

// Calls the app's handler synchronously, so whatever it writes through `prevent` can be read as
// soon as this returns. Without a handler, or once the app is closing, nothing is called and
// `prevent` keeps the caller's value.
void GtkWindowHandle::raise_event(WindowEventKind kind, bool* prevent) {
  if (!app_.options.window_events || app_.closing) return;
  app_.options.window_events(*app_.self, WindowEvent{config_.label, kind, prevent});
}

// Drag events can't be prevented, hence the null pointer in the event. Paths are filled in for
// enter and drop only; over and leave pass none, and leave reports position 0, 0.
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
  // With the view no longer a destination, GTK offers drags over it to the window instead.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // No default behaviours are asked for, so GTK neither answers motion nor fetches data by itself:
  // the handlers below must call `gdk_drag_status`, `gtk_drag_get_data` and `gtk_drag_finish`.
  gtk_drag_dest_set(window_, GtkDestDefaults(0), kUriList, 1,
                    GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(window_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(window_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(window_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(on_drag_data), this);
}

// The first motion only requests the file list, because the enter event carries the paths and they
// arrive later in `on_drag_data`. Motions in the Asked step report nothing; once the step is Over,
// each one raises DragOver.
gboolean GtkWindowHandle::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                         guint time, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // Cancelling the pending leave keeps the step as it was, so the app sees one unbroken drag and
  // not a second enter.
  if (self->leave_source_) {  // left and came back before the leave was told
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  if (gtk_drag_dest_find_target(widget, context, nullptr) != uri_list) {
    // Action 0 refuses the drag at this point, while TRUE still claims the motion signal.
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
  // An idle callback runs after the signals of this moment, which gives `on_drag_drop` time to set
  // Dropping first. The source id is kept so that a new motion can cancel it and a second leave
  // does not queue another.
  self->leave_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->leave_source_ = 0;
        if (self->drag_step_ == DragStep::Dropping) return G_SOURCE_REMOVE;
        // Leave is told only if enter was. A drag that goes away in the Asked step returns to None
        // silently, and its late data then matches neither branch of `on_drag_data`.
        const bool told = self->drag_step_ == DragStep::Over;
        self->drag_step_ = DragStep::None;
        if (told) self->raise_drag(WindowEventKind::DragLeave, 0, 0);
        return G_SOURCE_REMOVE;
      },
      self);
}

// Asks for the list afresh and leaves the drag open; `on_drag_data` finishes it when the data
// comes.
gboolean GtkWindowHandle::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                       guint time, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->drag_step_ = DragStep::Dropping;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Serves both requests, the one from the first motion and the one from the drop, and tells them
// apart by `drag_step_`.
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
    // The drop counts as successful only if at least one local path was found. The FALSE means the
    // source is not asked to delete its files, even for a move.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    self->raise_drag(WindowEventKind::DragDrop, x, y, std::move(paths));
  } else if (self->drag_step_ == DragStep::Asked) {
    self->drag_step_ = DragStep::Over;
    self->raise_drag(WindowEventKind::DragEnter, x, y, std::move(paths));
  }
}

// TRUE stops GTK's default handling, which would destroy the window. `prevent` stays false if no
// handler runs, so the window is then hidden.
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
  // Events held back until the first load finishes go out once, in order and before PageLoaded.
  // Both members are swapped before the loop, so `send_event` already sees `loaded_` as true and
  // the list being walked is no longer the member.
  if (!std::exchange(self->loaded_, true)) {
    for (auto& held : std::exchange(self->held_, {}))
      self->app_.send_event(*self, held.event, held.payload, std::move(held.sent));
  }
  // A show requested before the page was ready happens here, and the click-through shape is
  // applied again after it because mapping resets it. A pending focus is used only together with a
  // pending show.
  if (self->pending_show_) {
    self->pending_show_ = false;
    gtk_widget_show(self->window_);
    apply_click_through(self->window_, self->click_through_);
    if (std::exchange(self->pending_focus_, false)) gtk_window_present(GTK_WINDOW(self->window_));
  }
  self->raise_event(WindowEventKind::PageLoaded);
}

// The page awaits an answer to this kind of message, so the reply object is handed on with the
// value. TRUE marks the message as handled.
gboolean GtkWindowHandle::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->app_.handle_call(*self, value, reply);
  return TRUE;
}

// One-way counterpart of `on_script_message`: there is no reply object. The value belongs to
// `result`, so it isn't released here.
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
  // Other decisions, such as those about responses, are left to WebKit's default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  bool allowed = false;
  // Requests for a new window skip this block and so are refused whatever their URI.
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

}  // namespace shell
