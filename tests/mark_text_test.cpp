/*
 * Turns a ring drawn over a rendered screen picture into text and checks what happens to that text
 * afterwards. A fixture test puts a stroke, a picture and a context into the app's shared state,
 * calls a command, then compares the answer with what reached a substitute clipboard and what
 * marked_text kept. The table-driven suites further down call plain functions for question
 * matching, code detection and line counting, and need no app. Order matters in one place: the
 * last test switches the whole process into a mode where nothing is copied, so tests that expect a
 * copy have to run before it.
 */
#include "src/mark/mark_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "shell/testing/recording_app.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/mark/mark.h"
#include "src/stores/notes.h"
#include "src/stores/snippets.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/render_text.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Four lines and 57 characters, with no newline after the closing brace. Tests compare the
// recognised text with this string exactly, so the indentation has to survive the reading too.
constexpr const char* kCode =
    "fn main() {\n"
    "    let name = readName();\n"
    "    return name;\n"
    "}";

// A screen of 1000 × 400 page pixels (the picture at the same size) with a code block that a
// ring encloses.
std::shared_ptr<const ScreenPicture> code_screen() {
  std::vector<tw_test::PlacedLine> placed;
  std::size_t row = 0;
  for (std::string_view rest = kCode; !rest.empty(); ++row) {
    // On the last line find returns npos, and min turns that into the length of what is left.
    const auto end = std::min(rest.find('\n'), rest.size());
    // Rows are 24 pixels apart, so the four lines sit at y 100, 124, 148 and 172, all inside the
    // ring's span of 85 to 200.
    placed.push_back({std::string(rest.substr(0, end)), 40, 100 + 24.0 * static_cast<double>(row)});
    // Skips the newline as well, but never more than is left: for the final "}" end + 1 is 2 while
    // the size is 1, and remove_prefix past the end is undefined.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  tw_test::RenderStyle style;
  // A fixed-width font gives the four leading spaces a definite width, which the reader needs to
  // give the indentation back.
  style.font = "DejaVu Sans Mono 12";
  auto rendered = tw_test::render_lines(1000, 400, placed, style);
  return std::make_shared<const ScreenPicture>(
      ScreenPicture{RgbaImage{std::move(rendered.rgba), rendered.width, rendered.height}, 1});
}

// All bytes are 255, so this is opaque white. The buffer has the full 1000 * 400 * 4 bytes, so
// reading it succeeds and finds no words, which is a different case from a picture that cannot be
// read.
std::shared_ptr<const ScreenPicture> blank_screen() {
  return std::make_shared<const ScreenPicture>(
      ScreenPicture{RgbaImage{std::vector<std::uint8_t>(1000 * 400 * 4, 255), 1000, 400}, 1});
}

// The stroke stops at (20, 90), a little short of its start at (20, 85), as a hand-drawn ring
// would. Its 1000 by 400 page size equals the picture's size, so stroke points and picture pixels
// coincide.
LastStroke ring_around_the_code() {
  return {{{20, 85}, {500, 85}, {500, 200}, {20, 200}, {20, 90}}, 1000, 400};
}

// Gives a test its own app, notes folder and clipboard record. The clipboard hook is set by a free
// function outside the app, so it has to be installed and removed around every test.
class MarkTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh UUID in the name keeps runs at the same time from sharing a folder, and lets
    // TearDown delete the whole tree.
    folder_ = fs::temp_directory_path() / ("tw-mark-text-" + new_uuid_v4());
    app_.manage(std::make_shared<MarkState>());
    app_.manage(std::make_shared<AskState>());
    load_notes_at(app_, folder_ / "Notes", utc_now());
    register_mark_text_commands();
    set_mark_text_clipboard([this](std::string_view text) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      // The failure is decided before anything is recorded, so a refused copy leaves no entry in
      // clipboard_.
      if (clipboard_fails_) return std::unexpected(std::string("the clipboard is busy"));
      clipboard_.emplace_back(text);
      return {};
    });
  }
  void TearDown() override {
    // The installed lambda captures this fixture, which is destroyed after TearDown, so it must
    // not stay behind for a later caller.
    set_mark_text_clipboard(nullptr);
    fs::remove_all(folder_);
  }

  // The picture argument selects the case: a shared picture is a finished capture, a string is the
  // reason a capture failed, and monostate means no mark is running. A stroke of nullopt means no
  // mark was finished.
  void set_mark(std::optional<LastStroke> stroke, decltype(MarkState::picture) picture) {
    auto& state = app_.state<MarkState>();
    std::lock_guard lock(state.mutex);
    state.last_stroke = std::move(stroke);
    state.picture = std::move(picture);
  }
  void set_context(MarkContext context) {
    auto& state = app_.state<AskState>();
    std::lock_guard lock(state.mutex);
    state.context = std::move(context);
  }
  // Returns a copy made under the lock, so a matcher can walk through it without holding the
  // mutex.
  std::vector<std::string> clipboard() {
    std::lock_guard lock(mutex_);
    return clipboard_;
  }
  tw_test::Answer mark_text() { return tw_test::call_command(app_, "mark", "mark_text"); }

  shell::testing::RecordingApp app_;
  fs::path folder_;
  std::mutex mutex_;
  std::vector<std::string> clipboard_;
  bool clipboard_fails_ = false;
};

