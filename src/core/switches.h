// The process's command-line switches. Each function takes the whole argument list, the program
// path first; a switch counts only as a whole argument, compared exactly, and its first
// occurrence wins. The program path itself is never taken for a switch.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::string_view kSelftestSwitch = "--selftest";
inline constexpr std::string_view kPlaySampleSwitch = "--play-sample";
inline constexpr std::string_view kImportCheckSwitch = "--wrenfold-import-check";
inline constexpr std::string_view kAtLoginSwitch = "--at-login";

bool has_switch(std::span<const std::string> args, std::string_view name);

// The self-test folder: the argument after "--selftest", unless there is none or it is a
// switch (two or more characters beginning with "--"); then "selftest-out". An empty argument
// is an empty folder. Nothing when the switch is absent.
std::optional<std::string> selftest_arg(std::span<const std::string> args);

// Why a self-test folder is refused: the run empties its store folders, so it may be neither the
// app data folder nor a folder holding that folder's stores. None when it is safe.
std::optional<std::string> selftest_folder_refusal(const std::filesystem::path& folder);

// The position of the first "--play-sample"; the sample name is the argument after it.
std::optional<std::size_t> play_sample_arg(std::span<const std::string> args);

// A new private folder (made by mkdtemp) "tidewick-wrenfold-import-check-XXXXXX" in the system's
// temporary folder; empty when none can be made.
std::filesystem::path default_wrenfold_import_dir();

// The import check's folder: the argument after "--wrenfold-import-check", whatever it is, or
// `default_wrenfold_import_dir` when the switch is last. Nothing when the switch is absent.
std::optional<std::filesystem::path> import_check_arg(std::span<const std::string> args);

}  // namespace tw
