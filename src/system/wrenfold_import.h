// Importing the data folder of the older wrenfold app.
#pragma once

#include <filesystem>

namespace tw {

// Imports into `target` and prints the report; returns the process exit code.
int wrenfold_import_check(const std::filesystem::path& target);

}  // namespace tw
