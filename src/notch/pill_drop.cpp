// Files dragged onto the notch become a new note: pictures scaled and embedded, other files copied
// into the note's folder and linked. The file work runs on the blocking pool; a drop that fails
// part-way takes its note and copies away again.
#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <deque>
#include <functional>
#include <numbers>
#include <optional>
#include <set>

#include "shell/log.h"
#include "src/core/sync_requests.h"
#include "src/notch/pill.h"
#include "src/notch/pill_state.h"
#include "src/stores/notes.h"
#include "src/util/base64.h"
#include "src/util/blocking_check.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

// stb decodes only interlaced PNGs here (its other readers stay out of the program) and writes
// the JPEGs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tw {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOnlyFiles = "Only files can be dropped here.";
constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC, where the picture stands
// A picture this large in pixels is not decoded (a small file can claim a huge canvas); it is
// attached instead. A PNG read row by row costs time, not memory, for its size; a picture held
// whole costs 3 to 8 bytes a pixel.
constexpr std::uint64_t kMostPicturePixels = 400'000'000;
constexpr std::uint64_t kMostWholePicturePixels = 60'000'000;
constexpr int kJpegQuality = 75;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_reason(int error) {
  return std::generic_category().message(error);
}

// A regular file opened for reading; pipes and devices are refused without blocking on them.
std::expected<std::pair<std::unique_ptr<Fd>, std::uint64_t>, std::string> open_regular(
    const fs::path& path) {
  auto fd = std::make_unique<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd->fd < 0) return std::unexpected(system_reason(errno));
  struct stat info {};
  if (::fstat(fd->fd, &info) != 0) return std::unexpected(system_reason(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  return std::pair{std::move(fd), std::uint64_t(info.st_size)};
}

std::expected<std::string, std::string> read_capped(const fs::path& path, std::uint64_t cap) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  if (opened->second > cap) return std::unexpected(std::string("too big"));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened->first->fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_reason(errno));
    }
    if (got == 0) break;
    if (bytes.size() + std::size_t(got) > cap) return std::unexpected(std::string("too big"));
    bytes.append(buffer, std::size_t(got));
  }
  return bytes;
}

