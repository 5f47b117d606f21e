// Saved answers, history and levels: the same ask replays the saved answer for free, Try again
// asks afresh, History lists and opens the answer, the level slider redraws once and keeps the
// drawing with the saved answer; and Save to Notes from the card makes one note whose Play link
// draws the answer again.
#include <fmt/format.h>

#include <thread>

#include "src/ai/level_wording.h"
#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/ask/explanation_notes.h"
#include "src/ask/level_redraw.h"
#include "src/card/card.h"
#include "src/core/commands.h"
#include "src/core/level.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/stores/explanations.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Steps read this before an action and compare it afterwards: an equal count shows that nothing
// was sent. The earlier count also serves as the index of the first new request in a later
// snapshot.
std::size_t request_count(const RequestLog& log) {
  return request_log_snapshot(log).size();
}

std::size_t saved_count(shell::App& app) {
  auto& history = history_state(app);
  std::lock_guard lock(history.mutex);
  return history.entries.size();
}

// Returns a copy made under the history lock, so the caller can use it after the lock is gone. An
// empty history gives nullopt.
std::optional<SavedAnswer> newest_saved(shell::App& app) {
  auto& history = history_state(app);
  std::lock_guard lock(history.mutex);
  auto newest = newest_history_entries(history.entries, 1);
  if (newest.empty()) return std::nullopt;
  return newest.front();
}

// Runs a registered command's body directly on the calling thread, as if the "main" window had
// called it. An unknown name comes back as an error value, so callers handle it just like a
// failure of the command itself.
CommandResult call_body(shell::App& app, std::string_view name, const Json& payload) {
  auto body = find_command_body(name);
  if (!body) return std::unexpected(std::string(kNotAvailableYet));
  CommandArgs args(payload);
  CommandCall call{app, "main", name, args};
  return (*body)(call);
}

std::string level_label(ExplainLevel level) {
  switch (level) {
    case ExplainLevel::Kid:
      return "Kid";
    case ExplainLevel::Normal:
      return "Normal";
    case ExplainLevel::Expert:
      return "Expert";
  }
  // The switch has no default, so a value outside the three levels ends here and prints as empty
  // text.
  return {};
}

// Kid and Normal give "[Kid, Normal]"; an empty list gives "[]".
std::string levels_text(const std::vector<ExplainLevel>& levels) {
  std::string text = "[";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += ", ";
    text += level_label(levels[i]);
  }
  return text + "]";
}

// Sends the event for a moved slider and drops its result, so the caller has to look for the
// effect on the card or in the request log. Only Normal and Kid can be chosen here.
void slide_card_level(shell::App& app, bool to_normal) {
  (void)card_event(app, Json{{"type", "level"}, {"level", to_normal ? "normal" : "kid"}});
}

// Polls until the card has a finished summary and returns false when the limit passes. Any
// finished summary satisfies it, so callers must make sure that the drawing they mean has begun.
bool wait_card_finished(shell::App& app, std::chrono::milliseconds limit) {
  return wait_until(limit, [&] { return finished_card_summary(app).has_value(); });
}

std::vector<ExplainLevel> saved_answer_levels(shell::App& app, std::string_view id) {
  auto& history = history_state(app);
  std::lock_guard lock(history.mutex);
  return kept_levels(history, id);
}

// Polls because the level may be kept a little later than the card finishes. Each try takes the
// history lock anew and lets it go, which leaves room for the thread that does the saving.
bool wait_level_kept(shell::App& app, std::string_view id) {
  return wait_until(5s, [&] {
    auto levels = saved_answer_levels(app, id);
    return std::ranges::find(levels, ExplainLevel::Kid) != levels.end();
  });
}

std::string card_not_drawn(shell::App& app) {
  return "the card did not draw it: " + debug_snapshot(card_snapshot(app));
}

// The pointer leads into the given value, so it is valid only while that value lives unchanged.
// Anything that is not an object counts as having no members, which lets callers probe JSON of
// unknown shape. A key whose value is null still gives a pointer.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

