/*
 * Draws text with Pango onto a Cairo surface that holds only alpha, then copies that alpha into a
 * vector without Cairo's row padding.
 */
#include <pango/pangocairo.h>

#include <cstddef>

#include "src/platform/text_coverage.h"

namespace tw::platform {

std::vector<std::uint8_t> text_line_coverage(int width, int height, double cx, double cy,
                                             double pixels, std::string_view text) {
  if (width <= 0 || height <= 0) return {};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // An absolute size is in device units, so the height does not depend on the font resolution.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.data(), int(text.size()));
  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size(layout, &text_width, &text_height);
  // Subtracts half the measured size: text 100 wide centred on 200 starts at 150.
  cairo_move_to(cr, cx - text_width / 2.0, cy - text_height / 2.0);
  pango_cairo_show_layout(cr, layout);
  // Cairo may hold drawing back; flushing completes it before the bytes are read directly.
  cairo_surface_flush(surface);

  std::vector<std::uint8_t> coverage(std::size_t(width) * height);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo aligns rows, so a width of 101 can have a stride of 104.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; data && y < height; ++y)
    for (int x = 0; x < width; ++x)
      coverage[std::size_t(y) * width + x] = data[std::size_t(y) * stride + x];
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return coverage;
}

}  // namespace tw::platform