// Copies a regular file to a new file that must not exist yet (never through a link there).
std::expected<void, std::string> copy_new_file(const fs::path& from, const fs::path& to) {
  auto opened = open_regular(from);
  if (!opened) return std::unexpected(opened.error());
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::unexpected(system_reason(errno));
  auto fail = [&](std::string reason) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove(to, ignored);
    return std::unexpected(std::move(reason));
  };
  std::uint64_t total = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened->first->fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_reason(errno));
    }
    if (got == 0) break;
    total += std::uint64_t(got);
    // A file that grew past the limit while it was copied is not kept either.
    if (total > kMostAttachmentBytes) return fail("the file is over 50 MB");
    if (auto written = write_all(out.fd, std::string_view(buffer, std::size_t(got))); !written)
      return fail(written.error());
  }
  note_file_sync();
  if (::fsync(out.fd) != 0) return fail(system_reason(errno));
  return {};
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The link's name as `note_open_link` reads it back: it percent-decodes, so every byte but the
// unreserved ones is encoded ("100%25.txt" must not open "100%.txt").
std::string encode_link_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return ascii_lower(ext);
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (x <= -3 || x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Scales a picture row by row as it is decoded, with a separable Lanczos3 filter: each input row
// is filtered across at once and added into the few output rows whose window holds it; an output
// row is handed on as soon as its last input row has come. It holds about 6 × ratio output rows'
// worth of sums at most, whatever the picture's size.
class RowScaler {
 public:
  using Emit = std::function<void(int row, const std::vector<double>& samples)>;

  RowScaler(int from_width, int from_height, int to_width, int to_height, int channels, Emit emit)
      : channels_(channels),
        to_width_(to_width),
        across_taps_(taps(from_width, to_width)),
        down_taps_(taps(from_height, to_height)),
        across_(std::size_t(to_width) * channels),
        emit_(std::move(emit)) {}

  // One input row of from_width × channels samples.
  void push(const float* row) {
    for (int o = 0; o < to_width_; ++o) {
      const Taps& tap = across_taps_[std::size_t(o)];
      for (int c = 0; c < channels_; ++c) {
        double value = 0;
        for (std::size_t k = 0; k < tap.weights.size(); ++k)
          value += tap.weights[k] * row[(std::size_t(tap.first) + k) * channels_ + c];
        across_[std::size_t(o) * channels_ + c] = value;
      }
    }
    const int to_height = int(down_taps_.size());
    for (int o = next_; o < to_height && down_taps_[std::size_t(o)].first <= in_row_; ++o) {
      const Taps& tap = down_taps_[std::size_t(o)];
      const std::size_t k = std::size_t(in_row_ - tap.first);
      if (k >= tap.weights.size()) continue;
      while (open_.size() <= std::size_t(o - next_)) open_.emplace_back(across_.size(), 0.0);
      auto& sums = open_[std::size_t(o - next_)];
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += tap.weights[k] * across_[i];
    }
    while (next_ < to_height && down_taps_[std::size_t(next_)].last() <= in_row_) {
      if (open_.empty()) open_.emplace_back(across_.size(), 0.0);
      emit_(next_, open_.front());
      open_.pop_front();
      ++next_;
    }
    ++in_row_;
  }

 private:
  struct Taps {
    int first = 0;
    std::vector<double> weights;  // normalised to a sum of one
    int last() const { return first + int(weights.size()) - 1; }
  };

  static std::vector<Taps> taps(int from, int to) {
    const double ratio = double(from) / to;
    const double stretch = std::max(1.0, ratio);
    const double support = 3 * stretch;
    std::vector<Taps> all(static_cast<std::size_t>(to));
    for (int o = 0; o < to; ++o) {
      const double centre = (o + 0.5) * ratio - 0.5;
      const int first = std::max(0, int(std::floor(centre - support)) + 1);
      const int last = std::max(first, std::min(from - 1, int(std::ceil(centre + support)) - 1));
      Taps& tap = all[std::size_t(o)];
      tap.first = first;
      double sum = 0;
      for (int i = first; i <= last; ++i)
        sum += tap.weights.emplace_back(lanczos3((i - centre) / stretch));
      if (sum == 0) sum = 1;
      for (double& weight : tap.weights) weight /= sum;
    }
    return all;
  }

  int channels_;
  int to_width_;
  std::vector<Taps> across_taps_, down_taps_;
  std::vector<double> across_;
  std::deque<std::vector<double>> open_;  // sums of output rows next_, next_ + 1, …
  int next_ = 0;
  int in_row_ = 0;
  Emit emit_;
};

// The size a picture is embedded at: fitted into 2000 × 2000, each side rounded and at least 1.
std::pair<int, int> embedded_size(int width, int height) {
  const int larger = std::max(width, height);
  if (larger <= kLargestPictureSide) return {width, height};
  const double k = double(kLargestPictureSide) / larger;
  return {std::max(1, int(std::lround(width * k))), std::max(1, int(std::lround(height * k)))};
}

// The embedded picture's samples, row after row: 8 bits, or 16 bits big-endian as PNG holds them.
struct ScaledPicture {
  int width = 0, height = 0, channels = 0, depth = 8;
  std::vector<unsigned char> samples;
};

// Takes decoded rows (8-bit, or 16-bit big-endian) and gives the scaled picture, without ever
// holding the decoded picture whole.
class PictureSink {
 public:
  PictureSink(int width, int height, int channels, int depth)
      : width_(width), channels_(channels), depth_(depth), row_(std::size_t(width) * channels) {
    auto [to_width, to_height] = embedded_size(width, height);
    out_.width = to_width;
    out_.height = to_height;
    out_.channels = channels;
    out_.depth = depth;
    const std::size_t bytes_per_sample = depth == 16 ? 2 : 1;
    out_.samples.resize(std::size_t(to_width) * to_height * channels * bytes_per_sample);
    const double most = depth == 16 ? 65535.0 : 255.0;
    scaler_.emplace(width, height, to_width, to_height, channels,
                    [this, most, bytes_per_sample](int row, const std::vector<double>& values) {
                      unsigned char* out =
                          out_.samples.data() + std::size_t(row) * values.size() * bytes_per_sample;
                      for (std::size_t i = 0; i < values.size(); ++i) {
                        const auto v =
                            static_cast<unsigned>(std::clamp(std::round(values[i]), 0.0, most));
                        if (bytes_per_sample == 2) {
                          out[2 * i] = static_cast<unsigned char>(v >> 8);
                          out[2 * i + 1] = static_cast<unsigned char>(v & 0xFF);
                        } else {
                          out[i] = static_cast<unsigned char>(v);
                        }
                      }
                    });
  }

  std::size_t row_bytes() const { return row_.size() * (depth_ == 16 ? 2 : 1); }

  void push(const unsigned char* row) {
    const std::size_t count = std::size_t(width_) * channels_;
    if (depth_ == 16) {
      for (std::size_t i = 0; i < count; ++i) row_[i] = float(row[2 * i] << 8 | row[2 * i + 1]);
    } else {
      for (std::size_t i = 0; i < count; ++i) row_[i] = row[i];
    }
    scaler_->push(row_.data());
  }

  ScaledPicture take() { return std::move(out_); }

 private:
  int width_, channels_, depth_;
  std::vector<float> row_;
  std::optional<RowScaler> scaler_;
  ScaledPicture out_;
};

struct PngInput {
  int fd;
  bool failed = false;
};

void read_png_bytes(png_structp png, png_bytep out, std::size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(input->fd, out + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      input->failed = true;
      png_error(png, "cut short");
    }
    done += std::size_t(got);
  }
}

