/*
 * Turns a stroke on the mark page and a capture of the screen into a marked picture. Control runs
 * through build_marked_picture: it finds the crop in page pixels, scales it to picture pixels,
 * cuts out a clean copy, paints the stroke on a second copy, then shrinks and encodes that one.
 * The signature and the thumbnail come from the clean copy, so the stroke never shows in them.
 * Page and picture pixels differ by one factor, picture width over page width, which must be the
 * same wherever boxes or points are converted.
 */
#include "src/core/capture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <limits>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tw {
namespace {

// Page pixels added on each side of the stroke's box before the margin is worked out.
constexpr double kPadding = 6;
constexpr double kMostPixels = 1'150'000;
constexpr double kMostSide = 1568;
constexpr double kThumbnailSide = 240;

// Whole non-negative pixels that fit 32 bits; not a number gives 0.
std::uint32_t saturate(double value) {
  // Not a number has to be caught before the cast, since converting it or an out-of-range double
  // to an integer is undefined. Fractions are dropped: 3.9 gives 3.
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= double(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// A stretch of one axis in page pixels, from low up to high.
struct Extent {
  double low = 0;
  double high = 0;
};

// One axis of the crop in page pixels: the box with its padding, a margin on each side, a
// smallest size, kept on the page; rounded outwards.
Extent crop_axis(double lowest, double highest, double page, double ratio, double least_margin,
                 double least_size) {
  // Worked example with ratio 0.45, least margin 70, least size 460 and page 1920: a stroke from
  // 500 to 600 gives box 112, margin 70 (0.45 × 112 is only 50.4), size 252 and low 424. Widening
  // to 460 moves low back by 104 to 320, so the crop is 320 to 780, still centred on 550.
  const double box = highest - lowest + 2 * kPadding;
  const double margin = std::max(ratio * box, least_margin);
  double size = box + 2 * margin;
  double low = lowest - kPadding - margin;
  if (size < least_size) {
    low -= (least_size - size) / 2;
    size = least_size;
  }
  // A crop that would pass the far edge slides back at full size instead of being cut: with size
  // 460 on a page of 1920, low 1620 becomes 1460. A page smaller than the crop is taken whole,
  // from 0 to its end.
  if (page < size + std::max(low, 0.0))
    low = std::max(page - size, 0.0);
  else
    low = std::max(low, 0.0);
  const double high = std::min(low + size, page);
  return {std::floor(low), std::ceil(high)};
}

// Starts inside out, so the first usable coordinate sets both ends of its axis.
struct Bounds {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};

// Each axis skips its own NaNs, so a point with only one usable coordinate still counts there. An
// axis without any stays at its infinities, which crop_axis turns into NaN and to_picture into
// length 0; marked_crop then reports the failure.
Bounds bounds_of(std::span<const StrokePoint> points) {
  Bounds box;
  for (const auto& p : points) {
    if (!std::isnan(p.x))
      box.min_x = std::min(box.min_x, p.x), box.max_x = std::max(box.max_x, p.x);
    if (!std::isnan(p.y))
      box.min_y = std::min(box.min_y, p.y), box.max_y = std::max(box.max_y, p.y);
  }
  return box;
}

// Start and length along one axis of the picture, cut so that the crop ends inside it.
std::pair<std::uint32_t, std::uint32_t> to_picture(const Extent& extent, double k,
                                                   std::uint32_t picture) {
  // Start and length are rounded separately, so their sum can land a pixel beyond the picture; the
  // cut below takes that back. With k 1.5, 320 to 780 becomes start 480, length 690.
  const std::uint32_t start = saturate(std::round(extent.low * k));
  std::uint32_t length = saturate(std::round((extent.high - extent.low) * k));
  // Tested first because the unsigned subtraction below would wrap round if start lay past the
  // picture.
  if (start >= picture)
    length = 0;
  else
    length = std::min(length, picture - start);
  return {start, length};
}

// Copies row by row without clipping, so the crop must lie wholly inside the picture, as the one
// from marked_crop does.
RgbaImage cut(const RgbaImage& picture, const PixelCrop& crop) {
  RgbaImage out;
  out.width = crop.width;
  out.height = crop.height;
  out.pixels.resize(std::size_t(crop.width) * crop.height * 4);
  const std::size_t row_bytes = std::size_t(crop.width) * 4;
  for (std::uint32_t row = 0; row < crop.height; ++row)
    std::memcpy(out.pixels.data() + row * row_bytes,
                picture.pixels.data() + (std::size_t(crop.y + row) * picture.width + crop.x) * 4,
                row_bytes);
  return out;
}

// All four channels are filtered alike, without weighting colour by alpha, and values are averaged
// as stored, with no gamma conversion. The zero strides mean rows without padding.
RgbaImage resized(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                  stbir_filter filter) {
  if (width == image.width && height == image.height) return image;
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  stbir_resize_uint8_generic(image.pixels.data(), int(image.width), int(image.height), 0,
                             out.pixels.data(), int(width), int(height), 0, 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, filter,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

// Reached by the libpng callbacks both as error pointer and as io pointer. The message sits in a
// plain array, so storing it needs no allocation just before the jump.
struct PngWriter {
  std::string* out = nullptr;
  char error[200] = "";
};

// Must not return to libpng: it keeps the message, cut to fit the array, and jumps back to the
// setjmp in write_png.
void on_png_error(png_structp png, png_const_charp message) {
  auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  std::snprintf(writer->error, sizeof writer->error, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

// Passing a handler that does nothing keeps libpng from printing warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->out->append(reinterpret_cast<char*>(data), length);
}

// Memory needs no flushing, but a null here would make libpng call fflush on the io pointer, which
// is a PngWriter and not a FILE.
void on_png_flush(png_structp) {}

// Kept apart from C++ objects: the encoder leaves through longjmp on an error.
bool write_png(png_structp png, png_infop info, PngWriter* writer, const RgbaImage* image,
               png_bytep* rows) {
  // Returns 0 when first called and non-zero when on_png_error jumps back. It has to come before
  // any libpng call that can fail, and no local with a destructor may be added to this function,
  // as the jump would skip it.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, writer, on_png_write, on_png_flush);
  // Speed over size: the picture is made while the user waits and sent once.
  png_set_compression_level(png, 1);
  // One fixed filter spares the encoder from trying several on each row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Each axis gets its own margin and smallest size, at least 460 × 320 page pixels where the page
// has room. A stroke beyond an edge is moved back on to the page; the error comes when an axis
// ends up with no length, as with no usable coordinates or an empty page.
std::expected<PixelCrop, std::string> marked_crop(std::span<const StrokePoint> points,
                                                  StrokePoint view, std::uint32_t picture_width,
                                                  std::uint32_t picture_height) {
  const Bounds box = bounds_of(points);
  const Extent across = crop_axis(box.min_x, box.max_x, view.x, 0.45, 70, 460);
  const Extent down = crop_axis(box.min_y, box.max_y, view.y, 0.45, 60, 320);
  // The width alone sets the scale for both axes; the floor of 1 avoids dividing by zero.
  const double k = picture_width / std::max(view.x, 1.0);
  const auto [x, width] = to_picture(across, k, picture_width);
  const auto [y, height] = to_picture(down, k, picture_height);
  if (width == 0 || height == 0) return std::unexpected(std::string("the mark is off the screen"));
  return PixelCrop{x, y, width, height};
}

// The tighter limit wins and nothing is enlarged. For 2000 × 1000 the pixel limit gives a factor
// of about 0.758 and the side limit 0.784, so the result is 1516 × 758. Rounding down keeps the
// product under the limit, and the floor of 1 keeps a very thin crop from losing a side.
std::pair<std::uint32_t, std::uint32_t> marked_size(std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height;
  const double f = std::min({std::sqrt(kMostPixels / (w * h)), kMostSide / std::max(w, h), 1.0});
  if (f >= 1) return {width, height};
  return {std::max(saturate(std::floor(w * f)), 1u), std::max(saturate(std::floor(h * f)), 1u)};
}

// Measures the distance from each pixel's centre to the nearest point of the segment. Coverage is
// full up to radius − 0.5 and fades to nothing at radius + 0.5: with radius 5.5, distance 5 gives
// 255, 5.5 gives 127 and 6 gives 0.
void stamp_segment(std::span<std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                   StrokePoint a, StrokePoint b, double radius) {
  if (width == 0 || height == 0) return;
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
    return;
  // Keeps indices inside the mask. A segment wholly outside still visits the nearest edge cells,
  // where the distance makes the coverage 0.
  auto clamp_index = [](double value, std::uint32_t size) {
    return static_cast<std::int64_t>(std::clamp(value, 0.0, double(size) - 1));
  };
  const std::int64_t first_row = clamp_index(std::floor(std::min(a.y, b.y) - radius), height);
  const std::int64_t last_row = clamp_index(std::ceil(std::max(a.y, b.y) + radius), height);
  const std::int64_t first_column = clamp_index(std::floor(std::min(a.x, b.x) - radius), width);
  const std::int64_t last_column = clamp_index(std::ceil(std::max(a.x, b.x) + radius), width);
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length_squared = dx * dx + dy * dy;
  for (std::int64_t row = first_row; row <= last_row; ++row) {
    for (std::int64_t column = first_column; column <= last_column; ++column) {
      const double px = column + 0.5, py = row + 0.5;
      // A segment of no length is treated as its start point, which stamps a dot. Clamping t to
      // the two ends is what makes the stroke's caps round.
      double t = length_squared > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length_squared : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double d = std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
      const auto coverage = static_cast<std::uint8_t>(std::clamp(radius + 0.5 - d, 0.0, 1.0) * 255);
      auto& cell = mask[std::size_t(row) * width + std::size_t(column)];
      // Taking the larger value instead of adding keeps joints between segments, and places where
      // the stroke crosses itself, from growing darker.
      cell = std::max(cell, coverage);
    }
  }
}

// Collects the whole stroke in a mask first and blends once, so each pixel is tinted a single time
// however many segments cover it. No points leave the picture unchanged.
void paint_stroke(RgbaImage& picture, std::span<const StrokePoint> points, double radius) {
  std::vector<std::uint8_t> mask(std::size_t(picture.width) * picture.height, 0);
  // A lone point has no segment for the loop below, so it is stamped as a dot.
  if (points.size() == 1)
    stamp_segment(mask, picture.width, picture.height, points[0], points[0], radius);
  for (std::size_t i = 1; i < points.size(); ++i)
    stamp_segment(mask, picture.width, picture.height, points[i - 1], points[i], radius);
  const double colour[3] = {kStrokeRed, kStrokeGreen, kStrokeBlue};
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;
    // Full coverage gives 148 / 255, about 0.58, so the screen shows through: a white pixel's red
    // becomes 108 × 0.58 + 255 × 0.42, about 170.
    const double a = mask[i] * (kStrokeOpacity / 255.0) / 255.0;
    std::uint8_t* pixel = &picture.pixels[i * 4];
    for (int c = 0; c < 3; ++c)
      pixel[c] = static_cast<std::uint8_t>(
          std::clamp(std::round(colour[c] * a + pixel[c] * (1 - a)), 0.0, 255.0));
    pixel[3] = 255;
  }
}

// Two passes of five reads give the same result as a 5 × 5 kernel. The weights add up to 16, so
// flat areas keep their level. A row of 16, 0, 0, 0 becomes 11, 5, 1, 0, since the repeated edge
// adds 1 + 4 to the centre's 6. `values` must hold columns × rows numbers.
std::vector<double> blur_signature(std::span<const double> values, std::uint32_t columns,
                                   std::uint32_t rows) {
  constexpr double kWeights[5] = {1, 4, 6, 4, 1};
  auto pass = [&](std::span<const double> in, bool along_rows) {
    std::vector<double> out(in.size());
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < columns; ++c) {
        double sum = 0;
        for (int o = -2; o <= 2; ++o) {
          const std::int64_t rr =
              along_rows ? r : std::clamp<std::int64_t>(std::int64_t{r} + o, 0, rows - 1);
          const std::int64_t cc =
              along_rows ? std::clamp<std::int64_t>(std::int64_t{c} + o, 0, columns - 1) : c;
          sum += kWeights[o + 2] * in[std::size_t(rr) * columns + std::size_t(cc)];
        }
        out[std::size_t(r) * columns + c] = sum / 16;
      }
    }
    return out;
  };
  const auto across = pass(values, true);
  return pass(across, false);
}

// Averages square blocks of the crop's centre into grey cells, then blurs them. Both scale choices
// allow at most 200 × 200 cells. A crop of 800 × 500 at scale 1 uses 600 × 500 pixels starting at
// column 100, giving 200 × 166 cells; the last two rows are left over and not read.
PictureSignature make_signature(const RgbaImage& clean, double page_scale) {
  const std::uint32_t block = page_scale >= 1.5 ? 6 : 3;
  const std::uint32_t region = page_scale >= 1.5 ? 1200 : 600;
  const std::uint32_t region_width = std::min(clean.width, region);
  const std::uint32_t region_height = std::min(clean.height, region);
  const std::uint32_t left = (clean.width - region_width) / 2;
  const std::uint32_t top = (clean.height - region_height) / 2;
  PictureSignature signature;
  signature.columns = std::max(region_width / block, 1u);
  signature.rows = std::max(region_height / block, 1u);
  signature.width = clean.width;
  signature.height = clean.height;
  // A region narrower or lower than one block still gets one cell, averaged over the pixels it
  // has.
  const std::uint32_t block_width = std::min(block, region_width);
  const std::uint32_t block_height = std::min(block, region_height);
  std::vector<double> cells(std::size_t(signature.columns) * signature.rows);
  for (std::uint32_t r = 0; r < signature.rows; ++r) {
    for (std::uint32_t c = 0; c < signature.columns; ++c) {
      std::uint64_t sum = 0;
      for (std::uint32_t y = 0; y < block_height; ++y) {
        const std::uint8_t* pixel =
            &clean.pixels[(std::size_t(top + r * block + y) * clean.width + left + c * block) * 4];
        for (std::uint32_t x = 0; x < block_width; ++x, pixel += 4)
          sum += (299u * pixel[0] + 587u * pixel[1] + 114u * pixel[2]) / 1000u;
      }
      cells[std::size_t(r) * signature.columns + c] = double(sum) / (block_width * block_height);
    }
  }
  const auto blurred = blur_signature(cells, signature.columns, signature.rows);
  signature.grey.reserve(blurred.size());
  for (double value : blurred)
    signature.grey.push_back(static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0)));
  return signature;
}

std::expected<MarkedPicture, std::string> build_marked_picture(std::span<const StrokePoint> points,
                                                               StrokePoint view,
                                                               const ScreenPicture& picture,
                                                               double page_scale) {
  if (points.empty()) return std::unexpected(std::string("nothing marked"));
  const RgbaImage& screen = picture.image;
  auto crop = marked_crop(points, view, screen.width, screen.height);
  if (!crop) return std::unexpected(crop.error());
  MarkedPicture marked;
  marked.crop = {double(crop->x), double(crop->y), double(crop->width), double(crop->height)};
  marked.clean = cut(screen, *crop);
  if (marked.clean.pixels.empty()) return std::unexpected(std::string("empty picture"));

  // Must match the factor in marked_crop, or the painted stroke drifts away from what was marked.
  const double k = screen.width / std::max(view.x, 1.0);
  std::vector<StrokePoint> inside;
  inside.reserve(points.size());
  // From page to picture to crop: page x 500 with k 1.5 and a crop starting at 480 lands at 270.
  for (const auto& p : points) inside.push_back({p.x * k - crop->x, p.y * k - crop->y});
  RgbaImage painted = marked.clean;
  // The radius is 5.5 page pixels, scaled so the stroke looks as wide as it did on the page.
  // Painting comes before resizing, so the stroke shrinks with the picture.
  paint_stroke(painted, inside, std::max(5.5 * k, 0.5));

  const auto [width, height] = marked_size(painted.width, painted.height);
  const RgbaImage sized = resized(painted, width, height, STBIR_FILTER_CATMULLROM);
  if (auto encoded = encode_png(sized, marked.png); !encoded)
    return std::unexpected(encoded.error());
  marked.png_width = sized.width;
  marked.png_height = sized.height;

  marked.signature = make_signature(marked.clean, page_scale);

  const double w = marked.clean.width, h = marked.clean.height;
  // The longer side comes down to 240 and small crops keep their size: 690 × 480 becomes 240 ×
  // 167.
  const double g = std::min(kThumbnailSide / std::max(w, h), 1.0);
  const RgbaImage small = resized(marked.clean, std::max(saturate(std::round(w * g)), 1u),
                                  std::max(saturate(std::round(h * g)), 1u), STBIR_FILTER_TRIANGLE);
  std::string thumbnail;
  // A thumbnail that fails to encode is just left unset, whereas a failure of the main PNG ends
  // the whole build.
  if (encode_png(small, thumbnail)) marked.thumbnail = std::move(thumbnail);
  return marked;
}

std::expected<void, std::string> encode_png(const RgbaImage& image, std::string& out) {
  out.clear();
  // The row pointers below rely on the buffer being exactly width × height × 4 bytes.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("the picture has no pixels to encode"));
  // Has to outlive the libpng structs, which hold pointers to it.
  PngWriter writer;
  writer.out = &out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_png_error, on_png_warning);
  if (!png) return std::unexpected(std::string("the PNG encoder could not start"));
  png_infop info = png_create_info_struct(png);
  // Built here and not in write_png, so that a jump out of the encoder cannot skip the vector's
  // destructor.
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t row = 0; row < image.height; ++row)
    rows[row] = const_cast<png_bytep>(image.pixels.data() + std::size_t(row) * image.width * 4);
  const bool written = info && write_png(png, info, &writer, &image, rows.data());
  // Runs after success and failure alike, and also copes with an info struct that was never made.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!written) {
    // An error midway leaves the bytes written so far in `out`; callers get an empty string
    // instead.
    out.clear();
    return std::unexpected(std::string(writer.error[0] ? writer.error : "PNG encoding failed"));
  }
  return {};
}

std::expected<std::string, std::string> png_bytes(const RgbaImage& image) {
  std::string out;
  if (auto encoded = encode_png(image, out); !encoded) return std::unexpected(encoded.error());
  return out;
}

}  // namespace tw

namespace tw {

RgbaImage resize_bilinear(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  return resized(image, width, height, STBIR_FILTER_TRIANGLE);
}

std::expected<RgbaImage, std::string> decode_png_rgba(std::string_view png) {
  int width = 0, height = 0, channels = 0;
  // The decoder takes the length as an int.
  if (png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected(std::string("the picture is too large"));
  // The final 4 asks for RGBA whatever the file holds; `channels` receives the file's own count.
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                            static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (!pixels) return std::unexpected(std::string(stbi_failure_reason()));
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.assign(pixels, pixels + std::size_t(image.width) * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

std::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality) {
  std::string out;
  // The encoder delivers its output in pieces, so each call appends.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
  };
  if (image.width == 0 || image.height == 0 ||
      !stbi_write_jpg_to_func(append, &out, static_cast<int>(image.width),
                              static_cast<int>(image.height), 4, image.pixels.data(), quality))
    return std::unexpected(std::string("the picture could not be written as JPEG"));
  return out;
}

}  // namespace tw
