// Whether this program was installed by the system's package manager, which then also brings its
// updates, and the program file the updater replaces.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// The running program's file (/proc/self/exe).
std::expected<std::filesystem::path, std::string> running_program();
// Where the program file is, from what /proc/self/exe reads: once the file has been replaced
// (an update, a package upgrade) the link names the old one " (deleted)".
std::filesystem::path program_from_exe_link(std::string link);

// A program file under /usr belongs to a system package.
bool program_is_packaged(const std::filesystem::path& program);

// The running program's path when it belongs to a system package; asked anew on every call.
std::optional<std::string> packaged_app_id();
// Whether `packaged_app_id` answers a path; asked once, kept for the life of the process.
bool is_packaged();
// Tests stand another program file in for the running one (a packaged one, say); none puts the
// running program back.
void stand_in_program(std::optional<std::filesystem::path> program);

}  // namespace tw::platform
