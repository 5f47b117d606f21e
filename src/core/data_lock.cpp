/*
 * Makes the data folder if needed, then takes an exclusive flock on a file inside it; the returned
 * Fd carries the lock, so the caller must keep it for as long as it uses the folder.
 */
#include "src/core/data_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace tw {

std::expected<Fd, std::string> lock_data_folder(const std::filesystem::path& folder) {
  if (auto made = make_private_folder(folder); !made)
    return std::unexpected(
        fmt::format("the data folder {} cannot be made: {}", folder.string(), made.error()));
  const auto path = folder / ".tidewick.lock";
  // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
  // after this process ends. O_NOFOLLOW refuses a symbolic link in place of the file.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return std::unexpected(
        fmt::format("the lock file {} cannot be opened: {}", path.string(), std::strerror(errno)));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return std::unexpected(fmt::format(
          "another tidewick (perhaps of another desktop login) is using the data folder {}",
          folder.string()));
    return std::unexpected(
        fmt::format("the lock file {} cannot be locked: {}", path.string(), std::strerror(errno)));
  }
  return fd;
}

}  // namespace tw
