#include "shell/fresh_frame.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace shell {
namespace {

// A web view asks for the size of its page's contents, which is never smaller than the view
// itself, and a window the user cannot resize never gets smaller than what its child asks for:
// such a window could grow but never shrink to the size it is given. So the box asks for nothing.
//
// A view that draws without GL keeps its page's picture in a store of its own and lays each
// repaint over what the store held before (this WebKit blends the repainted rectangles in, where
// it means to copy them), so a transparent page's dims pile up, and what moves, fades or is
// cleared leaves its old pixels. Only a store of another size starts from clear: WebKit then
// repaints the whole page into a new one. So in a transparent window every repaint WebKit takes
// in turns the view's height between one and two pixels past the window's edge, and the window
// is kept as it is on the screen until the whole frame at the new size has come: the old store,
// with the change laid over it, is never drawn. That frame is told apart by who marks the view
// and by its size: GTK marks the view for its own reasons too (a focus change as the window
// shows, a new size), and the web process may still send frames of the size before, both ahead
// of the new frame. A window shown again shows nothing of its view until that frame.
enum class Turn {
  Idle,   // the store holds a whole frame: the next change to the page turns the height
  Asked,  // a new height is asked for: what is marked meanwhile comes in the frame it brings
};
struct TwViewBox {
  GtkBin parent;
  int grow;       // the view's height past the window's edge: 1 or 2 when watching, else 0
  bool watching;  // the box turns the view's height on each change to the page (transparent)
  Turn turn;
  int width, height;  // asked: the view's new size, once it has been given (else 0)
  GdkWindow* frozen;  // the window, kept as it is on the screen until the new frame has come
  bool blank;         // shown anew: the view is left out until its new frame has come
};
struct TwViewBoxClass {
  GtkBinClass parent_class;
};
G_DEFINE_TYPE(TwViewBox, tw_view_box, GTK_TYPE_BIN)

constexpr const char* kBoxKey = "tw-view-box";

void tw_view_box_no_size(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

void freeze_view(TwViewBox* box) {
  GdkWindow* toplevel = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(box)));
  if (toplevel && !box->frozen && gtk_widget_get_mapped(GTK_WIDGET(box))) {
    box->frozen = GDK_WINDOW(g_object_ref(toplevel));
    gdk_window_freeze_updates(toplevel);
  }
}

void tw_view_box_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  auto* box = reinterpret_cast<TwViewBox*>(widget);
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (!child || !gtk_widget_get_visible(child)) return;
  GtkAllocation view = *allocation;
  view.height += box->grow;
  GtkAllocation before;
  gtk_widget_get_allocation(child, &before);
  const bool same = before.height == view.height && before.width == view.width;
  if (box->watching && box->turn == Turn::Asked && same) {
    // The window may have changed its own height by that pixel: the view's must change.
    box->grow = 3 - box->grow;
    view.height = allocation->height + box->grow;
  }
  if (box->turn == Turn::Asked) {
    box->width = view.width;
    box->height = view.height;
  }
  gtk_widget_size_allocate(child, &view);
}

void turn_view(TwViewBox* box, bool freeze = true) {
  box->turn = Turn::Asked;
  box->width = box->height = 0;
  box->grow = 3 - box->grow;
  gtk_widget_queue_allocate(GTK_WIDGET(box));
  // The old store, with the change laid over it, is not drawn meanwhile.
  if (freeze) freeze_view(box);
}

void thaw_view(TwViewBox* box) {
  if (GdkWindow* frozen = std::exchange(box->frozen, nullptr)) {
    gdk_window_thaw_updates(frozen);
    g_object_unref(frozen);
  }
}

