// Pictures and prints of a window's page: its visible part as pixels (`capture_page`) or as a
// PNG file (`snapshot`), and the whole page printed to PDF (`print_page_pdf`).
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_internal.h"

namespace shell {

namespace {

using SurfaceDone = std::function<void(std::expected<CairoSurface, std::string>)>;

// A picture of the visible part of `view`'s page; `no_picture` is the failure when the engine
// names none.
void snapshot_view(WebKitWebView* view, WebKitSnapshotOptions options, const char* no_picture,
                   SurfaceDone done) {
  // WebKit's callback gets a single pointer, so both values travel in one heap object. The text is
  // copied into a string and need not outlive the call.
  struct Request {
    std::string no_picture;
    SurfaceDone done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, options, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Taking the request back here frees it on either return, after `done` has run.
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GErrorSlot error;
        CairoSurface surface(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
        // A null surface is the failure: the engine's own message is passed on if there is one,
        // and `no_picture` otherwise.
        if (!surface)
          return request->done(
              std::unexpected(error ? std::string(error.get()->message) : request->no_picture));
        request->done(std::move(surface));
      },
      new Request{no_picture, std::move(done)});
}

}  // namespace

// Hands the visible page to `done` as raw pixels without copying them: the picture points into the
// surface's own memory and keeps that surface alive through `owner`.
void GtkWindowHandle::capture_page(PictureDone done) {
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  app_.post(
      [this, shared]() mutable {
        snapshot_view(
            view_, WEBKIT_SNAPSHOT_OPTIONS_NONE, "the page gave no picture",
            [done = std::move(*shared)](std::expected<CairoSurface, std::string> surface) {
              if (!surface) return done(std::unexpected(surface.error()));
              // Drawing still pending must reach the image's memory before its pixels are read
              // directly.
              cairo_surface_flush(surface->get());
              // Both accepted formats use four bytes a pixel. In RGB24 the fourth byte is unused,
              // so it is no alpha to rely on. A surface that is not an image reports an invalid
              // format and is refused here too.
              if (cairo_image_surface_get_format(surface->get()) != CAIRO_FORMAT_ARGB32 &&
                  cairo_image_surface_get_format(surface->get()) != CAIRO_FORMAT_RGB24)
                return done(std::unexpected(std::string("the page's picture has an odd format")));
              PagePicture picture;
              picture.width = cairo_image_surface_get_width(surface->get());
              picture.height = cairo_image_surface_get_height(surface->get());
              // Bytes from one row to the next, which may exceed width * 4: row y starts at `bgra
              // + y * stride`.
              picture.stride = cairo_image_surface_get_stride(surface->get());
              // Borrowed from the surface, so valid only while a copy of `owner` lives. In ARGB32
              // the colours are already multiplied by their alpha.
              picture.bgra = cairo_image_surface_get_data(surface->get());
              // The engine's surface is let go on the main thread, whichever thread drops it last.
              picture.owner = std::shared_ptr<const void>(surface->release(), [](const void* held) {
                // The idle source may be added from any thread; the destroy itself then runs in
                // the main loop.
                g_idle_add(
                    [](gpointer data) -> gboolean {
                      cairo_surface_destroy(static_cast<cairo_surface_t*>(data));
                      return G_SOURCE_REMOVE;
                    },
                    const_cast<void*>(held));
              });
              done(std::move(picture));
            });
      },
      dropped);
}

namespace {

// What one print needs after the call that began it has returned. `print_page_pdf` allocates it,
// and the "finished" handler frees it.
struct PrintJob {
  BytesDone done;
  std::string path;
  // Set by the "failed" handler; while empty, `finish_print` takes the file as the result.
  std::optional<std::string> failure;
};

// Turns the ended print into its answer: the recorded failure, the file's bytes, or the error from
// reading them.
void finish_print(PrintJob& job) {
  std::expected<std::string, std::string> outcome;
  if (job.failure) {
    outcome = std::unexpected(*job.failure);
  } else {
    gchar* bytes = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (g_file_get_contents(job.path.c_str(), &bytes, &length, &error)) {
      // The length is passed along because a PDF may hold zero bytes, which would cut a plain C
      // string short.
      outcome = std::string(bytes, length);
      g_free(bytes);
    } else {
      outcome = std::unexpected(std::string(error->message));
      g_error_free(error);
    }
  }
  // Reached on every outcome, and before `done`, so the temporary file is already unlinked when
  // the caller gets its answer.
  g_unlink(job.path.c_str());
  job.done(std::move(outcome));
}

}  // namespace

// Width and height are in points, 72 to the inch: an A4 page is about 595 by 842. The answer comes
// later, from the "finished" signal.
void GtkWindowHandle::print_page_pdf(double width, double height, BytesDone done) {
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  app_.post(
      [this, width, height, shared]() mutable {
        BytesDone done = std::move(*shared);
        gchar* path = nullptr;
        GError* error = nullptr;
        // Creates the file as well as naming it, so no other print can be given the same path.
        const int fd = g_file_open_tmp("tidewick-print-XXXXXX.pdf", &path, &error);
        if (fd < 0) {
          std::string message = error->message;
          g_error_free(error);
          return done(std::unexpected(message));
        }
        // Only the name is needed from here on: the print writes to the file through its URI.
        close(fd);
        auto* job = new PrintJob{std::move(done), path, std::nullopt};
        g_free(path);
        GCharPtr uri(g_filename_to_uri(job->path.c_str(), nullptr, nullptr));

        GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        // These settings stand in for the print dialog: they send the job to GTK's file printer,
        // as PDF, at the temporary file's URI.
        gtk_print_settings_set_printer(settings.get(), "Print to File");
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
        gtk_print_settings_set_scale(settings.get(), 100.0);
        gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
        GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
        GtkPaperSize* paper =
            gtk_paper_size_new_custom("tidewick", "tidewick", width, height, GTK_UNIT_POINTS);
        // The setup keeps its own copy of the paper size, so this one can be freed at once.
        gtk_page_setup_set_paper_size(setup.get(), paper);
        gtk_paper_size_free(paper);
        gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
        // With all four margins at zero the page is laid out over the whole sheet.
        for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                         gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
          set(setup.get(), 0, GTK_UNIT_POINTS);

        // This reference is held until "finished", since printing goes on after this function
        // returns.
        WebKitPrintOperation* operation = webkit_print_operation_new(view_);
        webkit_print_operation_set_print_settings(operation, settings.get());
        webkit_print_operation_set_page_setup(operation, setup.get());
        // WebKit emits "finished" after "failed" too, so this handler only records the message and
        // leaves the answer and the freeing to the other.
        g_signal_connect(operation, "failed",
                         G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                           static_cast<PrintJob*>(data)->failure =
                               error ? error->message : "the page could not be printed";
                         }),
                         job);
        g_signal_connect(operation, "finished",
                         G_CALLBACK(+[](WebKitPrintOperation* operation, gpointer data) {
                           // Owns the job from here, so it is freed once `finish_print` has
                           // answered.
                           std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
                           finish_print(*job);
                           g_object_unref(operation);
                         }),
                         job);
        // Starts without a dialog and returns before the file is written, so both handlers must be
        // connected first.
        webkit_print_operation_print(operation);
      },
      dropped);
}

void GtkApp::snapshot(std::string_view label, std::filesystem::path png,
                      std::function<void(std::expected<void, std::string>)> done) {
  using Done = std::function<void(std::expected<void, std::string>)>;
  impl_->post_to_window(
      std::string(label), std::move(done),
      [png = std::move(png)](GtkWindowHandle& window, Done done) {
        // The transparent option keeps the page's unpainted parts see-through in the PNG, unlike
        // the plain picture `capture_page` takes.
        snapshot_view(
            window.view(), WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, "snapshot failed",
            [png, done = std::move(done)](std::expected<CairoSurface, std::string> surface) {
              if (!surface) return done(std::unexpected(surface.error()));
              cairo_status_t status = cairo_surface_write_to_png(surface->get(), png.c_str());
              // The pixels are no longer needed once written, so they are freed before `done`
              // runs; `status` was read beforehand.
              surface->reset();
              if (status != CAIRO_STATUS_SUCCESS)
                return done(std::unexpected(std::string(cairo_status_to_string(status))));
              done({});
            });
      });
}

}  // namespace shell
