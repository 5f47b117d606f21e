// Captured-text cleaning: the words a mark points at, cut out of the screen picture, read, and
// laid out as code (indentation and column gaps kept) or as prose (paragraphs and list items).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/capture.h"
#include "src/mark/context.h"

namespace tw {

// The mark page's size in page pixels.
struct ViewSize {
  double width = 0;
  double height = 0;
};

// The smallest and largest x and y of a stroke; a NaN coordinate is left out of its own axis.
struct StrokeBox {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

StrokeBox stroke_box(std::span<const StrokePoint> stroke);

// A ring (rather than an underline or another open stroke): tall enough and nearly closed.
bool stroke_is_ring(std::span<const StrokePoint> stroke, double box_width, double box_height);

// Even-odd test against the stroke closed from its last point back to its first.
bool point_in_stroke(std::span<const StrokePoint> stroke, double x, double y);

enum class SelectionMode { Strict, Lenient };

// The lines (boxes in page pixels) the stroke points at, each trimmed to the words inside the
// stroke's span when most of them lie outside it.
std::vector<LineBox> select_marked_lines(std::span<const LineBox> lines,
                                         std::span<const StrokePoint> stroke, const StrokeBox& box,
                                         SelectionMode selection);

// The area around the stroke that is read, in pixels of the screen picture.
struct CutOut {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  double scale = 1;  // picture pixels per page pixel
};
CutOut cut_out_area(std::span<const StrokePoint> stroke, PixelSize picture, ViewSize view);

// Selection, rows and layout of lines already read and turned into page pixels; empty when the
// stroke points at none of them.
std::string lay_out_marked_lines(std::span<const LineBox> lines,
                                 std::span<const StrokePoint> stroke);

// The cleaned text of the words the stroke points at in the screen picture, or why it could not
// be read. Blocks (it recognises text); run it on the blocking pool.
std::expected<std::string, std::string> clean_captured_text(std::span<const StrokePoint> stroke,
                                                            RgbaView picture, ViewSize view);

// Whether one line of text looks like source code.
bool is_code_line(std::string_view line);

struct ListItem {
  std::string marker;  // the bullet or the number with its "." or ")"
  std::string rest;    // the text after the marker and its white space
  friend bool operator==(const ListItem&, const ListItem&) = default;
};
std::optional<ListItem> parse_list_item(std::string_view line);
inline bool is_list_item(std::string_view line) {
  return parse_list_item(line).has_value();
}

}  // namespace tw
