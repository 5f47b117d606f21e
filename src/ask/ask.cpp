/*
 * Takes a question, with or without a marked area, through to a finished card, and keeps what
 * later steps need in the one `AskState`. A start either replays a saved answer or opens a card
 * and runs a task on the blocking pool. That task waits a limited time for the readings of the
 * mark, streams the answer into state and card, and saves it once the card has drawn it. The
 * state's mutex is held for short copies and changes, not across waits or card calls. The card
 * token tells a task whether its ask is still current.
 */
#include "src/ask/ask.h"

#include <fmt/format.h>

#include <array>
#include <thread>
#include <utility>

#include "shell/log.h"
#include "src/ai/clerk.h"
#include "src/ai/level_wording.h"
#include "src/ask/ask_history.h"
#include "src/ask/ask_state.h"
#include "src/ask/level_redraw.h"
#include "src/ask/project.h"
#include "src/card/card.h"
#include "src/core/main_window.h"
#include "src/core/settings.h"
#include "src/stores/history.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;
using namespace std::chrono_literals;

// Shown on the card, saved and looked up for a replay when the question is empty; the request
// itself still carries the empty question.
constexpr std::string_view kExplainThis = "Explain this";

// Checked first: any of these asks for a drawing.
constexpr std::array<std::string_view, 19> kDrawingPhrases = {
    "draw",      "drawing bana", "diagram", "visual",  "visually", "picture", "sketch",
    "dikhao",    "dikha do",     "dikhaao", "dikhana", "show me",  "chitra",  "3d",
    "flowchart", "flow chart",   "graph",   "chart",   "map out"};

// Reached only when no drawing phrase matched. A new phrase must be in lower case and free of the
// marks that `normalise_question` turns into spaces, or it can never match; "tl;dr" works because
// the semicolon is kept.
constexpr std::array<std::string_view, 104> kWordPhrases = {"simple words",
                                                            "plain words",
                                                            "in words",
                                                            "plain english",
                                                            "simple english",
                                                            "layman",
                                                            "lay man",
                                                            "laymen",
                                                            "without drawing",
                                                            "no drawing",
                                                            "without a drawing",
                                                            "just text",
                                                            "only text",
                                                            "text me",
                                                            "text mein",
                                                            "text main",
                                                            "bina drawing",
                                                            "drawing nahi",
                                                            "drawing mat",
                                                            "likh ke",
                                                            "likhkar",
                                                            "likh kar",
                                                            "words me",
                                                            "words mein",
                                                            "simple me",
                                                            "simple mein",
                                                            "simple main",
                                                            "simply",
                                                            "simple bhasha",
                                                            "aasan",
                                                            "asaan",
                                                            "aasaan",
                                                            "saral",
                                                            "seedhe shabd",
                                                            "seedhi bhasha",
                                                            "ek line",
                                                            "one line",
                                                            "in short",
                                                            "short me",
                                                            "short mein",
                                                            "briefly",
                                                            "in brief",
                                                            "tl;dr",
                                                            "tldr",
                                                            "summary",
                                                            "summarize",
                                                            "summarise",
                                                            "saransh",
                                                            "meaning",
                                                            "matlab",
                                                            "does this mean",
                                                            "does that mean",
                                                            "does it mean",
                                                            "word mean",
                                                            "define",
                                                            "definition",
                                                            "paribhasha",
                                                            "full form",
                                                            "translate",
                                                            "translation",
                                                            "anuvad",
                                                            "in hindi",
                                                            "hindi me",
                                                            "hindi mein",
                                                            "in english",
                                                            "english me",
                                                            "english mein",
                                                            "write",
                                                            "rewrite",
                                                            "draft",
                                                            "email",
                                                            "e-mail",
                                                            "mail likh",
                                                            "letter",
                                                            "reply",
                                                            "caption",
                                                            "message likh",
                                                            "likho",
                                                            "likhna",
                                                            "likhun",
                                                            "likhu",
                                                            "likh do",
                                                            "likh de",
                                                            "likhen",
                                                            "likhe",
                                                            "grammar",
                                                            "correct this",
                                                            "proofread",
                                                            "tips",
                                                            "advice",
                                                            "suggest",
                                                            "suggestion",
                                                            "sujhav",
                                                            "salah",
                                                            "should i",
                                                            "kya karun",
                                                            "kya karu",
                                                            "kya kru",
                                                            "pros and cons",
                                                            "fayde nuksan",
                                                            "fayde aur nuksan",
                                                            "ideas for",
                                                            "list of",
                                                            "names for"};

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("ask");
}

