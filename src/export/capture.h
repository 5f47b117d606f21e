// Pictures and printed pages of the `export` window's web view, each awaited with a time limit.
#pragma once

#include <expected>
#include <future>
#include <string>

#include "shell/app.h"
#include "src/core/capture.h"
#include "src/export/export.h"

namespace tw {

// Draws the page `scale` times its CSS size: the window becomes width × scale by height × scale
// device pixels with the page zoomed by `scale`, then the page is given 200 ms to redraw.
// The zoom waits at most `limits.web_view`.
std::expected<void, std::string> set_export_view_scale(shell::App& app, shell::Window& window,
                                                       int width, int height, double scale,
                                                       const ExportLimits& limits = {});

// A picture asked for and not yet awaited. The web view paints it before it runs anything asked
// of the page later, so the next frame can be set up while this one comes.
class PendingPicture {
 public:
  explicit PendingPicture(shell::Window& window);
  std::expected<shell::PagePicture, std::string> wait(const ExportLimits& limits = {});

 private:
  std::future<std::expected<shell::PagePicture, std::string>> answer_;
};

// The page as it stands, as the engine painted it.
std::expected<shell::PagePicture, std::string> capture_export_view(shell::Window& window,
                                                                   const ExportLimits& limits = {});

// The opaque page picture as RGBA, resampled to width × height when its size differs.
RgbaImage page_picture_rgba(const shell::PagePicture& picture, std::uint32_t width,
                            std::uint32_t height);

// The page printed on one sheet of width × height CSS pixels (1/96 inch each).
std::expected<std::string, std::string> print_export_page_pdf(shell::Window& window, int width,
                                                              int height,
                                                              const ExportLimits& limits = {});

}  // namespace tw
