// Which account the sync works for, and what leaves this computer when it changes.
#include <fmt/format.h>

#include <filesystem>

#include "shell/log.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/diagrams/diagrams.h"
#include "src/stores/explanations.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/sync/rows.h"
#include "src/sync/sync_shared.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/pass.h"
#include "src/syncrun/run.h"
#include "src/syncrun/saved_sync.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("sync");
}

bool sync_usable() {
  return sync_is_set_up() && !sync_switched_off();
}

// A missing or unreadable time counts as 0.
std::int64_t row_ms(const Json& row) {
  auto it = row.find("updated_at");
  return it == row.end() ? 0 : json_time_ms(*it).value_or(0);
}

// The caller holds the lock of the explanations and passes a list of its own, since entries are
// erased here while the list is being walked. Entries match in any letter case, but the files are
// looked for under the upper-case id.
void remove_explanations(ExplanationsState& state, const std::vector<std::string>& ids) {
  for (const auto& given : ids) {
    const std::string id = ascii_upper(given);
    std::erase_if(state.explanations,
                  [&](const auto& entry) { return equal_ignoring_ascii_case(entry.first, id); });
    // The id becomes part of a file name, so one that is not valid gets no further than the entry
    // in memory.
    if (!is_valid_explanation_id(id)) continue;
    std::error_code ignored;
    fs::remove(state.folder / (id + ".json"), ignored);
    fs::remove(state.folder / (id + ".jpg"), ignored);
  }
}

void announce_all(shell::App& app) {
  notify_pulled_changes(PassChanges{true, true, true}, app);
}

}  // namespace

// A row with no Seen entry is never in step: nothing shows that the server has it.
bool row_in_step(const SeenMap& seen, const std::string& id, const Json& row) {
  auto it = seen.find(id);
  return it != seen.end() && !row_needs_push(row, it->second);
}

// The id must be in rows, because at() throws otherwise. A note without a content key has no
// separate text to wait for. With a key, the held text must be of the row's own version: held 1000
// against a row at 1000 is in step, against 2000 it is not.
bool note_text_in_step(const RowMap& rows,
                       const std::unordered_map<std::string, std::int64_t>& html,
                       const std::string& id) {
  const Json& row = rows.at(id);
  auto key = row.find("content_r2_key");
  if (key == row.end() || key->is_null()) return true;
  auto held = html.find(id);
  return held != html.end() && held->second == row_ms(row);
}

// Loads the sync state of the given account. If the settings name another person, it first removes
// the items that are in step with that person's server copy; items changed since or never sent
// stay here.
void switch_sync_account(shell::App& app, const std::string& user_id) {
  if (!sync_usable()) return;
  const auto folder = sync_folder();
  if (!folder) return;
  // Held from the comparison to the new context, so no other holder sees a half-made switch. The
  // store locks below are taken inside it, one at a time. The optional lets it go before the
  // function ends.
  std::optional<ContextGuard> guard(std::in_place);
  if (guard->context() && guard->context()->account == user_id) return;
  // The saved person outlives a sign-out without a wipe, so the same person coming back loses
  // nothing. With nobody saved, as on a first sign-in, nothing is cleared either.
  const std::optional<std::string> person = load_settings().sync_person;
  const bool another = person && *person != user_id;
  if (another) {
    // Before any clearing: a Play still fetching for the account that leaves drops its save.
    count_account_change();
    // Read from the file because the previous account may no longer be loaded; after a sign-out
    // the guard holds no context.
    const SyncContext previous = load_sync_state(*folder, *person);
    std::map<std::string, std::vector<std::string>> leaving;
    std::size_t listed = 0;
    for (const char* kind : kPassKinds) {
      const RowMap rows = local_sync_rows(app, kind, previous.state.user_id.value_or(""));
      const auto seen_it = previous.state.seen.find(kind);
      const SeenMap empty;
      const SeenMap& seen = seen_it == previous.state.seen.end() ? empty : seen_it->second;
      auto& list = leaving[kind];
      for (const auto& [id, row] : rows)
        if (row_in_step(seen, id, row) &&
            (std::string_view(kind) != "notes" || note_text_in_step(rows, previous.state.html, id)))
          list.push_back(id);
      listed += list.size();
    }
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      remove_notes_and_folders(notes, leaving["notes"], leaving["folders"]);
    }
    {
      auto& reminders = app.state<RemindersState>();
      std::lock_guard lock(reminders.mutex);
      // The ids of the leaving notes go along because a reminder that stays may point at one of
      // them.
      remove_reminders_and_unlink(reminders, leaving["reminders"], leaving["notes"]);
    }
    {
      auto& snippets = app.state<SnippetsState>();
      std::lock_guard lock(snippets.mutex);
      remove_snippets(snippets, leaving["snippets"]);
    }
    {
      auto& explanations = explanations_state(app);
      std::lock_guard lock(explanations.mutex);
      std::vector<std::string> ids;
      // Explanations are chosen by the account they were uploaded for, not by the state file. The
      // ids are gathered first, as erasing during this loop would break its iterator.
      for (const auto& [id, explanation] : explanations.explanations)
        if (explanation.uploaded_for == *person) ids.push_back(id);
      remove_explanations(explanations, ids);
    }
    std::size_t removed_diagrams = 0;
    {
      auto& diagrams = diagrams_state(app);
      std::lock_guard lock(diagrams.mutex);
      std::vector<std::string> ids;
      for (const auto& diagram : diagrams.diagrams) {
        auto it = previous.state.diagrams.server.find(ascii_upper(diagram.id));
        // A diagram edited since the server had it has another version and stays.
        if (it != previous.state.diagrams.server.end() && it->second == diagram_version(diagram))
          ids.push_back(diagram.id);
      }
      removed_diagrams = ids.size();
      delete_diagrams(diagrams, ids);
    }
    if (removed_diagrams > 0) app.emit_to("main", "diagrams-changed", {});
    std::error_code ignored;
    // The record no longer fits what is here. With the file gone, that account starts from a fresh
    // state if it comes back.
    fs::remove(previous.path, ignored);
    announce_all(app);
    log()->info(
        "sync: another account signed in; {} items safe in the previous one left this "
        "computer",
        listed + removed_diagrams);
  }
  // Written after the clearing: if the program stops part-way, the settings still name the
  // previous person and the next switch takes the clearing up again.
  update_settings([&](Settings& settings) { settings.sync_person = user_id; });
  SyncContext context = load_sync_state(*folder, user_id);
  publish_note_links(&context.state);
  // Copied out, like the links above, before the context is moved into the guard.
  const auto synced_at = context.state.synced_at;
  guard->context() = std::move(context);
  update_sync_status(app, [&](SyncStatus& status) {
    status.on = true;
    status.synced_at = synced_at;
    status.error.reset();
  });
  // Releasing publishes the new account and frees the context lock before the next run is asked
  // for.
  guard.reset();
  sync_now();
}