// The "text" of the first block of a message's "content", empty when missing.
std::string first_block_text(const Json& message) {
  const Json* content = member(message, "content");
  if (!content || !content->is_array() || content->empty()) return {};
  const Json* text = member(content->front(), "text");
  return text && text->is_string() ? text->get<std::string>() : std::string();
}

std::string quoted_roles(const std::vector<std::string>& roles) {
  std::string text = "[";
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_quoted(roles[i]);
  }
  return text + "]";
}

CheckOutcome same_ask_again(shell::App& app, const RequestLog& log, SteadyTime& start) {
  // The answer from an earlier check may still be on its way to the store. The result is not
  // tested: if nothing is saved in 4 s the ask goes ahead, and the message below shows the saved
  // count.
  wait_until(4s, [&] { return saved_count(app) >= 1; });
  // The caller's start time is moved to here, so the reported duration leaves out the wait for the
  // save.
  start = SteadyClock::now();
  const std::size_t before = request_count(log);
  start_ask(app, kMarkQuestion, saved_ask_mode(app));
  auto waited = wait_for_card_answer(app, kMarkQuestion);
  if (!waited) return waited;
  auto outcome = last_ask_outcome(app);
  if (!outcome) return std::unexpected(std::string("no outcome"));
  if (!outcome->replayed)
    return std::unexpected(fmt::format("it was asked again ({} attempt(s)); saved answers: {}",
                                       outcome->attempts, saved_count(app)));
  // The replayed flag is the app's own account of what happened; the request log confirms it from
  // the server's side.
  if (request_count(log) != before)
    return std::unexpected(std::string("a request reached the server"));
  return *waited + "; nothing sent";
}

CheckOutcome try_again_asks_afresh(shell::App& app, const RequestLog& log) {
  const std::size_t before = request_count(log);
  (void)card_event(app, Json{{"type", "retry"}});
  // The request has to be seen first, because the last outcome may still be the one from the
  // replay before.
  if (!wait_until(10s, [&] { return request_count(log) > before; }))
    return std::unexpected(std::string("Try again sent nothing"));
  // Until the new ask ends, last_ask_outcome can hold the earlier replayed answer. Requiring
  // answered without replayed keeps that old outcome from passing.
  const bool fresh = wait_until(30s, [&] {
    auto outcome = last_ask_outcome(app);
    return outcome && outcome->answered && !outcome->replayed;
  });
  if (!fresh) return std::unexpected("no fresh answer: " + debug_outcome(last_ask_outcome(app)));
  (void)wait_card_finished(app, 10s);
  // A newest entry that has been shown 0 times is taken as the fresh answer. It is polled, since
  // the save may come after the drawing.
  const bool replaced = wait_until(5s, [&] {
    auto newest = newest_saved(app);
    return newest && newest->times_shown == 0;
  });
  if (!replaced)
    return std::unexpected(std::string("the fresh answer was not saved in place of the old one"));
  return fmt::format("asked the server again; the saved answer was replaced ({} saved)",
                     saved_count(app));
}