// These values belong to the process, not to one app. Each has its own mutex and is copied out
// under it, so no reader holds a lock while it waits or runs the hook.
std::mutex timings_mutex;
AskTimings timings;
std::mutex summary_hook_mutex;
std::function<void()> summary_hook;

// The hook is called after the lock is released, so a hook that sets or removes itself does not
// block on `summary_hook_mutex`.
void run_answer_summary_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(summary_hook_mutex);
    hook = summary_hook;
  }
  if (hook) hook();
}

// One code point's byte length from its lead byte; the text is valid UTF-8.
std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Puts the payload bits of 1 to 4 bytes together. For the bytes E3 80 80 the lead gives 3, shifted
// by 12 to 0x3000, and the other two add 0: the wide space U+3000, which no single byte would show
// to be white space.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return char32_t(byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return char32_t(byte(0) & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return char32_t(byte(0) & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 |
             char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Lower case, the punctuation that hides a word made a space, single spaces, and one space at
// each end: every word then stands between two spaces.
std::string normalise_question(std::string_view question) {
  // "Draw it, please!" is lowered, its comma and exclamation mark become spaces, and it leaves as
  // " draw it please ". An empty question leaves as a single space, which matches no phrase.
  std::string lowered = to_lower_full(question);
  // Going byte by byte cannot damage other letters: in UTF-8 each byte of a longer character is
  // 0x80 or above, so it never equals one of these marks.
  for (char& c : lowered)
    if (c == '?' || c == '!' || c == ',' || c == '.' || c == '"' || c == '\'') c = ' ';
  std::string out = " ";
  bool in_word = false;
  for (std::size_t i = 0; i < lowered.size();) {
    // The cap keeps a last character that is cut short from being read past the end of the text,
    // and `length` stays at least 1, so the loop moves on.
    const std::size_t length =
        std::min(utf8_length(static_cast<unsigned char>(lowered[i])), lowered.size() - i);
    if (is_white_space(decode_at(lowered, i, length))) {
      // Only the first space after a word is written. Leading white space adds nothing, because
      // `out` already begins with a space.
      if (in_word) out += ' ';
      in_word = false;
    } else {
      out.append(lowered, i, length);
      in_word = true;
    }
    i += length;
  }
  if (in_word) out += ' ';
  return out;
}

// A single word must stand alone: "graph" is not found in "paragraph". A phrase of several words
// may also match inside longer text, so "one line" is found in "one liner" and "words me" in
// "words mein".
template <std::size_t N>
bool any_phrase(const std::string& normalised, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    // The text has a space at both ends, so a word at the very start or end of the question is
    // found in this way too.
    if (normalised.find(fmt::format(" {} ", phrase)) != std::string::npos) return true;
    if (phrase.find(' ') != std::string_view::npos && normalised.find(phrase) != std::string::npos)
      return true;
  }
  return false;
}

std::string fenced(std::string_view lead, std::string_view body) {
  return fmt::format("{}\n```\n{}\n```", lead, body);
}

// The last non-empty part of a path split at "/" and "\".
std::string_view last_path_part(std::string_view path) {
  // For "/home/u/tw/" the last cut is the final slash with nothing behind it; it is dropped, and
  // the next round returns "tw". A path made of slashes alone shrinks to empty.
  while (!path.empty()) {
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) return path;
    if (cut + 1 < path.size()) return path.substr(cut + 1);
    path.remove_suffix(path.size() - cut);
  }
  return path;
}

// Made once per app; the app's shutdown cancels it.
std::shared_ptr<shell::CancelToken> stop_token(shell::App& app) {
  auto& ask = app.state<AskState>();
  std::shared_ptr<shell::CancelToken> token;
  {
    std::lock_guard lock(ask.mutex);
    // The test and the creation share one lock, so two threads asking at once get the same token
    // and the shutdown step is registered a single time.
    if (ask.stopping) return ask.stopping;
    token = ask.stopping = std::make_shared<shell::CancelToken>();
  }
  // Registered after the lock is released. The cancel comes before the wake-up, so a waiter that
  // wakes and tests the token finds it cancelled instead of going back to sleep.
  app.on_shutdown([&app, token] {
    token->cancel();
    wake_card_waiters(app);
  });
  return token;
}

