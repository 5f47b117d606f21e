// Pictures and prints of a window's page: its visible part as pixels (`capture_page`) or as a
// PNG file (`snapshot`), and the whole page printed to PDF (`print_page_pdf`).
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_internal.h"

namespace shell {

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

}  // namespace shell