// Besides checking the list, this fills `saved`, whose id the slider steps use to open the same
// answer and read its levels.
CheckOutcome history_lists_and_opens(shell::App& app, const RequestLog& log,
                                     SavedAnswerUnderTest& saved) {
  auto listed = call_body(app, "history_list", Json::object());
  // A failed call or a result that is not an array becomes an empty list, so it ends in the
  // "History has []" message below.
  const Json list = listed && listed->is_array() ? Json(*listed) : Json::array();
  // These are trimmed copies holding just the named keys, which keeps the failure messages
  // readable. A key that an entry lacks is left out.
  Json items = Json::array();
  for (const auto& item : list) {
    Json kept = Json::object();
    for (const char* key : {"id", "question", "title", "stepCount", "hasPicture", "highQuality",
                            "notebook", "created", "lastShown", "timesShown"})
      if (const Json* value = member(item, key)) kept[key] = *value;
    items.push_back(std::move(kept));
  }
  // Filled before the count is tested, so the later steps still have an id to work with when the
  // list holds more than one entry.
  if (!list.empty()) {
    saved.item = list.front();
    if (const Json* id = member(list.front(), "id"); id && id->is_string()) saved.id = *id;
  }
  // Exactly one entry is expected, because the answer from Try again must take the place of the
  // old one and not stand beside it.
  if (items.size() != 1) return std::unexpected("History has " + compact_json(items));
  const Json& item = items.front();
  const Json* question = member(item, "question");
  const Json* steps = member(item, "stepCount");
  const Json* picture = member(item, "hasPicture");
  const bool listed_well = question && *question == kMarkQuestion && steps &&
                           steps->is_number_integer() && steps->get<std::int64_t>() > 0 &&
                           picture && *picture == true;
  if (!listed_well) return std::unexpected("History lists " + compact_json(item));
  auto thumbnail = call_body(app, "history_thumbnail", Json{{"id", saved.id}});
  if (!thumbnail || !thumbnail->is_string())
    return std::unexpected(std::string("no small picture of the mark"));
  // The length is that of the returned text, reckoned as base64, where 4 characters carry 3 bytes.
  // So KB is length * 3 / 4 / 1024: 40960 characters are reported as 30 KB.
  const std::size_t picture_length = thumbnail->get<std::string>().size();
  // Counted after the list and thumbnail calls, so the comparison below covers only the opening of
  // the answer.
  const std::size_t before = request_count(log);
  if (auto opened = open_saved_answer(app, saved.id); !opened)
    return std::unexpected(opened.error());
  if (!wait_card_finished(app, 10s)) return std::unexpected(card_not_drawn(app));
  if (request_count(log) != before)
    return std::unexpected(std::string("opening it asked the server"));
  const auto card = finished_card_summary(app);
  const Json* title = member(item, "title");
  return fmt::format("{}, {} steps, {} opened again with nothing sent; picture {} KB",
                     debug_quoted(title && title->is_string() ? title->get<std::string>() : ""),
                     card ? card->steps : 0, debug_quoted(card ? card->title : ""),
                     picture_length * 3 / 4096);
}

