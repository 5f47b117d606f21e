// The marked picture (crop, stroke, size, signature), the mark's rectangle, the start of a mark
// over a fake screen, and the commands around it.
#include "src/mark/mark.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/log.h"
#include "shell/testing/recording_app.h"
#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/ask/project.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/core/commands.h"
#include "src/mark/gesture.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/fake_monitors.h"
#include "tests/support/row_name.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using shell::Json;
using tw::FloatRect;
using tw::PixelCrop;
using tw::RgbaImage;
using tw::StrokePoint;

// Builds an opaque picture of one colour, four bytes per pixel, rows packed without padding. The
// sizes are widened to size_t before multiplying, so a large picture does not overflow 32 bits.
RgbaImage filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  RgbaImage image{{}, width, height};
  image.pixels.reserve(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
    image.pixels.insert(image.pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
  return image;
}

// Reads one pixel with no bounds check: x must be below the width and y below the height. In a
// picture 460 wide, pixel (180, 160) starts at byte (160 · 460 + 180) · 4.
std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// ---- MarkRect ----

struct RectCase {
  // This becomes part of the GoogleTest test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // In page pixels, relative to the monitor's own corner; the expected rectangle is in screen
  // pixels.
  std::vector<StrokePoint> points;
  tw::MarkScreen screen;
  double scale;
  FloatRect expected;
};

class MarkRectTable : public testing::TestWithParam<RectCase> {};

TEST_P(MarkRectTable, GrowsTheBoxBySixPagePixelsTimesTheScale) {
  const auto& c = GetParam();
  // The points (100, 100) and (200, 150) span 100 × 50; six pixels on each side give 94, 94, 112 ×
  // 62. At scale 2 all four numbers double, and only then is the monitor's origin added, unscaled:
  // x is 1920 + 188.
  EXPECT_EQ(tw::mark_rect_of(c.points, c.screen, c.scale), c.expected);
}

// In the row with NANs each coordinate is skipped on its own, not the whole point: x still comes
// from 100 and 200, y from 100 and 150, so the result equals that of the first row. A single point
// gives a 12 × 12 box around itself, also on a monitor with a negative origin.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkRectTable,
    testing::Values(
        RectCase{
            "scale1", {{100, 100}, {200, 150}}, {true, 0, 0, 1920, 1080, 1}, 1, {94, 94, 112, 62}},
        RectCase{"scale2_second_monitor",
                 {{100, 100}, {200, 150}},
                 {true, 1920, 0, 3840, 2160, 2},
                 2,
                 {1920 + 188, 188, 224, 124}},
        RectCase{"not_a_number_skipped",
                 {{100, 100}, {NAN, 150}, {200, NAN}},
                 {true, 0, 0, 1920, 1080, 1},
                 1,
                 {94, 94, 112, 62}},
        RectCase{
            "one_point", {{50, 60}}, {true, -1920, 0, 1920, 1080, 1}, 1, {-1920 + 44, 54, 12, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- crop ----

struct CropCase {
  const char* name;
  std::vector<StrokePoint> points;
  // The page's size in page pixels. The picture's width divided by this width gives the scale from
  // page to picture.
  StrokePoint view;
  std::uint32_t picture_width, picture_height;
  std::optional<PixelCrop> expected;  // none: "the mark is off the screen"
};

class CropTable : public testing::TestWithParam<CropCase> {};

// The box of the stroke is padded by 6, widened by the margins and raised to at least 460 × 320
// page pixels around its centre. It is then shifted or cut to stay on the page and turned into
// picture pixels. A mark that misses the picture is an error, not an empty crop.
TEST_P(CropTable, KeepsContextAroundTheStrokeInsideThePicture) {
  const auto& c = GetParam();
  auto crop = tw::marked_crop(c.points, c.view, c.picture_width, c.picture_height);
  if (c.expected) {
    ASSERT_TRUE(crop) << crop.error();
    EXPECT_EQ(*crop, *c.expected);
  } else {
    ASSERT_FALSE(crop);
    EXPECT_EQ(crop.error(), "the mark is off the screen");
  }
}

// In large_mark_rounded_outwards the padded box is 412 × 212 at (994.5, 494). The margins are
// 185.4 and 95.4, so x runs from 809.1 to 1591.9 and becomes 809 to 1592, 783 wide; y runs from
// 398.6 to 801.4 and becomes 398 to 802, 404 high. In right_edge the centre is x 1905, so a width
// of 460 would end at 2135; moving it back to 1920 puts the left edge at 1460.
INSTANTIATE_TEST_SUITE_P(
    Table, CropTable,
    testing::Values(
        // The top-left corner keeps the full smallest size.
        CropCase{"corner_scale1",
                 {{100, 100}, {200, 150}},
                 {1920, 1080},
                 1920,
                 1080,
                 PixelCrop{0, 0, 460, 320}},
        CropCase{"corner_scale2",
                 {{100, 100}, {200, 150}},
                 {1920, 1080},
                 3840,
                 2160,
                 PixelCrop{0, 0, 920, 640}},
        // A tap: at least 460 × 320 page pixels centred on it.
        CropCase{
            "single_point", {{960, 540}}, {1920, 1080}, 1920, 1080, PixelCrop{730, 380, 460, 320}},
        // Shifted left so that it ends at the page's right edge.
        CropCase{"right_edge",
                 {{1900, 500}, {1910, 510}},
                 {1920, 1080},
                 1920,
                 1080,
                 PixelCrop{1460, 345, 460, 320}},
        CropCase{"narrow_page",
                 {{100, 100}, {120, 110}},
                 {400, 800},
                 400,
                 800,
                 PixelCrop{0, 0, 400, 320}},
        // Margins of 0.45 of the padded box; left and top rounded down, right and bottom up.
        CropCase{"large_mark_rounded_outwards",
                 {{1000.5, 500}, {1400.5, 700}},
                 {1920, 1080},
                 1920,
                 1080,
                 PixelCrop{809, 398, 783, 404}},
        // The picture is shorter than the page is tall (its scale comes from the widths).
        CropCase{
            "off_the_screen", {{500, 1900}, {520, 1950}}, {1000, 2000}, 1000, 500, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- size limit ----

struct SizeCase {
  std::uint32_t width, height, expected_width, expected_height;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// SizeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height;
}

class SizeTable : public testing::TestWithParam<SizeCase> {};

// Two limits apply, and the stricter one sets a common factor for both sides: at most 1,150,000
// pixels and at most 1568 on a side. The results are cut to whole numbers, and a side never drops
// below 1.
TEST_P(SizeTable, CapsPixelsAndSides) {
  const auto& c = GetParam();
  const auto [width, height] = tw::marked_size(c.width, c.height);
  EXPECT_EQ(width, c.expected_width);
  EXPECT_EQ(height, c.expected_height);
}

// 3000 × 2000 is held by the pixel limit: the factor is about 0.438, giving 1313 × 875. 2000 × 400
// is held by the side limit: 0.784 gives 1568 × 313.6, cut to 313. 1000 × 1150 is exactly at the
// pixel limit and stays as it is. 20000 × 1 would get a height of 0.08, which is raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, SizeTable,
    testing::Values(SizeCase{3000, 2000, 1313, 875}, SizeCase{2000, 400, 1568, 313},
                    SizeCase{460, 320, 460, 320}, SizeCase{1000, 1150, 1000, 1150},
                    SizeCase{1568, 700, 1568, 700}, SizeCase{20000, 1, 1568, 1}),
    tw_test::RowName());

// ---- the stroke's colour and opacity ----

struct StrokeCase {
  const char* name;
  // The colour of the whole picture before the stroke is painted.
  std::array<std::uint8_t, 3> under;
  StrokePoint point;
  std::uint32_t x, y;  // the pixel looked at
  std::array<std::uint8_t, 4> expected;
};

class StrokeTable : public testing::TestWithParam<StrokeCase> {};

// Each channel moves from the colour below towards the stroke's colour by coverage times 148 /
// 255. The blue channel of the stroke is 255: over black it gives 148 at full coverage, and 255 ·
// (127 / 255) · (148 / 255) = 73.7, rounded to 74, at the half-covered edge.
TEST_P(StrokeTable, BlendsTheBlueAt148Of255) {
  const auto& c = GetParam();
  RgbaImage image = filled(100, 100, c.under);
  // The odd start value tells a painted pixel from an untouched one: painting makes it 255, while
  // the row outside the radius must still show 7.
  image.pixels[(std::size_t(c.y) * 100 + c.x) * 4 + 3] = 7;  // the alpha becomes opaque
  // A stroke of one point has no segment, yet it must still paint a dot.
  const std::vector<StrokePoint> one{c.point};
  tw::paint_stroke(image, one, 5.5);
  EXPECT_EQ(pixel(image, c.x, c.y), c.expected);
}

// Distances run from the point to the pixel's centre. In edge_half_covered pixel 55 has its centre
// at 55.5, which is 5.5 from x 50 and so exactly at the radius. In outside, pixel 56 lies 6 away,
// half a pixel past the radius, where coverage reaches zero.
INSTANTIATE_TEST_SUITE_P(
    Table, StrokeTable,
    testing::Values(
        // Full coverage: a = 148 / 255.
        StrokeCase{"centre_over_black", {0, 0, 0}, {50.5, 50.5}, 50, 50, {63, 103, 148, 255}},
        StrokeCase{
            "centre_over_white", {255, 255, 255}, {50.5, 50.5}, 50, 50, {170, 210, 255, 255}},
        // Half a pixel out of the radius: coverage 127 (cut, not rounded).
        StrokeCase{"edge_half_covered", {0, 0, 0}, {50, 50.5}, 55, 50, {31, 51, 74, 255}},
        // Just outside the radius: untouched, alpha included.
        StrokeCase{"outside", {10, 20, 30}, {50.5, 50.5}, 56, 50, {10, 20, 30, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Coverage is the radius plus half a pixel minus the distance from the pixel's centre to the
// segment, held between 0 and 1 and scaled to 255. With radius 2, a distance of 1 is full, 2 gives
// 0.5 and thus 127, and 3 gives nothing.
TEST(StampSegment, ADotIsRoundAndASegmentCoversItsLength) {
  // One coverage byte per pixel, row after row, 40 wide and 20 high.
  std::vector<std::uint8_t> mask(40 * 20, 0);
  tw::stamp_segment(mask, 40, 20, {5.5, 10.5}, {30.5, 10.5}, 2);
  // Converted to int so that a failure prints a number instead of a character.
  auto at = [&](int x, int y) { return int(mask[std::size_t(y) * 40 + x]); };
  EXPECT_EQ(at(5, 10), 255);
  EXPECT_EQ(at(18, 10), 255);
  EXPECT_EQ(at(30, 10), 255);
  EXPECT_EQ(at(18, 11), 255);  // 1 px from the line
  EXPECT_EQ(at(18, 12), 127);  // 2 px: half covered, cut to a whole number
  EXPECT_EQ(at(18, 13), 0);    // 3 px away
  EXPECT_EQ(at(33, 10), 0);    // beyond the end, 3 px from it
  // A segment from a point to itself and points far off the mask are harmless.
  tw::stamp_segment(mask, 40, 20, {1e12, -1e12}, {1e12, 5}, 3);
  // Nothing is checked after these calls; they only have to return. Converting NAN or a value like
  // 1e12 to an int is undefined in C++, so stamp_segment has to deal with such points before it
  // computes pixel bounds.
  tw::stamp_segment(mask, 40, 20, {NAN, 5}, {3, 5}, 3);
}

// ---- the signature ----

TEST(Signature, MeanGreyOfBlocksBlurredAlongRowsAndColumns) {
  // 12 × 3 pixels at page scale 1: blocks of 3, so four cells in one row; the left half black,
  // the right half white.
  RgbaImage clean = filled(12, 3, {0, 0, 0});
  // Only the three colour bytes change; alpha keeps the 255 that filled() gave it.
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 6; x < 12; ++x)
      for (int c = 0; c < 3; ++c) clean.pixels[(y * 12 + x) * 4 + c] = 255;
  // The four cells start as 0, 0, 255, 255. The blur weighs five neighbours by 1, 4, 6, 4, 1 over
  // 16, and cells past an end repeat the end cell. The first cell reaches one white cell with
  // weight 1, the second reaches two with weights 4 and 1. With a single row, the pass along the
  // columns changes nothing.
  const auto signature = tw::make_signature(clean, 1.0);
  EXPECT_EQ(signature.columns, 4u);
  EXPECT_EQ(signature.rows, 1u);
  EXPECT_EQ(signature.width, 12u);
  EXPECT_EQ(signature.height, 3u);
  // 255/16, 5·255/16, 11·255/16, 15·255/16, rounded.
  EXPECT_EQ(signature.grey, (std::vector<std::uint8_t>{16, 80, 175, 239}));
}

struct SignatureCase {
  std::uint32_t width, height;
  // Picture pixels per page pixel. The block size grows with it, so the same page area gives the
  // same grid at scales 1 and 2.
  double scale;
  std::uint32_t columns, rows;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << " at " << c.scale;
}

class SignatureSizes : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureSizes, BlockAndRegionFollowThePageScale) {
  const auto& c = GetParam();
  // Grey level (299 r + 587 g + 114 b) / 1000, whole: 18 for (10, 20, 30).
  const auto signature = tw::make_signature(filled(c.width, c.height, {10, 20, 30}), c.scale);
  EXPECT_EQ(signature.columns, c.columns);
  EXPECT_EQ(signature.rows, c.rows);
  ASSERT_EQ(signature.grey.size(), std::size_t(c.columns) * c.rows);
  // The picture has one colour, so neither averaging nor blurring may move the value: (2990 +
  // 11740 + 3420) / 1000 = 18.15, cut to 18.
  for (auto grey : signature.grey) ASSERT_EQ(grey, 18);
}

// A block is 3 page pixels: 460 / 3 gives 153 columns and 320 / 3 gives 106 rows, with the
// incomplete block at the end dropped. At scale 2 the block is 6 picture pixels and the grid is
// the same. The grid stops at 200 cells on each side. A picture smaller than one block still gets
// one cell.
INSTANTIATE_TEST_SUITE_P(Table, SignatureSizes,
                         testing::Values(SignatureCase{460, 320, 1.0, 153, 106},
                                         SignatureCase{920, 640, 2.0, 153, 106},
                                         SignatureCase{920, 640, 1.25, 200, 200},
                                         SignatureCase{1600, 1400, 1.5, 200, 200},
                                         SignatureCase{2, 1, 1.0, 1, 1}),
                         tw_test::RowName());

TEST(Blur, EdgesRepeatTheEdgeValue) {
  const std::vector<double> one{16};
  EXPECT_EQ(tw::blur_signature(one, 1, 1), (std::vector<double>{16}));
  // One column of two rows: the column pass mixes them, the row pass leaves them.
  const std::vector<double> column{0, 16};
  // With the edges repeated, the upper cell sees 16 with weights 4 and 1, so 80 / 16 = 5. The
  // lower one sees it with 6, 4 and 1, so 176 / 16 = 11.
  EXPECT_EQ(tw::blur_signature(column, 1, 2), (std::vector<double>{5, 11}));
}

// ---- the whole picture ----

std::vector<std::uint8_t> decode_png(const std::string& png, int& width, int& height) {
  int channels = 0;
  // The last argument asks for four channels whatever the file holds, so the returned bytes can be
  // indexed as RGBA; `channels` only receives the file's own count.
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              int(png.size()), &width, &height, &channels, 4);
  // An empty vector stands for a picture that could not be decoded; callers have to check that, or
  // the size, before indexing.
  if (!data) return {};
  // The pixels are copied because the buffer belongs to stb and is released on the next line.
  std::vector<std::uint8_t> out(data, data + std::size_t(width) * height * 4);
  stbi_image_free(data);
  return out;
}

TEST(MarkedPicture, PngIsTheCropWithTheStrokeAndTheCleanCopyHasNone) {
  tw::ScreenPicture screen{filled(1920, 1080, {200, 200, 200}), 1.0};
  // A closed rectangle from (900, 500) to (1000, 560). Its centre (950, 530) puts the smallest
  // crop of 460 × 320 at (720, 370).
  const std::vector<StrokePoint> ring{{900, 500}, {1000, 500}, {1000, 560}, {900, 560}, {900, 500}};
  auto marked = tw::build_marked_picture(ring, {1920, 1080}, screen, 1.0);
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(marked->crop, (FloatRect{720, 370, 460, 320}));
  int width = 0, height = 0;
  const auto decoded = decode_png(marked->png, width, height);
  // The size is asserted, not just expected, because the fixed offsets below would read past the
  // buffer of a smaller picture.
  ASSERT_EQ(width, 460);
  ASSERT_EQ(height, 320);
  EXPECT_EQ(marked->png_width, 460u);
  // On the stroke (page point 900,530 is crop pixel 180,160): painted; far from it: the screen.
  const auto* on = &decoded[(160u * 460 + 180) * 4];
  // The stroke covers this pixel fully: its blue goes from 200 towards 255 by 148 / 255, which is
  // 231.9 and rounds to 232.
  EXPECT_EQ((std::array<int, 4>{on[0], on[1], on[2], on[3]}),
            (std::array<int, 4>{147, 187, 232, 255}));
  const auto* off = &decoded[(10u * 460 + 10) * 4];
  EXPECT_EQ((std::array<int, 4>{off[0], off[1], off[2], off[3]}),
            (std::array<int, 4>{200, 200, 200, 255}));
  // The same pixel in the clean copy still has the screen's colour, so the stroke was painted on a
  // separate copy.
  EXPECT_EQ(pixel(marked->clean, 180, 160), (std::array<std::uint8_t, 4>{200, 200, 200, 255}));
  ASSERT_TRUE(marked->thumbnail);
  decode_png(*marked->thumbnail, width, height);
  EXPECT_EQ(width, 240);
  // The thumbnail keeps the proportions: 320 · 240 / 460 = 166.96, rounded to 167.
  EXPECT_EQ(height, 167);
  ASSERT_TRUE(marked->signature);
  EXPECT_EQ(marked->signature->columns, 153u);
}

TEST(MarkedPicture, FailuresAreSentences) {
  tw::ScreenPicture screen{filled(100, 100, {0, 0, 0}), 1.0};
  EXPECT_EQ(tw::build_marked_picture({}, {100, 100}, screen, 1.0).error(), "nothing marked");
  const std::vector<StrokePoint> low{{50, 900}};
  // The page is 1000 tall, but the picture has only 100 rows at scale 1, so y 900 lies on the page
  // and still below the picture.
  EXPECT_EQ(tw::build_marked_picture(low, {100, 1000}, screen, 1.0).error(),
            "the mark is off the screen");
}

// ---- names and labels ----

TEST(TitleCut, KeepsAtMost511Utf16Units) {
  const std::string exact(511, 'a');
  EXPECT_EQ(tw::cut_to_utf16_units(exact, 511), exact);
  // ASCII letters are one unit each, so here units and bytes agree.
  EXPECT_EQ(tw::cut_to_utf16_units(std::string(600, 'b'), 511), std::string(511, 'b'));
  // "é" is one unit; "😀" is two, and half of it reads as an invalid unit.
  EXPECT_EQ(tw::cut_to_utf16_units(std::string(509, 'c') + "é😀", 511),
            std::string(509, 'c') + "é\xEF\xBF\xBD");
  // 509 letters and the two units of the emoji make exactly 511, so the emoji stays whole and only
  // the x is cut. In the case above, the extra é moves the cut into the middle of the emoji, and
  // the lone half turns into U+FFFD.
  EXPECT_EQ(tw::cut_to_utf16_units(std::string(509, 'c') + "😀x", 511), std::string(509, 'c') + "😀");
}

TEST(TitleFileName, FirstPartWithADotAndNoSpace) {
  // The title is split at dashes that have spaces around them, and only the first part counts. A
  // leading bullet is dropped before the check. A part whose only dot is its first character, or
  // one that contains a space, is not taken as a file name.
  const std::pair<const char*, const char*> cases[] = {
      {"main.rs — shop — Visual Studio Code", "main.rs"},
      {"● app.ts - web - Code", "app.ts"},
      {"Inbox - Outlook", ""},
      {"README — docs", ""},
      {".bashrc - Code", ""},
      {"my file.txt - Notepad", ""},
  };
  for (auto [title, file] : cases) EXPECT_EQ(tw::file_name_from_title(title), file) << title;
  // Length is limited too: this name has 81 characters and is refused, while the next one has 79
  // and passes.
  EXPECT_EQ(tw::file_name_from_title(std::string(79, 'x') + ".c"), "");
  EXPECT_EQ(tw::file_name_from_title(std::string(77, 'x') + ".c"), std::string(77, 'x') + ".c");
  // The em dash, the en dash and the hyphen all separate parts.
  EXPECT_EQ(tw::split_title("a — b – c - d"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(ContextLabel, JoinsWhatIsKnown) {
  tw::MarkContext context;
  EXPECT_EQ(tw::mark_context_label(context), "");
  // When the window's title is the same as the app's name, it is not repeated in the label.
  context.app = "Slack";
  context.window = "Slack";
  EXPECT_EQ(tw::mark_context_label(context), "Slack");
  context.window = "general — a workspace with a very long channel name";
  context.selection = "one\ntwo\nthree";
  // The window title is cut to 40 characters without a mark for the cut, and a selection of
  // several lines is told by its line count, not by its text.
  EXPECT_EQ(tw::mark_context_label(context),
            "Slack · general — a workspace with a very long c · 3 lines selected");
  context.file = "/home/u/Projects/shop/src/main.rs";
  context.selection = "one line";
  context.project_root = "/home/u/Projects/shop/";
  // A known file takes the place of the window title, by its last path part only. A selection of
  // one line has no count, and the slash at the end of the project root does not leave its name
  // empty.
  EXPECT_EQ(tw::mark_context_label(context), "Slack · main.rs · selection · project shop");
}

TEST(Monitors, APointBetweenMonitorsIsOnNone) {
  const std::vector<tw::platform::Monitor> monitors{{"left", {0, 0, 1920, 1080}, {}, 1, true},
                                                    {"right", {2000, 0, 1920, 1080}, {}, 1, false}};
  // Answers with a name for both outcomes, so a failed check shows which monitor was found.
  auto name_at = [&](int x, int y) {
    const auto* found = tw::platform::monitor_containing(monitors, x, y);
    return found ? found->name : std::string("none");
  };
  EXPECT_EQ(name_at(0, 0), "left");
  // The right and bottom edges are exclusive: a 1920-wide monitor at x 0 ends with pixel 1919. So
  // the gap from 1920 to 1999 belongs to neither monitor.
  EXPECT_EQ(name_at(1919, 1079), "left");
  EXPECT_EQ(name_at(1920, 10), "none");
  EXPECT_EQ(name_at(1950, 10), "none");
  EXPECT_EQ(name_at(2000, 0), "right");
  EXPECT_EQ(name_at(2000, 1080), "none");
  EXPECT_EQ(name_at(-1, 5), "none");
  // Far right of a monitor that starts left of the origin: no wrap-around onto it.
  const std::vector<tw::platform::Monitor> leftward{{"west", {-1280, 0, 1280, 1024}, {}, 1, false}};
  // The distance from the monitor's left edge is 2147483647 + 1280, too large for a 32-bit int;
  // wrapped round, it would be negative and compare as less than the width.
  EXPECT_FALSE(tw::platform::monitor_containing(leftward, 2147483647, 10));
  EXPECT_FALSE(tw::platform::monitor_containing(leftward, 10, 2147483647));
}

TEST(Selection, RangesJoinedAndLineBreaksTidied) {
  using tw::platform::join_selection_ranges;
  using tw::platform::tidy_selection;
  EXPECT_EQ(join_selection_ranges(std::vector<std::string>{"one", "two"}), "one\ntwo");
  EXPECT_EQ(join_selection_ranges(std::vector<std::string>{"", "two"}), "two");
  // Empty ranges are left out together with their line break, so no blank line appears between the
  // others.
  EXPECT_EQ(join_selection_ranges(std::vector<std::string>{"one", "", "three"}), "one\nthree");
  // Both \r\n and a lone \r become \n, and line breaks at the start and the end go away.
  EXPECT_EQ(tidy_selection("\r\nline one\r\nline two\rthree\n\r\n"), "line one\nline two\nthree");
  EXPECT_EQ(tidy_selection(""), "");
}

// ---- the start of a mark over a fake screen ----

class FakeScreen : public tw::platform::Screen {
 public:
  // When set, each capture fails with this text and is not counted in captures_.
  std::optional<std::string> capture_failure;
  std::optional<tw::platform::FrontWindow> front;
  std::optional<std::string> selection;
  // Atomic because a test changes it on its own thread while a capture runs on another one.
  std::atomic<std::uint8_t> grey{90};  // what the screen shows
  // Called by the first capture once it has its picture, before it hands it back.
  std::function<void()> after_first_capture;

  std::expected<tw::platform::RgbaPicture, std::string> capture(
      const tw::platform::Rect& area) override {
    if (capture_failure) return std::unexpected(*capture_failure);
    // Read before the hook runs, so a capture held in the hook still returns the screen as it was
    // when the capture began, even if the test changes `grey` meanwhile.
    const std::uint8_t shade = grey;
    // Only the first successful capture calls the hook. A later one passes straight through while
    // the first is still being held.
    if (captures_++ == 0 && after_first_capture) after_first_capture();
    auto image = filled(area.width, area.height, {shade, shade, shade});
    return tw::platform::RgbaPicture{std::move(image.pixels), image.width, image.height};
  }
  std::optional<tw::platform::FrontWindow> front_window() override { return front; }
  // Ignores which window is asked about, so a test that sets a selection can tell from the context
  // whether it was read at all.
  std::optional<std::string> selected_text(const tw::platform::FrontWindow&) override {
    return selection;
  }

 private:
  std::atomic<int> captures_{0};
};

// A question's ask, signed in and held at the app's server until the end of the test: what the
// marking window does on the question is seen apart from how the ask ends (signed out, the ask
// takes the window away and brings `main` up for the sign-in).
class HeldAsk {
 public:
  explicit HeldAsk(shell::App& app) : app_(app) {
    tw::MockRoutes routes;
    // The handler runs on the server's side and uses this object's members, so the server has to
    // stop before the object goes away.
    routes.clerk = [this](tw::MockStream& stream, std::string_view, std::string_view,
                          const tw::HeaderMap&, std::string_view) -> tw::IoResult {
      {
        // The block ends the lock before the reply is written, so a slow write never keeps the
        // destructor or reached() waiting for the mutex.
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.notify_all();
        // The predicate covers a release that came before the wait began and also wakes without
        // cause.
        changed_.wait(lock, [&] { return released_; });
      }
      if (auto head = tw::write_sse_head(stream); !head) return head;
      // A refusal is a complete answer, so the ask finishes as soon as it is let go.
      const Json refused{{"type", "message_delta"}, {"delta", {{"stop_reason", "refusal"}}}};
      return stream.write_all("event: x\ndata: " + refused.dump() + "\n\n");
    };
    server_ = tw::MockServer::start(std::move(routes)).value();
    tw::set_server_base_override(server_->base_url() + "/clerk");  // the scripted routes
    // Makes the ask count as signed in; otherwise it would end before it reaches the server.
    tw::set_token_override("tok-mark");
  }
  ~HeldAsk() {
    bool asked = false;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
      // Copied under the lock so that the wait below runs without it; the held handler needs the
      // mutex to wake up and answer.
      asked = asked_;
    }
    // The ask ends before the server and the overrides go.
    if (asked) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!tw::last_ask_outcome(app_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Members are destroyed in reverse order, so without this reset the mutex and the condition
    // variable would go before the server whose handler uses them.
    server_.reset();
    tw::set_server_base_override(std::nullopt);
    tw::set_token_override(std::nullopt);
  }
  // Whether the ask is at the server, waited for a while.
  bool reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return asked_; });
  }

 private:
  shell::App& app_;
  std::unique_ptr<tw::MockServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool released_ = false;
};

class MarkStart : public testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_shared<FakeScreen>();
    tw::platform::use_screen(screen_);
    // Two monitors side by side: the primary covers x 0 to 1919, the smaller right one x 1920 to
    // 3199 and only y 0 to 719. The cursor at (2000, 100) makes the right one the default for
    // these tests.
    monitors_->set({{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true},
                    {"right", {1920, 0, 1280, 720}, {1920, 0, 1280, 720}, 1, false}});
    monitors_->set_cursor(tw::platform::PixelPoint{2000, 100});
    app_.manage(std::make_shared<tw::MarkState>());
    app_.manage(std::make_shared<tw::AskState>());
    app_.manage(std::make_shared<tw::CardState>());
    app_.manage(std::make_shared<tw::PointerState>());
    // Stands in for the page's own mark_page_ready call, since no real page loads here.
    app_.state<tw::MarkState>().page_ready = true;
    tw::register_mark_commands();
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    // Only the message itself, without time or level, so the tests can search for exact text.
    sink_->set_pattern("%v");
    shell::logger("mark")->sinks().push_back(sink_);
  }
  void TearDown() override {
    // The logger outlives the fixture, while the sink writes into lines_, which is destroyed with
    // it. A sink left behind would write into a dead stream in the next test.
    auto& sinks = shell::logger("mark")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    tw::platform::use_screen(nullptr);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the empty Json
  // then keeps a missing event from reading past an empty list.
  Json only_event(std::string_view name) {
    auto events = app_.events_named(name);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Json() : events.back().payload;
  }

  std::shared_ptr<FakeScreen> screen_;
  tw_test::MonitorsInstalled monitors_;
  shell::testing::RecordingApp app_;
  std::ostringstream lines_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(MarkStart, PlacesTheWindowOverTheMonitorUnderTheCursorWithItsPicture) {
  screen_->front = tw::platform::FrontWindow{7, "Inbox - Slack", 1, "/usr/bin/Slack.exe"};
  screen_->selection = "two\nlines";
  {
    // The returned object holds the draft's lock, so the block releases it before begin_mark takes
    // the draft over.
    auto pending = tw::lock_pending_draft();
    pending.text = "what is this?";
  }
  ASSERT_TRUE(tw::begin_mark(app_));
  const auto run = tw::current_mark_run();
  EXPECT_EQ(only_event("mark-begin"), (Json{{"problem", nullptr},
                                            {"context", "Slack · Inbox - Slack · 2 lines selected"},
                                            {"draft", "what is this?"},
                                            {"run", run}}));
  // The raw text is compared as well because it also fixes the order of the keys.
  EXPECT_EQ(app_.events_named("mark-begin").back().text,
            R"({"problem":null,"context":"Slack · Inbox - Slack · 2 lines selected",)"
            R"("draft":"what is this?","run":)" +
                std::to_string(run) + "}");
  // The draft was handed to the page and is gone here, so a second mark does not offer it again.
  EXPECT_EQ(tw::lock_pending_draft().text, "");
  const auto calls = app_.fake_window("mark")->calls();
  // Only the last six calls matter: the window gets its picture, place and size before it is
  // shown, and focus comes last. Calls made while it was being created come earlier and are
  // ignored.
  const std::vector<std::string> tail(calls.end() - 6, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"clickable", "backdrop 1280x720", "move 1920,0",
                                            "size 1280x720", "show", "focus"}));
  const auto screen = tw::current_mark_screen(app_);
  EXPECT_TRUE(screen.present);
  EXPECT_EQ(screen.x, 1920);
  EXPECT_EQ(screen.width, 1280u);
  // While a mark is up, the gesture code sees the whole monitor as the mark's rectangle, in screen
  // coordinates.
  EXPECT_EQ(tw::mark_rect_for_gesture(), (FloatRect{1920, 0, 1280, 720}));
  {
    auto& ask = app_.state<tw::AskState>();
    EXPECT_EQ(ask.context.app, "Slack");
    EXPECT_EQ(ask.context.selection, "two\nlines");
  }
  EXPECT_NE(lines_.str().find("mark: screen picture 1280x720 (scale 1)"), std::string::npos);
  EXPECT_NE(lines_.str().find("mark: in front: Slack (selection: true)"), std::string::npos);
}

TEST_F(MarkStart, OwnWindowInFrontTellsNothingAndTheCardIsPutAway) {
  // The process id is this test's own, which is how the front window is recognised as the
  // program's.
  screen_->front = tw::platform::FrontWindow{7, "tidewick", ::getpid(), "/proc/self/exe"};
  screen_->selection = "never read";
  ASSERT_TRUE(tw::ensure_card_window(app_));
  tw::card_page_ready(app_);  // the reset then goes straight to the page
  (void)app_.get_window("card")->show();
  ASSERT_TRUE(tw::begin_mark(app_));
  EXPECT_EQ(only_event("mark-begin")["context"], "");
  EXPECT_FALSE(app_.get_window("card")->is_visible());
  EXPECT_EQ(app_.events_named("nb").size(), 1u);  // the card was reset
  // The fake would have handed out a selection, so an empty one shows that it did not get into the
  // context.
  EXPECT_TRUE(app_.state<tw::AskState>().context.selection.empty());
}

TEST_F(MarkStart, AMarkBeginThePageCannotTakeEndsTheStartUnshown) {
  // The rectangle is global and may be left over from an earlier test; the last check needs it to
  // start empty.
  tw::set_mark_rect_for_gesture(std::nullopt);
  // Opened beforehand so that there is a page to fail when mark-begin is sent.
  ASSERT_TRUE(tw::open_mark_window(app_));
  app_.fail_page("mark", "the page's process has ended");
  auto begun = tw::begin_mark(app_);
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error(), "the page's process has ended");
  EXPECT_FALSE(app_.get_window("mark")->is_visible());
  EXPECT_EQ(tw::mark_rect_for_gesture(), std::nullopt);
}

TEST_F(MarkStart, NoMonitorUnderTheCursorFallsBackToThePrimary) {
  // Its x lies within the right monitor, but that one ends at y 719, so the point is on neither.
  monitors_->set_cursor(tw::platform::PixelPoint{1950, 900});  // below the smaller right one
  ASSERT_TRUE(tw::begin_mark(app_));
  EXPECT_EQ(tw::current_mark_screen(app_).width, 1920u);
  // Without any monitor there is no primary to fall back to, and the start fails.
  monitors_->set({});
  EXPECT_EQ(tw::begin_mark(app_).error(), "no screen found");
}

TEST_F(MarkStart, AFailedCaptureStillOpensSaysWhyOnThePageAndInMarkDone) {
  screen_->capture_failure =
      "there is no X11 display (DISPLAY is not set); start tidewick from an X11 desktop session";
  ASSERT_TRUE(tw::begin_mark(app_));
  // The page shows it in its notice (and draws nothing); a question can still be typed.
  EXPECT_EQ(only_event("mark-begin")["problem"],
            "Screen picture failed: there is no X11 display (DISPLAY is not set); start "
            "tidewick from an X11 desktop session.");
  EXPECT_TRUE(app_.get_window("mark")->is_visible());
  EXPECT_NE(lines_.str().find("mark: screen picture failed: there is no X11 display"),
            std::string::npos);
  // mark_done is still accepted after the failed capture. It answers with the stored reason inside
  // a sentence for the user, and no picture reaches the ask.
  auto done = tw_test::call_command(app_, "mark", "mark_done",
                                    {{"points", {{10, 10}, {20, 20}}}, {"view", {1280, 720}}});
  EXPECT_EQ(done.error(),
            "tidewick could not take a picture of the screen. Try marking it again. (screen "
            "picture failed: there is no X11 display (DISPLAY is not set); start tidewick from "
            "an X11 desktop session)");
  EXPECT_FALSE(app_.state<tw::AskState>().picture);
}

TEST_F(MarkStart, APresetPictureIsUsedAndLoggedLikeACapture) {
  // If the start asked for a capture after all, the log would hold this failure instead of the
  // picture's size.
  screen_->capture_failure = "must not be asked";
  app_.state<tw::MarkState>().preset_picture =
      std::make_shared<const tw::ScreenPicture>(tw::ScreenPicture{filled(640, 360, {1, 2, 3}), 1});
  ASSERT_TRUE(tw::begin_mark(app_));
  EXPECT_NE(lines_.str().find("mark: screen picture 640x360 (scale 1)"), std::string::npos);
}

TEST_F(MarkStart, MarkDoneHandsThePictureAndTheRectangleToTheAsk) {
  ASSERT_TRUE(tw::begin_mark(app_));  // the right monitor, at x 1920
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_done",
                                  {{"points", {{100, 100}, {200, 150}}}, {"view", {1280, 720}}}),
            Json(nullptr));
  auto& ask = app_.state<tw::AskState>();
  ASSERT_TRUE(ask.picture);
  // The stroke's centre (150, 125) would put the smallest crop at (-80, -35), so it is moved to
  // the monitor's corner and then shifted by the monitor's x of 1920.
  EXPECT_EQ(ask.picture->crop, (FloatRect{1920, 0, 460, 320}));
  EXPECT_EQ(ask.mark_rect, (FloatRect{1920 + 94, 94, 112, 62}));
  int width = 0, height = 0;
  EXPECT_FALSE(decode_png(ask.picture->png, width, height).empty());
  EXPECT_EQ(width, 460);
  EXPECT_TRUE(ask.signature);
  EXPECT_TRUE(ask.thumbnail);
  EXPECT_TRUE(ask.words_task) << "the words of the mark are not being read";
  EXPECT_EQ(tw::mark_count(app_), 1u);
  ASSERT_TRUE(app_.state<tw::MarkState>().last_stroke);
  // The stroke is kept with the width of the page it was drawn on, since its points mean nothing
  // without that.
  EXPECT_EQ(app_.state<tw::MarkState>().last_stroke->width, 1280);

  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_done",
                                  {{"points", Json::array()}, {"view", {1280, 720}}})
                .error(),
            "nothing marked");
  // A refused mark is not counted, so the number stays at the one good mark.
  EXPECT_EQ(tw::mark_count(app_), 1u);
  // A point with three numbers is turned down while the arguments are read, and the error names
  // the argument and the command.
  const auto malformed = tw_test::call_command(app_, "mark", "mark_done",
                                               {{"points", {{1, 2, 3}}}, {"view", {1280, 720}}});
  EXPECT_NE(malformed.error().find("invalid args `points` for command `mark_done`"),
            std::string::npos);
}

