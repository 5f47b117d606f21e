/*
 * Looks switches up in the argument list and turns them into a position, a folder or a refusal
 * message. Each argument function goes through find_switch and works from the index it returns,
 * the value being the element after it. No result is kept between calls, so an import check whose
 * switch comes last makes another folder each time it is asked. The refusal check looks at the
 * disk instead, and it belongs before store_folder, which deletes the store's folder in self-test
 * mode.
 */
#include "src/core/switches.h"

#include <stdlib.h>

#include <algorithm>

#include "src/util/paths.h"

namespace tw {
namespace {

std::optional<std::size_t> find_switch(std::span<const std::string> args, std::string_view name) {
  // An empty list has to leave here, since begin() + 1 below would step past its end.
  if (args.size() < 2) return std::nullopt;
  const auto found = std::find(args.begin() + 1, args.end(), name);
  if (found == args.end()) return std::nullopt;
  return static_cast<std::size_t>(found - args.begin());
}

}  // namespace

bool has_switch(std::span<const std::string> args, std::string_view name) {
  return find_switch(args, name).has_value();
}

std::optional<std::string> selftest_arg(std::span<const std::string> args) {
  const auto at = find_switch(args, kSelftestSwitch);
  if (!at) return std::nullopt;
  if (*at + 1 < args.size()) {
    const std::string& next = args[*at + 1];
    // "--selftest --at-login" gives "selftest-out", while "--selftest -x" gives the folder "-x".
    if (next.size() < 2 || !next.starts_with("--")) return next;
  }
  return "selftest-out";
}

std::optional<std::size_t> play_sample_arg(std::span<const std::string> args) {
  return find_switch(args, kPlaySampleSwitch);
}

std::filesystem::path default_wrenfold_import_dir() {
  // A new folder only this user can enter: a fixed name in the shared temporary folder could be
  // made first by someone else.
  std::string pattern = (temp_dir() / "tidewick-wrenfold-import-check-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so pattern then holds the real path.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

std::optional<std::filesystem::path> import_check_arg(std::span<const std::string> args) {
  const auto at = find_switch(args, kImportCheckSwitch);
  if (!at) return std::nullopt;
  if (*at + 1 < args.size()) return std::filesystem::path(args[*at + 1]);
  return default_wrenfold_import_dir();
}

std::optional<std::string> selftest_folder_refusal(const std::filesystem::path& folder) {
  std::error_code ec;
  // With ec given, a folder that does not exist yet compares as not equivalent instead of
  // throwing.
  if (auto data = app_data_dir(); data && std::filesystem::equivalent(folder, *data, ec))
    return "--selftest may not use the app data folder " + data->string();
  // symlink_status does not follow links, so even a dangling link named "Notes" counts as a store.
  for (const char* store : {"settings.json", "Notes", "Backups"})
    if (std::filesystem::exists(std::filesystem::symlink_status(folder / store, ec)))
      return "--selftest may not use " + folder.string() + ": it holds the app's data (" + store +
             ")";
  return std::nullopt;
}

}  // namespace tw