// Checks the whole redraw: one move of the slider must send the talk so far, the saved answer and
// the level's request, then draw the result and keep it under the same saved id.
CheckOutcome slider_redraws_at_kid(shell::App& app, const RequestLog& log,
                                   const SavedAnswerUnderTest& saved) {
  const std::size_t before = request_count(log);
  slide_card_level(app, false);
  if (!wait_until(10s, [&] { return request_count(log) > before; }))
    return std::unexpected(std::string("moving the slider sent nothing"));
  // The wait above guarantees that the log is longer than `before`, so this index exists and is
  // the first request sent after the slider moved.
  const LoggedRequest request = request_log_snapshot(log).at(before);
  // A redraw goes out as kind=other, unlike a new question, which the last slider step expects as
  // kind=notebook.
  if (request.path != "/v1/claude/messages?kind=other")
    return std::unexpected("path " + request.path);
  const Json* stream = member(request.body, "stream");
  const Json* system = member(request.body, "system");
  const Json* instructions =
      system && system->is_array() && !system->empty() ? member(system->front(), "text") : nullptr;
  // The notebook instructions are recognised by length alone: the first system block must hold at
  // least 5000 bytes of text. Their wording is not compared.
  if (!stream || *stream != true || !instructions || !instructions->is_string() ||
      instructions->get<std::string>().size() < 5000)
    return std::unexpected(std::string("not a streamed request with the notebook instructions"));
  const Json* messages = member(request.body, "messages");
  const auto roles = message_roles(messages ? *messages : Json());
  // This has to come before the indexing below, which counts on three messages in the order user,
  // assistant, user.
  if (!is_user_assistant_user(roles))
    return std::unexpected("messages were " + quoted_roles(roles));
  // The saved text is read in its own scope so that the history lock is released before
  // wait_level_kept, which takes the same mutex. If the answer can't be read, the comparison runs
  // against an empty string.
  std::string answer;
  {
    auto& history = history_state(app);
    std::lock_guard lock(history.mutex);
    answer = read_saved_answer(history.folder, saved.id).value_or("");
  }
  // The assistant's turn must be a plain string equal to the saved answer, byte for byte. The
  // user's last turn is read as a list of blocks instead.
  const Json* content = member((*messages)[1], "content");
  if (!content || !content->is_string() || content->get<std::string>() != answer)
    return std::unexpected(std::string("the answer on the card did not go along"));
  const std::string last = first_block_text((*messages)[2]);
  if (last != level_redraw_request_text(false, ExplainLevel::Kid))
    return std::unexpected("the last message was not the level's: " +
                           std::string(first_scalars(last, 80)));
  if (!wait_card_finished(app, 30s)) return std::unexpected(card_not_drawn(app));
  // Waited for after the drawing, and needed by the reopening step, which expects the Kid drawing
  // to come from the saved answer.
  if (!wait_level_kept(app, saved.id))
    return std::unexpected(fmt::format("not kept with the saved answer (levels {})",
                                       levels_text(saved_answer_levels(app, saved.id))));
  const auto card = finished_card_summary(app);
  return fmt::format(
      "kind=other, talk + answer + level sent; {} steps, {}; kept with the saved "
      "answer",
      card ? card->steps : 0, debug_quoted(card ? card->title : ""));
}

// The Normal drawing already exists, so going back must finish without a request. The move must
// also change the app's remembered level, which is read separately from the card.
CheckOutcome slider_back_to_normal(shell::App& app, const RequestLog& log) {
  const std::size_t before = request_count(log);
  slide_card_level(app, true);
  if (!wait_card_finished(app, 10s)) return std::unexpected(card_not_drawn(app));
  if (request_count(log) != before)
    return std::unexpected(std::string("a request reached the server"));
  if (auto level = current_explain_level(app); level != ExplainLevel::Normal)
    return std::unexpected("the level picked last is " + level_label(level));
  return std::string("drawn at once, nothing sent; Normal is remembered for the next answer");
}

// Opens the answer anew before moving the slider, so the Kid drawing has to come from what was
// kept with the saved answer. This leaves the slider at Kid, and the next step depends on that.
CheckOutcome kept_level_after_reopen(shell::App& app, const RequestLog& log,
                                     const SavedAnswerUnderTest& saved) {
  if (auto opened = open_saved_answer(app, saved.id); !opened)
    return std::unexpected(opened.error());
  (void)wait_card_finished(app, 10s);
  // Taken after the answer has been opened, so only the slider's move is measured.
  const std::size_t before = request_count(log);
  slide_card_level(app, false);
  // The answer just opened may already count as finished and would end the wait below at once. The
  // pause gives the level change time to take effect, and an unwanted request time to reach the
  // log.
  std::this_thread::sleep_for(300ms);
  if (!wait_card_finished(app, 10s)) return std::unexpected(card_not_drawn(app));
  if (request_count(log) != before)
    return std::unexpected(std::string("a request reached the server"));
  return fmt::format("levels kept {}; Like I'm 10 drawn with nothing sent",
                     levels_text(saved_answer_levels(app, saved.id)));
}

