/*
 * Replaces and reads whole files through POSIX calls, so that a name passes from its old contents
 * to its new ones in a single rename. Both plain writers go through write_and_rename.
 * write_record_with_content adds a pending file named after a digest of the record, and
 * finish_interrupted_writes recomputes that digest to tell a committed change from an abandoned
 * one. The thread-local `deferring` pointer moves the syncs from the single writes to
 * DeferredDurability::flush.
 */
#include "src/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include "src/util/blocking_check.h"

namespace tw {
namespace {

// Call it before anything else can change errno: in `failed(errno_text())` the argument is built
// before the lambda unlinks.
std::string errno_text() {
  return std::strerror(errno);
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(12, '0');
  for (auto& c : out) c = digits[rng() % 16];
  return out;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  note_file_sync();
  ::fsync(dir.get());
}

namespace {

// The open batch of this thread, if any (see DeferredDurability).
thread_local DeferredDurability* deferring = nullptr;

// A failure up to and including the rename leaves `path` as it was. `open_flags` decides about a
// temporary file that already exists: O_EXCL refuses it, O_TRUNC empties and reuses it.
std::expected<void, std::string> write_and_rename(const std::filesystem::path& temp,
                                                  const std::filesystem::path& path,
                                                  std::string_view bytes, int open_flags,
                                                  bool remove_failed_temp) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto failed = [&](std::string reason) -> std::expected<void, std::string> {
    if (remove_failed_temp) ::unlink(temp.c_str());
    return std::unexpected(std::move(reason));
  };
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | open_flags, 0600));
  // Not through `failed`: when O_EXCL finds the name taken, that file is not this call's own and
  // must not be unlinked.
  if (fd.get() < 0) return std::unexpected(errno_text());
  if (auto written = write_all(fd.get(), bytes); !written) return failed(written.error());
  if (deferring) {
    // release() gives up the number before close, so the destructor cannot close it again after
    // another thread has been given it. Some file systems report a write error only at close.
    if (::close(fd.release()) != 0) return failed(errno_text());
    if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno_text());
    deferring->written_in(folder);
    return {};
  }
  note_file_sync();
  // The data must be on disk before the rename, else a crash could leave the new name on an
  // incomplete file. When fsync fails, close is not reached here and the destructor of `fd` does
  // it.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) return failed(errno_text());
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno_text());
  sync_folder(folder);
  return {};
}

}  // namespace

// Returns true only when this call made the last folder; false with a clear error means there was
// nothing to make. With only `a` present, `a/b/c` recurses to `a/b`, finds `a`, then makes `a/b`
// and `a/b/c`.
bool create_private_folders(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (folder.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return false;
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    create_private_folders(parent, error);
    if (error) return false;
  }
  // The umask can only take bits away from 0700.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Another process may have made the folder since the first stat; that counts as already there.
  if (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  error = std::error_code(errno, std::generic_category());
  return false;
}

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) create_private_folders(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(errno_text());
  struct stat st {};
  // lstat looks at the link itself; stat would describe its target and lead the chmod below to
  // change a folder elsewhere.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text());
  if (S_ISLNK(st.st_mode)) return {};
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("not a folder"));
  // Only the owner's bits are kept and none are added: 0755 becomes 0700 and 0550 becomes 0500.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return std::unexpected(errno_text());
  return {};
}

std::expected<std::filesystem::path, std::string> keep_unreadable_file(
    const std::filesystem::path& path) {
  for (int n = 0; n < 1000; ++n) {
    auto kept = path;
    kept += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    // RENAME_NOREPLACE checks and renames in one step, so a copy that appears meanwhile is not
    // overwritten. EEXIST moves on to the next number, up to ".bad.999".
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
      return kept;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {  // no no-replace form: look before the rename
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(kept, ec))) continue;
      if (::rename(path.c_str(), kept.c_str()) == 0) return kept;
    }
    return std::unexpected(errno_text());
  }
  return std::unexpected(std::string("too many kept copies"));
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Staying in the target's folder keeps the rename within one file system. "a/x.json" is written
  // through a name like "a/.x.json.0123456789ab.tmp"; the clean-up at start knows it by the
  // leading dot and the ending.
  const auto temp = folder / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
  return write_and_rename(temp, path, bytes, O_EXCL, /*remove_failed_temp=*/true);
}

namespace {

constexpr std::string_view kPendingSuffix = ".pending";
constexpr std::string_view kTempSuffix = ".tmp";

// 64-bit FNV-1a: names which record text a pending content file belongs to.
std::string digest_text(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // The unsigned type matters: plain char may be signed, and a byte above 127 would then flip the
  // upper bits of the hash too and change the digest.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, lowest four bits first, so leading zeros stay and the text always has
  // the 16 digits that finish_interrupted_writes checks for.
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = digits[hash & 15];
  return out;
}

std::filesystem::path pending_path_for(const std::filesystem::path& content,
                                       std::string_view record_bytes) {
  return content.parent_path() / ("." + content.filename().string() + "." +
                                  digest_text(record_bytes) + std::string(kPendingSuffix));
}

}  // namespace

