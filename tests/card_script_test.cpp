// The core's card-script readers: line framing, streamed reading with the held-back last line,
// telling a words card from a drawing, and the step list a saved explanation keeps.
#include "src/card/card_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/row_name.h"

namespace {

using nlohmann::json;
using tw::LineKind;
using tw::Step;

// One row of the framing table: a raw line and the kind it must be given.
struct FrameCase {
  const char* name;
  std::string line;
  LineKind kind;
  // Rows for blank and skipped lines stop after the kind and leave this null, because the test
  // compares it for operations alone.
  json op = nullptr;  // the operation, for LineKind::Operation
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is reported by its
// name instead of as a dump of the struct's bytes. It has to stay in the same namespace as the
// struct.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class Framing : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Framing, ReadsEachLineByTheSharedRules) {
  const auto framed = tw::frame_card_line(GetParam().line);
  EXPECT_EQ(framed.kind, GetParam().kind);
  // For the other kinds the table makes no statement about what the operation field holds.
  if (GetParam().kind == LineKind::Operation) {
    EXPECT_EQ(framed.operation, GetParam().op);
  }
}

// The outer spaces go before the comma is cut: in "{..} ,  " the comma is not the last character
// until the spaces after it are gone. One comma is removed at most, so "{..},," still ends in a
// comma, fails to parse and is skipped. A fence is recognised by three leading backticks after
// trimming, whatever follows them. Valid JSON that is not an object, such as 42 or [1,2], is
// skipped like prose, while an empty object is still an operation.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(
        FrameCase{"object", R"({"t":"box","x":1})", LineKind::Operation, {{"t", "box"}, {"x", 1}}},
        FrameCase{"trimmed", " \t{\"t\":\"box\"} \r", LineKind::Operation, {{"t", "box"}}},
        FrameCase{"unicode_space_trimmed",
                  "\u00a0{\"t\":\"box\"}\u2003",
                  LineKind::Operation,
                  {{"t", "box"}}},
        FrameCase{"one_trailing_comma_cut", R"({"t":"box"},)", LineKind::Operation, {{"t", "box"}}},
        FrameCase{"comma_after_spaces", "{\"t\":\"box\"} ,  ", LineKind::Operation, {{"t", "box"}}},
        FrameCase{"only_one_comma_is_cut", R"({"t":"box"},,)", LineKind::Skipped},
        FrameCase{"empty", "", LineKind::Blank}, FrameCase{"spaces", "   \t", LineKind::Blank},
        FrameCase{"fence", "```", LineKind::Blank},
        FrameCase{"fence_with_language", "  ```ndjson", LineKind::Blank},
        FrameCase{"two_backticks_are_prose", "``", LineKind::Skipped},
        FrameCase{"prose", "Here is the card:", LineKind::Skipped},
        FrameCase{"array", "[1,2]", LineKind::Skipped},
        FrameCase{"number", "42", LineKind::Skipped},
        FrameCase{"string", "\"words\"", LineKind::Skipped},
        FrameCase{"broken_json", R"({"t":"box",)", LineKind::Skipped},
        FrameCase{"text_after_the_object", R"({"t":"box"} and more)", LineKind::Skipped},
        FrameCase{"empty_object", "{}", LineKind::Operation, json::object()}),
    tw_test::RowName());

// Runs a fresh reader over the pieces and returns the operations in the order they were reported.
// The skipped pointer may be null when the caller does not need the count.
std::vector<json> read_streamed(const std::vector<std::string>& pieces, std::size_t* skipped) {
  std::vector<json> ops;
  tw::CardScriptReader reader([&ops](const json& op) { ops.push_back(op); });
  for (const auto& piece : pieces) reader.feed(piece);
  // This must come before the count is read: a last line without a line feed is still held back
  // here, and it may be an operation or prose.
  reader.end();
  if (skipped) *skipped = reader.skipped();
  return ops;
}

TEST(CardScriptReader, HoldsBackTheLastLineUntilItsLineFeedOrTheEnd) {
  std::vector<json> ops;
  tw::CardScriptReader reader([&ops](const json& op) { ops.push_back(op); });
  // One finished line and the start of a second: the first is reported at once, the rest waits
  // inside the reader.
  reader.feed("{\"t\":\"card\"}\n{\"t\":\"st");
  EXPECT_EQ(ops.size(), 1u);
  // The held line is now a complete JSON object, yet it must not be reported, since more text
  // could still follow on the same line.
  reader.feed("ep\"}");
  EXPECT_EQ(ops.size(), 1u) << "a line is read only once it is finished";
  // The line feed releases the step, and the say line takes its place as the held one, so the
  // count rises by one and not by two.
  reader.feed("\n{\"t\":\"say\"}");
  EXPECT_EQ(ops.size(), 2u);
  // The end of the stream finishes the held line just as a line feed would.
  reader.end();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1], (json{{"t", "step"}}));
  EXPECT_EQ(ops[2], (json{{"t", "say"}}));
  EXPECT_EQ(reader.skipped(), 0u);
}