TEST_F(MarkStart, MarkDoneBeforeAnyMarkIsNotMarking) {
  EXPECT_EQ(
      tw_test::call_command(app_, "mark", "mark_done", {{"points", {{1, 2}}}, {"view", {10, 10}}})
          .error(),
      "not marking");
}

TEST_F(MarkStart, AnOldRunCannotHideANewerMark) {
  ASSERT_TRUE(tw::begin_mark(app_));
  ASSERT_TRUE(tw::begin_mark(app_));
  const auto run = tw::current_mark_run();
  auto window = app_.get_window("mark");
  ASSERT_TRUE(window->is_visible());

  // The page gives the run it was started with. A hide from an older run is not an error, but it
  // changes nothing and only leaves a log line.
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_hide", {{"run", run - 1}}), Json(nullptr));
  EXPECT_TRUE(window->is_visible());
  EXPECT_NE(lines_.str().find(
                fmt::format("mark: marking {} ended, but {} is up now: it stays", run - 1, run)),
            std::string::npos);
  EXPECT_TRUE(tw::mark_rect_for_gesture());

  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_hide", {{"run", run}}), Json(nullptr));
  EXPECT_FALSE(window->is_visible());
  EXPECT_FALSE(tw::mark_rect_for_gesture());

  ASSERT_TRUE(tw::begin_mark(app_));
  // Without a run, the command hides whichever mark is up.
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_hide"), Json(nullptr));
  EXPECT_FALSE(window->is_visible());
}