// The view's own window is marked to be drawn by WebKit, when a repaint comes into its store,
// and by GTK, for its own reasons (a focus change, a new size), which say nothing of the store.
// This WebKit marks it with GDK's calls, not GTK's widget calls: the first caller past GDK (and
// past this file) tells them apart.
const void* library_of(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

void on_view_invalidated(GdkWindow* window, cairo_region_t* region);

bool marked_by_webkit() {
  static const void* const webkit =
      library_of(reinterpret_cast<const void*>(&webkit_web_view_get_type));
  static const void* const gdk =
      library_of(reinterpret_cast<const void*>(&gdk_window_invalidate_region));
  static const void* const own = library_of(reinterpret_cast<const void*>(&on_view_invalidated));
  void* frames[12];
  const int count = backtrace(frames, 12);
  for (int i = 0; i < count; ++i) {
    const void* library = library_of(frames[i]);
    if (library == own || library == gdk) continue;
    return library != nullptr && library == webkit;
  }
  return false;
}

void on_view_invalidated(GdkWindow* window, cairo_region_t* region) {
  auto* box = static_cast<TwViewBox*>(g_object_get_data(G_OBJECT(window), kBoxKey));
  if (!box || !box->watching) return;
  cairo_rectangle_int_t marked;
  cairo_region_get_extents(region, &marked);
  const bool webkit = marked_by_webkit();
  if (!webkit) return;
  if (box->turn == Turn::Idle) {
    turn_view(box);
    return;
  }
  // Frames of the size before may still come, even while the view takes its new size (WebKit may
  // wait there for the web process); the one asked for is the whole view at the size it was given.
  const bool fresh = box->width > 0 && marked.x == 0 && marked.y == 0 &&
                     marked.width == box->width && marked.height == box->height &&
                     gdk_window_get_width(window) == box->width &&
                     gdk_window_get_height(window) == box->height;
  if (!fresh) return;
  box->turn = Turn::Idle;
  thaw_view(box);
  if (std::exchange(box->blank, false))
    gtk_widget_queue_draw(gtk_widget_get_toplevel(GTK_WIDGET(box)));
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

void start_clear(GtkWidget* window, gpointer) {
  GdkWindow* own = gtk_widget_get_window(window);
  if (!GDK_IS_X11_WINDOW(own)) return;
  XSetWindowBackground(GDK_WINDOW_XDISPLAY(own), GDK_WINDOW_XID(own), 0);
}

}  // namespace

GtkWidget* make_view_box() {
  return GTK_WIDGET(g_object_new(tw_view_box_get_type(), nullptr));
}

// A window shown again would show its store's last frame (the last answer, the last ring) until
// the new one comes; it shows none meanwhile.
bool view_left_out(GtkWidget* window) {
  auto* box = reinterpret_cast<TwViewBox*>(gtk_bin_get_child(GTK_BIN(window)));
  return box && box->watching && box->blank;
}

void keep_frames_fresh(GtkWidget* window, GtkWidget* box, GtkWidget* view) {
  auto* self = reinterpret_cast<TwViewBox*>(box);
  self->watching = true;
  self->grow = 1;
  g_signal_connect(view, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer box) {
                     GdkWindow* own = gtk_widget_get_window(widget);
                     g_object_set_data(G_OBJECT(own), kBoxKey, box);
                     gdk_window_set_invalidate_handler(own, on_view_invalidated);
                   }),
                   box);
  g_signal_connect(view, "unrealize", G_CALLBACK(+[](GtkWidget* widget, gpointer box) {
                     thaw_view(static_cast<TwViewBox*>(box));
                     GdkWindow* own = gtk_widget_get_window(widget);
                     gdk_window_set_invalidate_handler(own, nullptr);
                     g_object_set_data(G_OBJECT(own), kBoxKey, nullptr);
                   }),
                   box);
  // An X window's new pixels (mapped, or grown) are shown by the compositor before the app draws
  // them: they start clear, not as whatever lay in the server's memory.
  g_signal_connect(window, "realize", G_CALLBACK(start_clear), nullptr);
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* box = static_cast<TwViewBox*>(data);
                     thaw_view(box);
                     // Frozen, a window just mapped would show what its X window held, and
                     // the compositor shows it: it is drawn clear until its fresh frame comes.
                     box->blank = true;
                     turn_view(box, false);
                   }),
                   box);
}

}  // namespace shell