// Must run after a step that left the slider at Kid. It asks a different question, so a new
// request is expected, and then looks for the level in that request.
CheckOutcome next_answer_at_level_picked_last(shell::App& app, const RequestLog& log) {
  const std::size_t before = request_count(log);
  ask_about_context(app, kSecondQuestion, saved_ask_mode(app));
  auto waited = wait_for_card_answer(app, kSecondQuestion);
  if (!waited) return waited;
  // This copy has to outlive the `request` pointer below, which points into it.
  const auto requests = request_log_snapshot(log);
  const LoggedRequest* request = nullptr;
  // Starts at the first request made since the ask and stops at the first Claude one, so other
  // calls logged in between are passed over.
  for (std::size_t i = before; i < requests.size() && !request; ++i)
    if (requests[i].path.find("/v1/claude/") != std::string::npos) request = &requests[i];
  if (!request) return std::unexpected(std::string("no request"));
  const Json* messages = member(request->body, "messages");
  const std::string first = messages && messages->is_array() && !messages->empty()
                                ? first_block_text(messages->front())
                                : std::string();
  // Two things must hold: the path ends in kind=notebook, and the first message contains the Kid
  // instruction anywhere in its text.
  const bool at_kid = request->path.size() >= 13 && request->path.ends_with("kind=notebook") &&
                      first.find(level_instruction(false, ExplainLevel::Kid)) != std::string::npos;
  if (!at_kid)
    return std::unexpected(
        fmt::format("{} without the level's line: {}", request->path, first_scalars(first, 120)));
  return *waited + "; asked at Like I'm 10";
}

// The note's plain text as the notes store keeps it, "" when it is gone.
std::optional<Note> note_of(shell::App& app, std::string_view id) {
  auto& notes = app.state<NotesState>();
  std::lock_guard lock(notes.mutex);
  const Note* note = find_note(notes.notes, id);
  if (!note) return std::nullopt;
  // Copied while the lock is held, since find_note's pointer leads into the shared list.
  return *note;
}

// Gives "" when the HTML can't be read, which the caller then reports as a missing Play link.
std::string note_html(shell::App& app, std::string_view id) {
  auto& notes = app.state<NotesState>();
  std::lock_guard lock(notes.mutex);
  return read_note_html(notes, id).value_or("");
}

}  // namespace

std::size_t notes_count(shell::App& app) {
  auto& notes = app.state<NotesState>();
  std::lock_guard lock(notes.mutex);
  return notes.notes.size();
}

// Counts the lines that begin with a digit, which in a note's body stand for its numbered steps.
// "1. Look\r\nAsked: why\n2. Go" gives 2. A digit after leading spaces doesn't count, and a last
// line without a newline does.
std::size_t count_digit_lines(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && line.front() >= '0' && line.front() <= '9') ++count;
    // The last line has to leave the loop here: npos + 1 wraps to 0, so remove_prefix would drop
    // nothing and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return count;
}

// The order of the steps matters. The first needs an answer saved by an earlier check, History
// supplies the id that the slider steps use, and each slider step starts from the level the one
// before it left. A failed step is recorded and the run goes on.
SavedAnswerUnderTest run_saved_answer_checks(shell::App& app, Report& report,
                                             const RequestLog& log) {
  SavedAnswerUnderTest saved;
  SteadyTime start = SteadyClock::now();
  auto first = same_ask_again(app, log, start);
  record_outcome(report, "Same mark and question again: the saved answer, free", start, first);

  start = SteadyClock::now();
  record_outcome(report, "Try again asks afresh", start, try_again_asks_afresh(app, log));

  start = SteadyClock::now();
  record_outcome(report, "History lists the answer and opens it again", start,
                 history_lists_and_opens(app, log, saved));
  // Gives the card time to settle before its picture is taken.
  std::this_thread::sleep_for(600ms);
  start = SteadyClock::now();
  record_outcome(report, "Card picture (opened from History)", start,
                 save_window_picture(report.folder, app, "card", "card-history.png"));

  start = SteadyClock::now();
  record_outcome(report, "Level slider: Like I'm 10 draws the same answer again", start,
                 slider_redraws_at_kid(app, log, saved));
  std::this_thread::sleep_for(700ms);
  start = SteadyClock::now();
  record_outcome(report, "Card picture (level slider at Like I'm 10)", start,
                 save_window_picture(report.folder, app, "card", "card-level.png"));

  start = SteadyClock::now();
  record_outcome(report, "Level slider: back to Normal at once", start,
                 slider_back_to_normal(app, log));

  start = SteadyClock::now();
  record_outcome(report, "Level slider: a kept level comes back after opening it again", start,
                 kept_level_after_reopen(app, log, saved));

  start = SteadyClock::now();
  record_outcome(report, "Level slider: the next answer starts at the level picked last", start,
                 next_answer_at_level_picked_last(app, log));
  // The slider steps end at Kid, and that level would carry over to later asks, so Normal is put
  // back.
  set_explain_level(app, ExplainLevel::Normal);
  return saved;
}