// Builds the complete answer object, so comparing with it also catches a missing or an additional
// key. Pass nullptr as problem for JSON null, which is how an answer without a problem looks.
Json text_answer(std::string text, std::size_t lines, std::string app, Json problem, bool selected,
                 bool code) {
  return {{"text", std::move(text)},       {"lines", lines},       {"app", std::move(app)},
          {"problem", std::move(problem)}, {"selected", selected}, {"code", code}};
}

// ---- mark_text ----

TEST_F(MarkTextTest, BeforeAnyFinishedMarkItIsNothingMarked) {
  // The picture is a good one, so the missing stroke alone causes the refusal.
  set_mark(std::nullopt, code_screen());
  EXPECT_EQ(mark_text(), std::unexpected(std::string("nothing marked")));
}

TEST_F(MarkTextTest, WithoutARunningMarkItIsNotMarking) {
  set_mark(ring_around_the_code(), std::monostate{});
  EXPECT_EQ(mark_text(), std::unexpected(std::string("not marking")));
}

TEST_F(MarkTextTest, AFailedCaptureAnswersItsProblemAndLeavesTheClipboardAlone) {
  // A string in place of the picture is the capture's error, and it returns in parentheses at the
  // end of the problem.
  set_mark(ring_around_the_code(), std::string("screen picture failed: no display"));
  // The selection is set on purpose: a failed capture does not fall back to it, so the expected
  // answer has an empty text and selected is false.
  set_context({.app = "Code", .selection = "picked"});
  EXPECT_EQ(mark_text(),
            text_answer("", 0, "Code",
                        "tidewick could not take a picture of the screen. Try marking it again. "
                        "(screen picture failed: no display)",
                        false, false));
  EXPECT_THAT(clipboard(), IsEmpty());
  // nullopt means that nothing was kept. A reading that ran and found nothing keeps an empty
  // string instead.
  EXPECT_EQ(marked_text(app_), std::nullopt);
}

TEST_F(MarkTextTest, ReadsTheMarkedCodeCopiesAndKeepsIt) {
  set_mark(ring_around_the_code(), code_screen());
  set_context({.app = "Visual Studio Code"});
  tw::testing::LogCapture log("mark");
  EXPECT_EQ(mark_text(), text_answer(kCode, 4, "Visual Studio Code", nullptr, false, true));
  EXPECT_THAT(clipboard(), ElementsAre(kCode));
  EXPECT_EQ(marked_text(app_), kCode);
  // The line ends in a duration that varies between runs, so only its beginning is compared, here
  // with 57 as the count.
  EXPECT_TRUE(log.has_line_starting(
      fmt::format("info text: {} characters from the mark in ", std::string_view(kCode).size())));
}

