#include "src/stores/sync_deleted.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "shell/log.h"
#include "src/core/sync_requests.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"
#include "src/util/utf8.h"

namespace tw {
namespace {

// Every read-modify-write of the file holds it; no other lock is taken under it.
std::mutex deleted_here_lock;

}  // namespace

std::optional<std::filesystem::path> deleted_here_path() {
  auto folder = sync_folder();
  if (!folder) return std::nullopt;
  return *folder / "deleted-here.json";
}

namespace {

auto log() {
  return shell::logger("sync");
}

// The list, or none when a file is there that does not read as one. A bad entry inside a
// readable list is passed over with a log line; the others stay.
std::optional<DeletedHere> read_list(const std::filesystem::path& path) {
  auto text = read_store_file(path);
  if (!text) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return DeletedHere{};
    return std::nullopt;
  }
  // Duplicate kinds are allowed here (the later wins), so the strict reader is not used.
  const auto parsed = parse_json_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  DeletedHere deleted;
  for (const auto& [kind, ids] : parsed.items()) {
    if (!ids.is_array()) {
      log()->warn("sync: deleted-here.json: the entry of \"{}\" is not a list and is skipped",
                  to_valid_utf8(kind));
      continue;
    }
    auto& list = deleted[kind];
    for (const auto& id : ids) {
      if (id.is_string())
        list.push_back(id.get<std::string>());
      else
        log()->warn("sync: deleted-here.json: an id of \"{}\" is not text and is skipped",
                    to_valid_utf8(kind));
    }
  }
  return deleted;
}

// Before a rewrite: a file there that does not read is kept aside, never written over.
std::optional<DeletedHere> read_for_rewrite(const std::filesystem::path& path) {
  if (auto deleted = read_list(path)) return deleted;
  auto kept = keep_unreadable_file(path);
  if (!kept) {
    log()->warn("sync: deleted-here.json does not read and cannot be kept aside ({}); not written",
                kept.error());
    return std::nullopt;
  }
  log()->warn("sync: deleted-here.json did not read; kept as {}", kept->filename().string());
  return DeletedHere{};
}

}  // namespace

DeletedHere read_deleted_here(const std::filesystem::path& path) {
  return read_list(path).value_or(DeletedHere{});
}

void write_deleted_here(const std::filesystem::path& path, const DeletedHere& deleted) {
  std::error_code error;
  create_private_folders(path.parent_path(), error);
  if (error) return;
  nlohmann::json file = nlohmann::json::object();
  for (const auto& [kind, ids] : deleted) file[kind] = ids;
  (void)write_file_atomically(path,
                              file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void record_deleted_here(std::string_view kind, std::string_view id) {
  const std::string one[] = {std::string(id)};
  record_deleted_here(kind, one);
}

void record_deleted_here(std::string_view kind, std::span<const std::string> ids) {
  const auto path = deleted_here_path();
  if (!path || ids.empty()) return;
  std::lock_guard lock(deleted_here_lock);
  auto read = read_for_rewrite(*path);
  if (!read) return;
  auto& deleted = *read;
  auto& list = deleted[std::string(kind)];
  for (const auto& id : ids) {
    auto upper = ascii_upper(id);
    if (std::find(list.begin(), list.end(), upper) == list.end()) list.push_back(std::move(upper));
  }
  write_deleted_here(*path, deleted);
}

void settle_deleted_here(std::string_view kind, std::span<const std::string> ids) {
  const auto path = deleted_here_path();
  if (!path || ids.empty()) return;
  std::lock_guard lock(deleted_here_lock);
  auto read = read_list(*path);
  if (!read) return;  // nothing readable to settle; the file stays for the next record
  auto& deleted = *read;
  auto it = deleted.find(std::string(kind));
  if (it == deleted.end()) return;
  auto& list = it->second;
  const auto before = list.size();
  std::erase_if(list, [&](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  });
  if (list.size() == before) return;
  if (list.empty()) deleted.erase(it);
  write_deleted_here(*path, deleted);
}

}  // namespace tw
