/*
 * Turns the picture under a mark into text, copies or saves text, and decides whether a typed
 * question asks for it. The `mark_text` command copies the stroke and the picture out of
 * `MarkState`, reads the words, falls back to the selection in the mark's context when there are
 * none, then sends the result to the clipboard and into `last_text`, where `marked_text` finds it.
 * `read_marked_words` is a separate path that returns its rows without using that state.
 * `MarkState` has its own mutex and the replaceable clipboard has `clipboard_mutex`; neither is
 * held while a picture is read or the clipboard is written.
 */
#include "src/mark/mark_text.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <mutex>

#include "shell/clipboard.h"
#include "shell/log.h"
#include "src/ask/ask.h"
#include "src/core/commands.h"
#include "src/core/selftest_flag.h"
#include "src/mark/mark.h"
#include "src/mark/text.h"
#include "src/platform/ocr.h"
#include "src/stores/notes.h"
#include "src/stores/snippets.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("mark");
}

long long millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now() - start).count();
}

// The spaces are part of each phrase. With one at both ends only whole words match, so " ocr " is
// not found in "mediocre"; without one at the end longer words match too, as " extract" does in
// "extracted".
constexpr std::array<std::string_view, 30> kTextRequests = {
    " ocr ",          " extract",       " text do ",         " text de do ",   " text dedo ",
    " text hme do ",  " text hume do ", " text mujhe do ",   " text chahiye ", " text chaiye ",
    " text nikal",    " text nikaal",   " text copy ",       " copy the text", " copy text ",
    " copy kar",      " copy kr",       " copy karo ",       " copy kro ",     " copy krdo ",
    " copy kardo ",   " text likh do ", " type kar do ",     " get the text",  " give me the text",
    " grab the text", " text de ",      " likha hai wo do ", " likha hua do ", " text dikha"};

std::mutex clipboard_mutex;
TextClipboard& clipboard_override() {
  static TextClipboard clipboard;
  return clipboard;
}

std::expected<void, std::string> write_clipboard(std::string_view text) {
  // The function is copied out and called after the lock is gone, so a clipboard that itself calls
  // `set_mark_text_clipboard` does not deadlock.
  TextClipboard clipboard;
  {
    std::lock_guard lock(clipboard_mutex);
    clipboard = clipboard_override();
  }
  if (clipboard) return clipboard(text);
  return shell::clipboard::write_text(text);
}

std::expected<void, std::string> make_snippet(shell::App& app, std::string_view title,
                                              std::string_view code) {
  snippets::Edit edit;
  edit.title = std::string(title);
  edit.code = std::string(code);
  if (auto made = create_snippet(app, edit); !made) return std::unexpected(made.error());
  return {};
}

Json text_answer(const std::string& text, const std::string& app, Json problem, bool selected) {
  Json answer = Json::object();
  answer["text"] = text;
  answer["lines"] = count_text_lines(text);
  answer["app"] = app;
  answer["problem"] = std::move(problem);
  answer["selected"] = selected;
  answer["code"] = text_looks_like_code(text);
  return answer;
}

struct MarkCopy {
  std::optional<LastStroke> stroke;
  decltype(MarkState::picture) picture;
};

// Copies under the lock so that the slow reading can run without it. The picture is a shared
// pointer: no pixels are copied, and a newer mark that replaces the picture in the state leaves
// this one alive.
MarkCopy copy_of_mark(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return {state.last_stroke, state.picture};
}

// Having no mark is a command error, but a screen picture that failed is a normal answer with the
// reason in `problem`. The reading is treated alike: an exception is a command error, a returned
// failure becomes a `problem`.
CommandResult mark_text(CommandCall& call) {
  auto mark = copy_of_mark(call.app);
  if (!mark.stroke) return std::unexpected(std::string("nothing marked"));
  const auto context = current_mark_context(call.app);
  if (std::holds_alternative<std::monostate>(mark.picture))
    return std::unexpected(std::string("not marking"));
  if (const auto* failure = std::get_if<std::string>(&mark.picture))
    return text_answer(
        "", context.app,
        fmt::format("tidewick could not take a picture of the screen. Try marking it again. ({})",
                    *failure),
        false);

  const auto started = monotonic_now();
  auto picture = std::get<SharedPicture>(mark.picture);
  // An asynchronous command runs on the blocking pool already: read here, with no second pool
  // thread to wait for.
  std::expected<std::string, std::string> read;
  try {
    const auto& image = picture->image;
    read =
        clean_captured_text(mark.stroke->points, RgbaView{image.pixels, image.width, image.height},
                            ViewSize{mark.stroke->width, mark.stroke->height});
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }

  std::string text;
  Json problem = nullptr;
  bool selected = false;
  if (read) {
    text = std::move(*read);
  } else {
    problem = fmt::format("Couldn't read the text: {}", read.error());
  }
  // The selection is used both when reading failed and when it found nothing, and it clears the
  // problem because there is text to give after all. With no selection either, a reading that
  // found nothing gives empty text and a null problem.
  if (text.empty()) {
    if (const auto selection = trim_white_space(context.selection); !selection.empty()) {
      text = std::string(selection);
      problem = nullptr;
      selected = true;
    }
  }
  log()->info("text: {} characters from the mark in {} ms", scalar_count(text),
              millis_since(started));
  // An empty result leaves the clipboard as it was. `last_text` is still overwritten below, so
  // `marked_text` does not go on returning the words of an earlier mark.
  if (!text.empty()) copy_text_to_clipboard(call.app, text);
  {
    auto& state = call.app.state<MarkState>();
    std::lock_guard lock(state.mutex);
    state.last_text = text;
  }
  return text_answer(text, context.app, std::move(problem), selected);
}

