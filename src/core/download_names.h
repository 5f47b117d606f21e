// Names of the files the app saves into the user's Downloads folder: made from what the user
// sees (an answer's title, a snippet's name), cleaned, kept short, and never the name of a file
// that is already there.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// The name used when nothing usable is left of the title.
inline constexpr std::string_view kDefaultDownloadName = "tidewick explanation";

// The cleaned title: separators, quotes, wildcards and control characters become spaces, white
// space runs become one space, spaces, hyphens and full stops leave both ends, at most 80
// characters, and the fixed name instead of nothing or of a reserved device name.
std::string clean_download_title(std::string_view title);

// The first free path of "<name><suffix>.<extension>", then "<name><suffix> 2.<extension>", 3, …
// in the folder. Looks only at what exists; the suffix and the extension are taken as they are.
std::filesystem::path safe_download_name(const std::filesystem::path& folder,
                                         std::string_view title, std::string_view suffix,
                                         std::string_view extension);

// Writes `bytes` into a new file named as above: first whole under a hidden temporary name in
// the folder, then moved to the first free name without ever replacing a file (one that appears
// meanwhile makes it try the next number). A failure leaves no file behind. The error is the
// system's reason.
std::expected<std::filesystem::path, std::string> create_download_file(
    const std::filesystem::path& folder, std::string_view title, std::string_view suffix,
    std::string_view extension, std::string_view bytes);

// A hidden name in the folder for a download being written (".tidewick-<uuid>.<ext>.part").
std::filesystem::path temporary_download_path(const std::filesystem::path& folder,
                                              std::string_view extension);

// Whether a file name is one `temporary_download_path` makes.
bool is_temporary_download_name(std::string_view name);
// Removes the temporary downloads that a process which ended while writing left in the folder:
// plain files (never links) of exactly that name, last written a day or more before `now`.
// Gives how many went.
std::size_t remove_stale_temporary_downloads(const std::filesystem::path& folder,
                                             std::filesystem::file_time_type now);

// Moves a finished file (in the same file system) to the first free name as above, never
// replacing a file. The error is the system's reason; the file then stays where it was.
std::expected<std::filesystem::path, std::string> claim_download_name(
    const std::filesystem::path& written, const std::filesystem::path& folder,
    std::string_view title, std::string_view suffix, std::string_view extension);

}  // namespace tw
