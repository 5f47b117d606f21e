/*
 * Puts text, HTML and pictures on the desktop clipboard through GTK and reads text back, either
 * waiting or by callback. Writers check their input first, then hand over the content and offer it
 * for storing; both picture forms end in `write_pixbuf`. HTML is served on request from a heap
 * object that the clipboard owns. GTK is not thread-safe, so these calls belong on its main
 * thread.
 */
#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <limits>
#include <memory>

#include "shell/glib_ptr.h"

namespace shell::clipboard {
namespace {

// Registered with each target in `write_html` and handed back as `info`, which tells
// `provide_html` which form is wanted.
enum TargetInfo : guint { kHtml = 1, kText = 2 };

std::expected<GtkClipboard*, std::string> system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected("no display");
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// Lets a clipboard manager keep the content after the app ends.
void offer_to_store(GtkClipboard* clipboard) {
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

// Own copies, because a paste can come long after the caller's views have ended.
struct HtmlContent {
  std::string html;
  std::string text;
};

// Runs when a program asks for the content, possibly many times, so it leaves the data in place.
// The 8 is the unit size in bits. The text branch lets GTK convert to whichever text target was
// asked for. `write_html` has already checked that both sizes fit a gint.
void provide_html(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& content = *static_cast<const HtmlContent*>(data);
  if (info == kHtml) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(content.html.data()),
                           static_cast<gint>(content.html.size()));
  } else {
    gtk_selection_data_set_text(selection, content.text.data(),
                                static_cast<gint>(content.text.size()));
  }
}

// GTK calls this once the content is replaced or cleared; the unique_ptr frees it on leaving.
void release_html(GtkClipboard*, gpointer data) {
  std::unique_ptr<HtmlContent> owned(static_cast<HtmlContent*>(data));
}

std::expected<void, std::string> write_pixbuf(GdkPixbuf* pixbuf) {
  auto clipboard = system_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  gtk_clipboard_set_image(*clipboard, pixbuf);
  offer_to_store(*clipboard);
  return {};
}

// GTK takes lengths as gint and reads -1 as "up to the terminating NUL", so a size of 4294967295
// cast unchecked would lose its meaning.
bool fits_gint(std::size_t size) {
  return size <= static_cast<std::size_t>(std::numeric_limits<gint>::max());
}

}  // namespace

std::expected<void, std::string> write_text(std::string_view text) {
  if (!fits_gint(text.size())) return std::unexpected("the text is too long");
  auto clipboard = system_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  gtk_clipboard_set_text(*clipboard, text.data(), static_cast<gint>(text.size()));
  offer_to_store(*clipboard);
  return {};
}

std::expected<void, std::string> write_html(std::string_view html, std::string_view text) {
  if (!fits_gint(html.size()) || !fits_gint(text.size())) {
    return std::unexpected("the text is too long");
  }
  auto clipboard = system_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtml);
  gtk_target_list_add_text_targets(list, kText);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto content = std::make_unique<HtmlContent>(HtmlContent{std::string(html), std::string(text)});
  // If the clipboard is not taken, GTK ignores both callbacks and `content` still frees the copy;
  // ownership passes only on success.
  const bool taken = gtk_clipboard_set_with_data(*clipboard, targets, static_cast<guint>(count),
                                                 provide_html, release_html, content.get());
  gtk_target_table_free(targets, count);
  if (!taken) return std::unexpected("the clipboard could not be taken");
  content.release();  // owned by the clipboard until `release_html`
  offer_to_store(*clipboard);
  return {};
}

std::expected<void, std::string> write_image_rgba(std::span<const std::uint8_t> rgba, int width,
                                                  int height) {
  // The width limit keeps the row length of four bytes per pixel within an int, as GdkPixbuf takes
  // it.
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4) {
    return std::unexpected("the image has no valid size");
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Dividing avoids overflow in width × height × 4. For 2 × 3 pixels the stride is 8: 24 bytes
  // give 3 rows and no remainder, while 25 also give 3 rows but leave 1 and are refused.
  if (rgba.size() / stride != static_cast<std::size_t>(height) || rgba.size() % stride != 0) {
    return std::unexpected("the pixels do not match the image size");
  }
  // Copies the pixels, so the caller's span may end after this call; the pixbuf keeps its own
  // reference to the copy.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width,
                                                         height, static_cast<int>(stride)));
  g_bytes_unref(bytes);
  if (!pixbuf) return std::unexpected("the image could not be made");
  return write_pixbuf(pixbuf.get());
}

std::expected<void, std::string> write_image_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return std::unexpected("not a PNG picture: no bytes");
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::unexpected("PNG pictures cannot be read here");
  GErrorSlot error;
  const bool read = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
  // Closing is required even after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), read ? error.out() : nullptr);
  if (!read || !closed) return std::unexpected("not a PNG picture: " + error.message());
  // Borrowed from the loader, which lives until this function returns; the clipboard takes its own
  // reference.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected("not a PNG picture");
  return write_pixbuf(pixbuf);
}

std::expected<std::string, std::string> read_text() {
  auto clipboard = system_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  // GTK runs the main loop while it waits, so other handlers may run before this returns.
  GCharPtr text(gtk_clipboard_wait_for_text(*clipboard));
  if (!text) return std::unexpected("the clipboard holds no text");
  return std::string(text.get());
}

void read_text_async(std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  auto clipboard = system_clipboard();
  // Here `done` runs before the function returns; otherwise it runs when GTK delivers the text.
  if (!clipboard) return done(std::unexpected(clipboard.error()));
  gtk_clipboard_request_text(
      *clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes back the callback allocated below, so it is freed after its single call. `text`
        // belongs to GTK and is copied before it is passed on.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        if (!text) return (*done)(std::unexpected(std::string("the clipboard holds no text")));
        (*done)(std::string(text));
      },
      new Done(std::move(done)));
}

}  // namespace shell::clipboard
