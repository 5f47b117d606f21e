/*
 * Makes a short multiple-choice quiz about an explanation by asking Claude, and serves it as the
 * `card_quiz` command. `make_card_quiz` runs the whole path: it checks the scene and the session,
 * sends the request body through the server, and has `read_quiz` turn the reply text into
 * questions that go back out as JSON. The reply is checked again here even though the request
 * carries a schema. Each failure ends the path early with a message as the error value. Nothing is
 * kept between calls.
 */
#include "src/ask/quiz.h"

#include <fmt/format.h>

#include "shell/log.h"
#include "src/ai/claude.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/core/commands.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw {
namespace {

using OJson = nlohmann::ordered_json;

constexpr std::string_view kNoScene = "There is no explanation on the card to ask about yet.";
constexpr std::string_view kRefused = "Claude would not make a quiz about this one.";
// For a reply of the wrong shape; `kEmpty` is for a well-formed one in which no question passed
// the checks.
constexpr std::string_view kUnreadable = "The quiz could not be read. Try again.";
constexpr std::string_view kEmpty = "The quiz came back empty. Try again.";

// The counts asked for here are not enforced on the reply: `passes_checks` accepts 2 to 6 choices,
// and `read_quiz` accepts fewer than 3 questions.
constexpr std::string_view kInstructions =
    "You write a short quiz that checks whether someone understood an explanation they just "
    "watched.\n"
    "Write exactly 3 multiple-choice questions about the explanation's own content: its key "
    "ideas, causes and effects, the parts it named, the order of its steps. Ask about "
    "understanding, not trivia or wording. Each question has 4 choices, short (a few words "
    "each), exactly one right; the wrong ones are believable mistakes a learner might make. "
    "Order the questions from easy to harder. For each, give `why`: one short sentence saying "
    "why the right choice is right. Use the same language as the person's question (English, or "
    "Hinglish/Hindi if they wrote that way). Plain text only: no markdown, no numbering, no "
    "letters before choices. Vary which position holds the right answer.";

// The property names must stay the same as the keys `read_question` looks up, or every reply would
// be unreadable. The schema fixes types only; the range of `answer` and the number of choices are
// left to `passes_checks`.
OJson quiz_schema() {
  OJson question = OJson::object();
  question["type"] = "object";
  question["properties"] = OJson{{"question", {{"type", "string"}}},
                                 {"choices", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                                 {"answer", {{"type", "integer"}}},
                                 {"why", {{"type", "string"}}}};
  question["required"] = OJson::array({"question", "choices", "answer", "why"});
  question["additionalProperties"] = false;
  OJson top = OJson::object();
  top["type"] = "object";
  top["properties"] = OJson{{"questions", {{"type", "array"}, {"items", std::move(question)}}}};
  // `OJson::array` makes the one-element list explicit; plain braces around a single string may be
  // taken as the string itself.
  top["required"] = OJson::array({"questions"});
  top["additionalProperties"] = false;
  return top;
}

std::string quiz_user_text(std::string_view question, std::string_view title,
                           std::string_view scene) {
  std::string cut(first_scalars(scene, kQuizSceneChars));
  // The sizes are in bytes although the limit counts characters; a shorter result still means that
  // text was dropped, and the mark shows the model that the scene goes on.
  if (cut.size() < scene.size()) cut += "\n…";
  return fmt::format(
      "The person asked: {}\nThe explanation's title: {}\n\nThe explanation they watched (its "
      "source: the steps, words and labels it showed):\n<explanation>\n{}\n</explanation>\n\nWrite "
      "the quiz.",
      trim_white_space(question), trim_white_space(title), cut);
}

// The pointer refers into `object`, so it is good only while that object lives unchanged. A key
// holding JSON null gives a non-null pointer, which the type checks then turn down.
const OJson* required(const OJson& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// One question as the AI wrote it; none when its shape is wrong (which fails the whole quiz).
std::optional<QuizQuestion> read_question(const OJson& item) {
  if (!item.is_object()) return std::nullopt;
  const OJson* question = required(item, "question");
  const OJson* choices = required(item, "choices");
  const OJson* answer = required(item, "answer");
  const OJson* why = required(item, "why");
  if (!question || !choices || !answer || !why) return std::nullopt;
  if (!question->is_string() || !choices->is_array() || !why->is_string()) return std::nullopt;
  // Takes whole numbers from zero up: 2 passes, while -1 and 2.0 fail. This must come before the
  // read as unsigned below, where -1 would wrap to a huge index.
  const bool whole = answer->is_number_unsigned() ||
                     (answer->is_number_integer() && answer->get<std::int64_t>() >= 0);
  if (!whole) return std::nullopt;
  QuizQuestion read;
  read.question = std::string(trim_white_space(question->get<std::string>()));
  read.why = std::string(trim_white_space(why->get<std::string>()));
  read.answer = answer->get<std::uint64_t>();
  for (const auto& choice : *choices) {
    if (!choice.is_string()) return std::nullopt;
    read.choices.emplace_back(trim_white_space(choice.get<std::string>()));
  }
  return read;
}

// Judges content once the shape is known to be right; a failure costs only this question. `answer`
// counts from zero, so with 4 choices 3 passes and 4 does not. Texts were trimmed before, so a
// choice of blanks counts as empty. An empty `why` is let through.
bool passes_checks(const QuizQuestion& question) {
  if (question.question.empty()) return false;
  if (question.choices.size() < 2 || question.choices.size() > 6) return false;
  if (question.answer >= question.choices.size()) return false;
  for (const auto& choice : question.choices)
    if (choice.empty()) return false;
  return true;
}

}  // namespace

OJson quiz_request_body(std::string_view question, std::string_view title, std::string_view scene) {
  OJson body = OJson::object();
  body["model"] = "claude-sonnet-5-5";
  body["max_tokens"] = 3000;
  // The fixed instructions stand alone in the cached system block; the text that changes with each
  // card goes in the user message, so the cached part stays the same between calls.
  body["system"] = OJson::array({OJson{{"type", "text"},
                                       {"text", std::string(kInstructions)},
                                       {"cache_control", {{"type", "ephemeral"}}}}});
  body["messages"] =
      OJson::array({OJson{{"role", "user"}, {"content", quiz_user_text(question, title, scene)}}});
  body["output_config"] =
      OJson{{"effort", "low"}, {"format", {{"type", "json_schema"}, {"schema", quiz_schema()}}}};
  return body;
}

// Works in two passes. With three questions, if the second has `answer` 7 for 4 choices, the other
// two are kept; if it lacks `why`, the whole quiz is unreadable.
std::expected<std::vector<QuizQuestion>, std::string> read_quiz(std::string_view text) {
  const auto unreadable = std::unexpected(std::string(kUnreadable));
  auto json = parse_json_strict(trim_white_space(text));
  if (!json || !json->is_object()) return unreadable;
  const OJson* list = required(*json, "questions");
  if (!list || !list->is_array()) return unreadable;
  std::vector<QuizQuestion> read;
  for (const auto& item : *list) {
    auto question = read_question(item);
    if (!question) return unreadable;
    read.push_back(std::move(*question));
  }
  std::vector<QuizQuestion> kept;
  for (auto& question : read) {
    // Counts kept questions, not those read, so a later good question can take the place of a
    // dropped one.
    if (kept.size() == kQuizMostQuestions) break;
    if (passes_checks(question)) kept.push_back(std::move(question));
  }
  if (kept.empty()) return std::unexpected(std::string(kEmpty));
  return kept;
}

OJson quiz_json(const std::vector<QuizQuestion>& questions) {
  OJson list = OJson::array();
  for (const auto& question : questions)
    list.push_back(OJson{{"question", question.question},
                         {"choices", question.choices},
                         {"answer", question.answer},
                         {"why", question.why}});
  return OJson{{"questions", std::move(list)}};
}

std::expected<OJson, std::string> make_card_quiz(std::string_view question, std::string_view title,
                                                 std::string_view scene) {
  // Comes first, so a card without an explanation costs no token lookup and no request.
  if (trim_white_space(scene).empty()) return std::unexpected(std::string(kNoScene));
  auto token = session_token();
  if (!token) return std::unexpected(token.error());
  // The lookup worked but found no token, which means signed out; a failed lookup has already
  // returned its own error above.
  if (!*token) return std::unexpected(signed_out_error().message);
  const ServerCaller caller{device_id(), app_version_string(), *token, std::nullopt};
  auto answer =
      claude_via_server(caller, quiz_request_body(question, title, scene), AskKind::QuizAsk);
  if (!answer) return std::unexpected(answer.error().message);
  const ClaudeText text = claude_response_text(*answer);
  // Must come before parsing: a refusal need not hold the quiz JSON and would otherwise be
  // reported as unreadable.
  if (text.stop_reason == "refusal") return std::unexpected(std::string(kRefused));
  auto quiz = read_quiz(text.text);
  if (!quiz) return std::unexpected(quiz.error());
  shell::logger("quiz")->info("quiz: {} questions", quiz->size());
  return quiz_json(*quiz);
}

void register_quiz_commands() {
  // The handler waits for the server's answer before it returns, so the command takes as long as
  // the request does.
  register_command("card_quiz", [](CommandCall& call) -> CommandResult {
    auto quiz = make_card_quiz(call.args.text("question"), call.args.text("title"),
                               call.args.text("scene"));
    if (!quiz) return std::unexpected(quiz.error());
    return std::move(*quiz);
  });
}

}  // namespace tw
