// How many of this process's threads bear a name: a thread that was to end shows here until it
// has.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tw_test {

inline int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  return count;
}

}  // namespace tw_test
