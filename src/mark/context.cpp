/*
 * Turns a picture into words with boxes by handing the engine a grey copy at a suitable size, then
 * mapping what comes back to the caller's pixels. The pixels are laid on white, doubled when
 * small, shrunk to the engine's limit and read; the lines can then be sorted into rows and joined
 * as text. Nothing is kept between calls, and a failure travels back as an error string.
 */
#include "src/mark/context.h"

#include <stb_image_resize.h>

#include <cmath>
#include <limits>

#include "src/core/selftest_flag.h"
#include "src/platform/ocr.h"
#include "src/util/text.h"

namespace tw {
namespace {

// Screen text is small for the engine: pictures below this on both sides are read doubled.
constexpr std::uint32_t kDoubleBelow = 1200;

// The extremes start inverted at infinity, so the first word sets all four. Without words they
// would stay infinite, which is why an empty span returns a zero box instead.
PixelBox union_of(std::span<const WordBox> words) {
  double left = std::numeric_limits<double>::infinity(), top = left;
  double right = -left, bottom = -left;
  for (const auto& word : words) {
    left = std::min(left, word.box.x);
    top = std::min(top, word.box.y);
    right = std::max(right, word.box.x + word.box.width);
    bottom = std::max(bottom, word.box.y + word.box.height);
  }
  if (words.empty()) return {};
  return {left, top, right - left, bottom - top};
}

// A transparent picture (a capture never is, a rendered one may be) is read as if it lay on
// white; the grey level weighs the channels as the eye does.
platform::GreyPicture flatten_to_grey(RgbaView picture) {
  platform::GreyPicture grey;
  grey.width = picture.width;
  grey.height = picture.height;
  grey.pixels.resize(std::size_t{picture.width} * picture.height);
  const std::uint8_t* p = picture.pixels.data();
  for (auto& out : grey.pixels) {
    const unsigned a = p[3];
    // Adding 127 before the division rounds to nearest: alpha 0 gives 255 whatever the colour,
    // alpha 255 gives c itself, and black at alpha 128 gives 127.
    auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    out = static_cast<std::uint8_t>(
        (299 * over_white(p[0]) + 587 * over_white(p[1]) + 114 * over_white(p[2])) / 1000);
    p += 4;
  }
  return grey;
}

std::expected<platform::GreyPicture, std::string> resized(const platform::GreyPicture& picture,
                                                          PixelSize size, stbir_filter filter) {
  platform::GreyPicture out;
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(std::size_t{size.width} * size.height);
  const int done = stbir_resize_uint8_generic(
      picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
      static_cast<int>(picture.width), out.pixels.data(), static_cast<int>(size.width),
      static_cast<int>(size.height), static_cast<int>(size.width), 1, STBIR_ALPHA_CHANNEL_NONE, 0,
      STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!done) return std::unexpected(std::string("the picture could not be resized for reading"));
  return out;
}

}  // namespace

LineBox make_line_box(std::vector<WordBox> words) {
  LineBox line;
  for (const auto& word : words) {
    if (!line.text.empty()) line.text += ' ';
    line.text += word.text;
  }
  // Must come before the move below, which takes the words away.
  line.box = union_of(words);
  line.words = std::move(words);
  return line;
}

// A side of exactly 1200 already prevents doubling. With a limit of 1600, 1000 × 500 doubles to
// 2000 × 1000 and comes back to 1600 × 800.
PixelSize recognition_size(PixelSize picture, std::uint32_t max_dimension) {
  PixelSize size = picture;
  if (size.width < kDoubleBelow && size.height < kDoubleBelow)
    size = {size.width * 2, size.height * 2};
  if (size.width > max_dimension || size.height > max_dimension) {
    // ⌊side × M ÷ largest side⌋ in whole numbers, so the largest side becomes exactly M.
    const std::uint64_t largest = std::max(size.width, size.height);
    // The product needs 64 bits, and the floor can reach 0, hence the 1: with a limit of 1000,
    // 4000 × 2 becomes 1000 × 1.
    auto side = [&](std::uint32_t v) {
      return std::max<std::uint32_t>(
          static_cast<std::uint32_t>(v * std::uint64_t{max_dimension} / largest), 1);
    };
    size = {side(size.width), side(size.height)};
  }
  return size;
}

std::expected<std::vector<LineBox>, std::string> recognize_text(RgbaView picture) {
  // Checked first because the grey conversion walks a raw pointer, 4 bytes for each pixel, without
  // bounds checks.
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height * 4)
    return std::unexpected(std::string("the picture's pixels do not match its size"));
  if (picture.width == 0 || picture.height == 0) return std::vector<LineBox>{};

