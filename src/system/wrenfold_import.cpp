/*
 * Merges one data folder into another, adding what the target lacks and leaving the files already
 * there as they are, except for two JSON lists that are rewritten with new elements at the end.
 * The target is opened once, and each import step reaches its folders from that descriptor, so a
 * link planted below the target is not followed when a folder is opened. The steps share one
 * report: each adds its counts and its problems, and a problem in one does not stop the next.
 * Copies are exclusive creations, so a second run over the same folders adds only what the first
 * did not. Within the history, the answer files must be copied before the index is merged, because
 * an entry is taken only when its file is in the target.
 */
#include "src/system/wrenfold_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#include "src/core/settings.h"
#include "src/stores/explanations.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/system/preferences.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/time.h"
#include "src/util/uuid.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kRtfdNotRead = "RTFD is read on a Mac only";

// Links are not followed: a link to a folder is neither a folder nor a file to `is_folder` and
// `is_file`, which keeps links in the source from being copied. The error code is dropped, and a
// failed lookup shows as `not_found` or `none`.
fs::file_type kind_of(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

bool is_folder(const fs::path& path) {
  return kind_of(path) == fs::file_type::directory;
}
bool is_file(const fs::path& path) {
  return kind_of(path) == fs::file_type::regular;
}
// A dangling link counts as existing, since the link itself is looked at. A lookup that fails for
// another reason, such as a forbidden folder, counts as absent; `exists_in` decides the other way.
bool exists_here(const fs::path& path) {
  const auto kind = kind_of(path);
  return kind != fs::file_type::not_found && kind != fs::file_type::none;
}

// The default argument is evaluated at the call, so this has to be called before anything else can
// change errno.
std::string errno_text(int error = errno) {
  return std::strerror(error);
}

// The names of a folder's entries in byte order; an entry that fails to list is passed over and
// the listing goes on (a folder that keeps failing ends it).
std::expected<std::vector<std::string>, std::string> list_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(errno_text());
  std::vector<std::string> names;
  // Failures are counted over the whole listing, not in a row. At the 64th the loop ends and the
  // names read so far are returned as a success.
  for (int failures = 0; failures < 64;) {
    // `readdir` returns null both at the end and on an error, and leaves errno alone at the end;
    // only a zero set beforehand tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno == 0) break;
      ++failures;
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::ranges::sort(names);
  return names;
}

// A folder of the target, opened so that nothing below the target itself is reached through a
// link; it is named through its descriptor, so later steps cannot be sent elsewhere either.
struct TargetDir {
  Fd fd;
  // Good only while this object is alive: once the descriptor is closed, its number may belong to
  // another file.
  fs::path path() const { return fs::path("/proc/self/fd") / std::to_string(fd.get()); }
};

// The result of creating the folder is not looked at, because opening it fails with a reason if it
// is still missing. There is no O_NOFOLLOW here, so the target itself may be a link to a folder.
std::expected<TargetDir, std::string> open_target_root(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  Fd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_text());
  return TargetDir{std::move(fd)};
}

