// Captured-text cleaning: the module `text` (the util helpers of the same name have text_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/mark/text.h"
#include "tests/support/render_text.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

// The select cases draw strokes at fixed positions over words of this character width, so changing
// it shifts which words a stroke covers.
constexpr double kCharWidth = 8;
constexpr double kLineHeight = 14;

// A line read at (x, y): each word as wide as its characters, one character between words.
LineBox line(std::string_view text, double x, double y, double char_width = kCharWidth,
             double height = kLineHeight) {
  std::vector<WordBox> words;
  double at = x;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      const auto word = text.substr(start, end - start);
      // Width counts bytes, so "•" or "›", three bytes each in UTF-8, is 24 wide and not 8.
      const double width = char_width * static_cast<double>(word.size());
      words.push_back({std::string(word), {at, y, width, height}});
      at += width;
    }
    // Steps over the space. "go up" at x = 100 puts "go" at 100 to 116 and "up" at 124.
    at += char_width;
    start = end + 1;
  }
  return make_line_box(std::move(words));
}

// The last point stops one pixel below the first, as a drawn ring rarely closes exactly; a gap of
// 1 is far below the limit for a ring.
std::vector<StrokePoint> rectangle_ring(double left, double top, double right, double bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top + 1}};
}

// The middle dips by one pixel, so the stroke's box is 1 high and its bottom is y + 1, which the
// expected areas further down count on.
std::vector<StrokePoint> underline(double left, double right, double y) {
  return {{left, y}, {(left + right) / 2, y + 1}, {right, y}};
}

// ---- the stroke ----

struct RingCase {
  const char* name;
  std::vector<StrokePoint> stroke;
  bool ring;
};

class RingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingTest, TellsARingFromAnOpenStroke) {
  const auto box = stroke_box(GetParam().stroke);
  EXPECT_EQ(stroke_is_ring(GetParam().stroke, box.width(), box.height()), GetParam().ring);
}

// The gap is the distance from the first point to the last. The last point counts in the box too,
// so the first case is 47 high; the third, 30 high, is refused although its gap is only 1. Where
// the height limit lies between those two is not pinned here. The underline fails on its gap as
// well: 300 against max(0.4 × 300, 48) = 120.
INSTANTIATE_TEST_SUITE_P(
    Strokes, RingTest,
    ::testing::Values(
        // Box 100 × 40: the gap threshold is max(0.4 × 100, 48) = 48.
        RingCase{"gap_47_closed", {{0, 0}, {100, 0}, {100, 40}, {0, 40}, {0, 47}}, true},
        RingCase{"gap_49_open", {{0, 0}, {100, 0}, {100, 40}, {0, 40}, {0, 49}}, false},
        RingCase{"box_30_high_never", {{0, 0}, {100, 0}, {100, 30}, {0, 30}, {0, 1}}, false},
        RingCase{"big_ring_allows_a_wider_gap",
                 {{0, 0}, {300, 0}, {300, 100}, {0, 100}, {0, 110}},
                 true},  // 0.4 × 300 = 120
        RingCase{"underline", underline(0, 300, 50), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrokeBox, LeavesNaNCoordinatesOutOfTheirOwnAxis) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN spoils only its own coordinate: x is taken from 10 and 30, y from 5 and 25. Dropping
  // whole points instead would leave only {30, 25}.
  const auto box = stroke_box(std::vector<StrokePoint>{{10, nan}, {nan, 5}, {30, 25}});
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.right, 30);
  EXPECT_EQ(box.top, 5);
  EXPECT_EQ(box.bottom, 25);
}

