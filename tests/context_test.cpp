/*
 * Checks how text is read out of a picture and put back into visual rows. The first tests cover
 * the parts that need no recognition: the size a picture is read at, the grouping of lines and the
 * building of a line from its words. The later ones draw known text into pixels, recognize it and
 * compare the words and boxes with the places they were drawn at, so the renderer supplies the
 * expected values. Empty pictures, mismatched pixel buffers and the number of threads are covered
 * last.
 */
#include "src/mark/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "src/platform/ocr.h"
#include "tests/support/render_text.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

using tw_test::PlacedLine;
using tw_test::RenderedText;
using tw_test::RenderStyle;

RgbaView view_of(const RenderedText& rendered) {
  return {rendered.rgba, rendered.width, rendered.height};
}

// Every rendered word must come back, in its line, with its centre inside the box it was drawn
// in and about its width.
void expect_words_in_place(const std::vector<LineBox>& read, const RenderedText& rendered) {
  // The counts are asserted before the loops index both sides by the same position. A failed
  // assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(read.size(), rendered.lines.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const auto& expected = rendered.lines[i];
    ASSERT_EQ(read[i].words.size(), expected.size()) << read[i].text;
    for (std::size_t w = 0; w < expected.size(); ++w) {
      const auto& word = read[i].words[w];
      const auto& want = expected[w];
      SCOPED_TRACE(want.text);
      EXPECT_EQ(word.text, want.text);
      const double cx = word.box.x + word.box.width / 2;
      const double cy = word.box.y + word.box.height / 2;
      EXPECT_GE(cx, want.x - 2);
      EXPECT_LE(cx, want.x + want.width + 2);
      EXPECT_GE(cy, want.y);
      EXPECT_LE(cy, want.y + want.height);
      // The tolerance grows with the word: one drawn 40 wide may come back between 28 and 52.
      EXPECT_NEAR(word.box.width, want.width, 0.25 * want.width + 2);
    }
  }
}

// ---- the size a picture is read at ----

struct SizeCase {
  PixelSize picture;
  std::uint32_t max_dimension;
  PixelSize read_at;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.picture.width << "x" << c.picture.height << " at most " << c.max_dimension;
}

class RecognitionSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Doubling comes first and the limit second: 1199 x 500 becomes 2398 x 1000 and is then shrunk if
// its longer side is over the limit. Shrinking keeps the proportions and rounds down, so 5000 x
// 1000 under 4096 gives 1000 * 4096 / 5000 = 819. For 10 x 300000 the width would round down to 0
// and is raised to 1.
TEST_P(RecognitionSizeTest, DoublesSmallPicturesAndKeepsWithinTheEngineLimit) {
  EXPECT_EQ(recognition_size(GetParam().picture, GetParam().max_dimension), GetParam().read_at);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RecognitionSizeTest,
    ::testing::Values(SizeCase{{1199, 500}, 4096, {2398, 1000}},
                      SizeCase{{1199, 500}, 2000, {2000, 834}},  // ⌊1000 × 2000 ÷ 2398⌋
                      SizeCase{{1200, 100}, 4096, {1200, 100}},  // both sides must be below 1200
                      SizeCase{{100, 1200}, 4096, {100, 1200}},
                      SizeCase{{5000, 1000}, 4096, {4096, 819}},
                      SizeCase{{10, 300000}, 4096, {1, 4096}},  // each side at least 1
                      SizeCase{{1, 1}, 4096, {2, 2}}),
    tw_test::RowName());

// ---- rows ----

LineBox line_at(std::string text, double x, double centre, double height = 10) {
  // Cases are written with the vertical centre, which is what grouping compares; the box wants the
  // top, so centre 16 with height 10 becomes y = 11.
  return make_line_box({WordBox{std::move(text), {x, centre - height / 2, 40, height}}});
}

// Only the line's box is spoiled, after it has been built, so its centre is NaN. Each ordering
// comparison with NaN is false, which would break a sort that relied on plain less-than.
LineBox nan_line(std::string text) {
  auto line = line_at(std::move(text), 0, 0);
  line.box.y = std::numeric_limits<double>::quiet_NaN();
  return line;
}

struct RowsCase {
  const char* name;
  std::vector<LineBox> lines;
  const char* text;
};

class RowGroupingTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RowGroupingTest, PutsLinesBackIntoVisualRows) {
  EXPECT_EQ(group_lines_into_rows(GetParam().lines), GetParam().text);
}

// Centres 6 apart share a row and 6.01 apart do not. In the case with three lines, "c" is 5 from
// "b" but 10 from "a", so it starts a new row. In the engine-order case "right" lies one pixel
// above "left": sorting by height alone would put it first, so each row has to be ordered by x
// once it is formed.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowGroupingTest,
    ::testing::Values(
        RowsCase{"six_apart_is_one_row", {line_at("a", 0, 10), line_at("b", 50, 16)}, "a b"},
        RowsCase{
            "more_than_six_apart_is_two", {line_at("a", 0, 10), line_at("b", 50, 16.01)}, "a\nb"},
        // Each line is compared with the first line of its row, not the last.
        RowsCase{"compared_with_the_first_line",
                 {line_at("a", 0, 0), line_at("b", 50, 5), line_at("c", 100, 10)},
                 "a b\nc"},
        RowsCase{"left_to_right_whatever_the_engine_order",
                 {line_at("right", 300, 20), line_at("left", 10, 21)},
                 "left right"},
        RowsCase{
            "top_to_bottom", {line_at("second", 0, 40), line_at("first", 0, 10)}, "first\nsecond"},
        RowsCase{"white_space_rows_dropped_and_no_final_break",
                 {line_at("a", 0, 10), line_at("   ", 0, 40), line_at("b", 0, 70)},
                 "a\nb"},
        RowsCase{"kept_row_text_is_not_trimmed", {line_at(" a ", 0, 10)}, " a "},
        RowsCase{"nan_centre_sorts_last_and_breaks_nothing",
                 {line_at("a", 0, 10), nan_line("n"), line_at("b", 0, 40)},
                 "a\nb\nn"},
        RowsCase{"no_lines", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeLineBox, TextJoinsTheWordsAndTheBoxIsTheirUnion) {
  const auto line = make_line_box(
      {WordBox{"let", {10, 5, 20, 12}}, WordBox{"x", {40, 3, 8, 16}}, WordBox{"=", {60, 6, 8, 8}}});
  EXPECT_EQ(line.text, "let x =");
  // The right edges are 30, 48 and 68 and the bottoms 17, 19 and 14, so from the corner (10, 3)
  // the union is 58 wide and 16 high.
  EXPECT_EQ(line.box, (PixelBox{10, 3, 58, 16}));
}

// ---- recognition of rendered pictures ----

TEST(RecognizeText, ReadsLinesOfInterfaceTextWithTheirWordsInPlace) {
  const auto rendered = tw_test::render_lines(600, 150,
                                              {{"Settings for your account", 20, 15},
                                               {"Turn on notifications to stay updated", 20, 55},
                                               {"Save changes", 20, 95},
                                               {"Cancel", 400, 95}});
  auto read = recognize_text(view_of(rendered));
  ASSERT_TRUE(read) << read.error();
  // The engine may give the two buttons of the last row as one line or two.
  std::vector<LineBox> lines = *read;
  // A joined last row is cut after its second word and both halves are rebuilt, so each gets its
  // own text and box. Only the copy changes: the grouping check below still sees the lines as the
  // engine gave them.
  if (lines.size() == 3) {
    auto last = lines.back().words;
    lines.pop_back();
    lines.push_back(make_line_box({last[0], last[1]}));
    lines.push_back(make_line_box({last.begin() + 2, last.end()}));
  }
  expect_words_in_place(lines, rendered);
  EXPECT_EQ(group_lines_into_rows(*read),
            "Settings for your account\nTurn on notifications to stay updated\nSave changes "
            "Cancel");
}

TEST(RecognizeText, ReadsACodeBlockOnADarkGroundWithItsIndentation) {
  const std::vector<std::string> source = {"fn main() {",
                                           "    let config = Config::load();",
                                           "    for item in config.items {",
                                           "        println!(\"{}\", item);",
                                           "    }",
                                           "}"};
  std::vector<PlacedLine> placed;
  // Each line is placed at the same x and keeps its leading spaces, so the renderer shifts the
  // first word right by the indentation. Lines are 22 pixels apart, the third at 12 + 44 = 56.
  for (std::size_t i = 0; i < source.size(); ++i)
    placed.push_back({source[i], 16, 12 + 22.0 * static_cast<double>(i)});
  RenderStyle style;
  style.font = "DejaVu Sans Mono 11";
  style.ground = {0.12, 0.12, 0.14, 1};
  style.ink = {0.86, 0.86, 0.8, 1};
  const auto rendered = tw_test::render_lines(900, 420, placed, style);

  auto read = recognize_text(view_of(rendered));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE(source[i]);
    const auto& first_word = rendered.lines[i].front();
    // Indentation survives as the x of each line's first word.
    EXPECT_NEAR((*read)[i].words.front().box.x, first_word.x, 3);
    EXPECT_NEAR((*read)[i].box.y + (*read)[i].box.height / 2, first_word.y + first_word.height / 2,
                first_word.height / 2);
  }
  // The text itself carries no leading spaces; the indentation is found only in the boxes.
  EXPECT_EQ((*read)[1].text, "let config = Config::load();");
  EXPECT_EQ((*read)[2].text, "for item in config.items {");
}

