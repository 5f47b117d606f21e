#include "src/core/store_folder.h"

#include <system_error>

#include "src/core/switches.h"
#include "src/util/paths.h"

namespace tw {

StoreFolder store_folder(std::span<const std::string> args, std::string_view selftest_name,
                         std::string_view data_name, std::string_view temp_name) {
  if (auto selftest = selftest_arg(args)) {
    auto folder = std::filesystem::path(*selftest) / selftest_name;
    std::error_code ignored;  // a folder that stays is emptied by nobody else; the run goes on
    std::filesystem::remove_all(folder, ignored);
    return {folder, false};
  }
  if (auto data = app_data_dir()) return {*data / data_name, false};
  return {temp_dir() / temp_name, true};
}

}  // namespace tw
