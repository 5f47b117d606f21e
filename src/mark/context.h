// Reading the words in a picture: the recognised lines with their words and boxes, and the lines
// put back into visual rows as plain text.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tw {

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom without padding.
struct RgbaView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An RGBA picture that owns its pixels.
struct RgbaPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RgbaView view() const { return {pixels, width, height}; }
};

struct PixelBox {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

struct WordBox {
  std::string text;
  PixelBox box;  // in pixels of the input picture, origin at its top-left corner
  friend bool operator==(const WordBox&, const WordBox&) = default;
};

struct LineBox {
  std::string text;            // the words' texts joined by one space
  std::vector<WordBox> words;  // in the engine's order; never empty
  PixelBox box;                // the union of the words' boxes
  friend bool operator==(const LineBox&, const LineBox&) = default;
};

// A line made of these words (at least one): its text and its box follow from them.
LineBox make_line_box(std::vector<WordBox> words);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size a picture is recognised at: doubled when both sides are below 1200, then brought
// within the engine's largest side keeping its proportions (each side at least 1).
PixelSize recognition_size(PixelSize picture, std::uint32_t max_dimension);

// The lines read in the picture, in the engine's order, boxes in the picture's own pixels; or
// why nothing could be read. Blocks; never call it on the main thread.
std::expected<std::vector<LineBox>, std::string> recognize_text(RgbaView picture);

// The lines put back into visual rows: lines whose centres lie within 6 pixels of the first line
// of a row join it, left to right; rows that are only white space are dropped.
std::string group_lines_into_rows(std::span<const LineBox> lines);

// `recognize_text` followed by the row grouping. Blocks.
std::expected<std::string, std::string> group_ocr_lines(RgbaView picture);

// Sorts by a floating-point key, ascending and stable, under the total order of floating-point
// numbers (a NaN key cannot break the sort).
template <class T, class Key>
void stable_sort_by(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(), [&key](const T& a, const T& b) {
    return std::strong_order(key(a), key(b)) < 0;
  });
}

}  // namespace tw
