/*
 * Writes the Notes folder into a ZIP archive, lists the archives present, and runs the cycle that
 * makes automatic ones and deletes the oldest. A backup first walks the folder with
 * zip_folder_into, which only queues entries; zip_close then compresses them and writes through
 * archive_sink into a hidden part file. Large files wait as open descriptors, which file_source
 * reads during zip_close. The part file gets its final name last, so list_backups does not show a
 * backup in progress. The thread's cycles and the commands can overlap, which the exclusive file
 * names allow for.
 */
#include "src/backups/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/log.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/util/blocking_check.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/paths.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

auto log() {
  return shell::logger("backup");
}

// The default argument reads errno at the call, so call this before anything else that may change
// errno.
std::string errno_text(int error = errno) {
  return std::strerror(error);
}

// The ZIP writer stores a time_t as the local MS-DOS time, which starts at 1980-01-01 00:00:00:
// an entry carries its file's own time, an older one that first moment.
std::time_t entry_time(std::time_t file_time) {
  // tm_year counts from 1900, so 80 is 1980; the -1 lets mktime work out whether daylight time
  // applied then.
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::max(file_time, std::mktime(&tm));
}

// A large file of the Notes folder, opened while the folder was listed and kept open until the
// archive writes its entry: its data streams through instead of waiting in memory, and a file
// deleted meanwhile is still read whole.
struct FileSource {
  std::uint64_t size = 0;
  std::time_t mtime = 0;
  Fd fd;
  zip_error_t error{};
};