// Of the seven lines, the two fences and the empty line count as nothing, the card (after its
// comma is cut) and the step are operations, and the sentence and "{broken" are the two skipped.
TEST(CardScriptReader, CountsProseButNotBlankLinesOrFences) {
  const std::string script =
      "```ndjson\n{\"t\":\"card\"},\n\nSure! Here it is.\n{\"t\":\"step\"}\n{broken\n```\n";
  std::size_t skipped = 0;
  const auto ops = read_streamed({script}, &skipped);
  EXPECT_EQ(ops.size(), 2u);
  EXPECT_EQ(skipped, 2u);
}

// Pieces are cut by bytes, not characters. The rupee sign takes three bytes in UTF-8, so pieces of
// one or two bytes split it, and the reader has to join the bytes of a line before parsing it.
TEST(CardScriptReader, AnyCutIntoPiecesReadsLikeTheWholeScript) {
  const std::string script =
      "{\"t\":\"card\",\"title\":\"a ₹ card\"}\n{\"t\":\"step\",\"title\":\"one\"},\nprose\n"
      "{\"t\":\"box\",\"x\":1}";
  std::size_t whole_skipped = 0;
  const auto whole = read_streamed({script}, &whole_skipped);
  // Checked first so that the comparisons below cannot pass with two empty lists. The third
  // operation is the box, which has no line feed and arrives through the end of the stream.
  ASSERT_EQ(whole.size(), 3u);
  for (std::size_t size : {1u, 2u, 3u, 7u, 40u}) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < script.size(); at += size)
      pieces.push_back(script.substr(at, size));
    std::size_t skipped = 0;
    EXPECT_EQ(read_streamed(pieces, &skipped), whole) << "pieces of " << size;
    EXPECT_EQ(skipped, whole_skipped);
  }
}

// One row of the words-card table: a whole script and whether it must be taken for a words card.
struct WordsCase {
  const char* name;
  std::string script;
  bool words;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
  *os << c.name;
}

class IsWordCard : public ::testing::TestWithParam<WordsCase> {};

TEST_P(IsWordCard, OnlyAnExactWordsKindOnTheFirstRealLine) {
  EXPECT_EQ(tw::is_word_card(GetParam().script), GetParam().words);
}

// The first line that is neither blank nor a fence decides alone, so a words line after a card
// line or after prose comes too late. The "type" key is consulted when "t" is absent; a null "t"
// is present and therefore blocks it. The value is compared exactly, without folding case or
// trimming. Unlike the line framing above, a trailing comma is not cut, so the same line that
// would be an operation there does not make a words card here.
INSTANTIATE_TEST_SUITE_P(
    Table, IsWordCard,
    ::testing::Values(
        WordsCase{"words", "{\"t\":\"words\",\"title\":\"x\"}\n{\"t\":\"gist\"}", true},
        WordsCase{"after_a_fence_and_blank_lines", "```json\n\n  \n{\"t\":\"words\"}\n```", true},
        WordsCase{"type_without_t", R"({"type":"words"})", true},
        WordsCase{"t_wins_over_type", R"({"t":"card","type":"words"})", false},
        WordsCase{"null_t_is_no_words", R"({"t":null,"type":"words"})", false},
        WordsCase{"drawn_card", "{\"t\":\"card\"}\n{\"t\":\"words\"}", false},
        WordsCase{"capital_words", R"({"t":"Words"})", false},
        WordsCase{"padded_words", R"({"t":" words"})", false},
        WordsCase{"trailing_comma_is_not_cut_here", R"({"t":"words"},)", false},
        WordsCase{"prose_first", "Here you go\n{\"t\":\"words\"}", false},
        WordsCase{"short_line_first", "ab\n{\"t\":\"words\"}", false},
        WordsCase{"array_first", "[\"words\"]", false}, WordsCase{"empty", "", false},
        WordsCase{"only_fences", "```\n```", false}),
    tw_test::RowName());

// One row of the explanation table: a script and the steps it must give, each written as heading,
// then text.
struct StepsCase {
  const char* name;
  std::string script;
  std::vector<Step> steps;
};

void PrintTo(const StepsCase& c, std::ostream* os) {
  *os << c.name;
}

class ExplanationSteps : public ::testing::TestWithParam<StepsCase> {};

// The whole lists are compared, so an extra, missing or reordered step fails the row.
TEST_P(ExplanationSteps, TakesTheHeadingsAndSentences) {
  EXPECT_EQ(tw::explanation_from_card_script(GetParam().script), GetParam().steps);
}

