// The names in a folder, sorted; empty when it cannot be listed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tw_test {

inline std::vector<std::string> file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

}  // namespace tw_test
