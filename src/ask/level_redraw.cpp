/*
 * Shows an answer again at another explanation level, from a version already kept or by asking the
 * AI for a new one. show_card_at_level decides: a kept version is fed whole into a fresh card,
 * otherwise restart_card_at_level starts the card and redraw_at_level copies the conversation out
 * of AskState for run_level_redraw on the blocking pool. That task streams the answer to the card
 * and stores it once the card has finished. Both sides share AskState under its mutex, which is
 * released before the card is messaged or the history is locked.
 */
#include "src/ask/level_redraw.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/log.h"
#include "src/ai/clerk.h"
#include "src/ai/level_wording.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/card/card.h"
#include "src/stores/history.h"
#include "src/util/files.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;

constexpr std::string_view kNothingToRedraw = "There is no answer here to draw again. Ask again.";

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("ask");
}

}  // namespace

// The flag picks the template and also goes to level_again_phrase, so the phrase and the text
// around it are about the same kind of answer.
std::string level_redraw_request_text(bool words, ExplainLevel level) {
  if (words)
    return fmt::format(
        "Write this same explanation again, {}\n\nIt is about the same thing and answers the same "
        "question: a whole new card in the same text format, words line first, with no drawing. "
        "Write in the same language and tone as my question (Hinglish stays Hinglish, in Latin "
        "letters).",
        level_again_phrase(true, level));
  return fmt::format(
      "Draw this same explanation again, {}\n\nIt is about the same thing and answers the same "
      "question: a whole new card, card line first. Write in the same language and tone as my "
      "question (Hinglish stays Hinglish, in Latin letters). Keep the same colours for the same "
      "things, and give the pointer spots again where they apply. Draw it on the card: do not "
      "reply with the 3D line.",
      level_again_phrase(false, level));
}

