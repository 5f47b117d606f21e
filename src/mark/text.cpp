/*
 * Turns a stroke drawn over a picture into the text it marks. clean_captured_text cuts out the
 * pixels around the stroke, has them recognized, maps the boxes back to the stroke's coordinates
 * and passes them to lay_out_marked_lines. That picks the marked lines, groups them into rows and
 * joins the rows as code or as prose. Nearly every horizontal threshold in the layout is a
 * multiple of g, the median width of a character, so it scales with the text size. Nothing is kept
 * between calls, but lines and stroke must already share one coordinate system when they are
 * compared.
 */
#include "src/mark/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "src/util/text.h"

namespace tw {
namespace {

constexpr std::array<std::string_view, 6> kDecorations = {"›", "»", "‹", "«", "↖", "➤"};

constexpr std::array<std::string_view, 26> kBlockKeywords = {
    "mod",    "struct", "impl",  "fn",        "enum",  "trait",     "if",       "else",     "for",
    "while",  "match",  "loop",  "unsafe",    "async", "class",     "func",     "function", "def",
    "switch", "try",    "catch", "interface", "type",  "extension", "protocol", "namespace"};

constexpr std::array<std::string_view, 8> kCodeMarks = {
    "=>", "->", "::", "==", "!=", "()", "//", "/*"};

// Matched against the start of the trimmed line. The trailing space keeps "let " from matching
// "letter"; entries without one match as bare prefixes.
constexpr std::array<std::string_view, 24> kCodeLineStarts = {
    "fn ",    "let ",  "const ",   "var ",     "def ",    "class ",   "import ", "from ",
    "return", "if ",   "else",     "for ",     "while ",  "pub ",     "struct ", "impl ",
    "use ",   "func ", "package ", "#include", "public ", "private ", "SELECT ", "console."};

constexpr std::array<std::string_view, 14> kListBullets = {"•", "◦", "▪", "▫", "·", "‣", "⁃",
                                                           "●", "○", "■", "□", "-", "–", "*"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The floor of one keeps the width-per-character divisions defined for a line with empty text.
double char_count_at_least_one(std::string_view text) {
  return static_cast<double>(std::max<std::size_t>(scalar_count(text), 1));
}

// The first scalar value of the text and its length in bytes; -1 for none or an ill-formed one.
std::pair<UChar32, std::size_t> first_scalar(std::string_view text) {
  if (text.empty()) return {-1, 0};
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t pos = 0;
  UChar32 c;
  // U8_NEXT moves pos past the bytes it read and sets c to a negative value when they are
  // ill-formed, so callers test for a negative scalar rather than for an error.
  U8_NEXT(s, pos, static_cast<int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(pos)};
}

bool is_letter_or_digit(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

// Replaces from left to right and resumes after the inserted text, so a `to` that contains `from`
// is not replaced again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Makes the later cast to uint32 well defined: NaN and negative values become 0, and larger values
// stop at the type's maximum.
double saturate_u32(double value) {
  if (std::isnan(value) || value < 0) return 0;
  return std::min(value, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
}

double centre_of(const LineBox& line) {
  return line.box.y + 0.5 * line.box.height;
}

// Takes the upper of the two middle values for an even count: {1, 2, 3, 4} gives 3. strong_order
// ranks NaN as well, which keeps the ordering valid for std::sort.
double median_at_half(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  return values[values.size() / 2];
}

using Row = std::vector<LineBox>;

std::string row_text(const Row& row) {
  std::string text;
  for (const auto& line : row) {
    if (!text.empty()) text += ' ';
    text += line.text;
  }
  return text;
}

// Groups lines whose centres are less than half the smaller height apart. Each line is compared
// with the first line of the row, not the latest, so a row cannot drift downwards: with heights of
// 20 and centres 100, 108 and 116, the second joins (8 < 10) and the third opens a new row (16).
std::vector<Row> into_rows(std::vector<LineBox> lines) {
  // With the centres in order, only the last row can still take a line.
  stable_sort_by(lines, centre_of);
  std::vector<Row> rows;
  for (auto& line : lines) {
    bool joins = false;
    if (!rows.empty()) {
      const auto& first = rows.back().front();
      joins = std::abs(centre_of(line) - centre_of(first)) <
              0.5 * std::min(line.box.height, first.box.height);
    }
    if (!joins) rows.emplace_back();
    rows.back().push_back(std::move(line));
  }
  // The layout code relies on this order: front() is the leftmost line of a row and back() the one
  // that starts furthest right. No row is ever empty.
  for (auto& row : rows) stable_sort_by(row, [](const LineBox& line) { return line.box.x; });
  return rows;
}

// The keyword that opens a block, at the start of the row (after closing braces and `pub`).
bool starts_with_block_keyword(std::string_view text) {
  std::string_view t = trim_start_white_space(text);
  while (t.starts_with('}')) t.remove_prefix(1);
  t = trim_start_white_space(t);
  if (t.starts_with("pub "))
    t.remove_prefix(4);
  else if (t.starts_with("pub(crate) "))
    t.remove_prefix(11);
  for (auto keyword : kBlockKeywords) {
    if (!t.starts_with(keyword) || t.size() == keyword.size()) continue;
    const auto [next, size] = first_scalar(t.substr(keyword.size()));
    // The keyword must end here: "format" does not count as "for". The search goes on after a
    // miss, so "function" fails on "func" but still matches its own entry.
    if (!is_letter_or_digit(next) && next != '_') return true;
  }
  return false;
}

// Passes repeat until one drops nothing, so a run of different decorations goes whatever their
// order. White space is trimmed only after the last pass.
std::string_view without_end_decorations(std::string_view text) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (auto decoration : kDecorations) {
      if (text.ends_with(decoration)) {
        text.remove_suffix(decoration.size());
        dropped = true;
      }
    }
  }
  return trim_end_white_space(text);
}

// Produces one output line per row, rebuilding spaces and indentation from the boxes. A gap wider
// than three characters becomes three spaces, a smaller one a single space.
std::vector<std::string> lay_out_code(const std::vector<Row>& rows, double g) {
  double leftmost = std::numeric_limits<double>::infinity();
  for (const auto& row : rows) leftmost = std::min(leftmost, row.front().box.x);
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) {
        const auto& previous = row[i - 1].box;
        const double gap = row[i].box.x - (previous.x + previous.width);
        text += gap > 3 * g ? "   " : " ";
      }
      text += row[i].text;
    }