// The callback libzip drives for one large file. Once the source is created it owns the
// FileSource, which the free command deletes.
zip_int64_t file_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FileSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Each open starts again at the first byte, wherever an earlier read left the descriptor.
      if (::lseek(source->fd.get(), 0, SEEK_SET) != 0) {
        zip_error_set(&source->error, ZIP_ER_SEEK, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ:
      for (;;) {
        // A short count is a valid answer and 0 means end of file; a read interrupted by a signal
        // is tried again.
        const ssize_t n = ::read(source->fd.get(), data, length);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        zip_error_set(&source->error, ZIP_ER_READ, errno);
        return -1;
      }
    // The descriptor stays open here, so the source can be opened again; it closes with the
    // FileSource.
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = source->size;
      st->mtime = source->mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The archive itself, written into the part file's descriptor; the archive starts empty.
struct ArchiveSink {
  // Borrowed: backup_notes_zip owns the descriptor and must keep it open until zip_close or
  // zip_discard is done.
  int fd = -1;
  zip_error_t error{};
};

// The callback libzip writes the archive through. The source owns the ArchiveSink once created,
// but not its descriptor.
zip_int64_t archive_sink(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* sink = static_cast<ArchiveSink*>(state);
  // Takes errno as it stands, so it must directly follow the call that failed.
  auto fail = [&](int zip_error) {
    zip_error_set(&sink->error, zip_error, errno);
    return zip_int64_t{-1};
  };
  switch (command) {
    case ZIP_SOURCE_STAT:
      // No archive to read: the writer starts a new one.
      zip_error_set(&sink->error, ZIP_ER_READ, ENOENT);
      return -1;
    // Nothing to do for these: there is no old archive to read or remove, and after a failed write
    // backup_notes_zip deletes the part file itself.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    // Output begins at offset 0 of an emptied file.
    case ZIP_SOURCE_BEGIN_WRITE:
      if (::ftruncate(sink->fd, 0) != 0 || ::lseek(sink->fd, 0, SEEK_SET) != 0)
        return fail(ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_WRITE:
      if (auto written =
              write_all(sink->fd, std::string_view(static_cast<const char*>(data), length));
          !written)
        return fail(ZIP_ER_WRITE);
      return static_cast<zip_int64_t>(length);
    // libzip moves back in the output to complete an entry's header once its size and checksum are
    // known, so the descriptor must be seekable.
    case ZIP_SOURCE_SEEK_WRITE: {
      // Gives null and sets the sink's error when the passed data is too short for the arguments.
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink->error);
      if (!args) return -1;
      if (::lseek(sink->fd, args->offset, args->whence) < 0) return fail(ZIP_ER_SEEK);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
      return at < 0 ? fail(ZIP_ER_TELL) : at;
    }
    // The sync happens inside zip_close, before backup_notes_zip renames the file, so the final
    // name does not appear ahead of the data.
    case ZIP_SOURCE_COMMIT_WRITE:
      note_file_sync();
      return ::fsync(sink->fd) == 0 ? 0 : fail(ZIP_ER_WRITE);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&sink->error);
      delete sink;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_error_text(zip_t* zip) {
  return zip_strerror(zip);
}

// Sets compression, permissions and time of an entry just added; the index must be checked as
// non-negative first. Files are deflated at level 6, folders stored. Permissions are fixed at 0755
// for folders and 0644 for files, whatever the originals had.
std::expected<void, std::string> set_entry_form(zip_t* zip, zip_int64_t index, bool folder,
                                                std::time_t modified) {
  const auto at = static_cast<zip_uint64_t>(index);
  // The octal value holds the file type and the permissions; Unix attributes belong in the upper
  // 16 bits, hence the shift below.
  const zip_uint32_t mode = folder ? 040755 : 0100644;
  if (zip_set_file_compression(zip, at, folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE, folder ? 0 : 6) !=
          0 ||
      zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
      zip_file_set_mtime(zip, at, entry_time(modified), 0) != 0)
    return std::unexpected(zip_error_text(zip));
  return {};
}

// Both forms are needed: system calls take the raw bytes, because a name with replaced bytes would
// not be found on disk, while sorting and the archive use the text.
struct Listed {
  std::string text;  // the name as UTF-8, invalid bytes as U+FFFD
  std::string raw;
};

// Files up to this size are read while the folder is listed; larger ones stay open until the
// archive is written, as many as the budget allows (the rest are read too).
constexpr std::uint64_t kReadAtListingBytes = 1 << 20;
// Counted over the whole backup, not per folder, so that a tree of many large files does not use
// up the process's descriptors.
constexpr std::size_t kMostFilesHeldOpen = 256;

std::mutex listing_hook_mutex;
BackupListingHook listing_hook;

// The hook is copied under the lock and called outside it, so it may itself call
// set_backup_listing_hook without a deadlock.
void folder_listed(const fs::path& folder) {
  BackupListingHook hook;
  {
    std::lock_guard lock(listing_hook_mutex);
    hook = listing_hook;
  }
  if (hook) hook(folder);
}

// The whole of an open file, in a buffer the archive frees; none when it cannot be read.
std::optional<std::pair<void*, std::size_t>> read_whole(int fd, std::uint64_t size) {
  std::string bytes;
  // The size is only a hint: the loop reads to the end of the file, which may have grown or shrunk
  // since it was measured.
  bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after every chunk, so a file that keeps growing stops here at 4 GiB and is passed
    // over by the caller.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // From malloc because libzip releases the buffer with free. At least one byte is asked for,
  // since malloc(0) may return null and an empty file would then look like a failure.
  void* data = std::malloc(std::max<std::size_t>(bytes.size(), 1));
  if (!data) return std::nullopt;
  std::memcpy(data, bytes.data(), bytes.size());
  return std::pair{data, bytes.size()};
}

// Leaves out temporary names: "a.md.part" and ".tw-1" are skipped, "part.md" is kept. A folder
// with such a name is skipped with everything in it.
bool left_out(std::string_view name) {
  return (name.size() >= 5 && name.ends_with(".part")) ||
         (name.size() >= 4 && name.starts_with(".tw-"));
}

// `folder_fd` is an open folder; entries are opened relative to it, links never followed. Every
// file is opened (and most are read) while its folder is listed, so a file deleted later is still
// backed up and one deleted earlier is passed over.
std::expected<void, std::string> zip_open_folder(zip_t* zip, Fd folder_fd, const fs::path& folder,
                                                 const std::string& prefix, std::size_t& held) {
  struct stat folder_st {};
  if (::fstat(folder_fd.get(), &folder_st) != 0) return std::unexpected(errno_text());
  // The folder gets an entry of its own, so an empty one is in the archive too.
  if (auto index = zip_dir_add(zip, prefix.c_str(), ZIP_FL_ENC_UTF_8); index < 0)
    return std::unexpected(zip_error_text(zip));
  else if (auto form = set_entry_form(zip, index, true, folder_st.st_mtime); !form)
    return form;

  // closedir closes the descriptor given to fdopendir, so it gets a duplicate; folder_fd is still
  // needed to open the entries.
  const int list_fd = ::dup(folder_fd.get());
  DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (!dir) {
    // Read before close, which may change errno.
    const auto reason = errno_text();
    if (list_fd >= 0) ::close(list_fd);
    return std::unexpected(reason);
  }
  std::vector<Listed> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    names.push_back({to_valid_utf8(raw), std::string(raw)});
  }
  ::closedir(dir);
  // Sorted so that the order of entries does not depend on the order the file system lists them
  // in.
  std::ranges::sort(names, {}, &Listed::text);
  folder_listed(folder);

  for (const auto& name : names) {
    if (left_out(name.text)) continue;
    const std::string path = prefix + "/" + name.text;
    struct stat st {};
    // An entry that can no longer be examined is passed over. Links are not followed, so they
    // reach neither the folder branch nor the regular-file branch.
    if (::fstatat(folder_fd.get(), name.raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(folder_fd.get(), name.raw.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Gone since the listing: passed over like any entry that went.
      if (sub.get() < 0 && errno == ENOENT) continue;
      // Any other failure ends the backup, where a single file that cannot be opened is just
      // passed over.
      if (sub.get() < 0) return std::unexpected(errno_text());
      // The count of held files goes along by reference, so all levels share one budget.
      if (auto added = zip_open_folder(zip, std::move(sub), folder / name.raw, path, held); !added)
        return added;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // The entry may have been replaced since fstatat: O_NONBLOCK keeps the open from waiting on a
    // pipe, and the fstat that follows checks the type again and takes the size from the file
    // really opened.
    Fd file(::openat(folder_fd.get(), name.raw.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The limit is 4294967295 bytes; one larger file fails the whole backup, with its path in the
    // message.
    if (size > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(fmt::format("{} is too large for a backup", path));
    zip_source_t* source = nullptr;
    // A file of 1048576 bytes is read now; one of 1048577 stays open, unless 256 are held already.
    if (size <= kReadAtListingBytes || held >= kMostFilesHeldOpen) {
      auto bytes = read_whole(file.get(), size);
      if (!bytes) continue;
      // The last argument hands the buffer to the source. When no source is made, the buffer is
      // still ours to free.
      source = zip_source_buffer(zip, bytes->first, bytes->second, 1);
      if (!source) {
        std::free(bytes->first);
        return std::unexpected(zip_error_text(zip));
      }
    } else {
      auto* state = new FileSource{size, entry_time(st.st_mtime), std::move(file), {}};
      zip_error_init(&state->error);
      source = zip_source_function(zip, file_source, state);
      if (!source) {
        // No source was made, so its free command will not run and the state is deleted here.
        zip_error_fini(&state->error);
        delete state;
        return std::unexpected(zip_error_text(zip));
      }
      ++held;
    }
    // On success the archive owns the source. On failure it is still ours, and freeing it also
    // releases the buffer or FileSource behind it.
    const zip_int64_t index = zip_file_add(zip, path.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return std::unexpected(zip_error_text(zip));
    }
    if (auto form = set_entry_form(zip, index, false, st.st_mtime); !form) return form;
  }
  return {};
}

// lstat does not follow links, so a link to nothing still counts as a taken name.
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Whole milliseconds, rounded down: 1 s and 999999 ns give 1000. Times before 1970 give 0, as a
// negative value would wrap in the unsigned result.
std::uint64_t ms_since_1970(const timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
         static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(unix_millis(wall_now()));
}

std::uint32_t keep_at_least_one(std::uint32_t keep) {
  return std::max<std::uint32_t>(keep, 1);
}

}  // namespace

std::optional<fs::path> backup_data_dir() {
  if (selftest_mode()) return std::nullopt;
  return app_data_dir();
}

std::string backup_time_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(wall_now());
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Starts the walk with no files held. A link given as the folder itself is followed, unlike links
// inside it. On success the entries are queued, and the held files are read when the caller closes
// the archive.
std::expected<void, std::string> zip_folder_into(zip_t* zip, const fs::path& folder,
                                                 const std::string& prefix) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_text());
  std::size_t held = 0;
  return zip_open_folder(zip, std::move(fd), folder, prefix, held);
}

void set_backup_listing_hook(BackupListingHook hook) {
  std::lock_guard lock(listing_hook_mutex);
  listing_hook = std::move(hook);
}

std::expected<fs::path, std::string> backup_notes_zip(const fs::path& data, std::string_view prefix,
                                                      const TimeText& time_text) {
  const fs::path notes = data / "Notes";
  std::error_code ec;
  if (!fs::is_directory(notes, ec)) return std::unexpected(std::string("there are no notes yet"));
  const fs::path folder = data / "Backups";
  create_private_folders(folder, ec);
  if (ec) return std::unexpected(ec.message());

  // Names are taken exclusively, the part file by its create and the final name by a rename that
  // never replaces: two backups in one second, in this process or another, never write one file.
  unsigned number = 1;
  // The first name has no number, later ones count from 2: "Notes-2024-05-01-093000.zip", then
  // "Notes-2024-05-01-093000-2.zip". Both loops below share the counter, so a name is not tried
  // twice.
  auto next_name = [&] {
    std::string name = std::string(prefix) + time_text();
    if (number > 1) name += fmt::format("-{}", number);
    ++number;
    return name + ".zip";
  };
  fs::path final_path, part_path;
  Fd fd;
  for (;;) {
    const std::string name = next_name();
    final_path = folder / name;
    if (entry_exists(final_path)) continue;
    // The leading dot makes read_backup_entry pass over the unfinished file.
    part_path = folder / ("." + name + ".part");
    // O_EXCL makes the create fail when another backup has this part file; mode 0600 keeps the
    // notes readable by their owner alone.
    fd = Fd(::open(part_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() >= 0) break;
    if (errno != EEXIST) return std::unexpected(errno_text());
  }

  // For use once the part file is ours: a failed backup leaves no part file behind.
  auto fail = [&](std::string reason) -> std::expected<fs::path, std::string> {
    ::unlink(part_path.c_str());
    return std::unexpected(std::move(reason));
  };
  auto* sink = new ArchiveSink{fd.get(), {}};
  zip_error_init(&sink->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(archive_sink, sink, &error);
  if (!source) {
    // Without a source the free command will not run, so the sink is released here.
    zip_error_fini(&sink->error);
    delete sink;
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(reason);
  }
  // On success the archive owns the source, and zip_close or zip_discard frees it together with
  // the sink; on failure it is freed by hand.
  zip_t* zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) {
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return fail(reason);
  }
  zip_error_fini(&error);
  if (auto added = zip_folder_into(zip, notes, "Notes"); !added) {
    zip_discard(zip);
    return fail(added.error());
  }
  // This is where the data is read, compressed and written, so read errors and a full disk show up
  // here. A failed close leaves the archive open: its error text is taken first, then it is
  // discarded.
  if (zip_close(zip) != 0) {
    std::string reason = zip_error_text(zip);
    zip_discard(zip);
    return fail(reason);
  }
  // Closed by hand, because a destructor could not report the error; release keeps Fd from closing
  // it a second time.
  if (::close(fd.release()) != 0) return fail(errno_text());
  while (::renameat2(AT_FDCWD, part_path.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) !=
         0) {
    if (errno == EINVAL || errno == ENOSYS) {  // a file system without the no-replace form
      if (::rename(part_path.c_str(), final_path.c_str()) != 0) return fail(errno_text());
      break;
    }
    // The final name was taken while the archive was being written. The finished part file stays
    // as it is and only the next name is tried.
    if (errno != EEXIST) return fail(errno_text());
    final_path = folder / next_name();
  }
  sync_folder(folder);
  return final_path;
}

std::optional<BackupEntry> read_backup_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.starts_with(".")) return std::nullopt;
  std::string lower = name;
  // Taken as unsigned char, since tolower is undefined for the negative values a plain char can
  // hold.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.ends_with(".zip")) return std::nullopt;
  struct stat st {};
  if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Manual names start with "Notes-" as well, so only the longer prefix marks an automatic backup.
  return BackupEntry{name, static_cast<std::uint64_t>(st.st_size), ms_since_1970(st.st_mtim),
                     name.starts_with(kAutomaticPrefix)};
}

std::vector<BackupEntry> list_backups(const fs::path& data) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator it(data / "Backups", ec);
  // The error code forms do not throw; an error partway ends the loop and the entries found so far
  // are returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto entry = read_backup_entry(*it)) out.push_back(std::move(*entry));
  // Equal times are ordered by name, so the result does not depend on listing order.
  std::ranges::sort(out, [](const BackupEntry& a, const BackupEntry& b) {
    if (a.made != b.made) return a.made > b.made;
    return a.name > b.name;
  });
  return out;
}

void run_backup_cycle_in(const fs::path& data, BackupCycleChoice choice, std::uint64_t now,
                         const TimeText& time_text) {
  // Turned off, the cycle deletes nothing either.
  if (!choice.auto_backup) return;
  std::error_code ec;
  if (!fs::is_directory(data / "Notes", ec)) return;
  const auto backups = list_backups(data);
  // The list is newest first, so the first automatic entry is the newest one; manual backups do
  // not delay the next automatic one.
  auto newest = std::ranges::find_if(backups, &BackupEntry::automatic);
  // A backup dated after now counts as age 0, because the unsigned subtraction would wrap to a
  // huge age. The comparison is strict: an age of 82800000 ms is not due, 82800001 is.
  const bool due =
      newest == backups.end() || (newest->made > now ? 0 : now - newest->made) > kBackupEveryMs;
  if (due) {
    if (auto made = backup_notes_zip(data, kAutomaticPrefix, time_text))
      log()->info("backup: made {}", made->filename().string());
    else
      log()->warn("backup: not made: {}", made.error());
  }
  // With 0 the loop below would delete every automatic backup, the new one included.
  const std::uint32_t keep = keep_at_least_one(choice.keep);
  std::uint32_t seen = 0, deleted = 0;
  // Listed again so that a backup just made is counted. Pruning also runs when none was due or the
  // attempt failed.
  for (const auto& entry : list_backups(data)) {
    // Manual entries are skipped before the count rises. With keep at 7 and nine automatic
    // backups, the eighth and ninth newest are deleted.
    if (!entry.automatic || ++seen <= keep) continue;
    if (::unlink((data / "Backups" / entry.name).c_str()) == 0) ++deleted;
  }
  if (deleted > 0) log()->info("backup: {} old automatic backup(s) deleted", deleted);
}

void run_backup_cycle() {
  const auto data = backup_data_dir();
  if (!data) return;
  const Settings settings = load_settings();
  run_backup_cycle_in(*data, {settings.auto_backup, settings.backups_to_keep}, now_ms());
}

// The mutex and the condition variable are local because nothing notifies them; they only provide
// a wait that a stop request can end.
void backup_loop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  auto sleep = [&](std::chrono::seconds span) {
    // The predicate is false throughout, so the wait ends by timeout or stop request. True means
    // the full time passed and no stop was asked for.
    return !wake.wait_for(lock, stop, span, [] { return false; }) && !stop.stop_requested();
  };
  if (!sleep(std::chrono::seconds(60))) return;
  // A stop requested during a cycle takes effect after it, since the cycle does not look at the
  // token.
  do run_backup_cycle();
  while (sleep(std::chrono::seconds(3600)));
}

void start_backup_thread(shell::App& app) {
  auto thread = std::make_shared<std::jthread>([](std::stop_token stop) { backup_loop(stop); });
  pthread_setname_np(thread->native_handle(), "backups");
  // The callback's copy of the pointer keeps the thread running; with no copy left, jthread's
  // destructor would stop and join it as this function returns. The join waits for a cycle in
  // progress.
  app.on_shutdown([thread] {
    thread->request_stop();
    thread->join();
  });
}

}  // namespace tw