TEST(PointInStroke, EvenOddAgainstTheClosedStroke) {
  const auto ring = rectangle_ring(0, 0, 100, 50);
  EXPECT_TRUE(point_in_stroke(ring, 50, 25));
  EXPECT_FALSE(point_in_stroke(ring, 150, 25));
  EXPECT_FALSE(point_in_stroke(ring, 50, -1));
  // A figure eight: the crossing area counts twice, so outside.
  const std::vector<StrokePoint> bow{{0, 0}, {100, 100}, {100, 0}, {0, 100}};
  // Going right from (50, 20) crosses a diagonal at x = 80 and the side at x = 100, an even count,
  // so outside. From (10, 50) it crosses both diagonals at 50 and the side at 100, an odd count,
  // so inside.
  EXPECT_FALSE(point_in_stroke(bow, 50, 20));
  EXPECT_TRUE(point_in_stroke(bow, 10, 50));
  // Two points enclose nothing, so even a point on the line itself is outside.
  EXPECT_FALSE(point_in_stroke(std::vector<StrokePoint>{{0, 0}, {100, 100}}, 50, 50));
}

// ---- the area read ----

struct AreaCase {
  const char* name;
  std::vector<StrokePoint> stroke;
  PixelSize picture;
  ViewSize view;
  CutOut area;
};

class CutOutTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(CutOutTest, CutsGenerousMarginsAroundTheStroke) {
  const auto area = cut_out_area(GetParam().stroke, GetParam().picture, GetParam().view);
  const auto& want = GetParam().area;
  EXPECT_EQ(area.x, want.x);
  EXPECT_EQ(area.y, want.y);
  EXPECT_EQ(area.width, want.width);
  EXPECT_EQ(area.height, want.height);
  EXPECT_DOUBLE_EQ(area.scale, want.scale);
}

