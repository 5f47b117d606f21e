// Writing and reading whole files safely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

// Owns one file descriptor and closes it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Fd gone(std::exchange(fd_, other.release()));
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `bytes`, going on after interrupted or short writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Makes the folder's entries (a rename, a new file) durable; a failure is ignored.
void sync_folder(const std::filesystem::path& folder);

// `std::filesystem::create_directories`, except that every folder it makes is its owner's only
// (0700) whatever the umask; folders that are there already are left as they are.
bool create_private_folders(const std::filesystem::path& folder, std::error_code& error);

// Creates `folder` (missing parents as by `create_private_folders`) readable by its owner only,
// whatever the umask, and takes group and other bits off an existing one. A link in its place is
// left as it is.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Writes `bytes` to a temporary file in the target's folder, syncs it, renames it over `path`
// and syncs the folder: a crash leaves the old file or the new one, never half of one. The file
// is readable by its owner only.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

// While one is open on a thread, the record writes of that thread (`write_file_atomically`,
// `write_file_through_tmp`) still go through a temporary file and a rename, but skip their two
// syncs; `flush` (and the end of the scope) makes all of them durable with one sync of each file
// system written. For bulk writes that a later step commits (a sync pass saves its state only
// after its writes): a crash before the flush can lose only writes that are made again.
class DeferredDurability {
 public:
  DeferredDurability();
  ~DeferredDurability();
  DeferredDurability(const DeferredDurability&) = delete;
  DeferredDurability& operator=(const DeferredDurability&) = delete;
  void flush();
  void written_in(const std::filesystem::path& folder);

 private:
  DeferredDurability* outer_;
  std::map<dev_t, std::filesystem::path> devices_;  // one folder per file system written
};

// Writes `record` and `content` (a file in the same folder) as one change. `content` first goes
// to a pending file whose name carries a digest of the record's new text; the atomic write of
// `record` is the commit; the pending file is then renamed over `content`. A failure before the
// commit changes neither file; a crash after it is completed by `finish_interrupted_writes`.
// `content_failed`, when given, tells whether a failure was that of the content file.
std::expected<void, std::string> write_record_with_content(const std::filesystem::path& record,
                                                           std::string_view record_bytes,
                                                           const std::filesystem::path& content,
                                                           std::string_view content_bytes,
                                                           bool* content_failed = nullptr);

// At start, in one folder: a pending content file whose digest matches the text of `record` now
// is moved in place (the record was committed); other pending files and the temporary files of
// interrupted atomic writes are removed. Only for folders no other writer is using.
void finish_interrupted_writes(const std::filesystem::path& folder, std::string_view record);

// At start, in a folder of whole-file records: removes the temporary files that writes cut short
// by a crash left behind (hidden, ending ".tmp"), or only those of the file named `of`. Only for
// files no other writer is using.
void remove_interrupted_temp_files(const std::filesystem::path& folder, std::string_view of = {});

// The same through a fixed temporary name beside the target, its extension followed by ".tmp"
// ("x.json" through "x.json.tmp", "name" through "name..tmp"), left behind when a step fails.
std::expected<void, std::string> write_file_through_tmp(const std::filesystem::path& path,
                                                        std::string_view bytes);
std::filesystem::path tmp_path_for(const std::filesystem::path& path);

// Moves a store file that exists but does not read out of the way of its next rewrite, as
// "<name>.bad", else "<name>.bad.1", ".bad.2", …: an earlier kept copy is never replaced. Gives the
// name it was kept under.
std::expected<std::filesystem::path, std::string> keep_unreadable_file(
    const std::filesystem::path& path);

// Reads stop at these sizes: a link to /dev/zero or a huge file must not eat the memory.
inline constexpr std::uint64_t kReadFileCap = 64ull << 20;
// JSON record files of the stores (lists, indexes, settings, records).
inline constexpr std::uint64_t kRecordFileCap = 8ull << 20;

// The whole of a regular file, at most `max_bytes`: a pipe, a device or a folder is refused
// without blocking. Links are followed.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes = kReadFileCap);
// The same for a file of the app's own stores, which are never links: a link in its place
// (to /dev/zero, or out of the data folder) is refused.
std::expected<std::string, std::string> read_store_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes = kRecordFileCap);

}  // namespace tw