CommandResult mark_wants_text_command(CommandCall& call) {
  return Json(mark_wants_text(call.args.text("question")));
}

CommandResult copy_text_command(CommandCall& call) {
  copy_text_to_clipboard(call.app, call.args.text("text"));
  return Json(nullptr);
}

CommandResult mark_save_text(CommandCall& call) {
  auto saved = save_marked_text(call.app, call.args.text("text"), call.args.flag("snippet"));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Json(nullptr);
}

}  // namespace

std::string read_marked_words(RgbaView picture) {
  const auto started = monotonic_now();
  auto text = group_ocr_lines(picture);
  if (!text) {
    log()->info("mark: no text read ({})", text.error());
    return {};
  }
  log()->info("mark: read {} characters of text in {} ms", scalar_count(*text),
              millis_since(started));
  return std::move(*text);
}

BlockingTask<std::string> start_reading_marked_words(shell::App& app, RgbaPicture clean) {
  // The shared pointer lets the lambda be copied without copying pixels, and keeps the picture
  // alive while the reading uses a view of it.
  auto picture = std::make_shared<const RgbaPicture>(std::move(clean));
  return spawn_blocking_task(app, [picture] { return read_marked_words(picture->view()); });
}

void warm_text_recognition(shell::App& app) {
  app.runtime().spawn_blocking([] {
    if (auto ready = platform::ocr_warm_up(); !ready)
      log()->warn("mark: text recognition is not available ({})", ready.error());
  });
}

// Searches a simplified form of the question: lower case, a space for whatever is not an ASCII
// letter, a digit or Devanagari, single spaces between words and one at each end. "Copy the text,
// please!" becomes " copy the text please ", which contains " copy the text".
bool mark_wants_text(std::string_view question) {
  const auto lowered = to_lower_full(question);
  std::string kept;
  const auto* s = reinterpret_cast<const uint8_t*>(lowered.data());
  const auto length = static_cast<int32_t>(lowered.size());
  for (int32_t pos = 0; pos < length;) {
    const int32_t start = pos;
    UChar32 c;
    // `U8_NEXT` moves `pos` past one character and gives a negative `c` for malformed bytes, which
    // then count as a space.
    U8_NEXT(s, pos, length, c);
    const bool ascii_alnum =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Devanagari words are kept although the phrases are ASCII: turned into spaces, they would let
    // the words on either side of them join into a phrase.
    if (ascii_alnum || (c >= 0x0900 && c <= 0x097F))
      kept.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(pos - start));
    else
      kept += ' ';
  }
  std::string normalised = " ";
  for (std::size_t i = 0; i < kept.size();) {
    if (kept[i] == ' ') {
      ++i;
      continue;
    }
    const auto end = std::min(kept.find(' ', i), kept.size());
    normalised.append(kept, i, end - i);
    normalised += ' ';
    i = end;
  }
  for (auto phrase : kTextRequests)
    if (normalised.find(phrase) != std::string::npos) return true;
  return false;
}

// Blank lines count neither way. One line is not enough, and two fifths of the lines must look
// like code: of three lines, one is too few (1 < 1.2) and two will do.
bool text_looks_like_code(std::string_view text) {
  std::size_t kept = 0, code = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (trim_white_space(line).empty()) continue;
    ++kept;
    if (is_code_line(line)) ++code;
  }
  return kept >= 2 && static_cast<double>(code) >= 0.4 * static_cast<double>(kept);
}

// "a\nb" has one break and an unfinished last line, which makes 2; "a\n" has one break and nothing
// after it, which makes 1.
std::size_t count_text_lines(std::string_view text) {
  if (text.empty()) return 0;
  const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return breaks + (text.ends_with('\n') ? 0 : 1);
}

// The self-test check comes first, so in that mode a clipboard set by `set_mark_text_clipboard` is
// not called either. The lambda owns a copy of the text because the caller's view may be gone when
// the main thread runs it.
void copy_text_to_clipboard(shell::App& app, std::string_view text) {
  if (selftest_mode()) return;
  app.run_on_main([text = std::string(text)] {
    if (auto copied = write_clipboard(text); !copied)
      log()->warn("text: not copied: {}", copied.error());
  });
}

void set_mark_text_clipboard(TextClipboard clipboard) {
  std::lock_guard lock(clipboard_mutex);
  clipboard_override() = std::move(clipboard);
}

std::optional<std::string> marked_text(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return state.last_text;
}

std::expected<void, std::string> save_marked_text(shell::App& app, std::string_view text,
                                                  bool snippet) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("There is no text to save."));
  // The title is the first line with something in it, trimmed and cut to 60 scalars. The body is
  // the whole trimmed text, that line included.
  std::string_view first_line;
  std::size_t start = 0;
  while (start < trimmed.size()) {
    auto end = std::min(trimmed.find('\n', start), trimmed.size());
    first_line = trim_white_space(trimmed.substr(start, end - start));
    if (!first_line.empty()) break;
    start = end + 1;
  }
  const std::string title(first_scalars(first_line, 60));
  if (snippet) {
    if (auto made = make_snippet(app, title, trimmed); !made) return made;
    app.emit_to("main", "snippets-changed", true);
    return {};
  }
  if (auto note = save_text_as_note(app, title, trimmed); !note)
    return std::unexpected(std::move(note.error()));
  return {};
}

void register_mark_text_commands() {
  register_command("mark_text", mark_text);
  register_command("mark_wants_text", mark_wants_text_command);
  register_command("copy_text", copy_text_command);
  register_command("mark_save_text", mark_save_text);
}

}  // namespace tw
