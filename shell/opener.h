// Hands URLs and files to the user's default applications (GIO), and shows a file in the file
// manager.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// Opens a URL ("https://…", "mailto:…") with the default handler of its scheme.
std::expected<void, std::string> open_url(std::string_view url);

// Opens an existing file or folder with the default application of its type.
std::expected<void, std::string> open_path(const std::filesystem::path& path);

// Shows an existing file selected in the file manager (org.freedesktop.FileManager1), else
// opens its folder. Returns once the request is made; the work runs on the main loop, and a
// later failure is logged.
std::expected<void, std::string> reveal_path(const std::filesystem::path& path);

}  // namespace shell