void png_warning_ignored(png_structp, png_const_charp) {}
// A file that is not a picture is attached, not reported on the error stream.
[[noreturn]] void png_error_quietly(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// What the PNG decodes to, after palettes and small grey depths are expanded and transparency
// becomes an alpha channel: the colour type stb's reader gives, at the file's own bit depth.
struct PngShape {
  int width = 0, height = 0, channels = 0, depth = 8;
  bool interlaced = false;
};

// Reads the file's rows one by one into a sink made once the header is known; only plain C data
// lives in this frame, since libpng leaves it by longjmp on any error.
bool decode_png_streaming(int fd, std::optional<PictureSink>& sink, std::vector<unsigned char>& row,
                          PngShape& shape) {
  PngInput input{fd};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_quietly,
                                           png_warning_ignored);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &input, read_png_bytes);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int file_depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && file_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_read_update_info(png, info);
  shape.width = int(png_get_image_width(png, info));
  shape.height = int(png_get_image_height(png, info));
  shape.channels = png_get_channels(png, info);
  shape.depth = png_get_bit_depth(png, info);
  shape.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const bool fits = shape.width > 0 && shape.height > 0 && shape.channels >= 1 &&
                    shape.channels <= 4 && (shape.depth == 8 || shape.depth == 16) &&
                    std::uint64_t(shape.width) * std::uint64_t(shape.height) <= kMostPicturePixels;
  if (!fits || shape.interlaced) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  sink.emplace(shape.width, shape.height, shape.channels, shape.depth);
  row.resize(png_get_rowbytes(png, info));
  if (row.size() != sink->row_bytes()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (int y = 0; y < shape.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    sink->push(row.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void append_png_bytes(png_structp png, png_bytep bytes, std::size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(bytes), length);
}
void flush_nothing(png_structp) {}

bool encode_png_picture(const ScaledPicture& picture, std::string& out) {
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                   PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_png_bytes, flush_nothing);
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), picture.depth,
               kTypes[picture.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride =
      std::size_t(picture.width) * picture.channels * (picture.depth == 16 ? 2 : 1);
  for (int y = 0; y < picture.height; ++y)
    png_write_row(png, picture.samples.data() + std::size_t(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail_quietly(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void jpeg_message_ignored(j_common_ptr) {}

// A JPEG's lines one by one as 8-bit RGB into a sink made once the header is known; as for PNG,
// only plain C data lives in this frame, which a decoding error leaves by longjmp.
bool decode_jpeg_streaming(FILE* file, std::optional<PictureSink>& sink,
                           std::vector<unsigned char>& row) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail_quietly;
  errors.manager.output_message = jpeg_message_ignored;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const int width = int(info.output_width), height = int(info.output_height);
  if (width <= 0 || height <= 0 || info.output_components != 3 ||
      std::uint64_t(width) * std::uint64_t(height) > kMostPicturePixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  sink.emplace(width, height, 3, 8);
  row.resize(std::size_t(width) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = row.data();
    if (jpeg_read_scanlines(&info, &line, 1) != 1) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    sink->push(row.data());
  }
  jpeg_destroy_decompress(&info);
  return true;
}

// A picture held whole by stb (an interlaced PNG, a JPEG), handed to the sink row by row.
std::optional<ScaledPicture> scale_whole(const unsigned char* pixels, int width, int height,
                                         int channels, int depth) {
  PictureSink sink(width, height, channels, depth);
  const std::size_t stride = sink.row_bytes();
  std::vector<unsigned char> row(stride);
  for (int y = 0; y < height; ++y) {
    if (depth == 16) {
      // stb gives 16-bit samples in the machine's order; the sink reads them as PNG holds them.
      const auto* samples =
          reinterpret_cast<const std::uint16_t*>(pixels) + std::size_t(y) * width * channels;
      for (std::size_t i = 0; i < stride / 2; ++i) {
        row[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
        row[2 * i + 1] = static_cast<unsigned char>(samples[i] & 0xFF);
      }
      sink.push(row.data());
    } else {
      sink.push(pixels + std::size_t(y) * stride);
    }
  }
  return sink.take();
}

// Decoded and scaled: PNGs and JPEGs row by row as they are read, without a size limit on the
// file; interlaced PNGs through stb, which holds them whole, only up to a size whose decoded
// picture stays within a few hundred megabytes.
std::optional<ScaledPicture> scaled_picture(const fs::path& path, bool png) {
  if (png) {
    auto opened = open_regular(path);
    if (!opened) return std::nullopt;
    std::optional<PictureSink> sink;
    std::vector<unsigned char> row;
    PngShape shape;
    if (decode_png_streaming(opened->first->fd, sink, row, shape)) return sink->take();
    if (!shape.interlaced) return std::nullopt;
  } else {
    auto opened = open_regular(path);
    if (!opened) return std::nullopt;
    std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(::dup(opened->first->fd), "rb"),
                                               std::fclose);
    if (!file) return std::nullopt;
    std::optional<PictureSink> sink;
    std::vector<unsigned char> row;
    if (decode_jpeg_streaming(file.get(), sink, row)) return sink->take();
    return std::nullopt;
  }
  auto bytes = read_capped(path, kMostAttachmentBytes);
  if (!bytes) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes->data());
  const int size = int(bytes->size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) return std::nullopt;
  if (width <= 0 || height <= 0 ||
      std::uint64_t(width) * std::uint64_t(height) > kMostWholePicturePixels)
    return std::nullopt;
  const bool sixteen = png && stbi_is_16_bit_from_memory(data, size);
  // A JPEG is written as 8-bit RGB; a PNG keeps its channels (grey, grey and alpha, RGB, RGBA).
  std::unique_ptr<void, void (*)(void*)> pixels(
      sixteen
          ? static_cast<void*>(stbi_load_16_from_memory(data, size, &width, &height, &channels, 0))
          : static_cast<void*>(
                stbi_load_from_memory(data, size, &width, &height, &channels, png ? 0 : 3)),
      stbi_image_free);
  if (!pixels) return std::nullopt;
  if (!png) channels = 3;
  *bytes = std::string();  // the file's bytes are not needed once decoded
  return scale_whole(static_cast<const unsigned char*>(pixels.get()), width, height, channels,
                     sixteen ? 16 : 8);
}

// The picture as a data URL, scaled to fit 2000 × 2000; none when it does not read as a picture.
std::optional<std::string> picture_data_url(const fs::path& path, std::string_view ext) {
  const bool png = ext == "png";
  auto picture = scaled_picture(path, png);
  if (!picture) return std::nullopt;
  std::string encoded;
  auto append = [](void* context, void* chunk, int length) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(chunk),
                                               std::size_t(length));
  };
  const bool written =
      png ? encode_png_picture(*picture, encoded)
          : stbi_write_jpg_to_func(append, &encoded, picture->width, picture->height, 3,
                                   picture->samples.data(), kJpegQuality) != 0;
  if (!written || encoded.empty()) return std::nullopt;
  return fmt::format("data:{};base64,{}", png ? "image/png" : "image/jpeg", base64_encode(encoded));
}

std::string file_name_of(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.empty() ? std::string("file") : to_valid_utf8(name);
}

// A stored name not taken yet in this note's folder: "x.txt", then "x 2.txt" … "x 999.txt".
std::optional<std::string> free_name(std::string_view stored, const std::set<std::string>& taken) {
  if (!taken.contains(std::string(stored))) return std::string(stored);
  const fs::path as_path{std::string(stored)};
  const std::string stem = as_path.stem().string();
  const std::string ext = as_path.extension().string();
  for (int number = 2; number <= 999; ++number) {
    auto candidate = fmt::format("{} {}{}", stem, number, ext);
    if (!taken.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

void remove_half_note(shell::App& app, std::string_view note_id) {
  auto& state = app.state<NotesState>();
  std::lock_guard lock(state.mutex);
  if (auto removed = delete_note_for_good(state, note_id); !removed)
    shell::logger("pill")->warn("notch: dropped files: {}", removed.error());
}

void log_drop_failure(std::string_view error) {
  shell::logger("pill")->warn("notch: dropped files: {}", error);
}

}  // namespace

std::vector<fs::path> dropped_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    if (files.size() == kMostDroppedFiles) break;
    std::error_code error;
    if (fs::is_regular_file(path, error)) files.push_back(path);
  }
  return files;
}

std::string attachment_stored_name(std::string_view name) {
  std::string stored;
  for (char c : name)
    if (c != '/' && c != ':' && c != '\\' && c != '\0') stored += c;
  if (trim_white_space(stored).empty() || stored.starts_with('.')) stored = "file" + stored;
  return stored;
}

DroppedNote build_dropped_note(const std::vector<fs::path>& files, std::string_view note_id) {
  DroppedNote note;
  if (files.size() == 1) note.title = to_valid_utf8(files.front().stem().string());
  std::set<std::string> taken;
  for (const auto& file : files) {
    const std::string name = file_name_of(file);
    const std::string ext = lower_extension(file);
    if (ext == "png" || ext == "jpg" || ext == "jpeg") {
      if (auto url = picture_data_url(file, ext)) {
        note.html += fmt::format("<p><img src=\"{}\" alt=\"{}\"></p>", *url, escape_html(name));
        note.body += std::string(kObject) + "\n";
        continue;
      }
    }
    std::error_code error;
    // Pictures were embedded above whatever their size; other files this large are not kept.
    if (const auto size = fs::file_size(file, error); !error && size > kMostAttachmentBytes) {
      note.html += fmt::format("<p>{} (too big to keep in a note)</p>", escape_html(name));
      note.body += name + "\n";
      continue;
    }
    auto stored = free_name(attachment_stored_name(name), taken);
    if (!stored) continue;  // 999 files of one name cannot come from one drop of 20
    taken.insert(*stored);
    note.html += fmt::format("<p><a href=\"tw-file:{}/{}\">\xF0\x9F\x93\x8E {}</a></p>", note_id,
                             escape_html(encode_link_name(*stored)), escape_html(*stored));
    note.body += *stored + "\n";
    note.attachment_names.push_back(*stored);
    note.copies.emplace_back(file, *stored);
  }
  note.html += "<p><br></p>";
  note.body = std::string(trim_end_white_space(note.body));
  return note;
}

std::expected<std::string, std::string> drop_files_as_note(shell::App& app,
                                                           const std::vector<fs::path>& paths) {
  const auto files = dropped_files(paths);
  if (files.empty()) return std::unexpected(std::string(kOnlyFiles));
  const std::string title = files.size() == 1 ? to_valid_utf8(files.front().stem().string()) : "";
  auto& state = app.state<NotesState>();
  Note made;
  fs::path notes_folder;
  {
    std::lock_guard lock(state.mutex);
    auto created = create_note(state, std::nullopt, title);
    if (!created) return std::unexpected(created.error());
    made = *created;
    notes_folder = state.folder;
  }
  DroppedNote content = build_dropped_note(files, made.id);
  auto fail = [&](std::string error) -> std::expected<std::string, std::string> {
    remove_half_note(app, made.id);
    return std::unexpected(std::move(error));
  };
  if (!content.copies.empty()) {
    const fs::path folder = notes_folder / made.id / "files";
    std::error_code error;
    create_private_folders(folder, error);
    if (error) return fail(error.message());
    for (const auto& [from, stored] : content.copies) {
      if (auto copied = copy_new_file(from, folder / stored); !copied)
        return fail(
            fmt::format("{} could not be copied ({}).", file_name_of(from), copied.error()));
    }
  }
  std::optional<std::string> not_saved;
  {
    std::lock_guard lock(state.mutex);
    if (auto saved = update_note_content(state, made.id, std::nullopt, content.html, content.body,
                                         content.attachment_names);
        !saved)
      not_saved = saved.error();
  }
  if (not_saved) return fail(*not_saved);
  sync_soon();
  notify_notes_changed(app, std::nullopt);
  return made.id;
}

void on_pill_drop(shell::App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  switch (event.kind) {
    case Kind::DragEnter:
      set_pill_keep_open(true);
      if (!pill_is_open()) {
        send_pill_command(app, {{"kind", "notes"}});
        open_pill(app);
      }
      app.emit_to("pill", "pill-drop-target", true);
      break;
    case Kind::DragLeave:
      set_pill_keep_open(false);
      app.emit_to("pill", "pill-drop-target", false);
      break;
    case Kind::DragDrop: {
      set_pill_keep_open(false);
      app.emit_to("pill", "pill-drop-target", false);
      std::vector<fs::path> paths(event.paths.begin(), event.paths.end());
      app.runtime().spawn_blocking([&app, paths = std::move(paths)] {
        auto made = drop_files_as_note(app, paths);
        if (!made) {
          log_drop_failure(made.error());
          return;
        }
        app.run_on_main([&app, id = *made] {
          if (!pill_is_open()) open_pill(app);
          focus_pill(app);
          send_pill_command(app, {{"kind", "note"}, {"id", id}});
        });
      });
      break;
    }
    default:
      break;
  }
}

}  // namespace tw
