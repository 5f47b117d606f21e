// Telling agent tasks from questions: every rule of the word tables, by named cases.
#include <gtest/gtest.h>

#include <string>

#include "src/agent/recognize.h"

namespace {

// The text is a std::string because the length rows build theirs by joining.
struct TaskCase {
  const char* name;
  std::string text;
  bool task;
};

class LooksLikeTask : public ::testing::TestWithParam<TaskCase> {};

TEST_P(LooksLikeTask, Answers) {
  EXPECT_EQ(tw::looks_like_task(GetParam().text), GetParam().task) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LooksLikeTask,
    ::testing::Values(
        TaskCase{"Empty", "", false}, TaskCase{"TwoLetters", "ok", false},
        TaskCase{"ShortAfterPunctuation", "hi?", false},
        TaskCase{"FourCharactersCanBeATask", "note", true},
        TaskCase{"TooLongAfterNormalising", "write " + std::string(792, 'a'), false},
        TaskCase{"LongestAllowed", "write " + std::string(791, 'a'), true},
        TaskCase{"SpacesDoNotCount", "write    " + std::string(791, 'a') + "   ", true},
        TaskCase{"HinglishPhrase", "is page ka summary notion me daal do", true},
        TaskCase{"HinglishQuestion", "yeh kya hai", false},
        TaskCase{"FirstVerb", "Write a reply to this", true},
        TaskCase{"SetWithoutObject", "Set an alarm", false},
        TaskCase{"SetWithObject", "Set a reminder for 5", true},
        TaskCase{"MakeWithoutObject", "make tea", false},
        TaskCase{"MakeWithObject", "make a note of this", true},
        TaskCase{"ObjectAndPoliteAsk", "Can you email this to my boss", true},
        TaskCase{"ObjectsButQuestionWord", "What is a calendar event?", false},
        TaskCase{"ObjectAndEnding", "Reminder laga do", true},
        TaskCase{"ObjectAlone", "reminder", false},
        TaskCase{"PhraseBehindPunctuation", "Summary likh do!", true},
        TaskCase{"PhraseInCurlyQuotes", "\u201Csummary likh do\u201D", true},
        TaskCase{"WordThatBeginsWithAVerb", "writer of this book", false},
        TaskCase{"NotesIsNoVerbButHasTheObject", "notes for the meeting please", true},
        TaskCase{"UpperCase", "SEND IT", true},
        TaskCase{"CurlyApostrophe", "Don\u2019t forget: remind me tomorrow", true},
        TaskCase{"QuestionWordBeatsEnding", "how do I send a message do", false},
        TaskCase{"ObjectWithoutEnding", "the meeting at five", false},
        TaskCase{"PoliteAskWithoutObject", "can you tell me more about this", false},
        TaskCase{"SpacedMailObject", "forward the mail karo", true},
        TaskCase{"PhraseInside", "is page ko translate karo", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected text is compared byte for byte, so the rows fix the exact characters that come out.
struct NormalCase {
  const char* name;
  const char* text;
  const char* normal;
};

class NormalizeQuestion : public ::testing::TestWithParam<NormalCase> {};

TEST_P(NormalizeQuestion, Gives) {
  EXPECT_EQ(tw::normalize_question(GetParam().text), GetParam().normal);
}

// Lower-casing can make a text longer: U+0130 turns into an i and the combining dot U+0307. A
// curly apostrophe becomes a straight one, while curly double quotes vanish. Runs of white space,
// the no-break and em spaces included, shrink to one space and go at both ends. Hyphens, slashes,
// straight single quotes and # stay.
INSTANTIATE_TEST_SUITE_P(
    Steps, NormalizeQuestion,
    ::testing::Values(NormalCase{"Empty", "", ""}, NormalCase{"OnlyPunctuation", "?!.,;:\"()", ""},
                      NormalCase{"FullUnicodeLowerCase", "STRASSE \u0130", "strasse i\u0307"},
                      NormalCase{"CurlyApostropheKept", "It\u2019s", "it's"},
                      NormalCase{"CurlyQuotesGo", "\u201Chi\u201D there", "hi there"},
                      NormalCase{"UnicodeWhiteSpaceRuns", " a\u00A0\u2003 b\t\nc ", "a b c"},
                      NormalCase{"OtherSymbolsStay", "a-b/c 'd' #e", "a-b/c 'd' #e"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
