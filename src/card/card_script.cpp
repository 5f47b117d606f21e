/*
 * Turns a card script into the titled steps of a saved explanation. `CardScriptReader` cuts the
 * text into lines, `frame_card_line` sorts each into operation, blank or skipped, and the
 * operations are gathered in script order. `is_word_card` then picks the builder from the first
 * meaningful line: `words_card_steps` makes steps of text blocks, while `drawn_card_steps` adds
 * spoken sentences to the step they follow.
 */
#include "src/card/card_script.h"

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kFence = "```";

bool starts_with_fence(std::string_view line) {
  return line.starts_with(kFence);
}

// A number the way the pages write it: whole numbers without a fraction, the shortest form
// otherwise, exponents without padding.
std::string number_text(const Json& value) {
  // Integers never pass through a double, which would round large ones beyond 2^53.
  if (value.is_number_integer()) return value.dump();
  const double v = value.get<double>();
  if (v == 0) return "0";
  // 3.0 becomes "3"; from 1e21 on the exponent form is kept, as in "1e+21".
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e21)
    return fmt::format("{:.0f}", v);
  std::string text = fmt::format("{}", v);
  // "1e-07" → "1e-7"
  if (auto e = text.find('e'); e != std::string::npos) {
    // Skips the "e" and its sign. In "1e-07" `digits` is 3: the zero there goes, and the loop's
    // bound keeps the last digit.
    std::size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return text;
}

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return number_text(value);
  // Booleans, arrays and objects count as no text.
  return {};
}

// The first key present and not null gives the text.
std::string text_of(const Json& op, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = op.find(std::string(key));
    // An empty string still wins: {"title": "", "heading": "A"} gives "", while a null title lets
    // "A" through.
    if (it != op.end() && !it->is_null()) return value_text(*it);
  }
  return {};
}

std::string kind_of(const Json& op) {
  // Lower-cased, so "Step" is a step here; `is_word_card` compares the exact spelling instead.
  return to_lower_full(text_of(op, {"t", "type"}));
}

bool blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::vector<Json> operations(std::string_view script) {
  std::vector<Json> found;
  CardScriptReader reader([&found](const Json& op) { found.push_back(op); });
  reader.feed(script);
  // Hands on a last line that has no newline, which would otherwise be lost.
  reader.end();
  return found;
}

void drop_empty(std::vector<Step>& steps) {
  std::erase_if(steps, [](const Step& s) { return blank(s.title) && blank(s.caption); });
}

std::vector<Step> drawn_card_steps(const std::vector<Json>& ops) {
  static const std::set<std::string, std::less<>> passed_over = {"card", "page", "scene", "3d",
                                                                 "want3d"};
  static const std::set<std::string, std::less<>> not_drawing = {
      "point", "cursor", "pointer", "hl",  "mark",   "highlight", "focus",
      "erase", "remove", "delete",  "set", "update", "move"};
  std::vector<Step> steps;
  bool drawn_since_step = false;
  for (const Json& op : ops) {
    const std::string kind = kind_of(op);
    if (passed_over.contains(kind)) continue;
    if (kind == "step") {
      Step step{text_of(op, {"title", "heading"}), text_of(op, {"say", "caption", "text"})};
      // A blank opening step, made by an operation that neither drew nor said anything, gives way
      // to the first real one.
      const bool empty_first = steps.size() == 1 && steps[0].title.empty() &&
                               steps[0].caption.empty() && !drawn_since_step;
      if (empty_first)
        steps[0] = std::move(step);
      else
        steps.push_back(std::move(step));
      drawn_since_step = false;
      continue;
    }
    if (steps.empty()) {
      // Sentences that come before the first "step" need somewhere to go, so an untitled step is
      // opened.
      steps.emplace_back();
      drawn_since_step = false;
    }
    if (kind == "say" || kind == "caption") {
      const std::string text = text_of(op, {"text", "say"});
      std::string& caption = steps.back().caption;
      // A step saying "Air speeds up." followed by a caption "Pressure drops." ends as "Air speeds
      // up. Pressure drops."
      if (!text.empty()) caption = caption.empty() ? text : caption + " " + text;
    } else if (!not_drawing.contains(kind)) {
      drawn_since_step = true;
    }
  }
  drop_empty(steps);
  return steps;
}

