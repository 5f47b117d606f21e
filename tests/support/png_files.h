// PNG files of any size, colour type and bit depth, written and read row by row with libpng, for
// the picture drops of tests and benches (a 12,000 × 12,000 picture is never held whole).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw_test {

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour_type = -1;
};

// The header of PNG bytes; a zero width when they are not a PNG.
inline PngHeader png_header(const std::string& bytes) {
  if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0) return {};
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
  };
  return {u32(16), u32(20), std::uint8_t(bytes[24]), std::uint8_t(bytes[25])};
}

// Writes `path`; `row` fills one row's bytes (16-bit samples big-endian). Level 0 stores the rows
// uncompressed, so that a file of a given size is quick to make.
inline bool write_png_file(const std::filesystem::path& path, std::uint32_t width,
                           std::uint32_t height, int colour_type, int depth,
                           const std::function<void(std::uint32_t y, std::vector<png_byte>&)>& row,
                           int level = 6, bool interlaced = false) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> bytes;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  bytes.resize(png_get_rowbytes(png, info));
  // Every pass of an interlaced file takes all rows again.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < height; ++y) {
      row(y, bytes);
      png_write_row(png, bytes.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// The first row of PNG bytes as stored (16-bit samples big-endian); empty when they do not read.
inline std::vector<png_byte> png_first_row(const std::string& bytes) {
  struct Input {
    const std::string* bytes;
    std::size_t at = 0;
  } input{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &input, [](png_structp p, png_bytep out, std::size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(p));
    if (in->at + length > in->bytes->size()) png_error(p, "cut short");
    std::copy_n(in->bytes->data() + in->at, length, out);
    in->at += length;
  });
  png_read_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  png_read_row(png, row.data(), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return row;
}

}  // namespace tw_test
