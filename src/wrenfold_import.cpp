/*
 * Derives the default check folder from temp_dir(), so an absolute TMPDIR moves it, and ends a
 * check with exit code 1.
 */
#include "src/wrenfold_import.h"

#include <cstdio>

#include "src/util/paths.h"

namespace tw {

std::filesystem::path default_wrenfold_import_dir() {
  return temp_dir() / "tidewick-wrenfold-import-check";
}

int wrenfold_import_check(const std::filesystem::path& /*target*/) {
  std::fprintf(stderr, "wrenfold import: this part of tidewick is not available yet\n");
  return 1;
}

}  // namespace tw