// A second Ctrl-drag while the first drag's mark is still starting: the mark left on the screen
// is the second one's, over a picture taken after the second drag began, never the first's.
TEST_F(MarkStart, ANewerGestureMarkIsNeverLeftOverAnOlderPicture) {
  using namespace std::chrono_literals;
  using Kind = tw::GestureEvent::Kind;
  std::promise<void> first_taken, go_on;
  // The hook is kept in a std::function, which must be copyable; a shared future can be copied, a
  // plain one cannot.
  std::shared_future<void> going = go_on.get_future().share();
  // The hook refers to a local promise, so the test must not return before the first capture has
  // gone through it.
  screen_->after_first_capture = [&first_taken, going] {
    first_taken.set_value();
    going.wait();
  };
  auto begins = [&] { return app_.events_named("mark-begin").size(); };
  // Counts the time slept instead of reading a clock, and checks once more at the end, so a change
  // during the last sleep still counts.
  auto poll = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; !done() && waited < limit; waited += 5ms)
      std::this_thread::sleep_for(5ms);
    return done();
  };

  tw::on_gesture_event(app_, {Kind::Press, 2000, 100});
  // From here on the first start has its picture with grey 90 and is held before it can use it.
  ASSERT_EQ(first_taken.get_future().wait_for(5s), std::future_status::ready);
  screen_->grey = 200;  // the screen changes before the second drag
  tw::on_gesture_event(app_, {Kind::Press, 2100, 200});
  // The second start goes as far as it may while the first one still holds its picture.
  poll([&] { return begins() >= 1; }, 1s);
  // Lets the first start go on with its old picture, at the point where it could overwrite the
  // newer mark.
  go_on.set_value();
  ASSERT_TRUE(poll([&] { return begins() == 2 && tw::gesture_stroke().page_up; }, 5s));

  const auto events = app_.events_named("mark-begin");
  EXPECT_EQ(events.back().payload["run"], tw::current_mark_run());
  auto& state = app_.state<tw::MarkState>();
  // The starts run on other threads and write the same state, so the picture is read under its
  // lock.
  std::lock_guard lock(state.mutex);
  const auto* picture = std::get_if<tw::SharedPicture>(&state.picture);
  ASSERT_TRUE(picture && *picture);
  // 200 is the grey after the second drag; 90 would be the first drag's picture.
  EXPECT_EQ((*picture)->image.pixels[0], 200) << "the mark is over a picture from before the drag";
}

