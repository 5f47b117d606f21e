#include "src/sync/sync_shared.h"

#include "src/stores/notes.h"
#include "src/stores/reminders.h"

namespace tw::sync {
namespace {

FifoMutex context_lock;
std::optional<SyncContext> loaded_context;

}  // namespace

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

ContextGuard::ContextGuard() : context_(&loaded_context) {
  context_lock.lock();
}

ContextGuard::~ContextGuard() {
  context_lock.unlock();
}

std::optional<SyncContext>& ContextGuard::context() {
  return *context_;
}

ContextGuard lock_sync_context() {
  return ContextGuard();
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
