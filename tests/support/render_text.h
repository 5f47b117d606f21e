// Renders lines of text into an RGBA picture with Pango and Cairo, and tells where each word
// landed, so that recognition can be checked against known boxes.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/glib_ptr.h"

namespace tw_test {

// Paints the ground colour over a whole image surface, then lays out and draws the given lines one
// by one, asking the same layout that was drawn where its words fell. Once the lines are done, the
// pixels are converted from Cairo's format to straight RGBA. Pixels and word boxes come back
// together in one coordinate system, in pixels from the top-left corner, so a box can be compared
// directly with a place in the picture.
struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
};

struct PlacedLine {
  std::string text;
  double x = 0;  // top-left corner of the line's layout
  double y = 0;
};

struct ExpectedWord {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;  // the word's logical box
};

struct RenderedText {
  std::vector<std::uint8_t> rgba;  // straight RGBA
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One entry per input line, in the same order; an empty or all-space line gives an empty list,
  // so indexes still match.
  std::vector<std::vector<ExpectedWord>> lines;
};

struct RenderStyle {
  std::string font = "DejaVu Sans 11";
  Colour ink{0.1, 0.1, 0.1, 1};
  Colour ground{1, 1, 1, 1};
};

inline RenderedText render_lines(std::uint32_t width, std::uint32_t height,
                                 const std::vector<PlacedLine>& lines,
                                 const RenderStyle& style = {}) {
  using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                static_cast<int>(height)),
                     &cairo_surface_destroy);
  CairoPtr cr(cairo_create(surface.get()), &cairo_destroy);
  // SOURCE stores the ground's colour and alpha as given; OVER, set after the paint, blends the
  // glyphs' soft edges into it.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr.get(), style.ground.r, style.ground.g, style.ground.b, style.ground.a);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr.get(), style.ink.r, style.ink.g, style.ink.b, style.ink.a);

  RenderedText out;
  out.width = width;
  out.height = height;
  std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
      pango_font_description_from_string(style.font.c_str()), &pango_font_description_free);
  for (const auto& line : lines) {
    shell::GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cr.get()));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), line.text.c_str(), static_cast<int>(line.text.size()));
    cairo_move_to(cr.get(), line.x, line.y);
    pango_cairo_show_layout(cr.get(), layout.get());

    std::vector<ExpectedWord> words;
    std::size_t start = 0;
    // Offsets count bytes, as Pango's indexes do, and only a space ends a word: "ab cd" gives the
    // ranges 0 to 2 and 3 to 5.
    while (start < line.text.size()) {
      if (line.text[start] == ' ') {
        ++start;
        continue;
      }
      std::size_t end = line.text.find(' ', start);
      if (end == std::string::npos) end = line.text.size();
      PangoRectangle first{}, last{};
      pango_layout_index_to_pos(layout.get(), static_cast<int>(start), &first);
      pango_layout_index_to_pos(layout.get(), static_cast<int>(end - 1), &last);
      const double left = line.x + first.x / double(PANGO_SCALE);
      // Pango units become pixels here: with line.x 40, last.x 20480 and last.width 8192, the edge
      // is 40 + 28672 / 1024 = 68.
      const double right = line.x + (last.x + last.width) / double(PANGO_SCALE);
      words.push_back({line.text.substr(start, end - start), left,
                       line.y + first.y / double(PANGO_SCALE), right - left,
                       first.height / double(PANGO_SCALE)});
      start = end;
    }
    out.lines.push_back(std::move(words));
  }

  // Pending drawing must reach the image memory before its bytes are read directly.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  out.rgba.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Cairo keeps premultiplied native-endian ARGB words.
      std::uint32_t argb = 0;
      // Rows are stepped by the stride, which may be larger than width * 4.
      std::memcpy(&argb, data + y * stride + x * 4, 4);
      const std::uint32_t a = argb >> 24;
      // Undoes the premultiplication, rounding to nearest: c = 64 with a = 128 gives (16320 + 64)
      // / 128 = 128. Zero alpha gives 0 instead of dividing by zero.
      auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(
            a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      std::uint8_t* px = &out.rgba[(std::size_t{y} * width + x) * 4];
      px[0] = straight((argb >> 16) & 0xff);
      px[1] = straight((argb >> 8) & 0xff);
      px[2] = straight(argb & 0xff);
      px[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace tw_test
