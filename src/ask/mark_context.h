// What the app knows about the screen at a mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

// Where a name used in the marked code is defined.
struct Definition {
  std::string path;  // relative to the project root, with "/" separators
  std::string code;
  std::uint64_t line = 0;  // 1-based
  friend bool operator==(const Definition&, const Definition&) = default;
};

// An absent value is the empty text or the empty list.
struct MarkContext {
  std::string app;
  std::string window;
  std::string file;
  std::string selection;
  std::string file_excerpt;
  std::vector<Definition> definitions;
  std::string project_root;
  std::string project_summary;
  std::string marked_words;
  friend bool operator==(const MarkContext&, const MarkContext&) = default;
};

}  // namespace tw
