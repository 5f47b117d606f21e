// Importing the data folder of the older wrenfold app.
#pragma once

#include <filesystem>

namespace tw {

// The temporary folder joined with "tidewick-wrenfold-import-check".
std::filesystem::path default_wrenfold_import_dir();

// Imports into `target` and prints the report; returns the process exit code.
int wrenfold_import_check(const std::filesystem::path& target);

}  // namespace tw