// The folder `name` inside `parent`, made readable by its owner only when missing. A link or a
// file in its place is refused, never followed.
std::expected<TargetDir, std::string> target_subfolder(const TargetDir& parent,
                                                       const std::string& name) {
  // EEXIST does not say what is there, a folder, a link or a file; the open below decides that.
  // `name` must be a single path component, as O_NOFOLLOW guards the last component only.
  if (::mkdirat(parent.fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text());
  Fd fd(::openat(parent.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return std::unexpected(
          fmt::format("{} in the target is a link or a file, not a folder", name));
    return std::unexpected(errno_text());
  }
  return TargetDir{std::move(fd)};
}

// Walks down from the root one name at a time, creating what is missing: {"Notes", "snippets"}
// opens Notes, then snippets inside it. The first failure ends the walk and is returned, and an
// empty list gives the root folder itself.
std::expected<TargetDir, std::string> target_path(const TargetDir& root,
                                                  std::initializer_list<std::string> names) {
  // A duplicate, so that the result owns its descriptor and closing it leaves the caller's root
  // open.
  std::expected<TargetDir, std::string> at = TargetDir{Fd(::dup(root.fd.get()))};
  for (const auto& name : names) {
    if (!at) break;
    at = target_subfolder(*at, name);
  }
  return at;
}

// Only ENOENT counts as absent. An entry that cannot be examined counts as present, so the copy
// passes over it instead of trying to write there.
bool exists_in(const TargetDir& dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Both values are successes; `there_already` lets the caller go on without counting the file as
// new.
enum class Copied { yes, there_already };

// Copies one plain file into `dir` as a new file readable by its owner only; an entry of that
// name already there (a link too) is left alone. A file over the cap is refused.
std::expected<Copied, std::string> copy_file_into(const fs::path& from, const TargetDir& dir,
                                                  const std::string& name) {
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The type is then read
  // from the open descriptor, so it describes the very file that will be read, even if the path is
  // replaced meanwhile.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a plain file", name));
  // Tested before the new file is created, so a file refused here leaves nothing in the target.
  if (static_cast<std::uint64_t>(st.st_size) > kImportedFileCap)
    return std::unexpected(fmt::format("{} is larger than {} bytes", name, kImportedFileCap));
  // O_EXCL makes the test for an existing name and the creation one step, so a file that appears
  // just before is neither truncated nor written through.
  Fd out(::openat(dir.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
  if (out.get() < 0) {
    if (errno == EEXIST) return Copied::there_already;
    return std::unexpected(errno_text());
  }
  // The partial copy must go: left in place, it would count as already there on the next run and
  // never be completed. The reason is a finished string by the time `unlinkat` runs, so a change
  // of errno does no harm.
  auto fail = [&](std::string reason) -> std::expected<Copied, std::string> {
    ::unlinkat(dir.fd.get(), name.c_str(), 0);
    return std::unexpected(std::move(reason));
  };
  std::uint64_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text());
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The file may grow while it is copied.
    if (total > kImportedFileCap)
      return fail(fmt::format("{} is larger than {} bytes", name, kImportedFileCap));
    if (auto written = write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
        !written)
      return fail(written.error());
  }
  // A write error may surface only when the data is flushed; here the copy can still be removed
  // and the failure reported.
  if (::fsync(out.get()) != 0) return fail(errno_text());
  return Copied::yes;
}

// Why a record file (its name without ".json", its text) would not load in its store, or none
// when it would.
using RecordCheck =
    std::function<std::optional<std::string>(std::string_view stem, std::string_view text)>;

// The name must end with ".json", which the caller tests: the last 5 characters are cut off, so
// "ab12.json" (9 characters) gives the stem "ab12". A file that cannot be read has a problem too,
// with the read error as its text.
std::optional<std::string> record_problem(const fs::path& file, const RecordCheck& check) {
  auto bytes = read_file(file, kRecordFileCap);
  if (!bytes) return bytes.error();
  const std::string name = file.filename().string();
  return check(std::string_view(name).substr(0, name.size() - 5), *bytes);
}

// The store reads a file named by its record's id (a UUID where `uuid_named`) with `read`.
template <class Read>
RecordCheck reads_as(bool uuid_named, Read read) {
  // Captures by copy, because the check outlives this call. The tests run from the name to the
  // content: the stem, then the record, then whether its id equals the stem regardless of ASCII
  // case, so "AB.json" may hold the id "ab".
  return [=](std::string_view stem, std::string_view text) -> std::optional<std::string> {
    if (uuid_named && !is_uuid_text(stem)) return std::string("its name is not a record id");
    auto record = read(text);
    if (!record) return record.error();
    if (!equal_ignoring_ascii_case(record->id, stem))
      return std::string("its name is not its record's id");
    return std::nullopt;
  };
}

// The checks of the kind folders' record files, by folder name; a kind without one is copied as
// it is.
RecordCheck kind_check(std::string_view kind) {
  // The flag says whether the file name must be a UUID; explanations need only match their
  // record's id. The empty function returned at the end tests as false in `copy_missing_into`,
  // which then skips the check.
  if (kind == "reminders")
    return reads_as(true, [](std::string_view t) { return deserialize_reminder(t, utc_now()); });
  if (kind == "snippets")
    return reads_as(true, [](std::string_view t) { return deserialize_snippet(t, utc_now()); });
  if (kind == "explanations")
    return reads_as(false, [](std::string_view t) { return deserialize_explanation(t); });
  return {};
}

// Merges `from` into `to` and returns the number of files copied at every depth: one new file here
// and two in a subfolder give 3. Links, pipes and devices match neither branch and are passed
// over. A refused record is noted and the loop goes on, but a failed copy ends the whole merge;
// the files copied before it stay, and a later run continues from there.
std::expected<std::uint64_t, std::string> copy_missing_into(const fs::path& from,
                                                            const TargetDir& to,
                                                            const RecordCheck& check,
                                                            std::vector<std::string>* refused) {
  auto names = list_names(from);
  if (!names) return std::unexpected(names.error());
  std::uint64_t count = 0;
  for (const auto& name : *names) {
    if (is_skipped_import_name(name)) continue;
    const auto kind = kind_of(from / name);
    if (kind == fs::file_type::directory) {
      // The subfolder is opened even if it already exists, so two folders of the same name are
      // merged. One that is empty in the source is still created.
      auto sub = target_subfolder(to, name);
      if (!sub) return std::unexpected(sub.error());
      // The check goes no deeper than the first level: files in subfolders are copied without
      // being read as records.
      auto copied = copy_missing_into(from / name, *sub, {}, nullptr);
      if (!copied) return copied;
      count += *copied;
    } else if (kind == fs::file_type::regular && !exists_in(to, name)) {
      if (check && name.ends_with(".json"))
        if (auto problem = record_problem(from / name, check)) {
          if (refused) refused->push_back(fmt::format("{} does not read ({})", name, *problem));
          continue;
        }
      auto copied = copy_file_into(from / name, to, name);
      if (!copied) return std::unexpected(copied.error());
      // The name was absent a moment ago, but something may have created it since; such a file is
      // neither counted nor treated as a failure.
      if (*copied == Copied::yes) ++count;
    }
  }
  return count;
}

// Elements without a string id add nothing to the set, though they stay in the list itself.
std::set<std::string> ids_of(const Json& list) {
  std::set<std::string> ids;
  for (const auto& element : list)
    if (element.is_object())
      if (auto id = element.find("id"); id != element.end() && id->is_string())
        ids.insert(id->get<std::string>());
  return ids;
}

// One kind folder of the source copied into the folder `names` below the target; the count of
// new top-level names ending with `extension`. Record files that would not load are refused.
std::expected<std::uint64_t, std::string> import_kind_folder(
    const fs::path& from, const TargetDir& root, std::initializer_list<std::string> names,
    std::string_view extension, const RecordCheck& check, std::vector<std::string>* refused) {
  // A kind the source lacks is no error, and its folder is not created in the target.
  if (!is_folder(from)) return 0;
  auto to = target_path(root, names);
  if (!to) return std::unexpected(to.error());
  // The number copied would also include files in subfolders and those with other extensions, so
  // the count comes from comparing names before and after. With a.json before and a.json, b.json
  // and c.txt after, ".json" gives 1.
  const auto before = folder_entry_names(to->path());
  if (auto copied = copy_missing_into(from, *to, check, refused); !copied)
    return std::unexpected(copied.error());
  std::uint64_t count = 0;
  for (const auto& name : folder_entry_names(to->path()))
    if (name.ends_with(extension) && !before.contains(name)) ++count;
  return count;
}

Json array_or_empty(std::optional<Json> value) {
  return value && value->is_array() ? std::move(*value) : Json::array();
}

// A note is a folder named by a UUID that holds a note.json, and it counts as present only when
// the target has that note.json. A target folder without one is therefore filled in, keeping the
// files it already has. Problems name a note by the first 8 characters of its id.
void import_notes(const fs::path& source, const TargetDir& target, ImportReport& report) {
  auto notes = target_subfolder(target, "Notes");
  auto names = list_names(source / "Notes");
  if (!names) return;
  for (const auto& name : *names) {
    const fs::path from = source / "Notes" / name;
    if (!is_uuid_text(name) || !is_folder(from) || !is_file(from / "note.json")) continue;
    const std::string prefix = name.substr(0, 8);
    // A target folder that failed to open is reported once for each note that needed it, and not
    // at all when the source has no notes.
    if (!notes) {
      report.problems.push_back(fmt::format("note {}: {}", prefix, notes.error()));
      continue;
    }
    if (exists_here(notes->path() / name / "note.json")) continue;
    // Read and checked before the note's folder is created, so an unreadable note leaves no empty
    // folder behind.
    auto note = read_json_file(from / "note.json");
    if (!note || !note_from_json(nlohmann::ordered_json(*note), utc_now())) {
      report.problems.push_back(fmt::format("note {}: note.json unreadable", prefix));
      continue;
    }
    auto to = target_subfolder(*notes, name);
    auto copied = to ? copy_missing_into(from, *to, {}, nullptr)
                     : std::expected<std::uint64_t, std::string>(std::unexpected(to.error()));
    if (!copied) {
      report.problems.push_back(fmt::format("note {}: {}", prefix, copied.error()));
      continue;
    }
    ++report.notes;
    // The note has been copied and counted by now; this only reports that its formatting is not
    // read. Only a JSON true counts, since a missing key yields null. A content.html in the target
    // makes the report unnecessary.
    if (note->is_object() && note->value("hasRichText", Json()) == Json(true) &&
        is_folder(to->path() / "content.rtfd") && !exists_here(to->path() / "content.html"))
      report.problems.push_back(
          fmt::format("note {}: formatted text not read ({})", prefix, kRtfdNotRead));
  }
}

// The source's list of `file`, or an empty one with the problem reported when it is there and
// does not read.
Json source_list(const fs::path& file, std::string_view kind, ImportReport& report) {
  if (!exists_here(file)) return Json::array();
  auto list = read_json_file(file);
  if (!list || !list->is_array()) {
    report.problems.push_back(fmt::format("{}: {} does not read", kind, file.filename().string()));
    return Json::array();
  }
  return std::move(*list);
}

// Appends the source's folders to the target's list, which keeps its own elements first and in
// their order. `folder_from_json` serves only as a test: the element is added as it stands in the
// source, with any fields the reader does not use.
void import_folder_list(const fs::path& source, const TargetDir& target, ImportReport& report) {
  Json from = source_list(source / "Notes" / "folders.json", "folders", report);
  if (from.empty()) return;
  auto notes = target_subfolder(target, "Notes");
  if (!notes) {
    report.problems.push_back(fmt::format("folders: {}", notes.error()));
    return;
  }
  const fs::path file = notes->path() / "folders.json";
  Json merged = array_or_empty(read_json_file(file));
  auto ids = ids_of(merged);
  std::uint64_t appended = 0;
  for (const auto& element : from) {
    if (!element.is_object()) continue;
    if (auto folder = folder_from_json(nlohmann::ordered_json(element), utc_now()); !folder) {
      report.problems.push_back(
          fmt::format("folders: a folder does not read ({})", folder.error()));
      continue;
    }
    auto id = element.find("id");
    // The insertion both tests and remembers the id, so a duplicate within the source is dropped
    // as well: with A in the target and A, B, B in the source, only one B is appended.
    if (id == element.end() || !id->is_string() || !ids.insert(id->get<std::string>()).second)
      continue;
    merged.push_back(element);
    ++appended;
  }
  // With nothing new the target's file is not rewritten. The count is set only after the write
  // succeeds, so a failed write reports a problem and no folders.
  if (appended == 0) return;
  if (auto written = write_json_file(file, merged); !written)
    report.problems.push_back(fmt::format("folders: {}", written.error()));
  else
    report.folders = appended;
}

void import_kinds(const fs::path& source, const TargetDir& target, ImportReport& report) {
  struct Kind {
    std::string_view folder, extension;
    std::uint64_t ImportReport::*count;
  };
  // Each row ties a folder to the extension it is counted by and to the report field that receives
  // the count, so a new kind needs a row here and, if its files are to be checked, a case in
  // `kind_check`.
  for (const auto& kind : {Kind{"reminders", ".json", &ImportReport::reminders},
                           Kind{"snippets", ".json", &ImportReport::snippets},
                           Kind{"explanations", ".json", &ImportReport::explanations},
                           Kind{"diagrams3d", ".js", &ImportReport::diagrams}}) {
    std::vector<std::string> refused;
    auto count = import_kind_folder(source / "Notes" / std::string(kind.folder), target,
                                    {"Notes", std::string(kind.folder)}, kind.extension,
                                    kind_check(kind.folder), &refused);
    // Reported before the result is looked at, so the refused records are listed even when a later
    // copy failed.
    for (const auto& problem : refused)
      report.problems.push_back(fmt::format("{}: {}", kind.folder, problem));
    if (!count)
      report.problems.push_back(fmt::format("{}: {}", kind.folder, count.error()));
    else
      report.*kind.count = *count;
  }
}

// index.json is left out because `import_history` merges it element by element. The first failed
// copy ends the loop; answers whose files did not arrive are then kept out of the index.
void copy_history_files(const fs::path& from, const TargetDir& to, ImportReport& report) {
  auto names = list_names(from);
  if (!names) {
    report.problems.push_back(fmt::format("history: {}", names.error()));
    return;
  }
  for (const auto& name : *names) {
    // Only plain files: a pipe or a device among them is passed over, never read.
    if (name == "index.json" || is_skipped_import_name(name) || !is_file(from / name)) continue;
    if (auto copied = copy_file_into(from / name, to, name); !copied) {
      report.problems.push_back(fmt::format("history: {}", copied.error()));
      return;
    }
  }
}

void import_history(const fs::path& source, const TargetDir& target, ImportReport& report) {
  const fs::path from = source / "history";
  if (!is_folder(from)) return;
  auto dir = target_subfolder(target, "history");
  if (!dir) {
    report.problems.push_back(fmt::format("history: {}", dir.error()));
    return;
  }
  const fs::path to = dir->path();
  Json merged = array_or_empty(read_json_file(to / "index.json"));
  // Has to come before the merge below, which looks for each answer's file in the target.
  copy_history_files(from, *dir, report);
  auto ids = ids_of(merged);
  std::uint64_t appended = 0;
  for (const auto& element : source_list(from / "index.json", "history", report)) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    const std::string text = id->get<std::string>();
    // An entry with the id "a1" needs a plain file a1.answer in the target, whether just copied or
    // there from before. Without it the index would list an answer with no text to open, so the
    // entry is passed over silently.
    if (ids.contains(text) || !is_file(to / (text + ".answer"))) continue;
    if (auto entry = saved_answer_from_json(nlohmann::ordered_json(element)); !entry) {
      report.problems.push_back(
          fmt::format("history: an answer does not read ({})", entry.error()));
      continue;
    }
    // The id is remembered only once the entry has been read, so a bad entry does not block a
    // later good one with the same id.
    ids.insert(text);
    merged.push_back(element);
    ++appended;
  }
  if (appended == 0) return;
  // The target's own entries come first, so cutting from the end drops imported ones before any of
  // those.
  if (merged.size() > kImportedAnswersCap)
    merged.erase(merged.begin() + kImportedAnswersCap, merged.end());
  if (auto written = write_json_file(to / "index.json", merged); !written)
    report.problems.push_back(fmt::format("history: {}", written.error()));
  else
    report.answers = appended;
}

// These are the default settings, with the font style and size normalized as a pair; nothing is
// taken from the source. The encoded text is parsed again so that the report holds an object and
// not a string of JSON.
Json settings_json() {
  Settings settings = default_settings();
  const EditorFont font = normalize_editor_font(settings.editor_font, settings.editor_font_size);
  settings.editor_font = font.style;
  settings.editor_font_size = font.size;
  return Json::parse(encode_settings(settings));
}

}  // namespace

// Applies to folders as well as files, at every level of a copy: ".DS_Store" and a whole ".cache"
// folder are both left behind.
bool is_skipped_import_name(std::string_view name) {
  return name.starts_with(".") || name == "sync-state.data";
}

// A missing file and one that does not parse both give none; a caller that must tell them apart,
// as `source_list` does, tests for existence first.
std::optional<Json> read_json_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json_strict(*bytes);
  if (!value) return std::nullopt;
  return Json(*value);
}

