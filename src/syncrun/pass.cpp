#include "src/syncrun/pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <thread>

#include "shell/log.h"
#include "src/core/sync_requests.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/stores/sync_deleted.h"
#include "src/sync/rows.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/saved_sync.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("sync");
}

bool deleted_row(const Json& row) {
  auto it = row.find("deleted_at");
  return it != row.end() && !it->is_null();
}

bool empty_snippet_row(const Json& row) {
  return row.value("title", std::string()).empty() && row.value("code", std::string()).empty();
}

bool status_is_live() {
  return sync_is_set_up() && !sync_switched_off();
}

SyncResult<void> apply_kind(PassContext& pass, std::string_view kind, PulledRows& pulled) {
  const std::string key(kind);
  auto& state = pass.sync.state;
  if (!pulled.items.empty()) {
    pass.local_rows[key] = local_sync_rows(pass.app, kind, pass.user_id);
    const bool notes = kind == "notes";
    if (notes && status_is_live()) {
      const auto total = static_cast<std::uint32_t>(std::ranges::count_if(
          pulled.items, [](const Json& row) { return !is_purge_row("notes", row); }));
      update_sync_status(pass.app, [&](SyncStatus& status) {
        status.notes_total = total;
        status.notes_done = 0;
      });
    }
    if (notes) {
      std::unordered_set<std::string> here;
      for (const auto& [id, row] : pass.local_rows[key]) here.insert(id);
      std::vector<std::string> paths;
      for (const auto& row : pulled.items)
        if (!is_purge_row(kind, row))
          if (auto path = note_html_path_if_needed(here, state.seen[key], row))
            paths.push_back(*path);
      pass.fetched = fetch_sync_files(pass.caller, std::move(paths), {}, pass.cancel);
    }
    pass.defer_new_texts = true;
    for (const auto& row : pulled.items) {
      auto applied = apply_pulled_row(pass, kind, row);
      if (!applied) {
        pass.defer_new_texts = false;
        return std::unexpected(applied.error());
      }
      if (*applied) ++pass.counts.in;
    }
    pass.defer_new_texts = false;
    if (notes && status_is_live() && !pass.dropped()) {
      const auto wanted = static_cast<std::int64_t>(state.html_wanted.size());
      update_sync_status(pass.app, [&](SyncStatus& status) {
        const std::int64_t done = static_cast<std::int64_t>(status.notes_total) - wanted;
        status.notes_done = done < 0 ? 0 : static_cast<std::uint32_t>(done);
      });
    }
    pass.fetched.clear();
  }
  if (pulled.cursor) state.cursors[key] = *pulled.cursor;
  return {};
}

SyncResult<void> push_kind(PassContext& pass, std::string_view kind) {
  const std::string key(kind);
  pass.local_rows[key] = local_sync_rows(pass.app, kind, pass.user_id);
  const RowMap& local = pass.local_rows[key];
  auto& seen = seen_for_kind(pass.sync.state, kind);
  std::vector<std::string> ids;
  for (const auto& [id, row] : local) ids.push_back(id);
  std::ranges::sort(ids);
  std::vector<Json> chosen;
  for (const auto& id : ids) {
    Json row = local.at(id);
    if (auto entry = seen.find(id); entry != seen.end()) {
      if (!row_needs_push(row, entry->second)) continue;
      const std::int64_t t = row_updated_ms(row);
      const std::int64_t ms = entry->second.ms;
      if (t == ms || (t % 1000 == 0 && t < ms && ms - t <= 999)) row["updated_at"] = ms;
    } else if ((kind == "reminders" || kind == "folders") && deleted_row(row)) {
      continue;
    }
    chosen.push_back(std::move(row));
  }
  if (chosen.empty()) return {};
  if (kind == "notes")
    if (auto uploaded = upload_note_texts(pass, chosen); !uploaded)
      return std::unexpected(uploaded.error());
  std::unordered_map<std::string, std::int64_t> sent;
  for (const auto& row : chosen)
    if (auto id = parse_record_id(row.contains("id") ? row["id"] : Json()))
      sent[*id] = row_updated_ms(row);
  auto results = push_rows(pass.caller, kind, chosen, pass.cancel);
  if (!results) return std::unexpected(results.error());
  std::map<std::string, std::uint32_t> tally;
  for (const auto& result : *results) {
    if (pass.dropped()) return std::unexpected(cancelled_error());
    if (result.status == "saved") {
      auto at = sent.find(result.id);
      auto row = local.find(result.id);
      if (at == sent.end() || row == local.end()) continue;
      seen[result.id] = Seen{at->second, row_fingerprint(row->second)};
      ++pass.counts.out;
    } else if (result.status == "stale") {
      ++pass.counts.newer_there;
      if (result.item) {
        auto applied = apply_pulled_row(pass, kind, *result.item);
        if (!applied) return std::unexpected(applied.error());
      }
    } else {
      ++tally[result.status];
    }
  }
  if (!tally.empty()) log()->warn("sync: {}: not saved {}", kind, format_status_tally(tally));
  return {};
}

void forget_gone(PassContext& pass, std::string_view kind) {
  const RowMap local = local_sync_rows(pass.app, kind, pass.user_id);
  std::erase_if(seen_for_kind(pass.sync.state, kind),
                [&](const auto& entry) { return !local.contains(entry.first); });
}

}  // namespace

std::set<std::string> local_record_ids(shell::App& app, std::string_view kind) {
  std::set<std::string> ids;
  if (kind == "notes") {
    auto& state = app.state<NotesState>();
    std::lock_guard lock(state.mutex);
    for (const auto& note : state.notes) ids.insert(ascii_upper(note.id));
  } else {
    auto& state = app.state<SnippetsState>();
    std::lock_guard lock(state.mutex);
    for (const auto& snippet : state.snippets) ids.insert(ascii_upper(snippet.id));
  }
  return ids;
}

