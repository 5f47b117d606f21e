#include "src/syncrun/saved_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "shell/log.h"
#include "src/sync/rows.h"
#include "src/sync/sync_shared.h"
#include "src/syncrun/pass.h"
#include "src/util/clock.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("sync");
}

std::string shown_code(const std::optional<std::string>& code) {
  return code ? fmt::format("Some(\"{}\")", *code) : std::string("None");
}

std::string shown_status(const std::string& status) {
  return status.empty() ? std::string("None") : fmt::format("Some(\"{}\")", status);
}

std::int64_t time_ms(UtcTime time) {
  return time.seconds * 1000 + time.nanos / 1'000'000;
}

const Json* member(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

std::int64_t row_time(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  return value ? json_time_ms(*value).value_or(0) : 0;
}

std::string row_text(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> filled_text(const Json& row, std::string_view key) {
  std::string text = row_text(row, key);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> row_diagram_id(const Json& row) {
  const Json* value = member(row, "id");
  if (!value || !value->is_string()) return std::nullopt;
  const auto& id = value->get_ref<const std::string&>();
  if (!is_valid_diagram_id(id)) return std::nullopt;
  return ascii_upper(id);
}

std::optional<std::string> key_path(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  if (!value || !value->is_string()) return std::nullopt;
  return files_path_for_key(value->get_ref<const std::string&>());
}

std::optional<Diagram> local_diagram(shell::App& app, std::string_view id) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  return clone_diagram(find_diagram(state.diagrams, id));
}

// The file at `path`: taken out of what the pass fetched at its start, else asked for alone; none
// when the request failed.
std::optional<ServerAnswer> take_or_get(PassContext& pass, const std::string& path) {
  if (auto it = pass.fetched.find(path); it != pass.fetched.end()) {
    ServerAnswer answer = std::move(it->second);
    pass.fetched.erase(it);
    return answer;
  }
  if (auto got = send_server_request("GET", path, pass.caller, std::nullopt, pass.cancel))
    return std::move(*got);
  return std::nullopt;
}

// The picture of the row's key, stored when the diagram has none here; whether it was stored.
bool fetch_missing_picture(PassContext& pass, std::string_view id, const Json& row) {
  const Json* key = member(row, "thumb_r2_key");
  if (!key || pass.dropped()) return false;
  if (diagram_has_picture(pass.app, id)) return false;
  auto picture = fetch_sync_picture(*key, pass.fetched, pass.caller, pass.cancel);
  if (!picture || pass.dropped()) return false;
  auto& state = diagrams_state(pass.app);
  std::lock_guard lock(state.mutex);
  const Diagram* diagram = find_diagram(state.diagrams, id);
  if (!diagram) return false;
  return save_diagram_picture(state, diagram->id, *picture);
}

void send_diagram_deletes(PassContext& pass, bool& changed) {
  auto& sync = pass.sync.state.diagrams;
  std::set<std::string> here;
  std::optional<std::string> held;
  {
    auto& state = diagrams_state(pass.app);
    std::lock_guard lock(state.mutex);
    for (const auto& diagram : state.diagrams) here.insert(ascii_upper(diagram.id));
    if (state.undo) held = ascii_upper(state.undo->diagram.id);
  }
  std::vector<std::string> candidates;
  for (const auto& [id, version] : sync.server)
    if (!here.contains(id) && id != held) candidates.push_back(id);
  if (candidates.empty()) return;
  std::ranges::sort(candidates);
  const std::size_t n = candidates.size();
  const std::size_t known = sync.server.size();
  if (n >= 4 && 2 * n > known) {
    log()->warn("sync: {} of {} 3D diagrams look deleted at once; not sending deletes this time", n,
                known);
    return;
  }
  const std::int64_t now = unix_seconds(wall_now()) * 1000;
  std::vector<Json> rows;
  for (const auto& id : candidates)
    rows.push_back(diagram_delete_row(id, std::max(sync.server[id] + 1000, now)));
  auto results = push_rows(pass.caller, "explanations", rows, pass.cancel);
  if (!results) {
    log()->warn("sync: 3D diagram deletes not sent: {} {}", results.error().status,
                shown_code(results.error().code));
  } else {
    for (const auto& result : *results) {
      if (pass.dropped()) return;
      if (result.status == "saved") {
        auto it = sync.server.find(result.id);
        const std::int64_t version = it == sync.server.end() ? 0 : it->second;
        sync.server.erase(result.id);
        sync.pictures.erase(result.id);
        ++pass.counts.diagrams_sent;
        if (version >= 1) delete_diagram_files(pass.caller, result.id, version);
      } else if (result.status == "stale") {
        sync.server.erase(result.id);
        if (result.item && apply_pulled_diagram_row(pass, *result.item) == DiagramApply::Changed)
          changed = true;
      } else {
        log()->warn("sync: a 3D diagram's delete was not saved ({})", result.status);
      }
    }
  }
  if (!pass.dropped()) save_sync_state(pass.sync);
}

void pull_diagram_feed(PassContext& pass, bool& changed) {
  auto& state = pass.sync.state;
  if (!state.links_scanned) state.diagrams.cursor.reset();
  const std::size_t links_before = state.note_links.size();
  bool read_to_end = false;
  for (std::size_t page = 0; page < kMaxDiagramPages && !pass.dropped(); ++page) {
    std::string path = fmt::format("v1/sync/explanations?limit={}", kDiagramPullRows);
    if (state.diagrams.cursor) path += "&cursor=" + encode_cursor(*state.diagrams.cursor);
    auto answer = sync_request("GET", path, pass.caller, std::nullopt, pass.cancel);
    if (!answer) {
      log()->warn("sync: 3D diagrams not pulled: {} {}", answer.error().status,
                  shown_code(answer.error().code));
      break;
    }
    if (pass.dropped()) return;
    static const Json kNoItems = Json::array();
    const Json* items = member(*answer, "items");
    if (!items || !items->is_array()) items = &kNoItems;
    for (const auto& row : *items) {
      if (row_text(row, "format") != "notebook") continue;
      auto id = row_diagram_id(row);
      const Json* note = member(row, "note_id");
      auto note_id = note ? parse_record_id(*note) : std::nullopt;
      if (!id || !note_id) continue;
      if (row_time(row, "deleted_at") == 0) {
        state.note_links[*note_id] = NoteLink{*id, filled_text(row, "thumb_r2_key")};
      } else if (auto it = state.note_links.find(*note_id);
                 it != state.note_links.end() && it->second.explanation == *id) {
        state.note_links.erase(it);
      }
    }
    pass.fetched = fetch_sync_files(
        pass.caller, diagram_rows_to_fetch(*answer, diagrams_state(pass.app)), {}, pass.cancel);
    bool complete = true;
    for (const auto& row : *items) {
      if (pass.dropped()) return;
      if (row_text(row, "format") != kPackedDiagramKind) continue;
      switch (apply_pulled_diagram_row(pass, row)) {
        case DiagramApply::Changed:
          changed = true;
          save_sync_state(pass.sync);
          break;
        case DiagramApply::NotNow:
          complete = false;
          break;
        case DiagramApply::Unchanged:
          break;
      }
    }
    pass.fetched.clear();
    if (!complete) break;
    if (const Json* cursor = member(*answer, "cursor"); cursor && cursor->is_string())
      state.diagrams.cursor = cursor->get<std::string>();
    save_sync_state(pass.sync);
    if (const Json* more = member(*answer, "has_more"); !more || *more != true) {
      read_to_end = true;
      break;
    }
  }
  if (pass.dropped()) return;
  if (read_to_end && !state.links_scanned) {
    state.links_scanned = true;
    save_sync_state(pass.sync);
  }
  publish_note_links(&state);
  if (state.note_links.size() != links_before) pass.app.emit_to("main", "note-links-changed", {});
}

void push_diagrams(PassContext& pass, bool& changed) {
  auto& sync = pass.sync.state.diagrams;
  const std::vector<Diagram> diagrams = clone_diagram_list(pass.app);
  const auto folder = diagrams_state(pass.app).folder;
  for (const auto& diagram : diagrams) {
    if (pass.dropped()) return;
    const std::string id = ascii_upper(diagram.id);
    const std::int64_t version = diagram_version(diagram);
    std::optional<std::int64_t> previous;
    if (auto it = sync.server.find(id); it != sync.server.end()) previous = it->second;
    if (previous == version &&
        !(picture_file_exists(folder, diagram.id) && !sync.pictures.contains(id)))
      continue;
    std::optional<std::string> scene;
    std::optional<std::string> picture;
    {
      auto& state = diagrams_state(pass.app);
      std::lock_guard lock(state.mutex);
      scene = read_diagram_scene(state.folder, diagram.id);
      if (scene) picture = read_diagram_picture(state.folder, diagram.id);
    }
    if (!scene) continue;
    const std::string name = fmt::format("{}-{}", id, version);
    auto not_sent = [&](const ServerError& error) {
      log()->warn("sync: a 3D diagram was not sent: {} {} {}", error.status, shown_code(error.code),
                  error.message);
    };
    auto answer_key = upload_sync_file(
        pass.caller, "answers", name, packed_diagram_text(pack_diagram(diagram, std::move(*scene))),
        "application/json", pass.cancel);
    if (!answer_key) {
      not_sent(answer_key.error());
      continue;
    }
    std::optional<std::string> thumb_key;
    if (picture) {
      auto sent = upload_sync_file(pass.caller, "thumbs", name, std::move(*picture), "image/jpeg",
                                   pass.cancel);
      if (sent) thumb_key = std::move(*sent);
    }
    const bool with_picture = thumb_key.has_value();
    auto results =
        push_rows(pass.caller, "explanations",
                  {diagram_row(diagram, *answer_key, std::move(thumb_key))}, pass.cancel);
    if (!results) {
      not_sent(results.error());
      continue;
    }
    if (pass.dropped()) return;
    const PushResult* first = results->empty() ? nullptr : &results->front();
    if (first && first->status == "saved") {
      sync.server[id] = version;
      if (with_picture)
        sync.pictures.insert(id);
      else
        sync.pictures.erase(id);
      ++pass.counts.diagrams_sent;
      if (previous && *previous != version) delete_diagram_files(pass.caller, id, *previous);
    } else if (first && first->status == "stale") {
      delete_diagram_files(pass.caller, id, version);
      if (first->item && apply_pulled_diagram_row(pass, *first->item) == DiagramApply::Changed)
        changed = true;
    } else {
      log()->warn("sync: a 3D diagram was not saved ({})",
                  shown_status(first ? first->status : std::string()));
    }
    save_sync_state(pass.sync);
  }
}

}  // namespace

std::string explanation_display_text(const SavedExplanation& explanation) {
  auto title = trim_white_space(explanation.title);
  if (!title.empty()) return std::string(title);
  return std::string(trim_white_space(explanation.question));
}

std::int64_t diagram_version(const Diagram& diagram) {
  return diagram.updated_at.seconds * 1000;
}

Json explanation_row(const SavedExplanation& explanation, std::string answer_key,
                     std::optional<std::string> thumb_key) {
  const std::int64_t created = time_ms(explanation.created_at);
  return Json{
      {"id", explanation.id},
      {"question", truncate_chars(explanation.question, 4000)},
      {"mode", "quick"},
      {"format", "notebook"},
      {"answer_r2_key", std::move(answer_key)},
      {"thumb_r2_key", thumb_key ? Json(std::move(*thumb_key)) : Json(nullptr)},
      {"source_app", explanation.source_app.empty()
                         ? Json(nullptr)
                         : Json(truncate_chars(explanation.source_app, 200))},
      {"title", truncate_chars(explanation_display_text(explanation), 500)},
      {"step_count", explanation.steps.size()},
      {"note_id", explanation.note_id ? Json(ascii_upper(*explanation.note_id)) : Json(nullptr)},
      {"saved_at", created},
      {"created_at", created},
      {"updated_at", time_ms(explanation.updated_at)},
  };
}

Json diagram_row(const Diagram& diagram, std::string answer_key,
                 std::optional<std::string> thumb_key) {
  const std::int64_t created = diagram.created_at.seconds * 1000;
  const std::string title = truncate_chars(diagram.title, 500);
  return Json{
      {"id", ascii_upper(diagram.id)},
      {"question", truncate_chars(diagram.question, 4000)},
      {"mode", "hq"},
      {"format", kPackedDiagramKind},
      {"answer_r2_key", std::move(answer_key)},
      {"thumb_r2_key", thumb_key ? Json(std::move(*thumb_key)) : Json(nullptr)},
      {"title", title.empty() ? Json(nullptr) : Json(title)},
      {"step_count", diagram.steps.size()},
      {"saved_at", created},
      {"created_at", created},
      {"updated_at", diagram_version(diagram)},
  };
}

Json diagram_delete_row(std::string_view id, std::int64_t t) {
  return Json{
      {"id", std::string(id)}, {"question", ""},  {"mode", "hq"},   {"format", kPackedDiagramKind},
      {"created_at", t},       {"updated_at", t}, {"deleted_at", t}};
}

void delete_diagram_files(const SyncCaller& caller, std::string_view id, std::int64_t version) {
  for (std::string_view kind : {"answers", "thumbs"})
    (void)send_server_request("DELETE", fmt::format("v1/files/{}/{}-{}", kind, id, version),
                              caller);
}

SyncResult<void> push_saved_explanations(PassContext& pass) {
  struct Pending {
    SavedExplanation explanation;
    std::optional<std::string> picture;
  };
  std::vector<Pending> pending;
  {
    auto& state = explanations_state(pass.app);
    std::lock_guard lock(state.mutex);
    for (const auto& [id, explanation] : state.explanations)
      if (explanation.uploaded_for != pass.sync.account)
        pending.push_back({explanation, read_explanation_picture(state.folder, id)});
  }
  std::ranges::stable_sort(pending, {}, [](const Pending& p) { return p.explanation.created_at; });
  for (auto& [explanation, picture] : pending) {
    if (pass.dropped()) return std::unexpected(cancelled_error());
    auto answer_key = upload_sync_file(pass.caller, "answers", explanation.id, explanation.scene,
                                       "application/x-ndjson; charset=utf-8", pass.cancel);
    if (!answer_key) return std::unexpected(answer_key.error());
    std::optional<std::string> thumb_key;
    if (picture) {
      auto sent = upload_sync_file(pass.caller, "thumbs", explanation.id, std::move(*picture),
                                   "image/jpeg", pass.cancel);
      if (sent) thumb_key = std::move(*sent);
    }
    auto results =
        push_rows(pass.caller, "explanations",
                  {explanation_row(explanation, *answer_key, std::move(thumb_key))}, pass.cancel);
    if (!results) return std::unexpected(results.error());
    const PushResult* first = results->empty() ? nullptr : &results->front();
    if (!first || (first->status != "saved" && first->status != "stale")) {
      log()->warn("sync: an explanation was not saved ({})",
                  shown_status(first ? first->status : std::string()));
      continue;
    }
    if (pass.dropped()) return std::unexpected(cancelled_error());
    auto& state = explanations_state(pass.app);
    std::lock_guard lock(state.mutex);
    const SavedExplanation* here = find_explanation(state, explanation.id);
    if (!here)
      return std::unexpected(
          ServerError{"That explanation is not here any more.", "local_write", 500});
    SavedExplanation uploaded = *here;
    uploaded.uploaded_for = pass.sync.account;
    if (auto written = write_explanation_file(state, uploaded); !written)
      return std::unexpected(ServerError{written.error(), "local_write", 500});
    ++pass.counts.explanations_sent;
  }
  return {};
}

std::vector<std::string> diagram_rows_to_fetch(const Json& page, DiagramsState& state) {
  std::vector<std::string> paths;
  const Json* items = member(page, "items");
  if (!items || !items->is_array()) return paths;
  std::lock_guard lock(state.mutex);
  for (const auto& row : *items) {
    if (row_text(row, "format") != kPackedDiagramKind || row_time(row, "deleted_at") != 0) continue;
    auto id = row_diagram_id(row);
    if (!id) continue;
    const std::int64_t remote = row_time(row, "updated_at");
    const Diagram* local = find_diagram(state.diagrams, *id);
    const std::int64_t version = local ? diagram_version(*local) : 0;
    if (!local || remote > version) {
      if (auto path = key_path(row, "answer_r2_key")) paths.push_back(*path);
      if (auto path = key_path(row, "thumb_r2_key")) paths.push_back(*path);
    } else if (remote == version && !picture_file_exists(state.folder, local->id)) {
      if (auto path = key_path(row, "thumb_r2_key")) paths.push_back(*path);
    }
  }
  return paths;
}

DiagramApply apply_pulled_diagram_row(PassContext& pass, const Json& row) {
  auto id = row_diagram_id(row);
  if (!id) return DiagramApply::Unchanged;
  auto& sync = pass.sync.state.diagrams;
  const std::int64_t remote = row_time(row, "updated_at");
  const std::optional<Diagram> local = local_diagram(pass.app, *id);
  const std::int64_t version = local ? diagram_version(*local) : 0;

  if (row_time(row, "deleted_at") != 0) {
    if (local && version > remote) return DiagramApply::Unchanged;
    sync.server.erase(*id);
    sync.pictures.erase(*id);
    if (!local || pass.dropped()) return DiagramApply::Unchanged;
    delete_synced_diagram(pass.app, local->id);
    ++pass.counts.diagrams_sent;
    return DiagramApply::Changed;
  }
  if (is_diagram_held_for_undo(pass.app, *id)) return DiagramApply::Unchanged;
  if (local && version > remote) return DiagramApply::Unchanged;
  if (local && version == remote) {
    sync.server[*id] = remote;
    if (!filled_text(row, "thumb_r2_key")) return DiagramApply::Unchanged;
    if (diagram_has_picture(pass.app, *id)) {
      sync.pictures.insert(*id);
      return DiagramApply::Unchanged;
    }
    const bool stored = fetch_missing_picture(pass, *id, row);
    if (stored) sync.pictures.insert(*id);
    return stored ? DiagramApply::Changed : DiagramApply::Unchanged;
  }

  auto path = key_path(row, "answer_r2_key");
  if (!path) return DiagramApply::Unchanged;
  std::optional<ServerAnswer> answer = take_or_get(pass, *path);
  if (!answer) return DiagramApply::NotNow;
  if (answer->status == 404) return DiagramApply::Unchanged;
  if (answer->status < 200 || answer->status > 299) return DiagramApply::NotNow;
  auto packed = parse_packed_diagram(answer->body);
  if (!packed || packed->tidewick != kPackedDiagramKind) return DiagramApply::Unchanged;
  const Json* created = member(row, "created_at");
  std::optional<std::int64_t> created_ms = created ? json_time_ms(*created) : std::nullopt;
  auto diagram = diagram_from_pulled(*id, row_text(row, "question"), row_text(row, "title"),
                                     created_ms, remote, *packed, utc_now());
  if (!diagram || pass.dropped()) return DiagramApply::Unchanged;
  if (local) diagram->id = local->id;  // the same record, whatever case its id was made in
  if (!store_synced_diagram(pass.app, *diagram, packed->code)) return DiagramApply::Unchanged;
  ++pass.counts.diagrams_sent;
  sync.server[*id] = remote;
  sync.pictures.erase(*id);
  if (fetch_missing_picture(pass, *id, row)) sync.pictures.insert(*id);
  return DiagramApply::Changed;
}

void sync_diagrams(PassContext& pass) {
  bool changed = false;
  send_diagram_deletes(pass, changed);
  if (!pass.dropped()) pull_diagram_feed(pass, changed);
  if (!pass.dropped()) push_diagrams(pass, changed);
  if (changed && !pass.dropped()) pass.app.emit_to("main", "diagrams-changed", {});
}

}  // namespace tw::sync