// Bytes that are not valid UTF-8 are written as the replacement character, where the default
// handler would throw. `Json` keeps its keys sorted, so an object's original key order is not
// preserved.
std::expected<void, std::string> write_json_file(const fs::path& path, const Json& value) {
  return write_file_atomically(path, value.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::set<std::string> folder_entry_names(const fs::path& folder) {
  auto names = list_names(folder);
  if (!names) return {};
  return {names->begin(), names->end()};
}

// Copies without any record checks and counts files at every depth. If `from` is missing, or is a
// link, the answer is 0 and `to` is not created.
std::expected<std::uint64_t, std::string> copy_missing_tree(const fs::path& from,
                                                            const fs::path& to) {
  if (!is_folder(from)) return 0;
  auto root = open_target_root(to);
  if (!root) return std::unexpected(root.error());
  return copy_missing_into(from, *root, {}, nullptr);
}

// The empty name list puts the files straight into `to`. Unlike `copy_missing_tree`, the result
// counts only new top-level names with the given extension, though the other files are copied too.
std::expected<std::uint64_t, std::string> import_folder_of_kind(const fs::path& from,
                                                                const fs::path& to,
                                                                std::string_view extension) {
  if (!is_folder(from)) return 0;
  auto root = open_target_root(to);
  if (!root) return std::unexpected(root.error());
  return import_kind_folder(from, *root, {}, extension, {}, nullptr);
}

// Only a target that cannot be opened ends the import early. After that, each step records its own
// failures in `report`, so the caller learns of them from `problems` and not from a return value.
void import_wrenfold_data(const fs::path& source, const fs::path& target, ImportReport& report) {
  auto root = open_target_root(target);
  if (!root) {
    report.problems.push_back(fmt::format("target: {}", root.error()));
    return;
  }
  import_notes(source, *root, report);
  import_folder_list(source, *root, report);
  import_kinds(source, *root, report);
  import_history(source, *root, report);
  // Backups lie directly under the source, not in Notes. Every plain file there is copied unless
  // its name is skipped, but only the .zip names are counted.
  auto backups = import_kind_folder(source / "Backups", *root, {"Backups"}, ".zip", {}, nullptr);
  if (!backups)
    report.problems.push_back(fmt::format("backups: {}", backups.error()));
  else
    report.backups = *backups;
}

Json import_report_json(const ImportReport& report) {
  Json out;
  out["keysFound"] = Json::array();
  // Each inner pair starts with a string, which makes nlohmann build an object from the braces and
  // not an array of arrays.
  out["report"] = {{"problems", report.problems},
                   {"notes", report.notes},
                   {"formatted", report.formatted},
                   {"folders", report.folders},
                   {"reminders", report.reminders},
                   {"snippets", report.snippets},
                   {"explanations", report.explanations},
                   {"diagrams", report.diagrams},
                   {"answers", report.answers},
                   {"backups", report.backups},
                   {"settings", report.settings},
                   {"signedIn", report.signed_in},
                   {"notion", report.notion},
                   {"loginItem", report.login_item},
                   {"device", report.device}};
  out["settings"] = settings_json();
  return out;
}

// The exit code is 0 only when the import ran without a single problem. It is 1 both when the
// import could not start, with a message on stderr alone, and when it ran with problems, in which
// case the JSON report is still printed to stdout.
int wrenfold_import_check(const fs::path& target) {
  const char* home = std::getenv("HOME");
  const fs::path source =
      home ? fs::path(home) / "Library/Application Support/tidewick" : fs::path();
  std::error_code ec;
  // HOME is tested first, so an unset one never leads to a lookup of the empty path.
  // `is_directory` follows links, so the source folder itself may be one, unlike the folders below
  // it.
  if (!home || !fs::is_directory(source, ec)) {
    std::cerr << "no Wrenfold app data on this computer\n";
    return 1;
  }
  if (target.empty()) {
    std::cerr << "no folder to import into\n";
    return 1;
  }
  fs::create_directories(target, ec);  // a failure shows in the problems of the later writes
  ImportReport report;
  import_wrenfold_data(source, target, report);
  std::cout << import_report_json(report).dump(2, ' ', false, Json::error_handler_t::replace)
            << "\n"
            << std::flush;
  return report.problems.empty() ? 0 : 1;
}

}  // namespace tw