// What one ask task takes with it when it starts.
struct AskTaskInput {
  // This goes to the relay as typed and may be empty; `question_shown` is the text for the card,
  // the replay and the saved answer.
  std::string question;
  std::string question_shown;
  // Empty for a first ask. A follow-up carries the earlier questions with their answers, and its
  // own answer is then not saved.
  std::vector<AskTurn> turns;
  std::optional<KeptPicture> picture;
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;
  bool words = false;
  ExplainLevel level = ExplainLevel::Normal;
  std::string device_id;
  std::string app_version;
  // The card's token from `start_card`, compared before the card is written to. It has nothing to
  // do with the session token that signs the request.
  std::uint64_t token = 0;
  // Both readings are taken out of the state, so one task waits for them; each is empty when it
  // was never started or an earlier ask has used it.
  std::optional<BlockingTask<MarkContext>> project_scan;
  std::optional<BlockingTask<std::string>> words_task;
};

// A reading is a help, not a condition: one that is late or ends in an exception gives no value,
// and the ask goes on without it. A late task is not stopped by this.
template <class T>
std::optional<T> result_within(const BlockingTask<T>& task, std::chrono::milliseconds limit) {
  if (task.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return task.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Steps 1 to 3 of the task: the readings of the mark, then the context block.
std::string gather_context(shell::App& app, const AskTaskInput& input, const AskTimings& t) {
  if (input.project_scan) {
    if (auto context = result_within(*input.project_scan, t.context_wait)) {
      auto& ask = app.state<AskState>();
      std::lock_guard lock(ask.mutex);
      // The scan's context replaces the whole one in the state, so the marked words are set aside
      // and put back; otherwise words already read would be lost.
      std::string words = std::move(ask.context.marked_words);
      ask.context = std::move(*context);
      ask.context.marked_words = std::move(words);
    }
  }
  if (input.words_task) {
    // A reading that is late or failed leaves empty words, and `screen_context_text` then drops
    // that part. Without a reading task the words of the earlier ask stay, which is what a
    // follow-up uses.
    std::string words = result_within(*input.words_task, t.words_wait).value_or("");
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    ask.context.marked_words = std::move(words);
  }
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // Built under the same lock that guards the context, so the text kept in the state and the text
  // sent are the same.
  ask.context_text = screen_context_text(ask.context);
  return ask.context_text;
}

// The early returns of `ask_the_relay` fill in only the error and leave `attempts` at 1.
struct Asked {
  std::expected<void, ServerError> result;
  std::uint32_t attempts = 1;
};

Asked ask_the_relay(shell::App& app, const AskTaskInput& input, const std::string& context_text) {
  // Two levels of result: an error means the session could not be read, while a value without a
  // token means nobody is signed in. Each gets its own error code, and only the second leads to
  // the sign-in form.
  auto token = session_token();
  if (!token) return {std::unexpected(ServerError{token.error(), "sign_in_check", 0})};
  // The source follows from the picture alone: with one the ask counts as a mark, without one as
  // typed.
  const ServerCaller caller{input.device_id, input.app_version, *token,
                            input.picture ? AskSource::Mark : AskSource::Typed};
  AskRequest request{input.question, input.turns, context_text, std::nullopt,
                     std::string(level_instruction(input.words, input.level))};
  if (input.picture)
    request.picture =
        AskPicture{input.picture->png, input.picture->png_width, input.picture->png_height};
  // `words` picks the kind of answer here and, through `level_instruction`, the wording of the
  // request, so the two cannot disagree.
  const AskKind kind = input.words ? AskKind::CardWords : AskKind::CardDrawn;
  const auto body = build_claude_request(kind, build_ask_content(request));
  if (!*token) return {std::unexpected(signed_out_error())};

  // Each piece passes through `stream_to_card` with the card's token, while the session's `token`
  // goes to the relay.
  auto streamed = stream_with_one_retry(
      app, caller, **token, kind, body,
      [&](std::string_view piece) { return stream_to_card(app, input.token, piece); });
  return {std::move(streamed.result), streamed.attempts};
}

void record_outcome(shell::App& app, AskOutcome outcome) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  ask.outcome = std::move(outcome);
}

void finish_answer(shell::App& app, const AskTaskInput& input) {
  // The end must be sent before the wait, because `wait_card_summary` does not accept a card that
  // still reports streaming.
  CardChannel(app, input.token).end();
  auto summary = wait_card_summary(app, input.token);
  // No summary means that the card drew no step in time, or that the wait was ended early; the
  // answer is then neither kept for its level nor saved.
  if (!summary) return;
  run_answer_summary_hook();
  std::string answer;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // A newer ask may have taken the state since the summary came: its answer is not this one.
    if (ask.card_token != input.token) return;
    // `levels_in_state` reads this map, so the level just answered is already among the ones sent
    // to the card below.
    ask.kept_levels[input.level] = ask.answer;
    answer = ask.answer;
  }
  // Called outside the block above: it takes the same mutex, which is not recursive, and would
  // lock up if it were still held.
  const auto kept = levels_in_state(app);
  send_card_level(app, input.level, kept, false);
  if (!input.turns.empty()) return;  // follow-ups are not saved

  // The answer text is the copy made under the lock, so a newer ask that clears the state
  // meanwhile cannot change what is saved.
  const SavedCardAnswer saved{input.question_shown, input.level,     std::move(answer),
                              summary->title,       summary->steps,  input.picture.has_value(),
                              input.signature,      input.thumbnail, unix_millis(wall_now())};
  if (auto id = save_card_answer(app, saved)) {
    log()->info("ask: answer saved ({} steps)", summary->steps);
    {
      auto& ask = app.state<AskState>();
      std::lock_guard lock(ask.mutex);
      ask.saved_answer_id = *id;
    }
    notify_history_changed(app);
  }
}

