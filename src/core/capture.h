// The marked picture: the crop around a finished stroke with the stroke painted in, sized for
// the AI request, with a clean copy, a grey-level signature and a thumbnail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {

// RGBA, 8 bits a channel, rows top to bottom, no padding.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The captured picture of one monitor; made once, then shared read-only.
struct ScreenPicture {
  RgbaImage image;
  double scale = 1.0;  // the monitor's physical pixels per logical pixel at capture time
};

// A point of a mark's stroke, in pixels of the mark page.
struct StrokePoint {
  double x = 0;
  double y = 0;
};

// x, y, width, height as 64-bit floats.
struct FloatRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const FloatRect&, const FloatRect&) = default;
};

// The screen rectangle of a finished mark, physical virtual-screen pixels.
using MarkRect = FloatRect;

// Where a crop lies in the screen picture, whole pixels.
struct PixelCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelCrop&, const PixelCrop&) = default;
};

struct PictureSignature {
  std::vector<std::uint8_t> grey;  // rows × columns, row by row
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t width = 0;  // of the clean crop
  std::uint32_t height = 0;
};

struct MarkedPicture {
  std::string png;  // the crop with the stroke painted in, within the size limits
  std::uint32_t png_width = 0;
  std::uint32_t png_height = 0;
  FloatRect crop;  // in the screen picture's pixels
  RgbaImage clean;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
};

// What the ask keeps of a marked picture; the crop in screen pixels.
struct KeptPicture {
  std::string png;
  std::uint32_t png_width = 0;
  std::uint32_t png_height = 0;
  FloatRect crop;
};

inline constexpr std::uint8_t kStrokeRed = 108, kStrokeGreen = 178, kStrokeBlue = 255;
inline constexpr double kStrokeOpacity = 148.0;  // of 255 at full coverage

// The crop around the points (page pixels, page size `view`) in a picture of `picture_width`
// pixels across and `picture_height` down, or "the mark is off the screen".
std::expected<PixelCrop, std::string> marked_crop(std::span<const StrokePoint> points,
                                                  StrokePoint view, std::uint32_t picture_width,
                                                  std::uint32_t picture_height);

// The size the painted crop is scaled to: at most 1,150,000 pixels and 1568 a side.
std::pair<std::uint32_t, std::uint32_t> marked_size(std::uint32_t width, std::uint32_t height);

// Raises the coverage mask (one byte a pixel, `width` across) along the segment a→b.
void stamp_segment(std::span<std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                   StrokePoint a, StrokePoint b, double radius);

// [1 4 6 4 1] ÷ 16 along each row, then along each column; edges repeat the edge value.
std::vector<double> blur_signature(std::span<const double> values, std::uint32_t columns,
                                   std::uint32_t rows);

// The grey-level fingerprint of a clean crop, with blocks chosen by the page scale.
PictureSignature make_signature(const RgbaImage& clean, double page_scale);

// Paints the stroke (points in the picture's pixels) into the picture.
void paint_stroke(RgbaImage& picture, std::span<const StrokePoint> points, double radius);

std::expected<MarkedPicture, std::string> build_marked_picture(std::span<const StrokePoint> points,
                                                               StrokePoint view,
                                                               const ScreenPicture& picture,
                                                               double page_scale);

// The picture resampled to width × height with a bilinear (triangle) filter; the same picture
// when it has that size already.
RgbaImage resize_bilinear(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// 8-bit RGBA PNG into `out` (replacing what it held), or the encoder's reason.
std::expected<void, std::string> encode_png(const RgbaImage& image, std::string& out);
std::expected<std::string, std::string> png_bytes(const RgbaImage& image);
// A PNG as 8-bit RGBA.
std::expected<RgbaImage, std::string> decode_png_rgba(std::string_view png);
// Alpha is left out; quality 1 to 100.
std::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace tw
