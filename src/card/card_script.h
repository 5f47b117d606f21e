// The core's readers of the card script (newline-delimited JSON, one operation a line): the
// framing every reader shares, the step list of a saved explanation, and telling a text ("words")
// answer from a drawing.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

enum class LineKind {
  Operation,
  Blank,    // empty, or a code fence: passed over and not counted
  Skipped,  // prose, broken JSON, or JSON that is no object: counted
};

struct FramedLine {
  LineKind kind = LineKind::Blank;
  nlohmann::json operation;  // set for an Operation
};

// One line: trimmed; blank or fenced lines passed over; one trailing comma cut; then a JSON
// object or skipped.
FramedLine frame_card_line(std::string_view line);

// Reads a script as it streams: every finished line is framed and its operation handed on; the
// text after the last line feed waits for the next piece or for `end`.
class CardScriptReader {
 public:
  explicit CardScriptReader(std::function<void(const nlohmann::json&)> on_operation);
  void feed(std::string_view text);
  void end();
  std::size_t skipped() const { return skipped_; }

 private:
  void read(std::string_view line);

  std::function<void(const nlohmann::json&)> on_operation_;
  std::string held_;
  std::size_t skipped_ = 0;
};

struct Step {
  std::string title;
  std::string caption;
  friend bool operator==(const Step&, const Step&) = default;
};

// The steps a saved explanation keeps of a script: headings and sentences of a drawn card, or
// the blocks of a words card.
std::vector<Step> explanation_from_card_script(std::string_view script);

// True when the first line that is neither blank nor a fence is a JSON object whose "t" (or
// "type" when there is no "t") is exactly "words".
bool is_word_card(std::string_view script);

}  // namespace tw
