// The media libraries live in a module of their own, loaded when first needed: the H.264 MP4
// encoder (libavformat and libavcodec bring over a hundred shared libraries that no start of the
// app should pay for) and the PDF text reader the self-test reads its downloads with.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

inline constexpr int kVideoFrameRate = 30;

class H264Writer {
 public:
  virtual ~H264Writer() = default;
  // One picture of the video's size (B, G, R, A bytes, rows `stride` apart) lasting `repeat`
  // frame durations. Encoding runs on the encoder's own threads while the next picture is made.
  virtual std::expected<void, std::string> write(const std::uint8_t* bgra, int stride,
                                                 std::uint32_t repeat) = 0;
  // Writes what the encoder still holds and closes the file.
  virtual std::expected<void, std::string> finish() = 0;
};

// The module's one entry point: a writer of a width × height MP4 at `path`, or null with the
// reason in `error`.
using OpenH264Writer = H264Writer* (*)(const char* path, int width, int height, std::string* error);
inline constexpr const char* kOpenH264WriterSymbol = "tw_open_h264_writer";
inline constexpr const char* kMediaModuleName = "tidewick-media.so";

// The text of one page (0 first) of a PDF in memory, or null with the reason in `error`.
using PdfPageText = bool (*)(const char* pdf, std::size_t size, int page, std::string* text,
                             std::string* error);
inline constexpr const char* kPdfPageTextSymbol = "tw_pdf_page_text";

// Each loads the module beside the program (or the core library) on first use.
std::expected<std::unique_ptr<H264Writer>, std::string> open_h264_writer(const std::string& path,
                                                                         int width, int height);
std::expected<std::string, std::string> pdf_page_text(std::string_view pdf, int page);

}  // namespace tw
