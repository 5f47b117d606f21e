/*
 * Gives downloads readable, free file names and puts finished files under them. A title is cleaned
 * into a stem, and numbers are tried after it until a name is free. create_download_file writes
 * the bytes to a hidden temporary file in the target folder, then claim_download_name moves it to
 * the final name without replacing anything. Temporary files left behind are recognised by the
 * exact shape of their name and removed once they are a day old.
 */
#include "src/core/download_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Counted in characters, not bytes, and applied before the suffix, number and extension are added.
constexpr std::size_t kMaxNameChars = 80;

// Besides the listed characters, the control ranges match too, so tabs and line breaks separate
// words.
bool becomes_space(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// A code point that has no UTF-8 form, such as a surrogate, adds nothing.
void append_utf8(std::string& out, char32_t c) {
  std::array<std::uint8_t, 4> bytes{};
  std::int32_t length = 0;
  UBool failed = false;
  U8_APPEND(bytes.data(), length, 4, static_cast<UChar32>(c), failed);
  if (failed) return;
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

// Steps 1 and 2: unsafe characters to spaces, then white space runs to single spaces.
std::string words_of(std::string_view title) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<std::int32_t>(title.size());
  std::string out;
  // A space is written only when another kept character follows, so none can end the result, and
  // the empty test drops leading ones: " a / b " becomes "a b".
  bool pending_space = false;
  for (std::int32_t pos = 0; pos < length;) {
    UChar32 c;
    U8_NEXT(s, pos, length, c);
    // U8_NEXT gives a negative value for malformed bytes; they turn into the replacement character
    // and the scan goes on.
    char32_t scalar = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    if (becomes_space(scalar) || is_white_space(scalar)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    append_utf8(out, scalar);
  }
  return out;
}

std::string_view strip_ends(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == text.npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// Only the whole name counts, in any case: "con" and "Com1" match, "console" does not.
bool is_reserved_device_name(std::string_view name) {
  const std::string upper = to_upper_full(name);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// Number 1 is left out: stem "Plan" gives "Plan.pdf", then "Plan 2.pdf".
fs::path candidate(const fs::path& folder, const std::string& stem, std::string_view extension,
                   unsigned number) {
  std::string name = stem;
  if (number > 1) name += " " + std::to_string(number);
  name += ".";
  name += extension;
  return folder / name;
}

// Looks at the entry itself, so a link whose target is gone still counts as taken.
bool is_taken(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// write may take only part of the bytes; the view shrinks by that amount and the loop goes on.
// Empty input succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// "../notes: May." becomes ".. notes May." and, with its ends stripped, "notes May".
std::string clean_download_title(std::string_view title) {
  const std::string words = words_of(title);
  std::string name(strip_ends(words, " -."));
  // The cut can fall just after a word and leave a space at the end, hence the second trim.
  if (first_scalars(name, kMaxNameChars).size() < name.size())
    name = std::string(trim_white_space(first_scalars(name, kMaxNameChars)));
  // A title of nothing but dots or slashes ends up empty here.
  if (name.empty() || is_reserved_device_name(name)) return std::string(kDefaultDownloadName);
  return name;
}

// Only looks and reserves nothing: another process can take the name before it is used.
// claim_download_name closes that gap. The suffix and extension are added as given, so they must
// already be fit for a file name.
fs::path safe_download_name(const fs::path& folder, std::string_view title, std::string_view suffix,
                            std::string_view extension) {
  const std::string stem = clean_download_title(title) + std::string(suffix);
  // Past 999 the numbers go on, so a full folder never yields a taken name.
  for (unsigned number = 1;; ++number) {
    auto path = candidate(folder, stem, extension, number);
    if (!is_taken(path)) return path;
  }
}

// On success `written` no longer exists under its old name; on failure the caller still has to
// remove it. Both paths must be on one file system, as neither a rename nor a hard link can cross
// to another.
std::expected<fs::path, std::string> claim_download_name(const fs::path& written,
                                                         const fs::path& folder,
                                                         std::string_view title,
                                                         std::string_view suffix,
                                                         std::string_view extension) {
  const std::string stem = clean_download_title(title) + std::string(suffix);
  for (unsigned number = 1;; ++number) {
    auto path = candidate(folder, stem, extension, number);
    // Never replaces: a name taken meanwhile moves on to the next number.
    if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return path;
    if (errno == EEXIST) continue;
    // These two codes mean that the no-replace flag or the call itself is not supported; any other
    // error would not go away with the next number.
    if (errno != EINVAL && errno != ENOSYS)
      return std::unexpected(std::string(std::strerror(errno)));
    // A file system without the no-replace rename: a hard link claims the name just as surely.
    if (::link(written.c_str(), path.c_str()) == 0) {
      ::unlink(written.c_str());
      return path;
    }
    if (errno == EEXIST) continue;
    return std::unexpected(std::string(std::strerror(errno)));
  }
}

// Lies in the target folder so that the later rename stays on one file system.
// is_temporary_download_name must accept this shape, or leftovers are never removed.
fs::path temporary_download_path(const fs::path& folder, std::string_view extension) {
  return folder / (".tidewick-" + new_uuid_v4() + "." + std::string(extension) + ".part");
}

bool is_temporary_download_name(std::string_view name) {
  constexpr std::string_view kStart = ".tidewick-", kEnd = ".part";
  constexpr std::size_t kUuid = 36;
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  name.remove_prefix(kStart.size());
  name.remove_suffix(kEnd.size());
  // The least that can follow is 36 characters, a dot and one more for the extension; the length
  // test also keeps name[36] in bounds.
  if (name.size() < kUuid + 2 || name[kUuid] != '.') return false;
  // The names are made in lower case; a name of another case is not one of ours.
  const std::string_view uuid = name.substr(0, kUuid), extension = name.substr(kUuid + 1);
  const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t i = 0; i < kUuid; ++i)
    if (i == 8 || i == 13 || i == 18 || i == 23 ? uuid[i] != '-' : !lower_hex(uuid[i]))
      return false;
  // A longer extension, or one with other characters, is not recognised, so such a file is left
  // alone.
  if (extension.size() > 8) return false;
  for (char c : extension)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A folder that cannot be opened yields 0, and an entry whose status or time cannot be read is
// skipped.
std::size_t remove_stale_temporary_downloads(const fs::path& folder, fs::file_time_type now) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  for (const auto& entry : entries) {
    if (!is_temporary_download_name(entry.path().filename().string())) continue;
    // The entry itself, not what a link points at: only a plain file of ours goes.
    std::error_code failed;
    if (!fs::is_regular_file(entry.symlink_status(failed)) || failed) continue;
    const auto written = fs::last_write_time(entry.path(), failed);
    // A younger file may belong to a download that is still being written.
    if (failed || now - written < std::chrono::hours(24)) continue;
    if (fs::remove(entry.path(), failed) && !failed) ++removed;
  }
  return removed;
}

// Whichever step fails after the open, the temporary file is removed and the first error is
// returned.
std::expected<fs::path, std::string> create_download_file(const fs::path& folder,
                                                          std::string_view title,
                                                          std::string_view suffix,
                                                          std::string_view extension,
                                                          std::string_view bytes) {
  // Written whole under a hidden name first: the final name never shows a part of the file.
  const fs::path temporary = temporary_download_path(folder, extension);
  // O_EXCL refuses a name that already exists, and the process umask narrows the 0666 mode.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto written = write_all(fd, bytes);
  // close always runs and can report a delayed write error, which is kept only if no earlier error
  // exists.
  if (::close(fd) != 0 && written) written = std::unexpected(std::string(std::strerror(errno)));
  if (written) {
    auto claimed = claim_download_name(temporary, folder, title, suffix, extension);
    if (claimed) return claimed;
    written = std::unexpected(claimed.error());
  }
  ::unlink(temporary.c_str());
  return std::unexpected(written.error());
}

}  // namespace tw