  auto grey = flatten_to_grey(picture);
  const PixelSize original{picture.width, picture.height};
  PixelSize size = original;
  if (size.width < kDoubleBelow && size.height < kDoubleBelow) {
    size = {size.width * 2, size.height * 2};
    auto doubled = resized(grey, size, STBIR_FILTER_CATMULLROM);
    if (!doubled) return std::unexpected(doubled.error());
    grey = std::move(*doubled);
  }
  // recognition_size applies the same doubling rule, so the sizes differ only when the engine's
  // limit forces a shrink. What is shrunk is the grey picture as it stands, already doubled if it
  // was small.
  if (const auto fitted = recognition_size(original, platform::kOcrMaxDimension); fitted != size) {
    auto smaller = resized(grey, fitted, STBIR_FILTER_TRIANGLE);
    if (!smaller) return std::unexpected(smaller.error());
    grey = std::move(*smaller);
    size = fitted;
  }

  auto read = platform::ocr_recognize(std::move(grey));
  if (!read) return std::unexpected(read.error());
  if (selftest_fault("ocr-other-words"))
    for (auto& line : *read)
      for (auto& word : line.words) word.text = "Quartz";
  // The engine's boxes are in resized pixels; one ratio takes both axes back, since the
  // proportions were kept. A picture 1000 wide read at 2000 gives f = 2, so x 300 becomes 150.
  const double f = static_cast<double>(size.width) / std::max<std::uint32_t>(picture.width, 1);
  std::vector<LineBox> lines;
  for (auto& line : *read) {
    std::vector<WordBox> words;
    for (auto& word : line.words)
      words.push_back(
          WordBox{std::move(word.text), {word.x / f, word.y / f, word.width / f, word.height / f}});
    if (!words.empty()) lines.push_back(make_line_box(std::move(words)));
  }
  return lines;
}

std::string group_lines_into_rows(std::span<const LineBox> lines) {
  struct Placed {
    double centre;
    double x;
    const std::string* text;
  };
  std::vector<Placed> placed;
  for (const auto& line : lines)
    placed.push_back({line.box.y + 0.5 * line.box.height, line.box.x, &line.text});
  stable_sort_by(placed, [](const Placed& p) { return p.centre; });

  std::vector<std::vector<Placed>> rows;
  // With the centres sorted, only the latest row can match. Centres 100, 105 and 107 give two
  // rows: 105 joins 100, but 107 is 7 away from 100.
  for (const auto& line : placed) {
    // Compared with the row's first line, so a slow drift down the page still starts new rows.
    if (rows.empty() || !(std::abs(line.centre - rows.back().front().centre) <= 6.0))
      rows.emplace_back();
    rows.back().push_back(line);
  }

  std::string text;
  bool first = true;
  for (auto& row : rows) {
    stable_sort_by(row, [](const Placed& p) { return p.x; });
    std::string joined;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) joined += ' ';
      joined += *row[i].text;
    }
    // Skipped before the newline is added, so a blank row leaves no empty line.
    if (trim_white_space(joined).empty()) continue;
    if (!first) text += '\n';
    text += joined;
    first = false;
  }
  return text;
}

std::expected<std::string, std::string> group_ocr_lines(RgbaView picture) {
  auto lines = recognize_text(picture);
  if (!lines) return std::unexpected(lines.error());
  return group_lines_into_rows(*lines);
}

}  // namespace tw