std::vector<Step> words_card_steps(const std::vector<Json>& ops) {
  std::vector<Step> steps;
  std::string heading;
  for (const Json& op : ops) {
    const std::string kind = kind_of(op);
    std::string text = text_of(op, {"text", "body"});
    if (kind == "words") {
      heading = text_of(op, {"title"});
    } else if (kind == "head") {
      heading = text_of(op, {"title", "h"});
    } else if (kind == "gist") {
      // The exchange empties `heading`, so one title serves one gist: after "Tides", the first
      // gist is titled "Tides" and a second has no title.
      steps.push_back({std::exchange(heading, {}), std::move(text)});
    } else if (kind == "item" || kind == "step" || kind == "point") {
      steps.push_back({text_of(op, {"title", "h"}), std::move(text)});
    } else if (kind == "code") {
      steps.push_back({"Code", std::move(text)});
    } else if (kind == "draft") {
      steps.push_back({"Draft", std::move(text)});
    } else if (kind == "example") {
      std::string label = text_of(op, {"label"});
      steps.push_back({label.empty() ? "Example" : std::move(label), std::move(text)});
    } else if (kind != "card" && kind != "page" && !text.empty()) {
      // An unlisted kind that carries text is kept as an untitled step rather than lost.
      steps.push_back({{}, std::move(text)});
    }
  }
  // A heading that no gist took becomes a step only when nothing else did.
  if (steps.empty() && !heading.empty()) return {{std::move(heading), {}}};
  drop_empty(steps);
  return steps;
}

}  // namespace

FramedLine frame_card_line(std::string_view line) {
  line = trim_white_space(line);
  if (line.empty() || starts_with_fence(line)) return {LineKind::Blank, {}};
  if (line.ends_with(',')) line.remove_suffix(1);
  // Prose and arrays are turned away here without a parse.
  if (!line.starts_with('{')) return {LineKind::Skipped, {}};
  Json value = parse_json_or_discarded(line);
  if (!value.is_object()) return {LineKind::Skipped, {}};
  return {LineKind::Operation, std::move(value)};
}

CardScriptReader::CardScriptReader(std::function<void(const Json&)> on_operation)
    : on_operation_(std::move(on_operation)) {}

void CardScriptReader::feed(std::string_view text) {
  held_.append(text);
  std::size_t start = 0;
  // Fed {"t":"a"}, a newline and {"t", the loop reads the first line and leaves {"t" held for the
  // next piece.
  for (auto end = held_.find('\n'); end != std::string::npos; end = held_.find('\n', start)) {
    read(std::string_view(held_).substr(start, end - start));
    start = end + 1;
  }
  // Erased only after the loop, since `start` and `end` index into `held_`; for the same reason
  // the callback must not feed this reader.
  held_.erase(0, start);
}

void CardScriptReader::end() {
  // Emptied before reading, so a second `end` sees a blank line and hands nothing on.
  const std::string last = std::exchange(held_, {});
  read(last);
}

void CardScriptReader::read(std::string_view line) {
  FramedLine framed = frame_card_line(line);
  if (framed.kind == LineKind::Operation)
    on_operation_(framed.operation);
  else if (framed.kind == LineKind::Skipped)
    ++skipped_;
}

std::vector<Step> explanation_from_card_script(std::string_view script) {
  const std::vector<Json> ops = operations(script);
  return is_word_card(script) ? words_card_steps(ops) : drawn_card_steps(ops);
}

bool is_word_card(std::string_view script) {
  while (true) {
    const auto end = script.find('\n');
    const std::string_view line = trim_white_space(script.substr(0, end));
    if (!line.empty() && !starts_with_fence(line)) {
      const Json value = parse_json_or_discarded(line);
      if (!value.is_object()) return false;
      auto kind = value.find("t");
      // "type" counts only when "t" is absent: {"t": 5, "type": "words"} is not a words card.
      if (kind == value.end()) kind = value.find("type");
      return kind != value.end() && kind->is_string() && kind->get<std::string>() == "words";
    }
    if (end == std::string_view::npos) return false;
    script.remove_prefix(end + 1);
  }
}

}  // namespace tw
