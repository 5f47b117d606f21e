// The sync module's process-wide record beyond the set-up cell of `core/sync_requests`: the
// lock around the loaded account's sync context, and the notice to the pages after a pass
// wrote pulled data here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "shell/app.h"
#include "src/sync/sync_state.h"

namespace tw::sync {

// A lock that hands itself on in the order it was asked for, so a long sync run cannot starve
// a sign-out check waiting behind it. Held across requests; no store lock is held while it
// is awaited.
class FifoMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The loaded account's sync context (none while nobody is signed in for sync), held under the
// sync context lock.
class ContextGuard {
 public:
  ContextGuard();
  ~ContextGuard();
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;
  std::optional<SyncContext>& context();

 private:
  std::optional<SyncContext>* context_;
};

// Waits in line behind earlier holders.
ContextGuard lock_sync_context();

// The account of the loaded sync context as the last holder of the lock left it (none while
// nobody is signed in for sync). Never waits for a running pass: what only needs the account
// reads it here instead of queueing behind a whole pass.
std::optional<std::string> loaded_sync_account();

// The loaded account read together with how many times it has been changed. A request sent for
// one account keeps what it brought only while the count is the same: a switch clears the
// previous account's items and must not find one saved behind its back.
struct AccountMark {
  std::optional<std::string> account;
  std::uint64_t changes = 0;
};
AccountMark loaded_sync_account_mark();
// Called before the items of the account that leaves are cleared (the lock's release also counts
// a change of the loaded account).
void count_account_change();

// The saved explanation linked to the note on the loaded account, with the key of its picture in
// the account's file store, from the copy the sync last published (the id in any case); none
// without a link. Never waits for a running pass.
std::optional<NoteLink> note_link_for_note(std::string_view note_id);
// Replaces the copy with the state's links (none empties it).
void publish_note_links(const State* state);

// The request path of a stored file: "u/<user>/thumbs/<file>" and "u/<user>/answers/<file>" give
// "v1/files/thumbs/<file>" and "v1/files/answers/<file>" (a file id of ASCII letters, digits, "_"
// and "-"); any other key gives none.
std::optional<std::string> files_path_for_key(std::string_view key);

// What a pass wrote here of pulled data; folders count as notes.
struct PassChanges {
  bool notes = false;
  bool reminders = false;
  bool snippets = false;
};

// "notes" and "folders" set notes, "reminders" reminders, every other kind snippets.
void mark_kind_changed(PassChanges& changes, std::string_view kind);

// Notes: "notes-changed" and "reminders-changed" (reminders point at notes); else reminders:
// "reminders-changed"; then snippets: "snippets-changed" (false) to `main`.
void notify_pulled_changes(const PassChanges& changes, shell::App& app);

}  // namespace tw::sync