TEST(RecognizeText, ReadsTextOnATransparentGroundAsOnWhite) {
  RenderStyle style;
  // Black with zero alpha: a reader that dropped the alpha channel would see a black ground
  // instead of a white one.
  style.ground = {0, 0, 0, 0};
  const auto rendered =
      tw_test::render_lines(400, 60, {{"Transparent window title", 10, 20}}, style);
  auto read = recognize_text(view_of(rendered));
  ASSERT_TRUE(read) << read.error();
  expect_words_in_place(*read, rendered);
}

TEST(RecognizeText, BoxesOfPicturesReadUndoubledOrShrunkAreInTheInputPixels) {
  // A width of 1300 is past the doubling threshold, and 4400 would be shrunk under a limit of
  // 4096. The text sits near the right edge, where a box left in scaled pixels is furthest off:
  // 3980 would come back as about 3705.
  for (std::uint32_t width : {1300u, 4400u}) {
    SCOPED_TRACE(width);
    RenderStyle style;
    style.font = "DejaVu Sans 20";
    const auto rendered =
        tw_test::render_lines(width, 120, {{"Quarterly revenue report", width - 420.0, 40}}, style);
    auto read = recognize_text(view_of(rendered));
    ASSERT_TRUE(read) << read.error();
    expect_words_in_place(*read, rendered);
  }
}

TEST(RecognizeText, AnEmptyPictureHasNoLines) {
  // Finding nothing to read is a success with no lines, not an error; the same holds for a picture
  // of size zero without pixels.
  const auto blank = tw_test::render_lines(300, 80, {});
  auto read = recognize_text(view_of(blank));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->empty());
  auto grouped = group_ocr_lines(view_of(blank));
  ASSERT_TRUE(grouped);
  EXPECT_EQ(*grouped, "");
  EXPECT_TRUE(recognize_text({{}, 0, 0}).value().empty());
}

TEST(RecognizeText, PixelsThatDoNotMatchTheSizeAreAFailurePassedOnByTheGrouping) {
  // One byte short of the 400 that 10 x 10 RGBA pixels take.
  std::vector<std::uint8_t> pixels(10 * 10 * 4 - 1, 255);
  const RgbaView bad{pixels, 10, 10};
  EXPECT_FALSE(recognize_text(bad));
  auto grouped = group_ocr_lines(bad);
  ASSERT_FALSE(grouped);
  EXPECT_EQ(grouped.error(), recognize_text(bad).error());
}

// Linux keeps one entry per thread of the process in this folder, the calling thread included.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(RecognizeText, ARecognitionRunsOnTheCallingThreadAlone) {
  // Warming up first puts whatever the engine starts once into the count taken before, so that
  // only the recognition itself can change it.
  ASSERT_TRUE(platform::ocr_warm_up());
  const auto before = thread_count();
  const auto rendered = tw_test::render_lines(500, 80, {{"One thread is enough", 10, 20}});
  ASSERT_TRUE(recognize_text(view_of(rendered)));
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace tw
