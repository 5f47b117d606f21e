// The box that holds a window's web view, and the fresh frames of transparent pages.
#pragma once

#include <gtk/gtk.h>

namespace shell {

// The page's box inside a window: it asks for no size of its own and gives the view all of the
// window.
GtkWidget* make_view_box();

// From now on every frame the view in `box` shows starts from clear, and a `window` shown again
// shows none of its last frame. For transparent windows that are on the screen.
void keep_frames_fresh(GtkWidget* window, GtkWidget* box, GtkWidget* view);

// True while `window`, shown anew, waits for its page's first fresh frame: it draws nothing of
// its view meanwhile.
bool view_left_out(GtkWidget* window);

}  // namespace shell