// In a drawing, text before the first step opens a step without a heading, which stays if it has
// words and is dropped if empty. In a words card the title waits for the first gist: with title
// "w", an item, then gists "g" and "h", the result is the item, {"w", "g"} and {"", "h"}. A head
// line replaces that waiting title, and is kept alone if no gist follows. An example with an empty
// label is headed "Example"; a note without text adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ExplanationSteps,
    ::testing::Values(
        StepsCase{"step_and_two_says_join_with_spaces",
                  "{\"t\":\"card\",\"title\":\"c\"}\n"
                  "{\"t\":\"step\",\"title\":\"One\",\"say\":\"First.\"}\n"
                  "{\"t\":\"say\",\"text\":\"Second.\"}\n{\"t\":\"caption\",\"say\":\"Third.\"}",
                  {{"One", "First. Second. Third."}}},
        StepsCase{"heading_and_caption_alternatives",
                  "{\"t\":\"step\",\"heading\":\"H\",\"caption\":\"C\"}\n"
                  "{\"t\":\"step\",\"title\":\"T\",\"text\":\"X\"}\n"
                  "{\"type\":\"STEP\",\"title\":12,\"say\":1.5}",
                  {{"H", "C"}, {"T", "X"}, {"12", "1.5"}}},
        StepsCase{"null_falls_to_the_next_key",
                  R"({"t":"step","title":null,"heading":"H","say":null,"caption":"C"})",
                  {{"H", "C"}}},
        StepsCase{"a_say_before_any_step_makes_a_step_that_a_step_line_replaces",
                  "{\"t\":\"say\",\"text\":\"\"}\n{\"t\":\"step\",\"title\":\"A\"}",
                  {{"A", ""}}},
        StepsCase{"pointers_and_changes_are_no_drawing",
                  "{\"t\":\"point\",\"x\":1}\n{\"t\":\"hl\",\"ids\":[\"a\"]}\n"
                  "{\"t\":\"set\",\"id\":\"a\"}\n{\"t\":\"step\",\"title\":\"A\"}",
                  {{"A", ""}}},
        StepsCase{"shapes_before_the_first_step_leave_an_empty_step_that_is_dropped",
                  "{\"t\":\"box\",\"x\":1,\"y\":1}\n{\"t\":\"step\",\"title\":\"A\"}\n"
                  "{\"t\":\"step\",\"title\":\"B\"}",
                  {{"A", ""}, {"B", ""}}},
        StepsCase{"says_before_the_first_step_stay_in_it",
                  "{\"t\":\"say\",\"text\":\"lead\"}\n{\"t\":\"step\",\"title\":\"A\"}",
                  {{"", "lead"}, {"A", ""}}},
        StepsCase{"card_and_3d_lines_make_no_step",
                  "{\"t\":\"card\"}\n{\"t\":\"3d\",\"why\":\"x\"}\n{\"t\":\"want3d\"}",
                  {}},
        StepsCase{"empty_steps_are_dropped",
                  "{\"t\":\"step\",\"title\":\" \",\"say\":\"\"}\n{\"t\":\"step\",\"title\":\"B\"}",
                  {{"B", ""}}},
        StepsCase{
            "framing_applies", "```\n{\"t\":\"step\",\"title\":\"A\"},\nnoise\n```", {{"A", ""}}},
        StepsCase{"nothing_valid", "not a card\n[1]\n42", {}},
        StepsCase{"words_card_blocks",
                  "{\"t\":\"words\",\"title\":\"w\"}\n{\"t\":\"head\",\"title\":\"Heading\"}\n"
                  "{\"t\":\"gist\",\"text\":\"The gist.\",\"mark\":\"gist\"}\n"
                  "{\"t\":\"item\",\"title\":\"One\",\"text\":\"1.\"}\n"
                  "{\"t\":\"point\",\"h\":\"Two\",\"body\":\"2.\"}\n"
                  "{\"t\":\"example\",\"label\":\"\",\"text\":\"e.g.\"}",
                  {{"Heading", "The gist."}, {"One", "1."}, {"Two", "2."}, {"Example", "e.g."}}},
        StepsCase{
            "words_card_code_draft_and_others",
            "{\"t\":\"words\"}\n{\"t\":\"code\",\"text\":\"x = 1\"}\n"
            "{\"t\":\"draft\",\"text\":\"Dear Sam\"}\n{\"t\":\"example\",\"label\":\"Say\","
            "\"text\":\"hi\"}\n{\"t\":\"card\",\"text\":\"no\"}\n{\"t\":\"quote\",\"text\":\"q\"}\n"
            "{\"t\":\"note\"}",
            {{"Code", "x = 1"}, {"Draft", "Dear Sam"}, {"Say", "hi"}, {"", "q"}}},
        StepsCase{
            "words_heading_waits_for_the_gist",
            "{\"t\":\"words\",\"title\":\"w\"}\n{\"t\":\"item\",\"title\":\"I\",\"text\":\"i\"}\n"
            "{\"t\":\"gist\",\"text\":\"g\"}\n{\"t\":\"gist\",\"text\":\"h\"}",
            {{"I", "i"}, {"w", "g"}, {"", "h"}}},
        StepsCase{"words_card_with_a_heading_only",
                  "{\"t\":\"words\",\"title\":\"w\"}\n{\"t\":\"head\",\"h\":\"Only this\"}",
                  {{"Only this", ""}}},
        StepsCase{"capital_words_is_read_as_a_drawing",
                  "{\"t\":\"Words\",\"title\":\"w\"}\n{\"t\":\"gist\",\"text\":\"g\"}",
                  {}}),
    tw_test::RowName());

}  // namespace