namespace {

// Just Normal depends on the kind of answer; the other two notes fit text and drawings alike. The
// empty view after the switch covers a value outside the enum.
std::string_view waiting_note(bool words, ExplainLevel level) {
  switch (level) {
    case ExplainLevel::Kid:
      return "Making it simpler…";
    case ExplainLevel::Normal:
      return words ? "Writing it the usual way…" : "Drawing it the usual way…";
    case ExplainLevel::Expert:
      return "Adding the expert detail…";
  }
  return {};
}

// A copy of what the redraw needs from AskState, so the background task can stream without holding
// the lock and a later question cannot change its input midway.
struct Redraw {
  std::uint64_t token = 0;
  ExplainLevel target = ExplainLevel::Normal;
  // Level whose instruction goes with the original question; `target` is the level wanted now.
  ExplainLevel first = ExplainLevel::Normal;
  bool words = false;
  std::string question;
  std::vector<AskTurn> turns;
  std::string context_text;
  std::optional<KeptPicture> picture;
  // The answer to be redone. Blank text never reaches the task, since redraw_at_level stops first.
  std::string base;
  // Levels kept before the redraw began. They go back to the card when it fails, so the card is
  // not told of a version that was not stored.
  std::vector<ExplainLevel> kept_at_start;
  std::string device_id;
  std::string app_version;
};

nlohmann::ordered_json redraw_messages(const Redraw& redraw) {
  // The request is rebuilt with the first level's instruction, because the assistant turn after it
  // is the answer that instruction led to. The new level appears in the last user turn: for Kid
  // after Normal, the question with the Normal instruction, the Normal answer, then the request
  // for Kid.
  AskRequest request{redraw.question, redraw.turns, redraw.context_text, std::nullopt,
                     std::string(level_instruction(redraw.words, redraw.first))};
  if (redraw.picture)
    request.picture =
        AskPicture{redraw.picture->png, redraw.picture->png_width, redraw.picture->png_height};
  auto messages = build_ask_content(request);
  messages.push_back({{"role", "assistant"}, {"content", redraw.base}});
  messages.push_back(
      {{"role", "user"},
       {"content",
        {{{"type", "text"}, {"text", level_redraw_request_text(redraw.words, redraw.target)}}}}});
  return messages;
}

// Keeps a version at another level beside the saved answer it belongs to.
void keep_level_file(shell::App& app, const std::string& id, ExplainLevel level,
                     std::string_view answer) {
  auto* history = app.try_state<HistoryState>();
  if (!history) return;
  // Held through the write, so code that takes the same mutex cannot change the entries between
  // the lookup and the file.
  std::lock_guard lock(history->mutex);
  auto entry = find_history_entry(history->entries, id);
  // The version at the entry's own level is the saved answer itself, so it gets no second file. An
  // entry no longer in the history gets none either.
  if (!entry || entry->level == level) return;
  auto path = level_answer_path(history->folder, id, level);
  if (!path) return;
  if (auto written = write_file_atomically(*path, trim_white_space(answer)); !written)
    shell::logger("history")->warn("history: could not keep a level ({})", written.error());
  else
    log()->info("level: {} kept with the saved answer", level_name(level));
}

void run_level_redraw(shell::App& app, const Redraw& redraw) {
  CardChannel channel(app, redraw.token);
  std::string buffer;
  StreamedAnswer streamed{std::expected<void, ServerError>{}, 1};
  auto token = session_token();
  // A sign-in state that could not be read and a missing session are different errors, but both go
  // into `streamed` and take the same path as a server failure.
  if (!token) {
    streamed.result = std::unexpected(ServerError{token.error(), "sign_in_check", 0});
  } else if (!*token) {
    streamed.result = std::unexpected(signed_out_error());
  } else {
    const AskKind kind = redraw.words ? AskKind::RedrawWords : AskKind::RedrawDrawn;
    const ServerCaller caller{redraw.device_id, redraw.app_version, *token,
                              redraw.picture ? AskSource::Mark : AskSource::Typed};
    streamed = stream_with_one_retry(app, caller, **token, kind,
                                     build_claude_request(kind, redraw_messages(redraw)),
                                     [&](std::string_view piece) {
                                       // A piece that arrives after another card has taken over is
                                       // neither buffered nor drawn.
                                       if (!channel.current()) return false;
                                       buffer.append(piece);
                                       return channel.feed(piece);
                                     });
  }
  // Comes before the outcome, the card and the stored levels are touched: once asking is stopping,
  // the result is dropped.
  if (ask_stopping(app)) return;
  const std::uint64_t characters = scalar_count(buffer);
  AskOutcome outcome{redraw.question,   std::nullopt, std::nullopt, characters,
                     streamed.attempts, true,         false,        false};
  if (streamed.result) {
    log()->info("level: {} characters at {}, {} attempt(s)", characters, level_name(redraw.target),
                streamed.attempts);
  } else {
    const ServerError& error = streamed.result.error();
    log()->warn("level: failed, status {} code {}", error.status, error.code.value_or("none"));
    outcome = {redraw.question, error.message,           error.code, characters, streamed.attempts,
               false,           is_sign_in_error(error), false};
  }
  const auto keep_outcome = [&] {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    ask.outcome = outcome;
  };
  if (!streamed.result) {
    // The outcome says the redraw is over: what the user is shown of the failure comes first.
    if (channel.current()) {
      channel.failed(card_failure_text(streamed.result.error()));
      send_card_level(app, redraw.target, redraw.kept_at_start, false);
      if (is_sign_in_error(streamed.result.error())) ask_needs_account(app);
    }
    // pending_redraw stays set on this path, so choosing the same level again gets past the early
    // return in show_card_at_level and tries once more.
    keep_outcome();
    return;
  }
  keep_outcome();
  // The outcome is recorded even if another card has taken over, but the answer is then not
  // stored.
  if (!channel.current()) return;
  channel.end();
  // Without the card's summary the answer does not enter kept_levels, so the card gets the old
  // list of levels.
  if (!wait_card_summary(app, redraw.token)) {
    send_card_level(app, redraw.target, redraw.kept_at_start, false);
    return;
  }
  std::optional<std::string> saved_id;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // Changed under one lock, so no reader holding it sees the new answer with its redraw still
    // pending. The id is copied out because the file is written later, under the history mutex
    // alone.
    ask.kept_levels[redraw.target] = buffer;
    ask.answer = buffer;
    ask.pending_redraw.reset();
    saved_id = ask.saved_answer_id;
  }
  send_card_level(app, redraw.target, levels_in_state(app), false);
  if (saved_id && !trim_white_space(buffer).empty())
    keep_level_file(app, *saved_id, redraw.target, buffer);
}

}  // namespace