TEST_F(MarkStart, ThePagesLateFadeAfterAQuestionRepaintsFromClear) {
  using std::chrono::milliseconds;
  ASSERT_TRUE(tw::begin_mark(app_));
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_ask", {{"question", "why?"}}), Json(nullptr));
  // Signed out here, the ask takes the window away; signed in, the page stays up and fades.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // "backdrop none" is the last call of hiding the window, so once it appears the ask is done with
  // it.
  auto hidden = [&] {
    const auto calls = app_.fake_window("mark")->calls();
    return std::find(calls.begin(), calls.end(), "backdrop none") != calls.end();
  };
  while (!hidden() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(app_.fake_window("mark")->show());
  // 400 ms comes from the first show and 700 ms from mark_ask. The 1000 ms span is added some time
  // after the command has answered, so the test has to wait for it.
  while (app_.fake_window("mark")->afresh_spans().size() < 3 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(app_.fake_window("mark")->afresh_spans(),
            (std::vector<milliseconds>{milliseconds(400), milliseconds(700), milliseconds(1000)}));
}

TEST_F(MarkStart, AskLetsClicksThroughUntilTheWindowIsHidden) {
  HeldAsk ask(app_);
  ASSERT_TRUE(tw::begin_mark(app_));
  // Each show repaints the page from clear, and so do the fades after a question.
  using std::chrono::milliseconds;
  EXPECT_EQ(app_.fake_window("mark")->afresh_spans(), std::vector<milliseconds>{milliseconds(400)});
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_ask", {{"question", "why?"}}), Json(nullptr));
  ASSERT_TRUE(ask.reached());
  EXPECT_EQ(app_.fake_window("mark")->calls().back(), "click-through");
  EXPECT_EQ(app_.fake_window("mark")->afresh_spans(),
            (std::vector<milliseconds>{milliseconds(400), milliseconds(700)}));
  // The gesture code stops treating the area as marked as soon as the question is asked, although
  // the window itself stays up.
  EXPECT_FALSE(tw::mark_rect_for_gesture());
  tw::hide_mark_window(app_, std::nullopt);
  const auto calls = app_.fake_window("mark")->calls();
  // Hiding comes first, so the change back to clickable and the loss of the backdrop are not seen
  // on the screen.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"hide", "clickable", "backdrop none"}));
}

// "Mark something" puts `main` away; it comes back as it was only when no question was asked.
struct MainBackCase {
  const char* name;
  // Whether `main` is visible when the marking starts; a hidden one must not appear just because a
  // mark ended.
  bool main_shown;
  bool asked;
  bool main_back;
};

// Takes the fake screen and the monitors from MarkStart and adds the table row, so the rows run in
// the same setting as the other tests.
class MainBack : public MarkStart, public ::testing::WithParamInterface<MainBackCase> {};

TEST_P(MainBack, AfterTheMarkEnds) {
  const auto& param = GetParam();
  HeldAsk ask(app_);
  ASSERT_TRUE(app_.create_window({.label = "main", .url = "index.html"}));
  auto main = app_.get_window("main");
  ASSERT_TRUE(param.main_shown ? main->show() : main->hide());
  // Remembered so that the wait below can tell the new run from one left by an earlier test.
  const auto runs_before = tw::current_mark_run();
  ASSERT_EQ(tw_test::call_command(app_, "mark", "start_marking"), Json(nullptr));
  EXPECT_TRUE(main->is_minimized());
  // The marking starts on a thread of its own.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         !(tw::current_mark_run() > runs_before && app_.get_window("mark") &&
           app_.get_window("mark")->is_visible()))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(app_.get_window("mark") && app_.get_window("mark")->is_visible());

  if (param.asked) {
    EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_ask", {{"question", "why?"}}),
              Json(nullptr));
    ASSERT_TRUE(ask.reached());
  }
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_hide", {{"run", tw::current_mark_run()}}),
            Json(nullptr));
  // Both parts are needed: a window can be restored from minimised and still be hidden.
  EXPECT_EQ(!main->is_minimized() && main->is_visible(), param.main_back);
  // A later mark's end does not bring it back again.
  main->minimize();
  tw::hide_mark_window(app_, std::nullopt);
  EXPECT_TRUE(main->is_minimized());
}

