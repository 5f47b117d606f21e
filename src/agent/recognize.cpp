/*
 * Tells a request to do something from a question by searching the text for fixed words, without
 * scoring. looks_like_task normalises the text, adds a space at both ends and tries the tables in
 * a set order, so an earlier match settles what a later table might have judged otherwise. Spaces
 * inside the table entries act as word boundaries, which works because normalising leaves single
 * spaces between words. split_white_space returns views into its argument, so that text has to
 * outlive the pieces.
 */
#include "src/agent/recognize.h"

#include <algorithm>
#include <array>
#include <span>

#include "src/util/text.h"

namespace tw {
namespace {

using Table = std::span<const std::string_view>;

// A space at both ends makes an entry match whole words; without the last one it matches word
// beginnings too, so " remind kar" also finds "remind karna". A hit here decides ahead of the
// question words: "what is this? save karo" is a task.
constexpr std::string_view kTaskPhrases[] = {
    " likho ",      " likh do ",     " likh de ",     " likhdo ",      " likh dena ",
    " likh ke ",    " likh kar ",    " likh kr ",     " likh sakte",   " daal do ",
    " dal do ",     " daalo ",       " dalo ",        " daal de ",     " daal dena ",
    " daal sakte",  " daal ke ",     " daal kar ",    " save karo ",   " save kar do ",
    " save kr do ", " save kro ",    " save kar lo ", " save kr lo ",  " save kar de ",
    " save krdo ",  " add karo ",    " add kar do ",  " add kr do ",   " add kro ",
    " add krdo ",   " copy karo ",   " copy kar do ", " copy kr do ",  " copy kro ",
    " copy krdo ",  " bana do ",     " banao ",       " bana de ",     " bana dena ",
    " banado ",     " yaad dila",    " remind me ",   " remind kar",   " remind kr",
    " note kar lo", " note kr lo",   " note karo",    " note kro",     " note down",
    " bhej do ",    " bhejo ",       " bhej de ",     " send kar",     " send kr",
    " send karo ",  " send it",      " send this",    " translate ",   " summarize",
    " summarise",   " summary bana", " summary likh", " summary daal", " summary de",
    " reply kar",   " reply kr",     " reply likh",   " reply bana",   " jawab likh",
    " jawaab likh", " jawab de",     " jawab bana",
};

constexpr std::string_view kFirstVerbs[] = {
    "write", "draft",  "reply",   "respond", "summarize", "summarise", "save", "add",
    "put",   "create", "make",    "remind",  "schedule",  "copy",      "send", "translate",
    "note",  "email",  "compose", "set",     "rewrite",   "shorten",
};

constexpr std::string_view kTaskObjects[] = {
    "notion",   "gmail", "email",    " mail",    "reply",   "jawab", "draft",
    "summary",  "note",  "reminder", "calendar", "meeting", "event", "clipboard",
    "whatsapp", "slack", "tweet",    "message",  "msg",
};

constexpr std::string_view kPoliteAsks[] = {" sakte ho",   " sakti ho", " sakte hain", " can you ",
                                            " could you ", " please ",  " pls "};

constexpr std::string_view kQuestionWords[] = {
    " kya ",   " kaise ",  " kyun ", " kyu ", " kyon ",  " why ", " how ",  " what ",  " explain",
    " samjha", " matlab ", " kaun ", " kab ", " kahan ", " who ", " when ", " where ", " which "};

constexpr std::string_view kEndings[] = {
    " karo",  " kar do", " kr do",   " kro",      " krdo",       " kardo",    " kar de",
    " kr de", " karna",  " krna",    " do",       " de",         " dena",     " please",
    " pls",   " lagao",  " laga do", " set karo", " set kar do", " set kr do"};

bool contains_any(std::string_view text, Table table) {
  return std::ranges::any_of(table, [&](std::string_view entry) { return text.contains(entry); });
}

// One scalar value from UTF-8; an ill-formed byte is taken as one character of its own.
char32_t next_char(std::string_view text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  bool formed = extra > 0 && at + extra < text.size();
  for (int i = 1; formed && i <= extra; ++i)
    formed = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
  if (!formed) {
    ++at;
    return byte;
  }
  // The mask drops the length bits of the lead byte, then each following byte adds six bits: E2 80
  // 99 gives 2, then 0x80, then 0x2019.
  char32_t c = byte & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += extra + 1;
  return c;
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    // next_char moves `at` past the separator, so the piece ends at `here`. Two separators in a
    // row give here == start, which adds nothing.
    const std::size_t here = at;
    if (is_white_space(next_char(utf8, at))) {
      if (here > start) pieces.push_back(utf8.substr(start, here - start));
      start = at;
    }
  }
  if (utf8.size() > start) pieces.push_back(utf8.substr(start));
  return pieces;
}

std::string normalize_question(std::string_view text) {
  std::string lower = to_lower_full(text);
  std::string plain;
  plain.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const std::string_view rest = std::string_view(lower).substr(i);
    if (rest.starts_with("\u2019")) {
      plain += '\'';
      // The mark is three bytes in UTF-8: two are skipped here and the third by the loop's own
      // step.
      i += 2;
    } else if (rest.starts_with("\u201C") || rest.starts_with("\u201D")) {
      plain += ' ';
      i += 2;
    } else if (std::string_view("?!.,;:\"()").contains(lower[i])) {
      plain += ' ';
    } else {
      plain += lower[i];
    }
  }
  std::string joined;
  for (std::string_view piece : split_white_space(plain)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

bool looks_like_task(std::string_view text) {
  const std::string padded = " " + normalize_question(text) + " ";
  const std::size_t length = scalar_count(padded);
  // The two added spaces count, so 4 to 797 characters of normalised text pass. Empty text stops
  // here, which keeps front() below valid.
  if (length < 6 || length > 799) return false;
  if (contains_any(padded, kTaskPhrases)) return true;

  const std::string_view first = split_white_space(padded).front();
  if (std::ranges::find(kFirstVerbs, first) != std::end(kFirstVerbs)) {
    // "set a reminder" is a task by its object; "make sense of this" has none and is not.
    if (first == "set" || first == "make") return contains_any(padded, kTaskObjects);
    return true;
  }
  const bool has_object = contains_any(padded, kTaskObjects);
  // Tried before the question words, so "can you say what this email wants" is a task, while "how
  // does gmail work" reaches them and is not.
  if (has_object && contains_any(padded, kPoliteAsks)) return true;
  if (contains_any(padded, kQuestionWords)) return false;
  if (!has_object) return false;
  // The endings have no space after them, so the added one is cut off: "calendar event karna" then
  // passes by its last word.
  const std::string_view ended = std::string_view(padded).substr(0, padded.size() - 1);
  return std::ranges::any_of(kEndings, [&](std::string_view e) { return ended.ends_with(e); });
}

}  // namespace tw