RowMap local_sync_rows(shell::App& app, std::string_view kind, std::string_view user_id) {
  RowMap rows = local_rows(app, kind, user_id);
  if (kind == "snippets")
    std::erase_if(rows, [](const auto& e) { return empty_snippet_row(e.second); });
  return rows;
}

SeenMap& seen_for_kind(State& state, std::string_view kind) {
  return state.seen[std::string(kind)];
}

std::vector<std::string> deletes_to_send(const std::vector<std::string>& candidates,
                                         const std::set<std::string>& tombstones, std::size_t here,
                                         std::size_t known) {
  const std::size_t n = candidates.size();
  if (here > 0 && (n < kMassDeleteCandidates || 2 * n <= known)) return candidates;
  std::vector<std::string> out;
  for (const auto& id : candidates)
    if (tombstones.contains(id)) out.push_back(id);
  return out;
}

SyncResult<void> sync_deletes(PassContext& pass, std::string_view kind) {
  const std::set<std::string> here = local_record_ids(pass.app, kind);
  auto& seen = seen_for_kind(pass.sync.state, kind);
  const std::size_t known = seen.size();
  std::set<std::string> tombstones;
  if (auto path = deleted_here_path()) {
    auto listed = read_deleted_here(*path);
    if (auto it = listed.find(std::string(kind)); it != listed.end())
      tombstones.insert(it->second.begin(), it->second.end());
  }
  std::vector<std::string> moot;
  for (const auto& id : tombstones)
    if (here.contains(id) || !seen.contains(id)) moot.push_back(id);
  if (pass.dropped()) return std::unexpected(cancelled_error());
  settle_deleted_here(kind, moot);

  std::vector<std::string> candidates;
  for (const auto& [id, entry] : seen)
    if (!here.contains(id)) candidates.push_back(id);
  if (candidates.empty()) return {};
  std::ranges::sort(candidates);
  const auto sending = deletes_to_send(candidates, tombstones, here.size(), known);
  if (sending.size() < candidates.size())
    log()->warn("sync: {}: {} deletes held back ({} here, {} known)", kind,
                candidates.size() - sending.size(), here.size(), known);
  if (sending.empty()) return {};

  const std::int64_t now = unix_millis(wall_now());
  std::vector<Json> rows;
  for (const auto& id : sending) rows.push_back(delete_row(kind, id, now));
  auto results = push_rows(pass.caller, kind, rows, pass.cancel);
  if (!results) return std::unexpected(results.error());
  for (const auto& result : *results) {
    if (pass.dropped()) return std::unexpected(cancelled_error());
    if (result.status == "saved" || result.status == "stale") {
      seen.erase(result.id);
      settle_deleted_here(kind, std::vector<std::string>{result.id});
      if (result.status == "saved") {
        ++pass.counts.deleted;
      } else if (result.item) {
        auto applied = apply_pulled_row(pass, kind, *result.item);
        if (!applied) return std::unexpected(applied.error());
      }
    } else {
      log()->warn("sync: {}: a delete was not saved ({})", kind, result.status);
    }
  }
  return {};
}

SyncResult<void> sync_pass(PassContext& pass) {
  auto& state = pass.sync.state;
  if (auto path = deleted_here_path())
    for (const auto& [kind, ids] : read_deleted_here(*path))
      pass.deleted_here[kind].insert(ids.begin(), ids.end());

  // 1. The four pulls at once.
  std::vector<std::optional<SyncResult<PulledRows>>> pulled(std::size(kPassKinds));
  {
    std::vector<std::jthread> pulls;
    for (std::size_t i = 0; i < std::size(kPassKinds); ++i) {
      std::optional<std::string> cursor;
      if (auto it = state.cursors.find(kPassKinds[i]); it != state.cursors.end())
        cursor = it->second;
      pulls.emplace_back([&, i, cursor] {
        pulled[i] = pull_kind_pages(pass.caller, kPassKinds[i], cursor, pass.cancel);
      });
    }
  }
  // 2. Apply, kind by kind; a failed pull ends the pass at its turn.
  for (std::size_t i = 0; i < std::size(kPassKinds); ++i) {
    if (!*pulled[i]) return std::unexpected(pulled[i]->error());
    if (auto applied = apply_kind(pass, kPassKinds[i], **pulled[i]); !applied) return applied;
  }
  if (pass.dropped()) return std::unexpected(cancelled_error());
  // 3. Tell the pages and save.
  notify_pulled_changes(pass.changes, pass.app);
  save_sync_state(pass.sync);
  // 4. Texts still wanted.
  if (!state.html_wanted.empty()) {
    fetch_wanted_note_texts(pass);
    if (pass.dropped()) return std::unexpected(cancelled_error());
    save_sync_state(pass.sync);
  }
  // 5. Push.
  for (const char* kind : kPassKinds)
    if (auto pushed = push_kind(pass, kind); !pushed) return pushed;
  // 6. Deletes.
  for (const char* kind : {"notes", "snippets"})
    if (auto deleted = sync_deletes(pass, kind); !deleted) return deleted;
  // 7, 8. Saved explanations, 3D diagrams.
  if (auto sent = push_saved_explanations(pass); !sent) return sent;
  sync_diagrams(pass);
  if (pass.dropped()) return std::unexpected(cancelled_error());
  // 9. Folders and reminders that left the stores.
  forget_gone(pass, "folders");
  forget_gone(pass, "reminders");
  return {};
}

}  // namespace tw::sync
