// Computers of one account for sync tests: each its own data folder and app with the notes,
// reminders and snippets stores, all syncing against one mock app API over real HTTP on
// 127.0.0.1. `sync_once` strings the pull, apply and push exchanges together for every kind
// the way a sync pass does; deletions go up only from the deletion record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/testing/recording_app.h"
#include "src/ai/server.h"
#include "src/core/sync_requests.h"
#include "src/diagrams/diagrams.h"
#include "src/selftest/selftest_mock.h"
#include "src/stores/explanations.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/stores/sync_deleted.h"
#include "src/sync/exchange.h"
#include "src/sync/rows.h"
#include "src/sync/sync_shared.h"
#include "src/syncrun/run.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"

namespace tw::testing {

inline constexpr const char* kSyncKinds[] = {"folders", "notes", "reminders", "snippets"};

// One computer: a data folder, its stores loaded into a test app, and its sync state.
struct Device {
  explicit Device(std::filesystem::path root) : root(std::move(root)) { restart(); }

  // A new process on the same folder: the stores are read from disk again.
  void restart() {
    app = std::make_unique<shell::testing::RecordingApp>();
    load_notes(*app, root / "Notes");
    load_reminders(*app, root / "Notes" / "reminders");
    load_snippets(*app, root / "Notes" / "snippets");
    load_explanations(*app, root / "Notes" / "explanations");
    load_diagrams(*app, root / "Notes", true);
  }

  // The deletion record is the process's: point it at this computer's Sync folder.
  void use() { set_up_sync(root / "Sync"); }

  NotesState& notes() { return app->state<NotesState>(); }
  RemindersState& reminders() { return app->state<RemindersState>(); }
  SnippetsState& snippets() { return app->state<SnippetsState>(); }
  ExplanationsState& explanations() { return app->state<ExplanationsState>(); }
  DiagramsState& diagrams() { return app->state<DiagramsState>(); }