// Without a user id this only unloads: the items, the state file and the saved person all stay,
// which is what lets switch_sync_account compare later.
void sync_account_changed_task(shell::App& app, std::optional<std::string> user_id) {
  if (user_id) {
    switch_sync_account(app, *user_id);
    return;
  }
  if (!sync_usable()) return;
  {
    auto guard = lock_sync_context();
    guard.context().reset();
  }
  publish_note_links(nullptr);
  update_sync_status(app,
                     [](SyncStatus& status) { status.on = status.running = status.first = false; });
}

// Unloads the account and, with wipe, removes all notes, folders, reminders, snippets,
// explanations and diagrams. Unlike a switch of accounts, it does not ask whether an item is in
// step.
void forget_synced_items(shell::App& app, bool wipe) {
  if (!sync_usable()) return;
  std::optional<SyncContext> taken;
  {
    auto guard = lock_sync_context();
    taken = std::move(guard.context());
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
    // guard would still publish an account on release.
    guard.context().reset();
  }
  publish_note_links(nullptr);
  if (wipe) {
    {
      auto& notes = app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      std::vector<std::string> note_ids, folder_ids;
      for (const auto& note : notes.notes) note_ids.push_back(note.id);
      for (const auto& folder : notes.folders) folder_ids.push_back(folder.id);
      remove_notes_and_folders(notes, note_ids, folder_ids);
    }
    {
      auto& reminders = app.state<RemindersState>();
      std::lock_guard lock(reminders.mutex);
      std::vector<std::string> ids;
      for (const auto& reminder : reminders.reminders) ids.push_back(reminder.id);
      // No note ids are needed, since every reminder goes and none is left to unlink.
      remove_reminders_and_unlink(reminders, ids, {});
    }
    {
      auto& snippets = app.state<SnippetsState>();
      std::lock_guard lock(snippets.mutex);
      std::vector<std::string> ids;
      for (const auto& snippet : snippets.snippets) ids.push_back(snippet.id);
      remove_snippets(snippets, ids);
    }
    {
      auto& explanations = explanations_state(app);
      std::lock_guard lock(explanations.mutex);
      std::vector<std::string> ids;
      for (const auto& [id, explanation] : explanations.explanations) ids.push_back(id);
      remove_explanations(explanations, ids);
      std::error_code error;
      // Sweeps up pictures that belong to no listed explanation. Errors go into the code instead
      // of being thrown, so a missing folder simply means no rounds.
      for (fs::directory_iterator it(explanations.folder, error), end; !error && it != end;
           it.increment(error)) {
        std::error_code ignored;
        if (it->path().extension() == ".jpg") fs::remove(it->path(), ignored);
      }
    }
    {
      auto& diagrams = diagrams_state(app);
      std::lock_guard lock(diagrams.mutex);
      std::vector<std::string> ids;
      for (const auto& diagram : diagrams.diagrams) ids.push_back(diagram.id);
      delete_diagrams(diagrams, ids);
      // The undo record goes too, as it may still hold a diagram that was just wiped.
      diagrams.undo.reset();
    }
    app.emit_to("main", "diagrams-changed", {});
    if (taken) {
      std::error_code ignored;
      fs::remove(taken->path, ignored);
    }
    // With no person saved, the next sign-in has nobody to compare with and clears nothing.
    update_settings([](Settings& settings) { settings.sync_person.reset(); });
    announce_all(app);
    log()->info("sync: signed out; synced items left this computer");
  }
  update_sync_status(app,
                     [](SyncStatus& status) { status.on = status.running = status.first = false; });
}

}  // namespace tw::sync