void show_card_at_level(shell::App& app, ExplainLevel level) {
  // Runs before the checks below, so the choice is passed on even when there is no answer to show
  // again.
  set_explain_level(app, level);
  std::optional<MarkRect> rect;
  std::string question;
  std::optional<std::string> kept;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // A level already shown needs no work unless its redraw is pending: Kid shown and Kid pending
    // goes on to a new attempt.
    if (ask.kept_levels.empty() || (level == ask.shown_level && !ask.pending_redraw)) return;
    rect = ask.mark_rect;
    // The fallback wording is for the card; redraw_at_level sends the stored question as it is,
    // even when empty.
    question = ask.question.empty() ? "Explain this" : ask.question;
    if (auto found = ask.kept_levels.find(level); found != ask.kept_levels.end()) {
      kept = found->second;
      ask.shown_level = level;
      ask.answer = *kept;
      ask.pending_redraw.reset();
    }
  }
  if (!kept) return restart_card_at_level(app, level);
  auto token = start_card(app, rect, question);
  if (!token) return;
  log()->info("level: {} again, from the levels kept", level_name(level));
  send_card_level(app, level, levels_in_state(app), false);
  feed_whole_answer(app, *token, *kept);
}

void restart_card_at_level(shell::App& app, ExplainLevel level) {
  std::optional<MarkRect> rect;
  std::string question;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    rect = ask.mark_rect;
    question = ask.question.empty() ? "Explain this" : ask.question;
  }
  if (auto token = start_card(app, rect, question)) redraw_at_level(app, *token, level);
}

void redraw_at_level(shell::App& app, std::uint64_t token, ExplainLevel level) {
  auto redraw = std::make_shared<Redraw>();
  redraw->token = token;
  redraw->target = level;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    ask.shown_level = level;
    ask.pending_redraw = level;
    // Redraws start from the first answer and not from the last one shown, so changes do not pile
    // up: Normal, then Expert, then Kid makes Kid from the Normal text. The current answer serves
    // when the first is not kept.
    auto first = ask.kept_levels.find(ask.first_level);
    redraw->base = first != ask.kept_levels.end() ? first->second : ask.answer;
    redraw->picture = ask.picture;
    redraw->question = ask.question;
    redraw->turns = ask.turns;
    redraw->context_text = ask.context_text;
    redraw->first = ask.first_level;
    redraw->words = ask.words;
    for (ExplainLevel each : kExplainLevels)
      if (ask.kept_levels.contains(each)) redraw->kept_at_start.push_back(each);
  }
  // There is nothing to continue from, so the pending mark set above is taken back, and the lock
  // is released before the card is told.
  if (trim_white_space(redraw->base).empty()) {
    {
      auto& ask = app.state<AskState>();
      std::lock_guard lock(ask.mutex);
      ask.pending_redraw.reset();
    }
    send_to_card(app, "failed", Json::array({kNothingToRedraw}));
    return;
  }
  send_to_card(app, "waiting", Json::array({true, waiting_note(redraw->words, level)}));
  send_card_level(app, level, redraw->kept_at_start, true);
  log()->info("level: drawing it again at {} (first drawn at {})", level_name(level),
              level_name(redraw->first));
  redraw->device_id = device_id();
  redraw->app_version = app_version_string();
  if (ask_stopping(app)) return;
  // The shared pointer is captured by value and keeps the copy alive until the task ends; `app` is
  // captured by reference and has to outlive it.
  app.runtime().spawn_blocking([&app, redraw] { run_level_redraw(app, *redraw); });
}

}  // namespace tw