TEST_F(MarkTextTest, NothingReadableFallsBackToTheSelectionTrimmed) {
  set_mark(ring_around_the_code(), blank_screen());
  // Only the outer whitespace goes: the newline and two spaces in front, the space and newline
  // behind. The spaces between the words stay.
  set_context({.app = "Notes", .selection = "\n  the picked words \n"});
  EXPECT_EQ(mark_text(), text_answer("the picked words", 1, "Notes", nullptr, true, false));
  EXPECT_THAT(clipboard(), ElementsAre("the picked words"));
}

TEST_F(MarkTextTest, NothingReadableAndNothingSelectedIsAnEmptyTextKept) {
  set_mark(ring_around_the_code(), blank_screen());
  // No context was set, so app is empty. Finding nothing is not an error either, so problem stays
  // null.
  EXPECT_EQ(mark_text(), text_answer("", 0, "", nullptr, false, false));
  // An empty result is not copied, so whatever the user had on the clipboard survives.
  EXPECT_THAT(clipboard(), IsEmpty());
  EXPECT_EQ(marked_text(app_), "");
}

TEST_F(MarkTextTest, AReadingFailureIsTheProblemUnlessTheSelectionFillsIn) {
  // A picture whose pixels fall short of its size cannot be read.
  auto broken = std::make_shared<const ScreenPicture>(
      ScreenPicture{std::vector<std::uint8_t>(16, 255), 1000, 400, 1});
  // The picture holds 16 bytes where 1000 by 400 pixels need 1,600,000. The same mark serves both
  // calls below, so the selection is the only thing that changes between them.
  set_mark(ring_around_the_code(), broken);
  EXPECT_EQ(
      mark_text(),
      text_answer("", 0, "", "Couldn't read the text: the picture's pixels do not match its size",
                  false, false));
  set_context({.selection = "fallback"});
  // With a selection to use, the reading failure no longer shows up and problem is null again.
  EXPECT_EQ(mark_text(), text_answer("fallback", 1, "", nullptr, true, false));
}

TEST_F(MarkTextTest, AClipboardFailureIsLoggedAndTheAnswerStands) {
  set_mark(ring_around_the_code(), blank_screen());
  set_context({.selection = "words"});
  clipboard_fails_ = true;
  tw::testing::LogCapture log("mark");
  // The answer carries no sign of the failed copy; the warning in the log is the only trace.
  EXPECT_EQ(mark_text(), text_answer("words", 1, "", nullptr, true, false));
  EXPECT_TRUE(log.has_line_starting("warning text: not copied: the clipboard is busy"));
}

// ---- the other commands ----

TEST_F(MarkTextTest, CopyTextCopiesWhateverItIsGiven) {
  EXPECT_EQ(tw_test::call_command(app_, "mark", "copy_text", {{"text", "abc"}}), Json(nullptr));
  // An empty text is passed on here, unlike in mark_text, because the caller asked for exactly
  // this text to be copied.
  EXPECT_EQ(tw_test::call_command(app_, "mark", "copy_text", {{"text", ""}}), Json(nullptr));
  EXPECT_THAT(clipboard(), ElementsAre("abc", ""));
}

TEST_F(MarkTextTest, WantsTextCommandAnswersTheQuestionsTest) {
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_wants_text", {{"question", "OCR this!"}}),
            Json(true));
  EXPECT_EQ(tw_test::call_command(app_, "mark", "mark_wants_text", {{"question", "why?"}}),
            Json(false));
}