void run_ask(shell::App& app, const AskTaskInput& input) {
  // One copy serves both waits of `gather_context`. The retry pause and the summary wait read the
  // timings again, so a change made during an ask reaches those later steps.
  const AskTimings t = ask_timings();
  const std::string context_text = gather_context(app, input, t);
  const Asked asked = ask_the_relay(app, input, context_text);
  // During shutdown the task ends here: the card gets no failure text and no outcome is recorded.
  if (ask_stopping(app)) return;

  std::uint64_t characters = 0;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // Counted for a failure too: pieces that arrived before the error are already in `ask.answer`.
    characters = scalar_count(ask.answer);
  }
  if (asked.result) {
    log()->info("ask: answered, {} characters, {} attempt(s)", characters, asked.attempts);
    // Recorded as soon as the transfer has ended, so whoever waits for the outcome may see it
    // before the card has drawn the answer and before it is saved.
    record_outcome(app, {input.question, std::nullopt, std::nullopt, characters, asked.attempts,
                         true, false, false});
  } else {
    const ServerError& error = asked.result.error();
    log()->warn("ask: failed, status {} code {}", error.status, error.code.value_or("none"));
    // The outcome says the ask is over: what the user is shown of the failure comes first.
    if (is_current_card_request(app, input.token)) {
      CardChannel(app, input.token).failed(card_failure_text(error));
      if (is_sign_in_error(error)) ask_needs_account(app);
    }
    record_outcome(app, {input.question, error.message, error.code, characters, 1, false,
                         is_sign_in_error(error), false});
    return;
  }
  // Another card may have opened during the transfer; this task must not end that one or wait for
  // its summary.
  if (!is_current_card_request(app, input.token)) return;
  finish_answer(app, input);
}

// Step 2 of a start: the saved answer of the same ask, shown without asking anything.
bool replay_same_ask(shell::App& app, const std::string& question_shown,
                     const std::optional<MarkRect>& rect, bool has_picture,
                     const std::optional<PictureSignature>& signature, bool words,
                     ExplainLevel level) {
  // The level is not part of the look-up. An answer saved at another level still counts as the
  // same ask and is redrawn further down.
  auto found = find_card_replay(app, question_shown, has_picture, signature, words);
  if (!found) return false;
  auto token = start_card(app, rect, question_shown);
  if (!token) {
    log()->warn("ask: the card could not open: {}", token.error());
    // True although nothing is shown: the ask counts as handled, so the caller does not try to
    // open a second card and call the relay.
    return true;
  }
  const ExplainLevel own = found->level;
  std::string text;
  bool at_level = false;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    ask.first_level = own;
    ask.kept_levels = found->kept;
    ask.saved_answer_id = found->id;
    // If the saved entry holds a text for the wanted level, that text is shown. If not, the state
    // takes the entry's main answer and `redraw_at_level` makes the missing level.
    auto kept = ask.kept_levels.find(level);
    at_level = kept != ask.kept_levels.end();
    ask.answer = at_level ? kept->second : found->answer;
    text = ask.answer;
  }
  notify_history_changed(app);
  if (!at_level) {
    log()->info("ask: the same ask as before, saved at {}; drawing it at {}", level_name(own),
                level_name(level));
    redraw_at_level(app, *token, level);
    return true;
  }
  log()->info("ask: the same ask as before, shown from the saved answers");
  const std::uint64_t characters = scalar_count(text);
  std::string question;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    ask.shown_level = level;
    question = ask.question;
    // Zero attempts and the last flag set to true tell a replay from an answer that came from the
    // relay, which has at least one attempt.
    ask.outcome =
        AskOutcome{question, std::nullopt, std::nullopt, characters, 0, true, false, true};
  }
  // The level goes to the card before the text, as it does for a fresh ask.
  send_card_level(app, level, levels_in_state(app), false);
  feed_whole_answer(app, *token, text);
  return true;
}

}  // namespace

