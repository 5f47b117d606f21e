/*
 * Holds the loaded sync context behind a lock granted in ticket order, and beside it copies of the
 * account and the note links, each behind a short mutex of its own. Work on the context goes
 * through a ContextGuard, which copies the account out as it releases, so readers of the copies do
 * not queue behind a long holder. The rest maps stored-file keys to request paths and gathers
 * which kinds of data changed before the pages are told.
 */
#include "src/sync/sync_shared.h"

#include <algorithm>

#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

FifoMutex context_lock;
std::optional<SyncContext> loaded_context;

std::mutex account_mutex;
std::optional<std::string> published_account;
std::uint64_t account_changes = 0;

std::mutex note_links_mutex;
std::unordered_map<std::string, NoteLink> published_links;

}  // namespace

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // Both counters start at 0, so the first caller passes at once; ticket 2 waits until two unlocks
  // have raised serving_ to 2.
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Every waiter has to look: waking a single one could pick a thread whose ticket is not due, and
  // the one whose turn it is would sleep on.
  turn_.notify_all();
}

ContextGuard::ContextGuard() : context_(&loaded_context) {
  context_lock.lock();
}

// Publishes while the context lock is still held, so the copy follows the order of the holders.
// Reloading the same account does not raise the count.
ContextGuard::~ContextGuard() {
  {
    std::lock_guard lock(account_mutex);
    std::optional<std::string> account;
    if (*context_) account = (*context_)->account;
    if (account != published_account) ++account_changes;
    published_account = std::move(account);
  }
  context_lock.unlock();
}

std::optional<SyncContext>& ContextGuard::context() {
  return *context_;
}

ContextGuard lock_sync_context() {
  return ContextGuard();
}

std::optional<std::string> loaded_sync_account() {
  std::lock_guard lock(account_mutex);
  return published_account;
}

AccountMark loaded_sync_account_mark() {
  std::lock_guard lock(account_mutex);
  return {published_account, account_changes};
}

void count_account_change() {
  std::lock_guard lock(account_mutex);
  ++account_changes;
}

std::optional<NoteLink> note_link_for_note(std::string_view note_id) {
  std::lock_guard lock(note_links_mutex);
  auto it = published_links.find(ascii_upper(note_id));
  if (it == published_links.end()) return std::nullopt;
  return it->second;
}

void publish_note_links(const State* state) {
  std::unordered_map<std::string, NoteLink> copy;
  if (state) copy = state->note_links;
  // Taken only after the map has been copied, so readers wait for a move and not for the copy.
  std::lock_guard lock(note_links_mutex);
  published_links = std::move(copy);
}

std::optional<std::string> files_path_for_key(std::string_view key) {
  if (!key.starts_with("u/")) return std::nullopt;
  const auto rest = key.substr(2);
  const auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
  // For "u/42/thumbs/a_1" the rest is "42/thumbs/a_1", the slash is at 2, the tail is
  // "/thumbs/a_1" and the file "a_1". A further slash or a dot in the file part gives none.
  const auto tail = rest.substr(slash);
  for (std::string_view kind : {"thumbs", "answers"}) {
    const std::string middle = "/" + std::string(kind) + "/";
    if (!tail.starts_with(middle)) continue;
    const auto file = tail.substr(middle.size());
    const bool plain = !file.empty() && std::ranges::all_of(file, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '-';
    });
    if (!plain) return std::nullopt;
    return "v1/files/" + std::string(kind) + "/" + std::string(file);
  }
  return std::nullopt;
}

void mark_kind_changed(PassChanges& changes, std::string_view kind) {
  if (kind == "notes" || kind == "folders")
    changes.notes = true;
  else if (kind == "reminders")
    changes.reminders = true;
  else
    changes.snippets = true;
}

void notify_pulled_changes(const PassChanges& changes, shell::App& app) {
  if (changes.notes) {
    notify_notes_changed(app, std::nullopt);
    emit_reminders_changed(app);
  } else if (changes.reminders) {
    emit_reminders_changed(app);
  }
  if (changes.snippets) app.emit_to("main", "snippets-changed", false);
}

}  // namespace tw::sync