// Each area is x, y, width and height in picture pixels, then the scale. Side margins are the
// stroke's width held between 240 and 700. First case: x = 1000 − 240 = 760, width = 10 + 2 × 240
// = 490, y = 500 − 26 = 474, height = 1 + 2 × 26 = 53. In the second, 100 − 700 is cut to 0 and
// the right edge is 2100 + 700 = 2800. In the last, the scale is 3000 / 1500 = 2, x = (1300 − 240)
// × 2 = 2120, and the right edge, 3280, is cut to 3000, leaving 880.
INSTANTIATE_TEST_SUITE_P(
    Areas, CutOutTest,
    ::testing::Values(
        // A 10-pixel underline still gets 240 on each side; an open stroke 26 above and below.
        AreaCase{"narrow_underline",
                 underline(1000, 1010, 500),
                 {3000, 2000},
                 {3000, 2000},
                 {760, 474, 490, 53, 1}},
        AreaCase{"wide_underline_at_most_700",
                 underline(100, 2100, 500),
                 {3000, 2000},
                 {3000, 2000},
                 {0, 474, 2800, 53, 1}},
        // A ring: 4 above and below; margins 240 (its width 200 is below 240).
        AreaCase{"ring",
                 rectangle_ring(1000, 400, 1200, 480),
                 {3000, 2000},
                 {3000, 2000},
                 {760, 396, 680, 88, 1}},
        // Picture at twice the page: every edge doubles; the right edge is cut to the picture.
        AreaCase{"scale_two_cut_to_the_picture",
                 rectangle_ring(1300, 100, 1400, 150),
                 {3000, 2000},
                 {1500, 1000},
                 {2120, 192, 880, 116, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanCapturedText, AnEmptyStrokeIsNothingMarked) {
  // Four bytes for each pixel of a 4 × 4 picture. The content does not matter here, since the
  // empty stroke is an error whatever the picture shows.
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 255);
  auto text = clean_captured_text({}, {pixels, 4, 4}, {4, 4});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "nothing marked");
}

TEST(CleanCapturedText, AnAreaBelowFourPixelsIsTheEmptyText) {
  std::vector<std::uint8_t> pixels(100 * 100 * 4, 255);
  // The stroke lies beyond the picture's right edge: nothing of it is left to read.
  auto text = clean_captured_text(underline(400, 410, 50), {pixels, 100, 100}, {100, 100});
  // The left edge of the area would be 400 − 240 = 160, already past the picture's width of 100.
  // Having nothing to read is a result and not an error.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

// ---- which lines the stroke points at ----

struct SelectCase {
  const char* name;
  std::vector<LineBox> lines;
  std::vector<StrokePoint> stroke;
  SelectionMode selection;
  std::vector<std::string> texts;
};

class SelectTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectTest, KeepsTheLinesAndWordsTheStrokePointsAt) {
  const auto& param = GetParam();
  const auto selected =
      select_marked_lines(param.lines, param.stroke, stroke_box(param.stroke), param.selection);
  std::vector<std::string> texts;
  for (const auto& line : selected) texts.push_back(line.text);
  EXPECT_EQ(texts, param.texts);
}

// Each line starts at x = 100. In the second case "these" ends at 180, where the stroke ends, so 2
// of 5 words are inside, 40 %, and the line is cut to them. In the ring case the kept words run
// from "git" at 196 to the end of "main" at 484, within 192 to 488, while "models" ends at 188 and
// "Shell" starts at 492. In the last two, the stroke's box ends at 81 and the line starts at 86.
INSTANTIATE_TEST_SUITE_P(
    Lines, SelectTest,
    ::testing::Values(
        SelectCase{"ring_takes_the_lines_inside",
                   {line("above the ring", 100, 20), line("inside one", 100, 60),
                    line("inside two", 100, 80), line("below", 100, 140)},
                   rectangle_ring(90, 50, 300, 110),
                   SelectionMode::Strict,
                   {"inside one", "inside two"}},
        // Half the words lie far right of the stroke: only the inside ones stay.
        SelectCase{"half_outside_keeps_the_inside_words",
                   {line("keep these words outside there", 100, 60)},
                   underline(100, 180, 76),
                   SelectionMode::Strict,
                   {"keep these"}},
        // Three of four words inside (75 % ≥ 60 %): the line stays whole.
        SelectCase{"mostly_inside_stays_whole",
                   {line("aaaa bbbb cccc dddd", 100, 60)},
                   underline(100, 220, 76),
                   SelectionMode::Strict,
                   {"aaaa bbbb cccc dddd"}},
        // A ring around a row with a sidebar label left of it and a badge right of it: six of
        // ten words inside would keep an underlined line whole, a ring keeps only its own.
        SelectCase{"ring_leaves_out_the_words_beside_it_on_the_row",
                   {line("@ 3D models git commit --amend --no-edit to main Shell", 100, 60)},
                   rectangle_ring(192, 50, 488, 90),
                   SelectionMode::Strict,
                   {"git commit --amend --no-edit to main"}},
        SelectCase{"underline_takes_the_line_above",
                   {line("the underlined line", 100, 60), line("the next line", 100, 90)},
                   underline(100, 250, 76),
                   SelectionMode::Strict,
                   {"the underlined line"}},
        // A line whose top is 5 below the stroke box: strict misses it, lenient takes it.
        SelectCase{"strict_misses_a_line_just_below",
                   {line("just below", 100, 86)},
                   underline(100, 250, 80),
                   SelectionMode::Strict,
                   {}},
        SelectCase{"lenient_takes_a_line_just_below",
                   {line("just below", 100, 86)},
                   underline(100, 250, 80),
                   SelectionMode::Lenient,
                   {"just below"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- layout ----

struct LayoutCase {
  const char* name;
  std::vector<LineBox> lines;
  const char* text;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Every line lies inside one big ring, so the layout alone decides the text.
TEST_P(LayoutTest, LaysTheMarkedLinesOutAsCodeOrProse) {
  EXPECT_EQ(lay_out_marked_lines(GetParam().lines, rectangle_ring(0, 0, 2000, 1000)),
            GetParam().text);
}

constexpr double g = kCharWidth;

// Repairs depend on the kind of text. A lone "f" ending a row becomes "{" only in code and after a
// whole keyword, so "format f" keeps it although it starts with "for", and prose keeps it too. In
// the column case the first gap is 14 − 10 = 4g and gives three spaces, the second 11.5 − 11 =
// 0.5g and gives one. In prose, "short end." stops before the right margin, which ends its
// paragraph. List markers "-" and "*" become "•", while "2)" stays, and a row starting under an
// item's text runs on with it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        // Indentation: 0, 1g, 2g and 9.8g right of the leftmost row give 0, 0, 2 and 10 spaces.
        LayoutCase{"code_indentation",
                   {line("fn a() {", 100, 20), line("let b = 1;", 100 + g, 40),
                    line("let c = 2;", 100 + 2 * g, 60), line("let d = 3;", 100 + 9.8 * g, 80),
                    line("}", 100, 100)},
                   "fn a() {\nlet b = 1;\n  let c = 2;\n          let d = 3;\n}"},
        LayoutCase{"code_indentation_at_most_40",
                   {line("x = 1;", 100, 20), line("y = 2;", 100 + 100 * g, 40)},
                   "x = 1;\n                                        y = 2;"},
        // Parts of a row more than 3g apart are kept apart by three spaces.
        LayoutCase{"code_column_gap",
                   {line("let a = 1;", 100, 20), line("// one", 100 + 14 * g, 20),
                    line("let bb = 2;", 100, 40), line("// two", 100 + 11.5 * g, 40)},
                   "let a = 1;   // one\nlet bb = 2; // two"},
        LayoutCase{
            "keyword_row_ending_in_f_gets_its_brace",
            {line("if ready f", 100, 20), line("go();", 100 + 4 * g, 40), line("}", 100, 60)},
            "if ready {\n    go();\n}"},
        LayoutCase{"closing_brace_then_else",
                   {line("x();", 100, 20), line("} else f", 100, 40), line("y();", 100, 60)},
                   "x();\n} else {\ny();"},
        LayoutCase{"longer_word_starting_with_a_keyword_keeps_its_f",
                   {line("format f", 100, 20), line("x();", 100, 40)},
                   "format f\nx();"},
        LayoutCase{"prose_keeps_its_f",
                   {line("if you like f", 100, 20), line("we will go", 100, 34),
                    line("to the sea", 100, 48)},
                   "if you like f we will go to the sea"},
        LayoutCase{"arrow_repaired_in_fn_rows_only",
                   {line("fn f(a: u8) > u8 {", 100, 20), line("g(a) > b;", 100, 40)},
                   "fn f(a: u8) -> u8 {\ng(a) > b;"},
        LayoutCase{"decoration_dropped_from_code_rows",
                   {line("let a = 1; ›", 100, 20), line("»", 100, 40)},
                   "let a = 1;\n»"},
        LayoutCase{"colon_repairs_in_order",
                   {line("std : : vec;", 100, 20), line("a: :b;", 100, 40)},
                   "std::vec;\na::b;"},
        LayoutCase{"one_row_is_never_code", {line("let a = 1;", 100, 20)}, "let a = 1;"},
        // Prose: rows that reach the right margin on the next line run on.
        LayoutCase{"prose_paragraphs",
                   {line("the quick brown fox jumps over", 100, 20),
                    line("the lazy dog and keeps going on", 100, 38), line("short end.", 100, 56),
                    line("A new paragraph starts here", 100, 74)},
                   "the quick brown fox jumps over the lazy dog and keeps going on short end.\n"
                   "A new paragraph starts here"},
        LayoutCase{
            "prose_gap_starts_a_paragraph",
            {line("first line of text here", 100, 20), line("far below it sits more", 100, 80)},
            "first line of text here\nfar below it sits more"},
        LayoutCase{"list_items",
                   {line("Things to do:", 100, 20), line("- buy milk", 100, 38),
                    line("* feed the cat", 100, 56), line("2) call mum", 100, 74),
                    line("• nested one", 100 + 2 * g, 92)},
                   "Things to do:\n• buy milk\n• feed the cat\n2) call mum\n  • nested one"},
        LayoutCase{"list_item_text_runs_on_under_its_text",
                   {line("- a long item that runs to", 100, 20),
                    line("the next line", 100 + 2 * g, 38), line("- b", 100, 56)},
                   "• a long item that runs to the next line\n• b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayOut, ColonRepairsRunInOrderOverTheWholeText) {
  auto one = line("x", 100, 20);
  // A space, a colon, a space, a colon and a space end as one "::".
  one.text = "a : : b";
  // The line's text and its only word are kept the same, so the result does not depend on which of
  // them the layout reads.
  one.words.front().text = one.text;
  EXPECT_EQ(lay_out_marked_lines(std::vector{one}, rectangle_ring(0, 0, 2000, 1000)), "a::b");
}

TEST(LayOut, NothingSelectedIsTheEmptyText) {
  EXPECT_EQ(lay_out_marked_lines(std::vector{line("far away", 1500, 900)},
                                 rectangle_ring(0, 0, 100, 100)),
            "");
}

// ---- the per-line tests ----

struct CodeLineCase {
  const char* line;
  bool code;
};

// GoogleTest finds this overload through the type's namespace and prints the line itself in a
// failure, not the bytes of the struct.
void PrintTo(const CodeLineCase& c, std::ostream* os) {
  *os << c.line;
}

class CodeLineTest : public ::testing::TestWithParam<CodeLineCase> {};

TEST_P(CodeLineTest, TellsCodeLinesFromProse) {
  EXPECT_EQ(is_code_line(GetParam().line), GetParam().code) << GetParam().line;
}

// Spaces around the line are ignored, and a keyword must be a whole word in its own case: "letter"
// is not "let", and "select a" is prose while "SELECT a" is code. Angle brackets count as a tag in
// "<b>bold</b>" but not in "a < b > c". Blank lines are not code.
INSTANTIATE_TEST_SUITE_P(
    Lines, CodeLineTest,
    ::testing::Values(
        CodeLineCase{"x = 1;  ", true}, CodeLineCase{"if (a) {", true}, CodeLineCase{"  }", true},
        CodeLineCase{"{ key", true}, CodeLineCase{"a => b", true}, CodeLineCase{"a -> b", true},
        CodeLineCase{"std::vec", true}, CodeLineCase{"a == b", true}, CodeLineCase{"a != b", true},
        CodeLineCase{"call()", true}, CodeLineCase{"// note", true}, CodeLineCase{"/* note", true},
        CodeLineCase{"   let x", true}, CodeLineCase{"return", true},
        CodeLineCase{"#include <x>", true}, CodeLineCase{"SELECT a", true},
        CodeLineCase{"console.log", true}, CodeLineCase{"<b>bold</b>", true},
        CodeLineCase{"The cat sat on the mat.", false}, CodeLineCase{"letter to a friend", false},
        CodeLineCase{"a < b > c", false}, CodeLineCase{"", false}, CodeLineCase{"   ", false},
        CodeLineCase{"select a", false}),
    tw_test::RowName());

struct ListCase {
  const char* line;
  std::optional<ListItem> item;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.line;
}

class ListItemTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListItemTest, ReadsTheMarkerAndTheRest) {
  EXPECT_EQ(parse_list_item(GetParam().line), GetParam().item) << GetParam().line;
  // is_list_item must say yes for exactly those lines parse_list_item can split, or the two would
  // sort rows differently.
  EXPECT_EQ(is_list_item(GetParam().line), GetParam().item.has_value());
}

// A number has one to three digits, then "." or ")", then a space: "1234." has a digit too many
// and "1.5" lacks the space. Bullets need the space too, so "•no space" and a bare "-" are
// refused. Spaces before the marker and between marker and text are dropped.
INSTANTIATE_TEST_SUITE_P(Items, ListItemTest,
                         ::testing::Values(ListCase{"- milk", ListItem{"-", "milk"}},
                                           ListCase{"  * eggs", ListItem{"*", "eggs"}},
                                           ListCase{"• bread", ListItem{"•", "bread"}},
                                           ListCase{"– tea", ListItem{"–", "tea"}},
                                           ListCase{"1. first", ListItem{"1.", "first"}},
                                           ListCase{"123)   third", ListItem{"123)", "third"}},
                                           ListCase{"1234. too long", std::nullopt},
                                           ListCase{"1.5 is a number", std::nullopt},
                                           ListCase{"•no space", std::nullopt},
                                           ListCase{"-", std::nullopt},
                                           ListCase{"12", std::nullopt}, ListCase{"", std::nullopt},
                                           ListCase{"    ", std::nullopt},
                                           ListCase{"a. not a list", std::nullopt}),
                         tw_test::RowName());

// ---- the whole cleaning on a rendered screen ----

TEST(CleanCapturedText, ReadsTheCodeARingEnclosesOnAScreenAtTwiceThePageScale) {
  const std::vector<std::string> source = {"fn total(items: &[Item]) -> u32 {",
                                           "    let mut sum = 0;",
                                           "    for item in items {",
                                           "        sum += item.price;",
                                           "    }",
                                           "    sum",
                                           "}"};
  std::vector<tw_test::PlacedLine> placed{{"Unrelated heading above", 60, 30}};
  for (std::size_t i = 0; i < source.size(); ++i)
    placed.push_back({source[i], 60, 120 + 40.0 * static_cast<double>(i)});
  placed.push_back({"Unrelated footer below", 60, 520});
  tw_test::RenderStyle style;
  style.font = "DejaVu Sans Mono 22";  // 11 points on a page of half the picture's size
  const auto screen = tw_test::render_lines(1600, 600, placed, style);

  // The ring is drawn in page pixels (half the picture's).
  const auto ring = rectangle_ring(20, 52, 520, 244);
  // The picture is 1600 wide and the page 800, so page positions are doubled: the ring's 52 to 244
  // becomes 104 to 488. That holds the code rows, placed from 120 to 120 + 6 × 40 = 360, but
  // neither the heading at 30 nor the footer at 520.
  auto text = clean_captured_text(ring, {screen.rgba, screen.width, screen.height}, {800, 300});
  ASSERT_TRUE(text) << text.error();
  // Leading spaces leave no mark in a picture, so the indentation expected here has to be worked
  // out from where each row starts.
  EXPECT_EQ(*text,
            "fn total(items: &[Item]) -> u32 {\n"
            "    let mut sum = 0;\n"
            "    for item in items {\n"
            "        sum += item.price;\n"
            "    }\n"
            "    sum\n"
            "}");
}

// Two wrapped rows 22 pixels apart and a third 78 further down. The ring and underline tests below
// share this screen, at one picture pixel per page pixel.
tw_test::RenderedText paragraph_screen() {
  return tw_test::render_lines(900, 200,
                               {{"The committee will meet on Thursday to review", 20, 40},
                                {"the budget for the coming year and vote on it.", 20, 62},
                                {"Unrelated text further down the page", 20, 140}});
}

TEST(CleanCapturedText, JoinsTheWrappedLinesOfARingedParagraph) {
  const auto screen = paragraph_screen();
  // The ring spans 30 to 90 and so holds the rows at 40 and 62, while the one at 140 is outside.
  // The two rows come back joined by a space, as prose.
  auto text = clean_captured_text(rectangle_ring(10, 30, 600, 90),
                                  {screen.rgba, screen.width, screen.height}, {900, 200});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "The committee will meet on Thursday to review the budget for the coming year and "
            "vote on it.");
}

TEST(CleanCapturedText, AnUnderlineTakesTheLineAboveIt) {
  const auto screen = paragraph_screen();
  // The stroke at y = 82 runs under the row at 62. That row is returned whole, and neither the row
  // at 40 nor the one at 140 comes with it.
  auto text = clean_captured_text(underline(20, 380, 82),
                                  {screen.rgba, screen.width, screen.height}, {900, 200});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "the budget for the coming year and vote on it.");
}

}  // namespace
}  // namespace tw
