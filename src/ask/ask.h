// The ask: a mark and a question become an answer streamed onto the card, with follow-ups, one
// retry when the server is busy, the same ask replayed from the history, and the answer kind
// (drawn or in words) chosen by the ask mode and the question's own words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/ai/claude.h"
#include "src/ai/server.h"
#include "src/ask/mark_context.h"
#include "src/core/blocking_task.h"
#include "src/core/capture.h"
#include "src/core/level.h"

namespace tw {

// --- Answer kind ---

enum class AskMode : std::uint8_t { Auto = 0, Visual = 1, Text = 2 };

// "auto", "visual", "text".
std::string_view ask_mode_name(AskMode mode);
// Trimmed and lower-cased; anything but the three names is none.
std::optional<AskMode> parse_ask_mode(std::string_view text);
// The settings' `askMode`; auto when unset or unknown.
AskMode saved_ask_mode(shell::App& app);
// True for an answer in words, false for a drawn one.
bool answer_kind_for(AskMode mode, std::string_view question);

// --- The ask ---

struct AskOutcome {
  std::string question;
  std::optional<std::string> message;
  std::optional<std::string> code;
  std::uint64_t characters = 0;
  std::uint32_t attempts = 0;  // 0 for a replay
  bool answered = false;
  bool needs_sign_in = false;
  bool replayed = false;
  friend bool operator==(const AskOutcome&, const AskOutcome&) = default;
};

// The ask's app-wide state (the one ask in progress), registered once at the start. Its fields
// are the ask's own (src/ask/ask_state.h): other components go through the calls below.
void manage_ask_state(shell::App& app);

// What a finished mark hands to the ask, in one piece.
struct MarkedArea {
  KeptPicture picture;
  MarkRect rect;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
  // The words read in the mark, still being read: the ask waits for them a short while.
  std::optional<BlockingTask<std::string>> words;
};

// A mark began: nothing is left of the last mark's ask (its picture, turns, answer, kept levels);
// the context read at the mark's start, and the project scan that completes it, are kept.
void ask_mark_begun(shell::App& app, MarkContext context,
                    std::optional<BlockingTask<MarkContext>> scan = std::nullopt);
// The mark is finished: the ask is for its area; none when the mark has no picture (the ask is
// then reset as at a mark's start, its context kept).
void ask_mark_done(shell::App& app, std::optional<MarkedArea> marked);

// The waits of the ask; tests shorten them.
struct AskTimings {
  std::chrono::milliseconds context_wait{1500};
  std::chrono::milliseconds words_wait{2500};
  std::chrono::milliseconds retry_pause{1500};
  // The page has `summary_step` × `summary_rounds` to report a finished drawing.
  std::chrono::milliseconds summary_step{100};
  int summary_rounds = 40;
};
void set_ask_timings(const AskTimings& timings);
AskTimings ask_timings();
// Runs in every answered ask after the card reported its drawing, before the answer is kept:
// where tests start another ask in between. Empty by default.
void set_answer_summary_hook(std::function<void()> hook);

// A new question on the current mark.
void start_ask(shell::App& app, std::string_view question, AskMode mode);
// A question with no mark at all.
void ask_about_context(shell::App& app, std::string_view question, AskMode mode);
// Replays the saved answer of the same ask, or starts the ask's task. Forced never replays.
enum class Forced : bool { No = false, Yes = true };
void start_or_replay_ask(shell::App& app, Forced forced);
// A follow-up question typed on the card.
void ask_follow_up(shell::App& app, std::string_view text);

// The "<screen_context>" block, or "" when the context holds nothing.
std::string screen_context_text(const MarkContext& context);
// The piece handler: false once another request owns the card.
bool stream_to_card(shell::App& app, std::uint64_t token, std::string_view piece);
// The card's title and step count once the page reports a finished drawing; none when the card
// moved on or the page never reports one in time.
struct CardSummary {
  std::string title;
  std::uint32_t steps = 0;
};
std::optional<CardSummary> wait_card_summary(shell::App& app, std::uint64_t token);

// One streamed request, tried once more after the retry pause when it failed before any piece
// arrived and the failure may be retried.
struct StreamedAnswer {
  std::expected<void, ServerError> result;
  std::uint32_t attempts = 1;
};
StreamedAnswer stream_with_one_retry(shell::App& app, const ServerCaller& caller,
                                     std::string_view token, AskKind kind,
                                     const nlohmann::ordered_json& body, const OnText& on_piece);
// Whether the app is going down: running asks then leave the card alone.
bool ask_stopping(shell::App& app);

std::string card_failure_text(const ServerError& error);
bool is_sign_in_error(const ServerError& error);
// Brings the main window forward and tells it to show the account.
void ask_needs_account(shell::App& app);
// How the marking's window goes (set when the marking registers its commands); the ask calls it
// when a saved answer or the sign-in form must take the screen.
void set_marking_hider(std::function<void(shell::App&)> hide);
void hide_marking(shell::App& app);

MarkContext current_mark_context(shell::App& app);
std::optional<MarkRect> current_mark_rect(shell::App& app);
// Where the ask's marked picture was cut from the screen (physical pixels) and its size in
// pixels; none while the ask holds no picture. Spots the AI names are in those pixels.
struct PictureRect {
  FloatRect rect;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<PictureRect> picture_rect(shell::App& app);
std::optional<AskOutcome> last_ask_outcome(shell::App& app);
// The levels with a kept answer, in the order kid, normal, expert.
std::vector<ExplainLevel> levels_in_state(shell::App& app);

}  // namespace tw
