// Writing and reading whole files safely.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// Writes `bytes` to a temporary file in the target's folder, syncs it, renames it over `path`
// and syncs the folder: a crash leaves the old file or the new one, never half of one.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace tw