// Saves the card on show, inspects the note, saves once more and then plays the note's link. The
// scene and title come from the caller and go into the save event as they are.
void check_save_to_notes(shell::App& app, Report& report, std::string_view scene,
                         std::string_view title) {
  const auto start = SteadyClock::now();
  // The steps sit in a lambda so that each early return still reaches the single record_outcome
  // below.
  auto outcome = [&]() -> CheckOutcome {
    const std::size_t before = notes_count(app);
    const Json message{{"type", "save"},
                       {"index", 0},
                       {"scene", scene},
                       {"question", kMarkQuestion},
                       {"title", title}};
    (void)card_event(app, message);
    // Both conditions are needed: the count shows that a note was added, and the id says which one
    // to inspect.
    const bool made = wait_until(
        40s, [&] { return notes_count(app) > before && last_saved_note_id(app).has_value(); });
    if (!made)
      return std::unexpected(fmt::format("no note after 40 s ({} notes)", notes_count(app)));
    const auto note_id = last_saved_note_id(app);
    if (!note_id) return std::unexpected(std::string("no note"));
    const auto note = note_of(app, *note_id);
    if (!note) return std::unexpected(std::string("the note is not there"));
    const std::string html = note_html(app, *note_id);
    // The link runs from its known prefix to the next double quote, the end of the attribute it
    // sits in. Without a closing quote the rest of the HTML is taken.
    const auto link_at = html.find(kExplanationLinkPrefix);
    if (link_at == std::string::npos)
      return std::unexpected(std::string("no Play link in the note"));
    const auto link_end = html.find('"', link_at);
    const std::string link = html.substr(
        link_at, link_end == std::string::npos ? std::string::npos : link_end - link_at);
    // The text must hold a first numbered step and the line that gives the question.
    if (note->body.find("1. ") == std::string::npos ||
        note->body.find("Asked:") == std::string::npos)
      return std::unexpected("the note's text is " + debug_quoted(first_scalars(note->body, 200)));
    if (html.find(R"(<img src="data:image/png;base64,)") == std::string::npos)
      return std::unexpected(std::string("no picture of the card in the note"));
    (void)card_event(app, message);
    // The same message was just sent a second time. No event marks a note that isn't made, so the
    // check waits a fixed time and then compares the count and the id.
    std::this_thread::sleep_for(400ms);
    if (notes_count(app) != before + 1 || last_saved_note_id(app) != note_id)
      return std::unexpected(std::string("saving the same card again made another note"));
    // The card is cleared first, so that a finished summary afterwards can only come from the
    // link.
    reset_card(app);
    if (auto opened = call_body(app, "note_open_link", Json{{"url", link}}); !opened)
      return std::unexpected(opened.error());
    if (!wait_card_finished(app, 10s))
      return std::unexpected(std::string("the Play link did not draw it on the card"));
    // The KB figure is the size of the note's whole HTML, with the embedded picture and the text
    // together.
    return fmt::format(
        "note {} with the Play link, {} steps, a picture ({} KB); saved again: same "
        "note; the link played it",
        debug_quoted(note->title), count_digit_lines(note->body), html.size() / 1024);
  }();
  record_outcome(report, "Save to Notes from the card", start, outcome);
}

}  // namespace tw