INSTANTIATE_TEST_SUITE_P(
    Mark, MainBack,
    ::testing::Values(MainBackCase{"escape_brings_main_back", true, false, true},
                      MainBackCase{"a_question_leaves_it_away", true, true, false},
                      MainBackCase{"a_hidden_main_stays_hidden", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarkStart, PageReadyIsKept) {
  // SetUp has already set the flag, so it is cleared first; otherwise the check would pass without
  // the command.
  app_.state<tw::MarkState>().page_ready = false;
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_page_ready"), Json(nullptr));
  EXPECT_TRUE(tw::is_mark_page_ready(app_));
}

}  // namespace

TEST_F(MarkStart, AWindowThatNamesAFileStartsTheProjectScan) {
  // The first part of the title decides: a title that is nothing but a file name also counts,
  // while one without a dotted name starts no scan.
  const struct {
    const char* title;
    bool scans;
  } cases[] = {{"main.cpp - tidewick - Visual Studio Code", true},
               {"Inbox - Slack", false},
               {"README.md", true},
               {"notes about v2", false}};
  for (const auto& c : cases) {
    screen_->front = tw::platform::FrontWindow{7, c.title, 1, "/usr/bin/code"};
    ASSERT_TRUE(tw::begin_mark(app_));
    auto& ask = app_.state<tw::AskState>();
    std::lock_guard lock(ask.mutex);
    EXPECT_EQ(ask.project_scan.has_value(), c.scans) << c.title;
    // The scan runs to its end and hands back the context it started from.
    if (ask.project_scan) {
      // get() waits for the scan while this thread holds ask.mutex, so the scan must be able to
      // finish without taking that mutex.
      EXPECT_EQ(ask.project_scan->get().window, c.title);
    }
  }
}
