#include "src/core/store_folder.h"

#include <stdlib.h>

#include <system_error>

#include "src/core/switches.h"
#include "src/util/paths.h"

namespace tw {
namespace {

// Without an app data folder the stores live in one folder of this process's own, made by
// mkdtemp: a fixed name in the shared temporary folder could be planted (a link) by anyone.
std::filesystem::path private_temp_root() {
  static const std::filesystem::path root = [] {
    std::string pattern = (temp_dir() / "tidewick-XXXXXX").string();
    if (::mkdtemp(pattern.data())) return std::filesystem::path(pattern);
    return std::filesystem::path();
  }();
  return root;
}

}  // namespace

StoreFolder store_folder(std::span<const std::string> args, std::string_view selftest_name,
                         std::string_view data_name, std::string_view temp_name) {
  if (auto selftest = selftest_arg(args)) {
    auto folder = std::filesystem::path(*selftest) / selftest_name;
    std::error_code ignored;  // a folder that stays is emptied by nobody else; the run goes on
    std::filesystem::remove_all(folder, ignored);
    return {folder, false};
  }
  if (auto data = app_data_dir()) return {*data / data_name, false};
  const auto root = private_temp_root();
  // No private folder could be made: a path under a file, where every write fails.
  if (root.empty()) return {std::filesystem::path("/dev/null") / temp_name, true};
  return {root / temp_name, true};
}

}  // namespace tw
