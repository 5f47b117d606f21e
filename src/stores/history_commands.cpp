// The history commands of the main window and the notch: list, thumbnail, delete and clear.
// Opening a saved answer needs the ask's state and is registered by the ask.
#include <mutex>
#include <utility>

#include "src/core/commands.h"
#include "src/stores/history.h"
#include "src/util/base64.h"

namespace tw {
namespace {

// Each command takes the history lock only around its work on the entries and their files. Replies
// are built after the lock is released, and the two commands that change the history send the
// change notice after it too, as that call requires. Where a command takes an id, it is checked
// before the lock is taken, and a bad one is answered with null, not with an error.
constexpr std::uint64_t kDefaultListLimit = 500;

Payload history_list_item(const SavedAnswer& entry) {
  Payload item;
  item["id"] = entry.id;
  item["question"] = entry.question;
  item["title"] = entry.title;
  item["stepCount"] = entry.step_count;
  item["hasPicture"] = entry.has_picture;
  item["highQuality"] = entry.high_quality;
  item["notebook"] = entry.notebook;
  item["created"] = entry.created;
  item["lastShown"] = entry.last_shown;
  item["timesShown"] = entry.times_shown;
  return item;
}

CommandResult history_list(CommandCall& call) {
  // Without a limit the call returns at most 500 entries, more than the default cap of 200, so
  // such a history comes back whole.
  const std::uint64_t limit = call.args.opt_number("limit").value_or(kDefaultListLimit);
  std::vector<SavedAnswer> newest;
  {
    auto& history = history_state(call.app);
    std::lock_guard lock(history.mutex);
    newest = newest_history_entries(history.entries, static_cast<std::size_t>(limit));
  }
  Payload list = Payload::array();
  for (const auto& entry : newest) list.push_back(history_list_item(entry));
  return list;
}

CommandResult history_thumbnail(CommandCall& call) {
  const std::string id = call.args.text("id");
  if (!is_valid_history_id(id)) return Json(nullptr);
  std::expected<std::string, std::string> picture;
  {
    auto& history = history_state(call.app);
    std::lock_guard lock(history.mutex);
    picture = read_history_picture(history.folder, id);
  }
  // A picture that cannot be read gives the same null as a bad id, so the page has one case to
  // handle.
  if (!picture) return Json(nullptr);
  return Json("data:image/png;base64," + base64_encode(*picture));
}

CommandResult history_delete(CommandCall& call) {
  const std::string id = call.args.text("id");
  if (!is_valid_history_id(id)) return Json(nullptr);
  {
    auto& history = history_state(call.app);
    std::lock_guard lock(history.mutex);
    remove_history_entry(history, id);
  }
  notify_history_changed(call.app);
  return Json(nullptr);
}

CommandResult history_clear(CommandCall& call) {
  {
    auto& history = history_state(call.app);
    std::lock_guard lock(history.mutex);
    // The list is moved out first: the loop still has every id to delete by, while the index is
    // then written from the emptied state.
    auto entries = std::exchange(history.entries, {});
    history.signatures.clear();
    for (const auto& entry : entries) delete_history_files(history.folder, entry.id);
    write_history_index(history);
  }
  notify_history_changed(call.app);
  return Json(nullptr);
}

}  // namespace

void register_history_commands() {
  register_command("history_list", history_list);
  register_command("history_thumbnail", history_thumbnail);
  register_command("history_delete", history_delete);
  register_command("history_clear", history_clear);
}

}  // namespace tw
