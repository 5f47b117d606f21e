// Before the main page signs out: one last sync (at most 25 s), then what this computer holds
// that the account does not.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/core/sync_requests.h"
#include "src/diagrams/diagrams.h"
#include "src/stores/explanations.h"
#include "src/sync/rows.h"
#include "src/sync/sync_shared.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/pass.h"
#include "src/syncrun/run.h"
#include "src/syncrun/saved_sync.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;

// Gives 0 when the row has no updated_at or its value can't be read as a time, so such a row still
// has a number to compare.
std::int64_t row_ms(const Json& row) {
  auto it = row.find("updated_at");
  return it == row.end() ? 0 : json_time_ms(*it).value_or(0);
}

// The order of this table is the order of the kinds in the finished sentence; `kind` is also the
// key for the row and seen lookups.
struct KindWords {
  const char* kind;
  const char* one;
  const char* more;
};
constexpr KindWords kKindWords[] = {{"notes", "note", "notes"},
                                    {"folders", "folder", "folders"},
                                    {"reminders", "reminder", "reminders"},
                                    {"snippets", "snippet", "snippets"}};

std::string part(std::uint64_t count, std::string_view one, std::string_view more) {
  return fmt::format("{} {}", count, count == 1 ? one : more);
}

}  // namespace

// ordered_json keeps the keys in the order they are set here; a check without an error gives a
// JSON null.
nlohmann::ordered_json sign_out_check_json(const SignOutCheck& check) {
  nlohmann::ordered_json out;
  out["synced"] = check.synced;
  out["unsent"] = check.unsent;
  out["what"] = check.what;
  out["error"] = check.error ? nlohmann::ordered_json(*check.error) : nullptr;
  return out;
}

// Takes commas between all but the last two parts: "2 notes", "1 folder" and "3 snippets" become
// "2 notes, 1 folder and 3 snippets".
std::string join_unsent_parts(const std::vector<std::string>& parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts.front();
  std::string head;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) head += ", ";
    head += parts[i];
  }
  return fmt::format("{} and {}", head, parts.back());
}

// The context guard is held to the end, so the seen tables stay put while rows are compared with
// them. The total is the sum of the counts named in the text.
std::pair<std::uint64_t, std::string> count_unsent_items(shell::App& app) {
  if (!sync_is_set_up() || sync_switched_off()) return {0, ""};
  auto guard = lock_sync_context();
  if (!guard.context()) return {0, ""};
  SyncContext& context = *guard.context();
  State& state = context.state;
  const std::string user_id = state.user_id.value_or("");
  std::vector<std::string> parts;
  std::uint64_t total = 0;
  for (const auto& [kind, one, more] : kKindWords) {
    const std::string_view name = kind;
    const RowMap rows = local_sync_rows(app, name, user_id);
    SeenMap& seen = seen_for_kind(state, name);
    std::uint64_t count = 0;
    for (const auto& [id, row] : rows) {
      auto entry = seen.find(id);
      const bool known = entry != seen.end();
      // A folder or reminder already marked deleted and without a seen entry has nothing to send,
      // so it is skipped.
      if ((name == "folders" || name == "reminders") && !known) {
        auto deleted = row.find("deleted_at");
        if (deleted != row.end() && !deleted->is_null()) continue;
      }
      if (name == "notes") {
        auto key = row.find("content_r2_key");
        // Notes with this key have their content tracked in `state.html` by time. A missing or
        // different time counts the note once, and `continue` keeps the row test below from
        // counting it again.
        if (key != row.end() && key->is_string()) {
          auto held = state.html.find(id);
          if (held == state.html.end() || held->second != row_ms(row)) {
            ++count;
            continue;
          }
        }
      }
      if (row_needs_push(row, known ? std::optional<Seen>(entry->second) : std::nullopt)) ++count;
    }
    // The reverse comparison: an id still in the seen table but gone from this computer is a
    // deletion left to send. Folders and reminders carry deletions in the row's deleted_at
    // instead.
    if (name == "notes" || name == "snippets") {
      const auto here = local_record_ids(app, name);
      for (const auto& [id, entry] : seen)
        if (!here.contains(id)) ++count;
    }
    if (count > 0) {
      parts.push_back(part(count, one, more));
      total += count;
    }
  }
  std::uint64_t explanations = 0;
  {
    auto& store = explanations_state(app);
    std::lock_guard lock(store.mutex);
    // An explanation uploaded for a different account counts as unsent for this one.
    for (const auto& [id, explanation] : store.explanations)
      if (explanation.uploaded_for != context.account) ++explanations;
  }
  if (explanations > 0) {
    parts.push_back(part(explanations, "saved explanation", "saved explanations"));
    total += explanations;
  }
  std::uint64_t diagrams = 0;
  for (const auto& diagram : clone_diagram_list(app)) {
    // The server table is keyed by upper-case ids. A diagram counts when its id is absent or the
    // version held there differs in either direction.
    auto it = state.diagrams.server.find(ascii_upper(diagram.id));
    if (it == state.diagrams.server.end() || it->second != diagram_version(diagram)) ++diagrams;
  }
  if (diagrams > 0) {
    parts.push_back(part(diagrams, "3D diagram", "3D diagrams"));
    total += diagrams;
  }
  return {total, join_unsent_parts(parts)};
}

// The limit bounds only the wait for the sync, not the count after it. `synced` says that a last
// run was started; a failure or timeout shows in `error`.
SignOutCheck prepare_sign_out(shell::App& app, std::chrono::milliseconds limit) {
  if (!sync_is_set_up() || sync_switched_off()) return {};
  {
    auto guard = lock_sync_context();
    if (!guard.context()) return {};
  }
  // Fixed before the run is queued, so time spent waiting for a pool thread uses up the limit too.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    // The last sync sends the deletion a diagram held for undo would otherwise keep back.
    auto& diagrams = diagrams_state(app);
    std::lock_guard lock(diagrams.mutex);
    diagrams.undo.reset();
  }
  // Shared by the waiting caller and the pool task, so the token, mutex and result outlive
  // whichever of the two leaves first.
  struct LastRun {
    shell::CancelToken cancel;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<RunResult> result;
  };
  auto run = std::make_shared<LastRun>();
  // On the runtime's pool, which the app joins before it goes: a run dropped at the deadline
  // below can never outlive the app it reaches.
  app.runtime().spawn_blocking([&app, run] {
    RunResult result = sync_task(app, &run->cancel);
    {
      std::lock_guard lock(run->mutex);
      run->result = std::move(result);
    }
    run->done.notify_all();
  });

  SignOutCheck check;
  check.synced = true;
  {
    std::unique_lock lock(run->mutex);
    // The predicate covers a run that finishes before the wait begins, and a result that lands
    // right at the deadline is still taken.
    if (run->done.wait_until(lock, deadline, [&] { return run->result.has_value(); })) {
      if (auto* text = std::get_if<std::string>(&*run->result)) check.error = *text;
    } else {
      // Released first so that a run just finishing can store its result while the status is being
      // updated.
      lock.unlock();
      // Dropped where it stands: from here the run writes nothing, and its status goes back.
      update_sync_status(app, [&](SyncStatus& status) {
        run->cancel.cancel();
        status.running = false;
        status.first = false;
      });
      run->cancel.cancel();
      check.error = "The last sync took too long.";
    }
  }
  // Counted after the wait in both cases, so whatever the last run recorded as sent is left out,
  // even if it was cut short.
  auto [unsent, what] = count_unsent_items(app);
  check.unsent = unsent;
  check.what = std::move(what);
  return check;
}

}  // namespace tw::sync
