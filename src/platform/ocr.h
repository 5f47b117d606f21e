// Text recognition: one engine for the whole process, kept warm between calls. The Tesseract
// implementation is in ocr_tesseract.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tw::platform {

// One byte of grey level a pixel, rows top to bottom without padding; opaque.
struct GreyPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct OcrWord {
  std::string text;  // UTF-8
  // The word's box in pixels of the recognised picture, origin at its top-left corner.
  double x = 0, y = 0, width = 0, height = 0;
};

// One text line as the engine reads it: its words in reading order, never empty.
struct OcrLine {
  std::vector<OcrWord> words;
};

// The largest width or height the engine is given; larger pictures are scaled down first.
inline constexpr std::uint32_t kOcrMaxDimension = 4096;

// Recognises the picture (English). Blocks until the engine has finished; calls from several
// threads take turns on the one engine. Each recognition uses a single thread.
std::expected<std::vector<OcrLine>, std::string> ocr_recognize(GreyPicture picture);

// Makes the engine now (a few hundred milliseconds), so the first recognition does not pay
// for it. Later calls return at once.
std::expected<void, std::string> ocr_warm_up();

}  // namespace tw::platform
