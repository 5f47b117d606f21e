// One process per data folder: two desktop logins of one user each start an instance (the
// single-instance name is per session), and two writers of one store lose each other's writes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "src/util/files.h"

namespace tw {

// Takes an advisory lock on a lock file in `folder` (made, owner-only, when missing) and holds it
// while the returned descriptor stays open. Fails at once when another process holds it.
std::expected<Fd, std::string> lock_data_folder(const std::filesystem::path& folder);

}  // namespace tw