// --- Answer kind ---

std::string_view ask_mode_name(AskMode mode) {
  switch (mode) {
    case AskMode::Visual:
      return "visual";
    case AskMode::Text:
      return "text";
    case AskMode::Auto:
      break;
  }
  // Also the result for a value outside the three modes.
  return "auto";
}

std::optional<AskMode> parse_ask_mode(std::string_view text) {
  // Spaces around the word and its case do not count: " Text " gives `Text`. An unknown or empty
  // word gives no mode, which `saved_ask_mode` turns into `Auto`.
  const std::string word = to_lower_full(trim_white_space(text));
  for (AskMode mode : {AskMode::Auto, AskMode::Visual, AskMode::Text})
    if (word == ask_mode_name(mode)) return mode;
  return std::nullopt;
}

AskMode saved_ask_mode(shell::App& app) {
  return parse_ask_mode(load_settings(app).ask_mode).value_or(AskMode::Auto);
}

// True means an answer in words, false a drawn one. A fixed mode decides without looking at the
// question.
bool answer_kind_for(AskMode mode, std::string_view question) {
  if (mode == AskMode::Visual) return false;
  if (mode == AskMode::Text) return true;
  const std::string normalised = normalise_question(question);
  // The drawing phrases win when both lists match: "draw a summary" is drawn, though "summary" is
  // a word phrase. "Explain without drawing" holds none of them as a whole word, so it goes on and
  // is answered in words. A question that matches neither list is drawn.
  if (any_phrase(normalised, kDrawingPhrases)) return false;
  return any_phrase(normalised, kWordPhrases);
}

// --- The ask ---

void manage_ask_state(shell::App& app) {
  // The other functions here fetch this object with `app.state<AskState>()`, so it must be
  // registered before they run.
  app.manage(std::make_shared<AskState>());
}

void reset_ask_locked(AskState& ask, std::optional<KeptPicture> picture,
                      std::optional<MarkRect> rect) {
  // The caller must hold `ask.mutex`. The question, the last outcome, the project scan and the
  // context apart from its marked words are left alone, so what `ask_mark_begun` stored is still
  // there when `ask_mark_done` calls this.
  ask.picture = std::move(picture);
  ask.mark_rect = rect;
  ask.turns.clear();
  ask.answer.clear();
  ask.context_text.clear();
  ask.context.marked_words.clear();
  ask.words_task.reset();
  ask.signature.reset();
  ask.thumbnail.reset();
  ask.saved_answer_id.reset();
  ask.kept_levels.clear();
  ask.pending_redraw.reset();
  // Zero stands for no card: an older task that reaches `finish_answer` no longer finds its own
  // token and drops its answer.
  ask.card_token = 0;
}

void ask_mark_begun(shell::App& app, MarkContext context,
                    std::optional<BlockingTask<MarkContext>> scan) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // The reset comes first because it clears the marked words of the context; done afterwards, it
  // would empty those of the new one.
  reset_ask_locked(ask, std::nullopt, std::nullopt);
  ask.context = std::move(context);
  ask.project_scan = std::move(scan);
}

void ask_mark_done(shell::App& app, std::optional<MarkedArea> marked) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // A mark that ended without an area loses its picture and readings, but the context and the scan
  // from its beginning stay.
  if (!marked) {
    reset_ask_locked(ask, std::nullopt, std::nullopt);
    return;
  }
  // These fields are filled after the reset, which would clear them again if it came later.
  reset_ask_locked(ask, std::move(marked->picture), marked->rect);
  ask.signature = std::move(marked->signature);
  ask.thumbnail = std::move(marked->thumbnail);
  ask.words_task = std::move(marked->words);
}

