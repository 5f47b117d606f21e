// What the self-test's download checks find in a picture, a PDF and a video file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "src/core/capture.h"
#include "src/export/pdf.h"
#include "src/selftest/selftest_checks.h"
#include "tests/support/printed_pdf.h"

namespace {

// Builds small pictures, PDFs and MP4 files in memory and checks what the download inspectors say
// about them. Pictures go through the real PNG encoder and PDFs through the real export writer,
// while the MP4s are put together box by box, so that single boxes can be left out or damaged. In
// each group a file that passes stands next to ones that fail, and the exact wording of the result
// is compared.
std::string png_of(std::uint32_t width, std::uint32_t height, int colours) {
  tw::RgbaImage image;
  image.width = width;
  image.height = height;
  // Fills everything with 255, including the alpha byte, which the loop below never touches, so
  // the picture is opaque.
  image.pixels.resize(std::size_t(width) * height * 4, 255);
  // Vertical bands of distinct colours, each wide enough to be sampled.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Splits the width evenly: at 400 pixels and 14 colours, x = 28 gives 392 / 400 = 0 and x =
      // 29 gives 406 / 400 = 1, so a band is 28 or 29 pixels wide.
      const int band = int(x * colours / width);
      std::uint8_t* p = image.pixels.data() + (std::size_t(y) * width + x) * 4;
      // Distinct for up to 16 bands; with more, the red value would wrap round in its byte.
      p[0] = std::uint8_t(band * 16);
      p[1] = std::uint8_t(255 - band * 8);
      p[2] = std::uint8_t(band * 4);
    }
  return *tw::png_bytes(image);
}

TEST(SelftestDownloads, PictureIsBigAndColourfulEnough) {
  // The first two rows differ by a single pixel of width, which places the limit at 400. The third
  // is large enough but has too few colours, so size alone does not pass.
  const std::tuple<const char*, std::string, tw::CheckOutcome> cases[] = {
      {"passes", png_of(400, 300, 14), "400×300, 14 colours"},
      {"too small", png_of(399, 300, 14), std::unexpected(std::string("only 399×300"))},
      {"nearly blank", png_of(800, 600, 5),
       std::unexpected(std::string("800×600 but nearly blank (5 colours)"))},
  };
  for (const auto& [name, png, expected] : cases)
    EXPECT_EQ(tw::inspect_png_download(png), expected) << name;
  // Bytes that are no picture must give an error, not a crash.
  EXPECT_FALSE(tw::inspect_png_download("not a picture"));
}

TEST(SelftestDownloads, PdfNeedsMoreThanOnePage) {
  // Each printed PDF in the list becomes a page of the export, so one entry gives the one-page
  // file that has to be refused.
  auto one = tw::write_export_pdf(std::vector{tw_test::printed_pdf({"alone"})}, "One");
  ASSERT_TRUE(one);
  EXPECT_EQ(tw::inspect_pdf_download(*one), std::unexpected(std::string("1 page(s)")));
  auto two = tw::write_export_pdf(
      std::vector{tw_test::printed_pdf({"first words"}), tw_test::printed_pdf({"second"})},
      "Hover \xC3\xA9");
  ASSERT_TRUE(two);
  auto found = tw::inspect_pdf_download(*two);
  ASSERT_TRUE(found) << found.error();
  // The two words are those of "first words" on page 1; the second page is not counted. The é in
  // the title shows that text outside ASCII survives writing and reading back.
  EXPECT_EQ(*found, "2 pages of 450×420 pt, title \"Hover \xC3\xA9\", words on page 1: 2");
  // A correct first line is not enough: the rest has to be readable as a PDF.
  EXPECT_FALSE(tw::inspect_pdf_download("%PDF-1.7\nbroken"));
}

// ---- MP4 ----