    // Counts the character widths from the leftmost row, rounding up only from about 0.7. With g =
    // 8, an offset of 30 gives 3.75 + 0.3, so 4 spaces; an offset of 28 gives 3. A single step is
    // treated as noise and dropped, and 40 is the limit. The cap at 1e6 keeps the cast in range.
    const double steps = std::trunc((row.front().box.x - leftmost) / g + 0.3);
    const auto n = steps > 0 ? static_cast<std::size_t>(std::min(steps, 1e6)) : 0;
    const std::string indentation(n <= 1 ? 0 : std::min<std::size_t>(n, 40), ' ');

    // A row made up only of decorations keeps its text instead of becoming blank. `cut` points
    // into `text`, so a separate string is built before the assignment.
    if (auto cut = without_end_decorations(text); !cut.empty() || trim_white_space(text).empty())
      text = std::string(cut);
    // Repairs a brace read as "f" and an arrow read as ">": "fn len(s) > u32 f" becomes "fn len(s)
    // -> u32 {". Both repairs are tied to keywords, so a comparison such as "(a) > b" on another
    // line stays as it is.
    if (starts_with_block_keyword(text) && text.ends_with(" f")) text.back() = '{';
    if (contains(text, "fn ") || contains(text, "func ")) replace_all(text, ") > ", ") -> ");
    out.push_back(indentation + text);
  }
  return out;
}

struct RowFacts {
  std::string text;  // trimmed
  double top = 0, bottom = 0;
  double first_line_x = 0;
  double first_x = 0;  // the first word's x
  double text_x = 0;   // where the text begins after a list marker
  double right = 0;    // the right edge of its last line
  std::optional<ListItem> item;
};

RowFacts facts_of(const Row& row) {
  RowFacts facts;
  facts.text = std::string(trim_white_space(row_text(row)));
  facts.top = std::numeric_limits<double>::infinity();
  facts.bottom = -facts.top;
  std::vector<const WordBox*> words;
  for (const auto& line : row) {
    facts.top = std::min(facts.top, line.box.y);
    facts.bottom = std::max(facts.bottom, line.box.y + line.box.height);
    for (const auto& word : line.words) words.push_back(&word);
  }
  facts.first_line_x = row.front().box.x;
  facts.first_x = words.empty() ? facts.first_line_x : words.front()->box.x;
  facts.item = parse_list_item(facts.text);
  // Takes the marker to be the first word, so the second word shows where the item's text begins.
  // For a bullet at x = 10 and "Buy" at x = 24 this is 24, the position at which a wrapped line of
  // that item is expected.
  facts.text_x = facts.item && words.size() >= 2 ? words[1]->box.x : facts.first_x;
  facts.right = row.back().box.x + row.back().box.width;
  return facts;
}

