/*
 * Registers a program as the handler of URL schemes, and picks such a link out of a start's
 * arguments. Registration checks the handler, writes its desktop entry, then edits the user's list
 * of defaults under a lock on the folder, passing the text through `with_default_application` once
 * per scheme. That edit works on text alone and touches no file. Recognising a link is separate:
 * it shares no state with registration and needs only the arguments and the scheme names.
 */
#include "shell/deep_link.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "shell/desktop_entry.h"
#include "shell/glib_ptr.h"
#include "shell/log.h"
#include "src/util/files.h"
#include "src/util/paths.h"

namespace shell {
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ). Anything else could break the files.
bool valid_scheme(std::string_view scheme) {
  // The empty case comes first because scheme[0] needs a character. The cast matters too:
  // `std::isalpha` is undefined for the negative values a plain char can hold.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  // Blanks alone give an empty view, and past this point the search for the last character must
  // succeed. "\r" counts as blank, so a header in a file with CRLF line ends still compares equal.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The views point into `text`, which must outlive them. A final newline opens no further line:
// "a\nb\n" gives "a" and "b", while "a\n\nb" keeps its empty middle line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_group_header(std::string_view line) {
  return trim(line).starts_with('[');
}

// Blanks around the name are ignored, but the whole name must match: "a/b = x" has the key "a/b",
// "a/bc=x" has not.
bool is_key(std::string_view line, std::string_view key) {
  const auto eq = line.find('=');
  return eq != std::string_view::npos && trim(line.substr(0, eq)) == key;
}

std::string handler_entry(const UrlSchemeHandler& handler) {
  std::string mime_types;
  // The schemes go in unescaped, which relies on `valid_scheme` having refused ";" and line breaks
  // beforehand.
  for (const auto& scheme : handler.schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         desktop_string(handler.name) +
         "\n"
         "Exec=" +
         desktop_exec(handler.program, {}, "%u") +
         "\n"
         "Terminal=false\n"
         "MimeType=" +
         mime_types + "\n";
}

}  // namespace

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id);
  const auto lines = split_lines(mimeapps);
  std::vector<std::string> out;
  bool in_group = false, group_seen = false, written = false;
  std::size_t insert_at = 0;  // after the group's last key line
  for (const auto line : lines) {
    if (is_group_header(line)) {
      in_group = trim(line) == kDefaultGroup;
      if (in_group) {
        group_seen = true;
        // The header is pushed only at the end of this pass, hence the +1. With the lines
        // "[Default Applications]", "a=b", "" and "[X]" the position becomes 1, then 2, so a new
        // entry lands before the blank line and not after it.
        insert_at = out.size() + 1;
      }
    } else if (in_group && is_key(line, mime_type)) {
      if (written) continue;  // a duplicate key would leave the old handler in play
      out.push_back(entry);
      written = true;
      continue;
    } else if (in_group && !trim(line).empty()) {
      insert_at = out.size() + 1;
    }
    out.emplace_back(line);
  }
  if (!group_seen) {
    // Empty input yields just the header and the entry; otherwise a blank line sets the new group
    // off, unless the text already ends in one.
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
    out.emplace_back(kDefaultGroup);
    out.push_back(entry);
  } else if (!written) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
  }
  std::string text;
  for (const auto& line : out) text += line + "\n";
  return text;
}

std::expected<void, std::string> register_url_schemes(const UrlSchemeHandler& handler) {
  // The desktop starts the program from a folder of its own choosing, so a relative path would not
  // lead back to it.
  if (!handler.program.is_absolute()) {
    return std::unexpected("the program path is not absolute: " + handler.program.string());
  }
  if (handler.schemes.empty()) return std::unexpected("no URL scheme to register");
  for (const auto& scheme : handler.schemes) {
    if (!valid_scheme(scheme)) return std::unexpected("not a URL scheme: " + scheme);
  }
  const auto data = tw::data_home();
  const auto config = tw::config_home();
  if (!data || !config) return std::unexpected("no home folder");

  const std::string desktop_id = handler.identifier + ".desktop";
  // The entry is written before the list, so a failure here returns with the list not yet pointing
  // at it.
  if (auto written = write_if_changed(*data / "applications" / desktop_id, handler_entry(handler));
      !written) {
    return written;
  }

  const auto list_path = *config / "mimeapps.list";
  // Two starts at once (a self-test beside the app, say) must not each write the list from
  // what it read before the other's write: the lock is on the folder, so no file is left behind.
  std::error_code made;
  std::filesystem::create_directories(*config, made);
  const int folder = ::open(config->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::unexpected(config->string() + ": " + std::strerror(errno));
  // Runs on every return below, so errors release the lock and the descriptor too.
  const std::unique_ptr<int, void (*)(int*)> unlock(new int(folder), [](int* fd) {
    ::flock(*fd, LOCK_UN);
    ::close(*fd);
    delete fd;
  });
  // Blocks until another holder lets go; a signal that interrupts the wait only starts it again.
  while (::flock(folder, LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(config->string() + ": " + std::strerror(errno));
  std::string list;
  if (std::filesystem::exists(list_path)) {
    auto read = tw::read_file(list_path);
    // Never rewrite a list that could not be read: the user's other defaults live there.
    if (!read) return std::unexpected(list_path.string() + ": " + read.error());
    list = std::move(*read);
  }
  // `list` stays as read for the comparison below. Each pass edits the previous one's result, so
  // all schemes reach the file in a single write.
  std::string updated = list;
  for (const auto& scheme : handler.schemes) {
    updated = with_default_application(updated, "x-scheme-handler/" + scheme, desktop_id);
  }
  if (updated == list) return {};
  return write_if_changed(list_path, updated);
}

std::optional<std::string> deep_link_from_args(std::span<const std::string> args,
                                               std::span<const std::string> schemes) {
  if (args.size() != 2) return std::nullopt;
  const std::string& arg = args[1];
  // With an explicit length the check also refuses NUL bytes, so the c_str() parsed below is the
  // whole argument.
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
    shell::logger("deep-link")->info("deep link: an argument that is not UTF-8 is ignored");
    return std::nullopt;
  }
  GUriPtr uri(g_uri_parse(arg.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr));
  if (!uri) return std::nullopt;
  // The view borrows from `uri`, which has to stay alive until the comparison is done.
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  const bool known = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return g_ascii_strcasecmp(s.c_str(), std::string(scheme).c_str()) == 0;
  });
  if (!known) return std::nullopt;
  std::string link = arg;
  const auto colon = link.find(':');
  std::transform(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(colon), link.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return link;
}

}  // namespace shell
