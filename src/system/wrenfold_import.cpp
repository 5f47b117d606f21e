#include "src/system/wrenfold_import.h"

#include <cstdio>

namespace tw {

int wrenfold_import_check(const std::filesystem::path& /*target*/) {
  std::fprintf(stderr, "wrenfold import: this part of tidewick is not available yet\n");
  return 1;
}

}  // namespace tw