// Produces one string per paragraph or list item. The first pass finds the limits shared by all
// rows: the allowed line gap, the left edge of the list and the right margin. The second uses them
// to decide whether a row opens a paragraph or continues the last one.
std::vector<std::string> lay_out_prose(const std::vector<Row>& rows, double g) {
  std::vector<RowFacts> facts;
  for (const auto& row : rows) facts.push_back(facts_of(row));

  std::vector<double> tallest;
  for (const auto& row : rows) {
    double height = 0;
    for (const auto& line : row) height = std::max(height, line.box.height);
    tallest.push_back(height);
  }
  const double line_gap = 0.9 * median_at_half(tallest);
  std::optional<double> list_left;
  double right_margin = -std::numeric_limits<double>::infinity();
  for (const auto& row : facts) {
    if (row.item) list_left = std::min(list_left.value_or(row.first_line_x), row.first_line_x);
    right_margin = std::max(right_margin, row.right);
  }

  std::vector<std::string> paragraphs;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const auto& row = facts[i];
    if (row.item) {
      const bool numbered = row.item->marker.front() >= '0' && row.item->marker.front() <= '9';
      // Nesting is measured from the leftmost list item, not from the item before, and gives a
      // single level. With g = 8 an item more than 12 to the right is nested.
      const bool nested = list_left && row.first_line_x - *list_left > 1.5 * g;
      // Every bullet sign is written as "•", while a number keeps its own marker, such as "2)".
      paragraphs.push_back(std::string(nested ? "  " : "") +
                           (numbered ? row.item->marker : std::string("•")) + " " + row.item->rest);
      continue;
    }
    if (i > 0 && !paragraphs.empty()) {
      // With g = 8 and a median row height of 20, the rows must be less than 18 apart, the
      // previous one must end within 64 of the right margin, and the starts must differ by less
      // than 12.8. The last paragraph may be a list item, which then takes in its wrapped lines.
      const auto& previous = facts[i - 1];
      // A line that ran to the right margin and sits one line below, starting where the
      // previous text started, is the same paragraph wrapped.
      if (row.top - previous.bottom < line_gap && previous.right > right_margin - 8 * g &&
          std::abs(row.first_x - previous.text_x) < 1.6 * g) {
        paragraphs.back() += ' ';
        paragraphs.back() += row.text;
        continue;
      }
    }
    paragraphs.push_back(row.text);
  }
  return paragraphs;
}

}  // namespace

// NaN coordinates are skipped on each axis separately. An empty stroke leaves the box inverted at
// infinity, so no line passes either selection mode.
StrokeBox stroke_box(std::span<const StrokePoint> stroke) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  StrokeBox box{inf, inf, -inf, -inf};
  for (const auto& point : stroke) {
    if (!std::isnan(point.x)) {
      box.left = std::min(box.left, point.x);
      box.right = std::max(box.right, point.x);
    }
    if (!std::isnan(point.y)) {
      box.top = std::min(box.top, point.y);
      box.bottom = std::max(box.bottom, point.y);
    }
  }
  return box;
}

// The stroke need not close exactly. Its ends may be apart by up to 0.4 of the longer side, or 48
// if that is more: a 300 by 100 box allows 120, a 60 by 40 box 48. Flat strokes, up to 34 high,
// count as underlines however close their ends are.
bool stroke_is_ring(std::span<const StrokePoint> stroke, double box_width, double box_height) {
  if (stroke.empty() || !(box_height > 34)) return false;
  const auto& first = stroke.front();
  const auto& last = stroke.back();
  const double gap = std::hypot(first.x - last.x, first.y - last.y);
  return gap < std::max(0.4 * std::max(box_width, box_height), 48.0);
}