std::expected<void, std::string> write_record_with_content(const std::filesystem::path& record,
                                                           std::string_view record_bytes,
                                                           const std::filesystem::path& content,
                                                           std::string_view content_bytes,
                                                           bool* content_failed) {
  // The flag is set ahead of each stage, so an early return leaves it right: true while the
  // content file is handled, false while the record is written.
  if (content_failed) *content_failed = true;
  const auto pending = pending_path_for(content, record_bytes);
  {
    // Whole before it gets its pending name: a pending file is never torn.
    const auto temp = content.parent_path() /
                      ("." + content.filename().string() + "." + random_suffix() + ".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(errno_text());
    auto written = write_all(fd.get(), content_bytes);
    if (written && !deferring) note_file_sync();
    // Synced before the record commits; otherwise a crash could leave a committed record whose
    // content never reached the disk. An open DeferredDurability leaves this to its flush.
    if (written && !deferring && ::fsync(fd.get()) != 0) written = std::unexpected(errno_text());
    if (written && ::close(fd.release()) != 0) written = std::unexpected(errno_text());
    if (written && ::rename(temp.c_str(), pending.c_str()) != 0)
      written = std::unexpected(errno_text());
    if (!written) {
      ::unlink(temp.c_str());
      return written;
    }
  }
  if (content_failed) *content_failed = false;
  if (auto committed = write_file_atomically(record, record_bytes); !committed) {
    ::unlink(pending.c_str());
    return committed;
  }
  if (content_failed) *content_failed = true;
  // The record is committed by now, so a failed rename leaves the pending file for
  // finish_interrupted_writes to move.
  if (::rename(pending.c_str(), content.c_str()) != 0) return std::unexpected(errno_text());
  if (content_failed) *content_failed = false;
  if (deferring)
    deferring->written_in(content.parent_path());
  else
    sync_folder(content.parent_path());
  return {};
}

namespace {

bool is_interrupted_temp_name(std::string_view name) {
  return name.size() > kTempSuffix.size() && name[0] == '.' && name.ends_with(kTempSuffix);
}

}  // namespace

void remove_interrupted_temp_files(const std::filesystem::path& folder, std::string_view of) {
  // Temporary names are ".<file>.<random>.tmp".
  const std::string prefix = of.empty() ? std::string(".") : "." + std::string(of) + ".";
  std::error_code ec;
  bool changed = false;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The dot that ends the prefix keeps similar names apart: ".x.json." does not match
    // ".x.json2.0123456789ab.tmp".
    if (is_interrupted_temp_name(name) && name.starts_with(prefix))
      changed |= ::unlink(it->path().c_str()) == 0;
  }
  if (changed) sync_folder(folder);
}

void finish_interrupted_writes(const std::filesystem::path& folder, std::string_view record) {
  std::error_code ec;
  // Filled at most once, and only if a pending file turns up. A record that does not read leaves
  // it empty, which matches no 16-digit suffix, so the pending files are removed.
  std::optional<std::string> record_digest;
  bool changed = false;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.') continue;
    if (is_interrupted_temp_name(name)) {
      changed |= ::unlink(it->path().c_str()) == 0;
      continue;
    }
    if (!name.ends_with(kPendingSuffix)) continue;
    // ".<content>.<16 hex digits>.pending"
    const std::string_view stem =
        std::string_view(name).substr(1, name.size() - 1 - kPendingSuffix.size());
    // The last dot, since the content name may hold dots itself: "a.md.0123456789abcdef" splits
    // into "a.md" and the digest.
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || stem.size() - dot - 1 != 16) continue;
    if (!record_digest) {
      auto text = read_store_file(folder / std::string(record));
      record_digest = text ? digest_text(*text) : std::string();
    }
    const auto content = folder / std::string(stem.substr(0, dot));
    if (stem.substr(dot + 1) == *record_digest)
      changed |= ::rename(it->path().c_str(), content.c_str()) == 0;
    else
      changed |= ::unlink(it->path().c_str()) == 0;
  }
  if (changed) sync_folder(folder);
}

// Scopes nest: an inner one collects its own folders, and the outer one takes over again when it
// ends. They must end in reverse order, on the thread that opened them.
DeferredDurability::DeferredDurability() : outer_(deferring) {
  deferring = this;
}

DeferredDurability::~DeferredDurability() {
  flush();
  deferring = outer_;
}

void DeferredDurability::written_in(const std::filesystem::path& folder) {
  struct stat info {};
  // syncfs covers a whole file system, so the first folder seen on each device is enough.
  if (::stat(folder.c_str(), &info) == 0) devices_.try_emplace(info.st_dev, folder);
}

void DeferredDurability::flush() {
  for (const auto& [device, folder] : devices_) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::syncfs(dir.get());
  }
  devices_.clear();
}

std::filesystem::path tmp_path_for(const std::filesystem::path& path) {
  // The stem, ".", the old extension (perhaps empty) and ".tmp".
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return path.parent_path() / (path.stem().string() + "." + extension + ".tmp");
}

std::expected<void, std::string> write_file_through_tmp(const std::filesystem::path& path,
                                                        std::string_view bytes) {
  // The name is fixed, so a temporary file left by a failed write is emptied and used again. That
  // relies on one writer per path at a time.
  return write_and_rename(tmp_path_for(path), path, bytes, O_TRUNC,
                          /*remove_failed_temp=*/false);
}

namespace {

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes, int flags) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here. The checks below use
  // the open descriptor, so they concern the very file that is read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (fd.get() < 0) return std::unexpected(errno_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  auto too_large = [&] {
    return std::unexpected("larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  // The size is only a hint: files under /proc report 0 yet have contents, so the loop goes on
  // until read returns 0 and checks the limit again.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    if (n == 0) return out;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes) {
  return read_regular_file(path, max_bytes, 0);
}

std::expected<std::string, std::string> read_store_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes) {
  return read_regular_file(path, max_bytes, O_NOFOLLOW);
}

}  // namespace tw
