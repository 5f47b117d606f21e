// Where a store keeps its files: a folder in the app data folder; in self-test mode a folder in
// the self-test folder, emptied first; without an app data folder, one in a folder of the process's
// own (mode 0700, random name) in the temporary folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tw {

struct StoreFolder {
  std::filesystem::path path;
  bool temporary = false;  // no app data folder: the temporary folder's stand-in
};

// `args` are the process arguments: the self-test folder is read from them. The folder is not
// created here.
StoreFolder store_folder(std::span<const std::string> args, std::string_view selftest_name,
                         std::string_view data_name, std::string_view temp_name);

}  // namespace tw