void set_answer_summary_hook(std::function<void()> hook) {
  std::lock_guard lock(summary_hook_mutex);
  summary_hook = std::move(hook);
}

void set_ask_timings(const AskTimings& value) {
  std::lock_guard lock(timings_mutex);
  timings = value;
}

AskTimings ask_timings() {
  std::lock_guard lock(timings_mutex);
  return timings;
}

void start_ask(shell::App& app, std::string_view question, AskMode mode) {
  const std::string trimmed(trim_white_space(question));
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // A new question starts a new conversation. With no turns the ask may be replayed and its
    // answer saved, neither of which holds for a follow-up with turns.
    ask.turns.clear();
    ask.question = trimmed;
    // Settled once for the conversation: `ask_follow_up` does not change `words`, so follow-ups
    // are answered in the same kind.
    ask.words = answer_kind_for(mode, trimmed);
    ask.kept_levels.clear();
    ask.saved_answer_id.reset();
    ask.pending_redraw.reset();
  }
  start_or_replay_ask(app, Forced::No);
}

void ask_about_context(shell::App& app, std::string_view question, AskMode mode) {
  // Drops the picture, the rectangle and the context of an earlier mark, which would otherwise be
  // sent along with this question.
  ask_mark_begun(app, MarkContext{});
  start_ask(app, question, mode);
}

void start_or_replay_ask(shell::App& app, Forced forced) {
  const ExplainLevel level = current_explain_level(app);
  AskTaskInput input;
  std::optional<MarkRect> rect;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // The question, turns, picture and context stay, since they describe the ask; what belonged to
    // the last answer goes. Clearing the token keeps an older task that is still running from
    // storing its text as this ask's.
    ask.answer.clear();
    ask.kept_levels.clear();
    ask.saved_answer_id.reset();
    ask.pending_redraw.reset();
    // The last ask's ending is not this one's: the self-test waits on it.
    ask.outcome.reset();
    ask.card_token = 0;
    ask.shown_level = level;
    ask.first_level = level;
    // All inputs are copied under one lock, so a mark made later cannot pair its picture with this
    // question.
    input.question = ask.question;
    rect = ask.mark_rect;
    input.turns = ask.turns;
    input.picture = ask.picture;
    input.signature = ask.signature;
    input.thumbnail = ask.thumbnail;
    input.words = ask.words;
  }
  input.level = level;
  input.question_shown = input.question.empty() ? std::string(kExplainThis) : input.question;

  // Only an unforced ask without turns may be answered from the saved ones. A true result covers a
  // replay as well as a card that could not open, and both end the start here.
  if (forced == Forced::No && input.turns.empty() &&
      replay_same_ask(app, input.question_shown, rect, input.picture.has_value(), input.signature,
                      input.words, level))
    return;

  auto token = start_card(app, rect, input.question_shown);
  if (!token) {
    log()->warn("ask: the card could not open: {}", token.error());
    return;
  }
  input.token = *token;
  // Sent with an empty list, because the kept levels were just cleared and none is ready yet.
  send_card_level(app, level, {}, false);
  input.device_id = device_id();
  input.app_version = app_version_string();
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    ask.card_token = *token;
    // Taken only now that a card is open: a replay or a failed card leaves the readings in the
    // state for the next ask. Swapping them for nothing makes sure a later ask does not wait for
    // them again.
    input.project_scan = std::exchange(ask.project_scan, std::nullopt);
    input.words_task = std::exchange(ask.words_task, std::nullopt);
  }
  log()->info("ask: {} with {} picture, {}", input.turns.empty() ? "a question" : "a follow-up",
              input.picture ? "a" : "no", input.words ? "in words" : "drawn");
  // This call also makes the stop token if none exists yet, so the shutdown step is in place
  // before the task starts.
  if (ask_stopping(app)) return;
  // The task blocks on the readings and on the transfer: the blocking pool, not a worker.
  app.runtime().spawn_blocking(
      [&app, input = std::make_shared<AskTaskInput>(std::move(input))] { run_ask(app, *input); });
}

