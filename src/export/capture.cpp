/*
 * Sets an export window's zoom and size, takes its picture and prints it as a PDF page, turning
 * the web view's callbacks into calls that block up to a time limit. A promise shared with the
 * callback carries the answer back to the waiting thread. The scale has to be set before a picture
 * that should show it, and page_picture_rgba then converts the captured pixels and brings them to
 * the wanted size.
 */
#include "src/export/capture.h"

#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <variant>

namespace tw {
namespace {

// Waits for a web view answer that may come late or never; a late one finds nobody waiting.
template <class T>
std::expected<T, std::string> await_web_view(
    const std::function<void(std::function<void(std::expected<T, std::string>)>)>& start,
    std::chrono::milliseconds limit, const char* what) {
  // Shared because the callback may run after this function has given up, and because
  // std::function needs a copyable callable, which a promise captured by value would not allow.
  auto slot = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto answer = slot->get_future();
  // The callback may answer once at most; a second set_value on the same promise throws.
  start([slot](std::expected<T, std::string> result) { slot->set_value(std::move(result)); });
  // Running out of time ends the waiting, not the work, which may still finish later.
  if (answer.wait_for(limit) != std::future_status::ready)
    return std::unexpected(std::string("the web view did not finish the ") + what);
  return answer.get();
}

}  // namespace

std::expected<void, std::string> set_export_view_scale(shell::App& app, shell::Window& window,
                                                       int width, int height, double scale,
                                                       const ExportLimits& limits) {
  // The zoom is set by the main thread; a main loop that does not get to it must not hold the
  // job for ever.
  auto zoomed = await_web_view<std::monostate>(
      [&](std::function<void(std::expected<std::monostate, std::string>)> done) {
        // The task may run after the caller has stopped waiting, so it takes the window's label
        // and looks the window up again instead of keeping a reference to it.
        app.run_on_main([&app, label = window.label(), scale, done = std::move(done)] {
          auto view = app.get_window(label);
          if (!view) return done(std::unexpected(std::string("the window is gone")));
          auto set = view->set_page_zoom(scale);
          done(set ? std::expected<std::monostate, std::string>() : std::unexpected(set.error()));
        });
      },
      limits.web_view, "scale");
  if (!zoomed) return std::unexpected(zoomed.error());
  // Turns CSS pixels into device pixels: 333 at a scale of 1.5 is 499.5 and rounds to 500. The
  // clamp keeps the size at one or more and within the range of int.
  const auto device = [scale](int css) {
    return static_cast<int>(std::clamp(std::round(css * scale), 1.0, double(INT32_MAX)));
  };
  if (auto sized = window.set_size({device(width), device(height)}); !sized) return sized;
  // A fixed wait after the resize, on top of the time the zoom took, so a successful call blocks
  // for at least 200 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return {};
}

// The capture starts here and is collected by wait, so the caller can do other work in between.
PendingPicture::PendingPicture(shell::Window& window) {
  auto slot = std::make_shared<std::promise<std::expected<shell::PagePicture, std::string>>>();
  answer_ = slot->get_future();
  window.capture_page([slot](std::expected<shell::PagePicture, std::string> picture) {
    slot->set_value(std::move(picture));
  });
}

std::expected<shell::PagePicture, std::string> PendingPicture::wait(const ExportLimits& limits) {
  if (answer_.wait_for(limits.web_view) != std::future_status::ready)
    return std::unexpected(std::string("the web view did not finish the picture"));
  // Taking the answer empties the future, so wait must not be called again after it; after a
  // timeout it may be.
  return answer_.get();
}

std::expected<shell::PagePicture, std::string> capture_export_view(shell::Window& window,
                                                                   const ExportLimits& limits) {
  return PendingPicture(window).wait(limits);
}

RgbaImage page_picture_rgba(const shell::PagePicture& picture, std::uint32_t width,
                            std::uint32_t height) {
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(picture.width);
  image.height = static_cast<std::uint32_t>(picture.height);
  // Widened before multiplying: 50000 by 50000 pixels need 10,000,000,000 bytes, more than 32 bits
  // hold.
  image.pixels.resize(std::size_t(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Source rows are a stride apart, which may be more than four bytes per pixel, while the
    // output rows have no gaps.
    const std::uint8_t* in = picture.bgra + std::size_t(row) * picture.stride;
    std::uint8_t* out = image.pixels.data() + std::size_t(row) * image.width * 4;
    for (std::uint32_t column = 0; column < image.width; ++column, in += 4, out += 4) {
      // Swaps blue and red: the bytes 10, 20, 30 become 30, 20, 10.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;  // the page is opaque
    }
  }
  return resize_bilinear(image, width, height);
}

std::expected<std::string, std::string> print_export_page_pdf(shell::Window& window, int width,
                                                              int height,
                                                              const ExportLimits& limits) {
  // CSS counts 96 pixels to the inch and PDF 72 points, so a page 800 pixels wide becomes 600
  // points.
  const double points_per_css_pixel = 72.0 / 96.0;
  return await_web_view<std::string>(
      [&](shell::BytesDone done) {
        window.print_page_pdf(width * points_per_css_pixel, height * points_per_css_pixel,
                              std::move(done));
      },
      limits.web_view, "PDF page");
}

}  // namespace tw
