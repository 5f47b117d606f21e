// The record of deletions made on this computer (`deleted-here.json` in the Sync folder), so
// the next sync sends them even when it holds other deletes back.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Kind ("notes", "snippets") -> ids in the order they were added; kinds in byte order.
using DeletedHere = std::map<std::string, std::vector<std::string>>;

// `deleted-here.json` in the Sync folder; none while sync is not set up.
std::optional<std::filesystem::path> deleted_here_path();

// A missing, unreadable or malformed file reads as empty; a kind given twice keeps the later; a
// kind that is not a list, or an id that is not text, is passed over with a log line.
DeletedHere read_deleted_here(const std::filesystem::path& path);
// Compact JSON; creates the folder. Failures are dropped: the list stays as it was on disk.
void write_deleted_here(const std::filesystem::path& path, const DeletedHere& deleted);

// Adds the ids (upper-cased, each at most once per kind) in one read and one write; a file there
// that does not read is first kept aside (`keep_unreadable_file`). Does nothing without a path,
// or for an empty list. Never call with a store's lock held.
void record_deleted_here(std::string_view kind, std::string_view id);
void record_deleted_here(std::string_view kind, std::span<const std::string> ids);

// Removes the given ids (already upper case) of one kind; a kind left empty leaves the file.
// Nothing is written when nothing was removed.
void settle_deleted_here(std::string_view kind, std::span<const std::string> ids);

}  // namespace tw