TEST_F(MarkTextTest, SavesTheTrimmedTextAsANoteTitledByItsFirstLine) {
  // Longer than a title may be: 80 characters go in and the title keeps the first 60, while the
  // body keeps the whole line.
  const std::string first(80, 'T');
  EXPECT_EQ(
      tw_test::call_command(app_, "mark", "mark_save_text",
                            {{"text", "\n\n  " + first + "  \nsecond line\n"}, {"snippet", false}}),
      Json(nullptr));
  auto& notes = app_.state<NotesState>();
  std::lock_guard lock(notes.mutex);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(notes.notes[0].title, std::string(60, 'T'));
  // Trimming applies to the text as a whole, so the two spaces that end the first line remain in
  // the body.
  EXPECT_EQ(notes.notes[0].body, first + "  \nsecond line");
}

TEST_F(MarkTextTest, SavingOnlySpacesFails) {
  for (bool snippet : {false, true})
    EXPECT_EQ(save_marked_text(app_, "  \n\t ", snippet),
              std::unexpected(std::string("There is no text to save.")));
}

TEST_F(MarkTextTest, SavesTheTextAsASnippetAndTellsTheMainPage) {
  // SetUp loads only the notes, so a test that stores a snippet loads that store itself.
  load_snippets(app_);
  const auto saved = save_marked_text(app_, "\n  let x = 1;\nlet y = 2;  ", true);
  ASSERT_TRUE(saved) << saved.error();
  {
    // The inner block releases the snippets lock before the recorded events are examined.
    auto& snippets = app_.state<SnippetsState>();
    std::lock_guard lock(snippets.mutex);
    ASSERT_EQ(snippets.snippets.size(), 1u);
    EXPECT_EQ(snippets.snippets[0].title, "let x = 1;");
    EXPECT_EQ(snippets.snippets[0].code, "let x = 1;\nlet y = 2;");
  }
  // Exactly one event is expected for one saved snippet, addressed to the main page.
  const auto told = app_.events_named("snippets-changed");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].target, "main");
  EXPECT_EQ(told[0].payload, Json(true));
}

// ---- the words of the marked picture ----

TEST_F(MarkTextTest, ReadsTheMarkedWordsOnTheBlockingPool) {
  const auto rendered = tw_test::render_lines(
      500, 120, {{"Quarterly report", 20, 20}, {"Revenue grew by nine percent", 20, 60}});
  tw::testing::LogCapture log("mark");
  auto task = start_reading_marked_words(app_, {rendered.rgba, rendered.width, rendered.height});
  // get() waits for the pool to finish, so the log is searched only after the reading is over. The
  // count of 45 is 16 and 28 characters plus the newline that joins them.
  EXPECT_EQ(task.get(), "Quarterly report\nRevenue grew by nine percent");
  EXPECT_TRUE(log.has_line_starting("info mark: read 45 characters of text in "));
}

TEST_F(MarkTextTest, WordsThatCannotBeReadAreTheEmptyTextAndALogLine) {
  // Three bytes cannot fill 10 by 10 pixels, which need 400. The caller just gets an empty text,
  // and the reason goes to the log.
  std::vector<std::uint8_t> pixels(3, 0);
  tw::testing::LogCapture log("mark");
  EXPECT_EQ(read_marked_words({pixels, 10, 10}), "");
  EXPECT_THAT(log.lines(),
              ElementsAre("info mark: no text read (the picture's pixels do not match its size)"));
}

// ---- the pure rules ----

struct QuestionCase {
  const char* question;
  bool wants;
};

// GoogleTest finds this by argument-dependent lookup and prints the question for a failing row
// instead of the struct's raw bytes.
void PrintTo(const QuestionCase& c, std::ostream* os) {
  *os << c.question;
}

class WantsTextTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(WantsTextTest, RecognisesRequestsForTheMarkedText) {
  EXPECT_EQ(mark_wants_text(GetParam().question), GetParam().wants) << GetParam().question;
}