  std::filesystem::path root;
  std::unique_ptr<shell::testing::RecordingApp> app;
  sync::SyncContext context{{}, std::string(kMockApiUser), {}};
};

// One whole sync run of the app on this computer: its context is loaded into the process's
// sync context for the run and taken back after it.
inline sync::RunResult run_sync(Device& device) {
  device.use();
  {
    auto guard = sync::lock_sync_context();
    device.context.path = device.root / "Sync" / sync::state_file_name(device.context.account);
    guard.context() = device.context;
  }
  auto result = sync::sync_task(*device.app);
  auto guard = sync::lock_sync_context();
  if (guard.context()) device.context = *guard.context();
  guard.context().reset();
  return result;
}

// A computer in a fresh temporary folder, removed with it.
struct TempDevice {
  TempDevice() : device(std::filesystem::temp_directory_path() / ("tw-sync-" + new_uuid_v4())) {}
  ~TempDevice() {
    device.app.reset();
    std::filesystem::remove_all(device.root);
  }
  Device device;
};

// One sync of every kind: pull and apply, push what changed here, settle the answers, then send
// the deletions recorded on this computer. The first failure ends it.
inline sync::SyncResult<sync::PassChanges> sync_once(
    Device& device, const sync::SyncCaller& caller, std::int64_t now_ms,
    std::vector<std::size_t>* batch_sizes = nullptr) {
  using nlohmann::json;
  device.use();
  sync::PassContext pass{*device.app, caller, device.context, std::string(kMockApiUser)};
  auto& state = device.context.state;
  if (auto path = deleted_here_path())
    for (const auto& [kind, ids] : read_deleted_here(*path))
      pass.deleted_here[kind].insert(ids.begin(), ids.end());
  // The pulled rows are written without a sync per file; one sync of the file system makes them
  // durable before anything is pushed (a pass saves its state at that point).
  std::optional<DeferredDurability> batch(std::in_place);
  for (std::string kind : kSyncKinds) {
    pass.local_rows[kind] = sync::local_rows(*device.app, kind, pass.user_id);
    std::optional<std::string> cursor;
    if (auto it = state.cursors.find(kind); it != state.cursors.end()) cursor = it->second;
    auto pulled = sync::pull_kind_pages(caller, kind, cursor);
    if (!pulled) return std::unexpected(pulled.error());
    if (kind == "notes") {
      std::unordered_set<std::string> here;
      for (const auto& [id, row] : pass.local_rows[kind]) here.insert(id);
      std::vector<std::string> paths;
      for (const auto& row : pulled->items)
        if (!sync::is_purge_row(kind, row))
          if (auto path = sync::note_html_path_if_needed(here, state.seen[kind], row))
            paths.push_back(*path);
      pass.fetched = sync::fetch_sync_files(caller, std::move(paths), {});
      pass.defer_new_texts = true;
    }
    for (const auto& row : pulled->items) {
      auto applied = sync::apply_pulled_row(pass, kind, row);
      if (!applied) return std::unexpected(applied.error());
    }
    pass.defer_new_texts = false;
    if (pulled->cursor) state.cursors[kind] = *pulled->cursor;
  }
  sync::fetch_wanted_note_texts(pass);
  batch.reset();

  for (std::string kind : kSyncKinds) {
    auto& seen = state.seen[kind];
    std::vector<json> rows;
    for (const auto& [id, row] : pass.local_rows[kind]) {
      if (kind == "snippets" && row["title"] == "" && row["code"] == "") continue;
      std::optional<sync::Seen> entry;
      if (auto it = seen.find(id); it != seen.end()) entry = it->second;
      if (sync::row_needs_push(row, entry)) rows.push_back(row);
    }
    if (kind == "notes")
      if (auto uploaded = sync::upload_note_texts(pass, rows); !uploaded)
        return std::unexpected(uploaded.error());
    if (batch_sizes && !rows.empty()) {
      for (std::size_t start = 0; start < rows.size(); start += sync::kPushBatchRows)
        batch_sizes->push_back(std::min(sync::kPushBatchRows, rows.size() - start));
    }
    auto results = sync::push_rows(caller, kind, rows);
    if (!results) return std::unexpected(results.error());
    std::unordered_map<std::string, const json*> sent;
    for (const auto& row : rows) sent[row["id"].get<std::string>()] = &row;
    for (const auto& result : *results) {
      if (result.status == "saved" && sent.contains(result.id)) {
        const json& row = *sent[result.id];
        seen[result.id] =
            sync::Seen{row["updated_at"].get<std::int64_t>(), sync::row_fingerprint(row)};
      } else if (result.status == "stale" && result.item) {
        auto applied = sync::apply_pulled_row(pass, kind, *result.item);
        if (!applied) return std::unexpected(applied.error());
      }
    }
  }

  for (std::string kind : {"notes", "snippets"}) {
    auto path = deleted_here_path();
    if (!path) break;
    auto listed = read_deleted_here(*path)[kind];
    auto& seen = state.seen[kind];
    std::vector<std::string> moot;
    std::vector<json> rows;
    for (const auto& id : listed) {
      if (pass.local_rows[kind].contains(id) || !seen.contains(id))
        moot.push_back(id);
      else
        rows.push_back(sync::delete_row(kind, id, now_ms));
    }
    settle_deleted_here(kind, moot);
    auto results = sync::push_rows(caller, kind, rows);
    if (!results) return std::unexpected(results.error());
    for (const auto& result : *results) {
      if (result.status != "saved" && result.status != "stale") continue;
      seen.erase(result.id);
      settle_deleted_here(kind, std::vector<std::string>{result.id});
      if (result.status == "stale" && result.item)
        if (auto applied = sync::apply_pulled_row(pass, kind, *result.item); !applied)
          return std::unexpected(applied.error());
    }
  }
  return pass.changes;
}

// Holds back the answer to one request until released; every other request goes through.
class HeldRequest {
 public:
  // The next request whose "METHOD /path" contains `pattern` waits.
  void hold_next(std::string pattern) {
    std::lock_guard lock(mutex_);
    pattern_ = std::move(pattern);
    holding_ = released_ = false;
  }
  // The held request has arrived and waits, within `bound` (so that a fault fails, not hangs).
  bool wait_until_held(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return holding_; });
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      pattern_.reset();
    }
    changed_.notify_all();
  }
  // Called by the server's connection thread before it answers.
  void pass(std::string_view method, std::string_view path) {
    std::unique_lock lock(mutex_);
    const std::string request = std::string(method) + " " + std::string(path);
    if (!pattern_ || request.find(*pattern_) == std::string::npos) return;
    pattern_.reset();
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    holding_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pattern_;
  bool holding_ = false;
  bool released_ = false;
};

// The mock app API with its store, on a real port; the sync's requests go there.
class SyncWorld {
 public:
  SyncWorld() {
    store_ = std::make_shared<MockStore>();
    MockRoutes routes;
    routes.app_api = [route = mock_app_api_route(store_), held = held_](
                         std::string_view method, std::string_view path, std::string_view body) {
      held->pass(method, path);
      return route(method, path, body);
    };
    server_ = MockServer::start(std::move(routes)).value();
    set_server_base_override(server_->base_url());
    set_token_override("tok-sync");
  }
  ~SyncWorld() {
    held_->release();
    server_.reset();
    set_server_base_override(std::nullopt);
    set_token_override(std::nullopt);
  }
  MockStore& store() { return *store_; }
  // Points the requests at the mock again (after a test pointed them elsewhere).
  void reconnect() { set_server_base_override(server_->base_url()); }
  std::shared_ptr<MockStore> shared_store() { return store_; }
  sync::SyncCaller caller() const { return {"tok-sync", "DEVICE-TEST", "1.2.1"}; }
  HeldRequest& held() { return *held_; }

 private:
  std::shared_ptr<MockStore> store_;
  std::shared_ptr<HeldRequest> held_ = std::make_shared<HeldRequest>();
  std::unique_ptr<MockServer> server_;
};

}  // namespace tw::testing