void ask_follow_up(shell::App& app, std::string_view text) {
  const std::string trimmed(trim_white_space(text));
  // Blank input changes nothing: the answer on show and its turns stay as they are.
  if (trimmed.empty()) return;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // The answer must be taken before `start_or_replay_ask`, which clears it. After question A
    // with answer x, following up with B leaves the turn A and x and the question B.
    std::string question = std::exchange(ask.question, trimmed);
    std::string answer = std::exchange(ask.answer, std::string());
    // A question that got no text is dropped, so the relay is not sent a turn with an empty
    // answer.
    if (!answer.empty()) ask.turns.push_back({std::move(question), std::move(answer)});
  }
  // Forced, because the turns can still be empty when the first ask failed, and a saved answer
  // must not take the place of a follow-up.
  start_or_replay_ask(app, Forced::Yes);
}

std::string screen_context_text(const MarkContext& context) {
  // Each part is added only if it has content, in a fixed order from the app down to the words
  // read from the screen. An app and a file without a window title give two parts with one blank
  // line between them.
  std::vector<std::string> parts;
  if (!context.app.empty()) parts.push_back("App: " + context.app);
  if (!context.window.empty()) parts.push_back("Window: " + context.window);
  if (!context.file.empty()) parts.push_back("File: " + context.file);
  // The selection is shortened to 4000 and the marked words to 3000, which bounds their share of
  // the request; the other parts go in at the length they came with.
  if (!context.selection.empty())
    parts.push_back(fenced("Selected text:", shorten_text(context.selection, 4000)));
  if (!context.file_excerpt.empty())
    parts.push_back(fenced("The file around it:", context.file_excerpt));
  for (const auto& definition : context.definitions)
    parts.push_back(fenced(fmt::format("Where `{}` line {} defines a name used above:",
                                       definition.path, definition.line),
                           definition.code));
  // The heading names just the last folder of the project: "/home/u/tw" gives "The project (tw):".
  if (!context.project_summary.empty())
    parts.push_back(fmt::format("The project ({}):\n{}", last_path_part(context.project_root),
                                context.project_summary));
  if (!context.marked_words.empty())
    parts.push_back(
        fenced("Text read from the marked area of the screen (may have small reading errors):",
               shorten_text(context.marked_words, 3000)));
  // With nothing known the result is empty, without even the surrounding tags.
  if (parts.empty()) return {};
  std::string block = "<screen_context>\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) block += "\n\n";
    block += parts[i];
  }
  return block + "\n</screen_context>";
}

bool stream_to_card(shell::App& app, std::uint64_t token, std::string_view piece) {
  // A card that is no longer current takes no more text, and the false goes back to the streaming
  // call as the result of its callback.
  if (!is_current_card_request(app, token)) return false;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    // The state gets the piece before the card does, so `ask.answer` holds it even if `feed` then
    // returns false.
    ask.answer.append(piece);
  }
  return CardChannel(app, token).feed(piece);
}

std::optional<CardSummary> wait_card_summary(shell::App& app, std::uint64_t token) {
  const AskTimings t = ask_timings();
  const auto stop = stop_token(app);
  // Ready means at least one step and no streaming. A missing `streaming`, or one that is not a
  // boolean, counts as finished; a missing or empty `steps` does not count as drawn.
  const auto drawn = [](const Json& snapshot) {
    if (!snapshot.is_object()) return false;
    const auto steps = snapshot.find("steps");
    const auto streaming = snapshot.find("streaming");
    const bool still =
        streaming != snapshot.end() && streaming->is_boolean() && streaming->get<bool>();
    return steps != snapshot.end() && steps->is_array() && !steps->empty() && !still;
  };
  // The longest wait is the step times the rounds: 100 ms and 50 rounds would allow 5 s. The
  // second function ends the wait at shutdown.
  const auto snapshot = wait_card_snapshot(app, token, t.summary_step * t.summary_rounds, drawn,
                                           [&stop] { return stop->cancelled(); });
  if (!snapshot) return std::nullopt;
  const auto title = snapshot->find("title");
  // `steps` is read without a test because `drawn` has already required it; the title was not part
  // of that test, so a missing one becomes empty text.
  return CardSummary{
      title != snapshot->end() && title->is_string() ? title->get<std::string>() : std::string(),
      static_cast<std::uint32_t>(snapshot->find("steps")->size())};
}

