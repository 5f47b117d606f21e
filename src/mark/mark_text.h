// The words of a mark: reading them for the ask, and the marking page's text mode (the words as
// text to copy, or to save as a note or a snippet).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/core/blocking_task.h"
#include "src/mark/context.h"

namespace tw {

// The words of the marked picture as rows of text, or "" when nothing could be read (logged).
// Blocks.
std::string read_marked_words(RgbaView picture);
// `read_marked_words` on the blocking pool, for the ask to wait for.
BlockingTask<std::string> start_reading_marked_words(shell::App& app, RgbaPicture clean);

// Makes the text recognition engine on the blocking pool, so the first mark does not wait.
void warm_text_recognition(shell::App& app);

// Whether a question typed on the marking page asks for the marked text itself.
bool mark_wants_text(std::string_view question);
// Whether a whole text looks like source code (two lines at least).
bool text_looks_like_code(std::string_view text);
// The number of lines of a text: a final line break ends the last line; 0 for "".
std::size_t count_text_lines(std::string_view text);

// Writes the text to the system clipboard (on the main thread); nothing in self-test mode. A
// failure is logged.
void copy_text_to_clipboard(shell::App& app, std::string_view text);
// Tests put their own clipboard in; none restores the desktop's.
using TextClipboard = std::function<std::expected<void, std::string>(std::string_view text)>;
void set_mark_text_clipboard(TextClipboard clipboard);

// The words last read by `mark_text`.
std::optional<std::string> marked_text(shell::App& app);
// The body of `mark_save_text`: the trimmed text as a snippet or as a note.
std::expected<void, std::string> save_marked_text(shell::App& app, std::string_view text,
                                                  bool snippet);

// Registers `mark_text`, `mark_wants_text`, `copy_text` and `mark_save_text`.
void register_mark_text_commands();

}  // namespace tw
