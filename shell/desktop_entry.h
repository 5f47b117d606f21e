// Helpers for the freedesktop .desktop files the shell writes (scheme handler, autostart).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// One argument of an Exec key: quoted when it holds a reserved character, "%" doubled, and
// escaped for a string value of the key file, so a launcher gets the argument back unchanged.
std::string desktop_exec_arg(std::string_view arg);

// An Exec value: the program and its arguments, each through `desktop_exec_arg`, then the
// field codes given as they are (for example "%u").
std::string desktop_exec(const std::filesystem::path& program, std::span<const std::string> args,
                         std::string_view field_codes = {});

// A plain string value of the key file (Name=…): backslashes and control characters escaped.
std::string desktop_string(std::string_view value);

// The running program's absolute path.
std::expected<std::filesystem::path, std::string> program_path();

// Writes `content` atomically (creating the folder) unless the file already holds exactly it.
std::expected<void, std::string> write_if_changed(const std::filesystem::path& path,
                                                  std::string_view content);

}  // namespace shell