StreamedAnswer stream_with_one_retry(shell::App& app, const ServerCaller& caller,
                                     std::string_view token, AskKind kind,
                                     const nlohmann::ordered_json& body, const OnText& on_piece) {
  const auto stop = stop_token(app);
  // Set by the first piece and never cleared. After it a second try is ruled out, since its text
  // would be added behind the part already in the state and on the card.
  bool piece_arrived = false;
  const OnText counted = [&](std::string_view piece) {
    piece_arrived = true;
    return on_piece(piece);
  };
  auto streamed = stream_claude_via_server(caller, token, kind, body, counted, stop.get());
  // Four ways to stop after one attempt: success, text already passed on, an error that is not
  // worth repeating, or a shutdown.
  if (streamed || piece_arrived || !is_retryable_error(streamed.error()) || stop->cancelled())
    return {streamed ? std::expected<void, ServerError>{}
                     : std::unexpected(std::move(streamed.error()))};
  // The user sees nothing between the attempts.
  const auto until = monotonic_now() + ask_timings().retry_pause;
  // The pause is slept in slices of at most 10 ms, so a shutdown is noticed soon instead of after
  // the whole pause. A pause of 25 ms takes about 10, 10 and 5 ms.
  while (!stop->cancelled()) {
    const auto left = until - monotonic_now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 10ms));
  }
  // The result of this attempt is final, whatever the error, and is reported with 2 attempts.
  streamed = stream_claude_via_server(caller, token, kind, body, counted, stop.get());
  return {
      streamed ? std::expected<void, ServerError>{} : std::unexpected(std::move(streamed.error())),
      2};
}

bool ask_stopping(shell::App& app) {
  // Makes the token if there is none yet, so the answer before any shutdown is false.
  return stop_token(app)->cancelled();
}

std::string card_failure_text(const ServerError& error) {
  // The server's message is kept and the hint added behind it. An error without a code matches
  // neither case and shows its message alone.
  if (error.code == "invalid_token")
    return fmt::format("{} The tidewick window is open for it.", error.message);
  if (error.code == "signed_out")
    return "Sign in to ask: the tidewick window is open for it. Then press Try again.";
  return error.message;
}

bool is_sign_in_error(const ServerError& error) {
  // The "sign_in_check" code of `ask_the_relay` is not among these: a session that could not be
  // read shows its message but does not bring up the sign-in form.
  return error.code == "signed_out" || error.code == "invalid_token" ||
         error.code == "sign_in_required";
}

namespace {
std::mutex marking_hider_mutex;
std::function<void(shell::App&)> marking_hider;
}  // namespace

void set_marking_hider(std::function<void(shell::App&)> hide) {
  // Replaces the hider set before; an empty function removes it, and `hide_marking` then does
  // nothing.
  std::lock_guard lock(marking_hider_mutex);
  marking_hider = std::move(hide);
}

void hide_marking(shell::App& app) {
  std::function<void(shell::App&)> hide;
  {
    std::lock_guard lock(marking_hider_mutex);
    // Copied so that the hider runs without the lock and may itself call `set_marking_hider`.
    hide = marking_hider;
  }
  if (hide) hide(app);
}

void ask_needs_account(shell::App& app) {
  // The sign-in form must be in reach: the frozen screen goes, and the card stands aside and
  // under `main` until the next answer.
  hide_marking(app);
  stand_card_aside_of_main(app);
  show_main_window(app);
  // Sent after the window is shown, and with no data: the event name is the whole message.
  app.emit_to("main", "account-needed", nullptr);
}

MarkContext current_mark_context(shell::App& app) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  return ask.context;
}

std::optional<MarkRect> current_mark_rect(shell::App& app) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // Empty when nothing was marked or the last mark was given up; a copy, so it does not follow
  // later marks.
  return ask.mark_rect;
}

std::optional<PictureRect> picture_rect(shell::App& app) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // A rectangle can be there without a picture, so the picture is what is tested here.
  if (!ask.picture) return std::nullopt;
  return PictureRect{ask.picture->crop, ask.picture->png_width, ask.picture->png_height};
}

std::optional<AskOutcome> last_ask_outcome(shell::App& app) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  // Empty from the start of an ask until it has ended, so a waiter can ask again until a value
  // appears.
  return ask.outcome;
}

std::vector<ExplainLevel> levels_in_state(shell::App& app) {
  auto& ask = app.state<AskState>();
  std::lock_guard lock(ask.mutex);
  std::vector<ExplainLevel> levels;
  // Walks the fixed list instead of the map, so the levels come in the order of `kExplainLevels`
  // whatever order they were answered in. Call it without holding `ask.mutex`.
  for (ExplainLevel level : kExplainLevels)
    if (ask.kept_levels.contains(level)) levels.push_back(level);
  return levels;
}

}  // namespace tw
