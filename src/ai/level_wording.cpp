/*
 * Turns an explanation level and the form of the answer, in words or drawn, into fixed English
 * prompt text. Both public functions go through the lookup `wording`, which picks one cell of a
 * constant table, and each returns a different field of that cell. The two fields of a cell make
 * the same demands in different grammar, so a change to a level normally has to be made in both.
 */
#include "src/ai/level_wording.h"

#include <cstddef>

namespace tw {
namespace {

// One cell of the table: the same level phrased for two places in a prompt.
struct Wording {
  // A text that stands alone, with its own opening words and the language to answer in.
  std::string_view instruction;
  // A fragment that starts in lower case, so that it can follow other words in a sentence; it
  // leaves the answer's language out.
  std::string_view again;
};

// [level][0 drawn, 1 in words], in the order of `ExplainLevel`.
constexpr Wording kWordings[3][2] = {
    {{"How to explain it: like I'm 10 years old. Everyday words and no jargon (if a real term is "
      "needed, say what it means in a few words), one comparison from daily life, and the "
      "simplest picture that is still true. 3 or 4 steps. Write in the language of the question.",
      "like I'm 10 years old: everyday words and no jargon (if a real term is needed, say what it "
      "means in a few words), one comparison from daily life, and the simplest picture that is "
      "still true. 3 or 4 steps."},
     {"How to explain it: like I'm 10 years old. Everyday words and no jargon (if a real term is "
      "needed, say what it means in a few words), one comparison from daily life. 2 or 3 points. "
      "Write in the language of the question.",
      "like I'm 10 years old: everyday words and no jargon (if a real term is needed, say what it "
      "means in a few words), one comparison from daily life. 2 or 3 points."}},
    {{"",
      "at the usual level: for a curious person who is new to the subject, clear and correct, "
      "with the key terms named and explained. 3 to 6 steps."},
     {"",
      "at the usual level: for a curious person who is new to the subject, clear and correct, "
      "with the key terms named and explained. 2 to 5 points."}},
    {{"How to explain it: for an expert in this field. Use the precise terms, show the real "
      "mechanism with the numbers, equations or code details that matter, and mention limits, "
      "edge cases or trade-offs; skip the basics. 4 to 6 steps. Write in the language of the "
      "question.",
      "for an expert in this field: the precise terms, the real mechanism with the numbers, "
      "equations or code details that matter, and the limits, edge cases or trade-offs; skip the "
      "basics. 4 to 6 steps."},
     {"How to explain it: for an expert in this field. Use the precise terms, the real mechanism "
      "with the numbers, equations or code details that matter, and mention limits, edge cases or "
      "trade-offs; skip the basics. 3 to 5 points. Write in the language of the question.",
      "for an expert in this field: the precise terms, the real mechanism with the numbers, "
      "equations or code details that matter, and the limits, edge cases or trade-offs; skip the "
      "basics. 3 to 5 points."}},
};

// The enumerator's number is the row, with no range check, so `ExplainLevel` must keep the values
// 0 to 2 in table order; a new level needs a row here first.
const Wording& wording(bool words, ExplainLevel level) {
  // For example, value 2 with `words` true reads row 2, column 1: the expert text asking for 3 to
  // 5 points.
  return kWordings[static_cast<std::size_t>(level)][words ? 1 : 0];
}

}  // namespace

// The view points into a string literal, so it stays valid for the whole run.
std::string_view level_instruction(bool words, ExplainLevel level) {
  return wording(words, level).instruction;
}

std::string_view level_again_phrase(bool words, ExplainLevel level) {
  return wording(words, level).again;
}

}  // namespace tw