std::string be32(std::uint32_t v) {
  // Highest byte first, as MP4 stores its numbers.
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// The size counts the 8 bytes of size and type as well, so an empty box says 8 and one holding
// "isom" says 12.
std::string box(const std::string& type, const std::string& data) {
  return be32(std::uint32_t(8 + data.size())) + type + data;
}
// Version 0 headers: the movie's time scale and duration, a track's size in 16.16.
std::string mvhd(std::uint32_t scale, std::uint32_t duration) {
  return box("mvhd", std::string(12, '\0') + be32(scale) + be32(duration) + std::string(80, '\0'));
}
std::string tkhd(std::uint32_t width, std::uint32_t height) {
  // The size is fixed point with 16 bits after the point, so 1200 is stored as 1200 << 16. The 76
  // zero bytes put the two numbers at their place at the end of the header.
  return box("tkhd", std::string(76, '\0') + be32(width << 16) + be32(height << 16));
}
// The first track is 0×0, as a sound track would be. The inspector has to pass over it and take
// the size from the second one.
std::string mp4(std::uint32_t scale, std::uint32_t duration, std::uint32_t width,
                std::uint32_t height) {
  return box("ftyp", "isom") +
         box("moov",
             mvhd(scale, duration) + box("trak", tkhd(0, 0)) + box("trak", tkhd(width, height))) +
         box("mdat", "....");
}

TEST(SelftestDownloads, Mp4BoxesStopAtABoxThatDoesNotFit) {
  const std::string two = box("ftyp", "isom") + box("free", "");
  // The third box claims 100 bytes but has just 13. Reading stops there and keeps the two complete
  // boxes before it.
  const std::string cut = two + be32(100) + "mdat" + "short";
  auto boxes = tw::mp4_boxes(cut);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].type, "ftyp");
  EXPECT_EQ(boxes[0].data, "isom");
  EXPECT_EQ(boxes[1].data, "");
  // Size 0 runs to the end; size 1 takes a 64-bit size.
  const std::string to_end = be32(0) + "mdat" + "rest";
  auto open = tw::mp4_boxes(to_end);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].data, "rest");
  // With the 64-bit size the header is 16 bytes long, so a size of 20 leaves the 4 bytes of
  // "data".
  const std::string large = be32(1) + "mdat" + be32(0) + be32(20) + "data";
  auto wide = tw::mp4_boxes(large);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].data, "data");
}

TEST(SelftestDownloads, VideoIsFinishedLongAndTheStepPicturesSize) {
  const std::pair<std::uint32_t, std::uint32_t> picture{1200, 1120};
  // Duration divided by time scale gives the seconds: 3600 / 1000 = 3.6. The width may be off by 2
  // pixels but not by 3. The next rows take away one part at a time: enough length, the moov box,
  // the ftyp box and the movie header.
  const std::tuple<const char*, std::string, tw::CheckOutcome> cases[] = {
      {"passes", mp4(1000, 3600, 1200, 1120), "3.6 s, 1200×1120"},
      {"two wider passes", mp4(1000, 3600, 1202, 1120), "3.6 s, 1202×1120"},
      {"three wider fails", mp4(1000, 3600, 1203, 1120),
       std::unexpected(std::string("1203×1120 but the step picture is 1200×1120"))},
      {"too short", mp4(1000, 500, 1200, 1120), std::unexpected(std::string("only 0.50 s long"))},
      {"unfinished", box("ftyp", "isom") + box("mdat", "...."),
       std::unexpected(std::string("no moov box (the video was not finished)"))},
      {"not an MP4", box("moov", ""), std::unexpected(std::string("not an MP4 (no ftyp)"))},
      {"no movie header", box("ftyp", "isom") + box("moov", box("trak", "")),
       std::unexpected(std::string("no mvhd"))},
  };
  for (const auto& [name, bytes, expected] : cases)
    EXPECT_EQ(tw::inspect_mp4_download(bytes, picture), expected) << name;
  EXPECT_EQ(tw::inspect_mp4_download(mp4(1000, 3600, 640, 480), std::nullopt),
            tw::CheckOutcome("3.6 s, 640×480"))
      << "without a step picture any size passes";
}

}  // namespace
