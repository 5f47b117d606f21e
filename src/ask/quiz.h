// The card's "Quiz me": a short multiple-choice quiz about the answer on the card, asked of the
// AI in one request answered whole. The card page runs the quiz itself; nothing is kept here.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tw {

struct QuizQuestion {
  std::string question;
  std::vector<std::string> choices;
  std::uint64_t answer = 0;  // index into `choices`
  std::string why;
  friend bool operator==(const QuizQuestion&, const QuizQuestion&) = default;
};

inline constexpr std::size_t kQuizSceneChars = 24'000;
inline constexpr std::size_t kQuizMostQuestions = 5;

// The request body (model, max_tokens, system, messages, output_config) for the three texts as
// the card sends them.
nlohmann::ordered_json quiz_request_body(std::string_view question, std::string_view title,
                                         std::string_view scene);
// The AI's text read as one quiz and checked: unreadable text, a question with a fractional or
// negative answer, and a quiz with no question left after the checks are failure texts.
std::expected<std::vector<QuizQuestion>, std::string> read_quiz(std::string_view text);
nlohmann::ordered_json quiz_json(const std::vector<QuizQuestion>& questions);

// The body of `card_quiz`.
std::expected<nlohmann::ordered_json, std::string> make_card_quiz(std::string_view question,
                                                                  std::string_view title,
                                                                  std::string_view scene);

void register_quiz_commands();

}  // namespace tw