// Matching works on whole words, ignoring ASCII case and punctuation: "(OcR)!" counts, while
// "ocrs", "copy textbook" and "text dena" do not. Tabs and newlines separate words as spaces do.
// Full-width letters are not folded to ASCII, so that row is refused. Several rows are Hindi
// requests in Latin letters.
INSTANTIATE_TEST_SUITE_P(
    Questions, WantsTextTest,
    ::testing::Values(QuestionCase{"OCR", true}, QuestionCase{"please ocr this", true},
                      QuestionCase{"(OcR)!", true}, QuestionCase{"ocrs", false},
                      QuestionCase{"Copy the text", true},
                      QuestionCase{"copy the texts please", true}, QuestionCase{"copy text", true},
                      QuestionCase{"copy textbook", false}, QuestionCase{"copy karna hai", true},
                      QuestionCase{"bhai text nikaal do", true},
                      QuestionCase{"Extract the numbers", true},
                      QuestionCase{"give me the text!!", true}, QuestionCase{"text de", true},
                      QuestionCase{"text dena", false},
                      QuestionCase{"what does this code do?", false}, QuestionCase{"?!.,", false},
                      QuestionCase{"", false}, QuestionCase{"ｃｏｐｙ the text", false},
                      QuestionCase{"TEXT\tCOPY\nkaro", true}),
    tw_test::RowName());

struct CodeTextCase {
  const char* text;
  bool code;
};

void PrintTo(const CodeTextCase& c, std::ostream* os) {
  *os << c.text;
}

class LooksLikeCodeTest : public ::testing::TestWithParam<CodeTextCase> {};

TEST_P(LooksLikeCodeTest, NeedsTwoLinesAndFortyPercentCodeLines) {
  EXPECT_EQ(text_looks_like_code(GetParam().text), GetParam().code) << GetParam().text;
}

// The share is taken over lines that are not blank. The rows lie on both sides of the limit: 1 of
// 4 is 25 percent and fails, 2 of 4 is 50 percent and passes. The CRLF row has two code lines out
// of two.
INSTANTIATE_TEST_SUITE_P(
    Texts, LooksLikeCodeTest,
    ::testing::Values(CodeTextCase{"let x = 1;", false},           // one line never
                      CodeTextCase{"let x = 1;\n\n   \n", false},  // blank lines do not count
                      CodeTextCase{"x = 1;\nhello\nworld\nagain", false},      // 1 of 4
                      CodeTextCase{"a();\nb();\nplain\nwords", true},          // 2 of 4
                      CodeTextCase{"a();\nplain\nwords\nmore\nstill", false},  // 1 of 5
                      CodeTextCase{"if x {\r\n}\r\n", true}, CodeTextCase{"", false}),
    tw_test::RowName());

struct LinesCase {
  const char* text;
  std::size_t lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.text;
}

class CountLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CountLinesTest, CountsLinesAsAnEditorShowsThem) {
  EXPECT_EQ(count_text_lines(GetParam().text), GetParam().lines);
}

// A newline ends a line and does not open another, so "a\n" is 1 and "a\n\n" is 2. A lone newline
// is still one line, and CRLF counts as a single break.
INSTANTIATE_TEST_SUITE_P(Texts, CountLinesTest,
                         ::testing::Values(LinesCase{"", 0}, LinesCase{"a", 1}, LinesCase{"a\n", 1},
                                           LinesCase{"a\nb", 2}, LinesCase{"a\r\nb\r\n", 2},
                                           LinesCase{"\n", 1}, LinesCase{"a\n\n", 2}),
                         tw_test::RowName());

// Self-test mode is set once for the whole process: this test comes last in the file.
TEST_F(MarkTextTest, ZZInSelfTestModeTheClipboardIsNeverTouched) {
  set_selftest_mode();
  set_mark(ring_around_the_code(), code_screen());
  // Reading and answering go on as usual in this mode; only the copy is left out.
  EXPECT_EQ(mark_text()->at("text"), kCode);
  EXPECT_EQ(tw_test::call_command(app_, "mark", "copy_text", {{"text", "abc"}}), Json(nullptr));
  // The recording hook is still installed, so an empty record shows that neither command called
  // it.
  EXPECT_THAT(clipboard(), IsEmpty());
}

}  // namespace
}  // namespace tw