// Even-odd test: each edge crossed to the right of the point flips the result. j starts at the
// last point, so the gap between the ends of an open ring is closed by a straight edge.
bool point_in_stroke(std::span<const StrokePoint> stroke, double x, double y) {
  if (stroke.size() < 3) return false;
  bool inside = false;
  for (std::size_t i = 0, j = stroke.size() - 1; i < stroke.size(); j = i++) {
    const auto& a = stroke[i];
    const auto& b = stroke[j];
    // The first comparison holds only if the edge's ends lie on different sides of y, which also
    // rules out a division by zero for horizontal edges.
    if ((y < a.y) != (y < b.y) && x < (y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

std::vector<LineBox> select_marked_lines(std::span<const LineBox> lines,
                                         std::span<const StrokePoint> stroke, const StrokeBox& box,
                                         SelectionMode selection) {
  const bool ring = stroke_is_ring(stroke, box.width(), box.height());
  std::vector<LineBox> selected;
  for (const auto& line : lines) {
    const double x = line.box.x, y = line.box.y;
    const double lw = line.box.width, lh = line.box.height;
    const double c = y + 0.5 * lh;
    bool chosen = false;
    if (selection == SelectionMode::Lenient) {
      chosen =
          x < box.right + 8 && x + lw > box.left - 8 && y < box.bottom + 8 && y + lh > box.top - 8;
    } else if (ring) {
      // Lines can be much wider than the ring, so the middle is pulled inside it: for a box from
      // 100 to 300 and a line from 0 to 1000, it moves from 500 to 296. The inner max keeps the
      // upper bound from falling below the lower one, which std::clamp requires.
      const double middle =
          std::clamp(x + 0.5 * lw, box.left + 4, std::max(box.right - 4, box.left + 4));
      chosen = point_in_stroke(stroke, middle, c) ||
               point_in_stroke(stroke, std::max(x, box.left) + 30, c);
    } else {
      const double v = std::max(lh, 8.0);
      chosen =
          x + lw > box.left && x < box.right && c > box.top - 0.9 * v && c < box.bottom + 0.3 * v;
    }
    if (!chosen) continue;

    // Words far outside the stroke's span belong to a neighbouring column or sentence.
    const double slack = 1.5 * lw / char_count_at_least_one(line.text);
    std::vector<WordBox> kept;
    for (const auto& word : line.words) {
      const double middle = word.box.x + 0.5 * word.box.width;
      if (middle >= box.left - slack && middle <= box.right + slack) kept.push_back(word);
    }
    // Without a ring, a line that keeps at least 60% of its words is taken whole: 7 of 10 bring
    // back the other three, 5 of 10 stay cut.
    if (kept.empty()) continue;
    // A ring says where the words end: a sidebar label or a badge beside it on the same row is
    // not taken, however few words it has. An open stroke only hints at a span.
    if (ring || static_cast<double>(kept.size()) < 0.6 * static_cast<double>(line.words.size()))
      selected.push_back(make_line_box(std::move(kept)));
    else
      selected.push_back(make_line_box(line.words));
  }
  return selected;
}

// Works out the pixel rectangle to recognize, with wide side margins so that lines running past
// the stroke are read in context. For a picture 2000 wide in a view 1000 wide, u is 2; an open
// stroke from (100, 200) to (300, 210) gives x 0 to 1080 and y 348 to 472 in a tall enough
// picture.
CutOut cut_out_area(std::span<const StrokePoint> stroke, PixelSize picture, ViewSize view) {
  const auto box = stroke_box(stroke);
  const bool ring = stroke_is_ring(stroke, box.width(), box.height());
  const double mx = std::clamp(box.width(), 240.0, 700.0);
  const double my = ring ? 4 : 26;
  const double u = picture.width / std::max(view.width, 1.0);
  auto whole = [](double v) { return static_cast<std::uint32_t>(saturate_u32(std::round(v))); };
  const auto x0 = whole(std::max(u * (box.left - mx), 0.0));
  const auto y0 = whole(std::max(u * (box.top - my), 0.0));
  const auto x1 = std::min(whole(u * (box.right + mx)), picture.width);
  const auto y1 = std::min(whole(u * (box.bottom + my)), picture.height);
  // An area wholly outside the picture gets size 0; a plain unsigned subtraction would wrap round
  // to a huge one.
  return {x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0, u};
}

std::string lay_out_marked_lines(std::span<const LineBox> lines,
                                 std::span<const StrokePoint> stroke) {
  const auto box = stroke_box(stroke);
  auto selected = select_marked_lines(lines, stroke, box, SelectionMode::Strict);
  // The lenient pass runs only when the strict one finds nothing, so its wider reach never adds
  // lines to a good match.
  if (selected.empty()) selected = select_marked_lines(lines, stroke, box, SelectionMode::Lenient);
  if (selected.empty()) return {};

  std::vector<double> widths;
  for (const auto& line : selected)
    widths.push_back(line.box.width / char_count_at_least_one(line.text));
  const double g = std::max(median_at_half(std::move(widths)), 3.0);

  const auto rows = into_rows(std::move(selected));
  std::size_t code_rows = 0;
  for (const auto& row : rows) code_rows += is_code_line(row_text(row)) ? 1 : 0;
  // A single row is always laid out as prose. From two rows on, 40% must look like code, for
  // example 2 of 5.
  const bool code =
      rows.size() >= 2 && static_cast<double>(code_rows) >= 0.4 * static_cast<double>(rows.size());

  const auto out = code ? lay_out_code(rows, g) : lay_out_prose(rows, g);
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '\n';
    text += out[i];
  }
  // The engine reads the two colons of a path separator apart.
  replace_all(text, " : :", "::");
  // Must follow the longer pattern: "a : :b" has already become "a::b", whereas this one run first
  // would leave "a ::b".
  replace_all(text, ": :", "::");
  replace_all(text, ":: ", "::");
  return text;
}

std::expected<std::string, std::string> clean_captured_text(std::span<const StrokePoint> stroke,
                                                            RgbaView picture, ViewSize view) {
  if (stroke.empty()) return std::unexpected(std::string("nothing marked"));
  // The row copies below compute their offsets from the stated size, so a mismatch could read past
  // the end of the pixels.
  if (picture.pixels.size() != std::size_t{picture.width} * picture.height * 4)
    return std::unexpected(std::string("the picture's pixels do not match its size"));
  const auto area = cut_out_area(stroke, {picture.width, picture.height}, view);
  // Too small a cut is an empty result, not an error. Returning here also keeps a scale of 0, from
  // a picture of width 0, away from the divisions below.
  if (area.width < 4 || area.height < 4) return std::string();

  std::vector<std::uint8_t> pixels(std::size_t{area.width} * area.height * 4);
  const std::size_t row_bytes = std::size_t{area.width} * 4;
  for (std::uint32_t row = 0; row < area.height; ++row) {
    const std::size_t from = (std::size_t{area.y + row} * picture.width + area.x) * 4;
    std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(from), row_bytes,
                pixels.begin() + static_cast<std::ptrdiff_t>(row * row_bytes));
  }
  auto lines = recognize_text({pixels, area.width, area.height});
  if (!lines) return std::unexpected(lines.error());

  const double u = area.scale;
  // Adds the cut's origin and then undoes the scale: x = 100 in a cut starting at 50 with scale 2
  // becomes 75. Word boxes need this as much as line boxes, since words are filtered against the
  // stroke one by one.
  auto to_page = [&](PixelBox& box) {
    box = {(area.x + box.x) / u, (area.y + box.y) / u, box.width / u, box.height / u};
  };
  for (auto& line : *lines) {
    to_page(line.box);
    for (auto& word : line.words) to_page(word.box);
  }
  return lay_out_marked_lines(*lines, stroke);
}

// One sign is enough, so prose ending in a semicolon counts too; the caller's 40% share absorbs
// such stray hits.
bool is_code_line(std::string_view line) {
  const auto end_trimmed = trim_end_white_space(line);
  if (end_trimmed.ends_with(';') || end_trimmed.ends_with('{') || end_trimmed.ends_with('}'))
    return true;
  const auto start_trimmed = trim_start_white_space(line);
  if (start_trimmed.starts_with('{') || start_trimmed.starts_with('}')) return true;
  for (auto mark : kCodeMarks)
    if (contains(line, mark)) return true;
  for (auto start : kCodeLineStarts)
    if (start_trimmed.starts_with(start)) return true;
  return contains(line, "<") && contains(line, ">") && contains(line, "</");
}

// Accepts a bullet, or one to three digits with "." or ")", followed by white space: "12) Eggs"
// gives "12)" and "Eggs". "2024. Eggs" has too many digits.
std::optional<ListItem> parse_list_item(std::string_view line) {
  const auto text = trim_start_white_space(line);
  if (text.empty()) return std::nullopt;
  std::string marker;
  for (auto bullet : kListBullets) {
    if (text.starts_with(bullet)) {
      marker = bullet;
      break;
    }
  }
  if (marker.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits < 1 || digits > 3 || digits == text.size() ||
        (text[digits] != '.' && text[digits] != ')'))
      return std::nullopt;
    marker = std::string(text.substr(0, digits + 1));
  }
  const auto after = text.substr(marker.size());
  const auto [next, size] = first_scalar(after);
  // Rejects "-5" and "3.5 kg", where the marker runs straight into the text, and a marker with
  // nothing after it, for which first_scalar returns -1.
  if (next < 0 || !is_white_space(static_cast<char32_t>(next))) return std::nullopt;
  return ListItem{marker, std::string(trim_start_white_space(after))};
}

}  // namespace tw
