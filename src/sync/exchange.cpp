/*
 * Moves rows between the server and the local stores, one kind of record at a time. Each pulled
 * row goes through apply_pulled_row, which weighs it against the local row and the seen entry (the
 * version and fingerprint last in step) and then brings store, local row and seen entry into line.
 * For the way out, row_needs_push compares against that same entry, and upload_note_texts has to
 * run before push_rows so that note rows carry their file keys. Texts put off during the apply are
 * noted as wanted and collected later by fetch_wanted_note_texts. Store locks are released before
 * the server is called.
 */
#include "src/sync/exchange.h"

#include <fmt/format.h>

#include "shell/log.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/sync/rows.h"
#include "src/sync/sync_status.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("sync");
}

// Floor division, so a time before 1970 keeps its whole second.
std::int64_t floor_seconds(std::int64_t ms) {
  // Integer division rounds toward zero, so a negative remainder takes one more off: -1500 gives
  // -1 with -500 left, hence -2, while -2000 stays -2.
  return ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
}

// Gives a failed store write the shape of a server error, so apply_pulled_row can return it
// through the same SyncResult as a failed request.
ServerError local_write_error(std::string text) {
  return ServerError{std::move(text), "local_write", 500};
}

// The wanted version is kept twice: in the pass's sync state, which fetch_wanted_note_texts works
// from, and in the mutex-guarded pending map, which the note text commands read. Change both
// together, as forget_wanted does.
void note_wanted(PassContext& pass, const std::string& id, std::int64_t ms) {
  pass.sync.state.html_wanted[id] = ms;
  auto& pending = pending_note_html();
  std::lock_guard lock(pending.mutex);
  pending.wanted[id] = ms;
}

void forget_wanted(PassContext& pass, const std::string& id) {
  pass.sync.state.html_wanted.erase(id);
  auto& pending = pending_note_html();
  std::lock_guard lock(pending.mutex);
  pending.wanted.erase(id);
}

// For a note, the notes lock ends with its block before the reminders lock is taken, so the two
// are not held at once. Kinds other than notes and snippets pass through untouched, which fits
// is_purge_row, as it answers false for them.
bool remove_purged(PassContext& pass, std::string_view kind, const std::string& id) {
  const std::vector<std::string> ids{id};
  if (kind == "notes") {
    {
      auto& notes = pass.app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      remove_notes_and_folders(notes, ids, {});
    }
    auto& reminders = pass.app.state<RemindersState>();
    std::lock_guard lock(reminders.mutex);
    remove_reminders_and_unlink(reminders, {}, ids);
  } else if (kind == "snippets") {
    auto& snippets = pass.app.state<SnippetsState>();
    std::lock_guard lock(snippets.mutex);
    remove_snippets(snippets, ids);
  }
  return true;
}

}  // namespace

std::string encode_cursor(std::string_view cursor) {
  std::string out;
  for (const char c : cursor) {
    // Where char is signed, a byte from 0x80 up would be negative and would not format as two hex
    // digits. As unsigned, a space becomes "%20" and 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~')
      out += c;
    else
      out += fmt::format("%{:02X}", byte);
  }
  return out;
}

std::string pull_path(std::string_view kind, const std::optional<std::string>& cursor) {
  std::string path = fmt::format("v1/sync/{}?limit={}", kind, kPullPageRows);
  if (cursor && !cursor->empty()) path += "&cursor=" + encode_cursor(*cursor);
  return path;
}

// Asks for page after page, each with the cursor the page before gave, and returns all rows with
// the last cursor. An error on a page returns that error alone, without rows or cursor, so the
// caller's own cursor still stands for the next try.
SyncResult<PulledRows> pull_kind_pages(const SyncCaller& caller, std::string_view kind,
                                       std::optional<std::string> cursor,
                                       const shell::CancelToken* cancel) {
  PulledRows pulled;
  // The page limit ends the loop even if the server keeps announcing more. That is not an error:
  // the rows so far are returned with the cursor reached, and a later pull can go on from there.
  for (std::size_t page = 0; page < kMaxPullPages; ++page) {
    auto answer = sync_request("GET", pull_path(kind, cursor), caller, std::nullopt, cancel);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->is_object()) break;
    if (auto items = answer->find("items"); items != answer->end() && items->is_array())
      for (auto& item : *items) pulled.items.push_back(std::move(item));
    // A page without a text cursor leaves the previous one in force, so the position already
    // reached is not lost.
    if (auto next = answer->find("cursor"); next != answer->end() && next->is_string())
      cursor = next->get<std::string>();
    auto more = answer->find("has_more");
    // Only a has_more that is exactly true goes on; a missing member or another type counts as the
    // end.
    if (more == answer->end() || *more != true) break;
  }
  pulled.cursor = std::move(cursor);
  return pulled;
}

// Tells a final removal from a move to the Trash. A deleted snippet is always a purge. A deleted
// note is one only when title, body and content_r2_key are all empty or missing, so a deleted note
// that still has a title is applied as an ordinary row. A deleted_at that is missing, unreadable
// or not above 0 means not deleted.
bool is_purge_row(std::string_view kind, const Json& row) {
  auto member = [&](std::string_view key) -> const Json* {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
  };
  const Json* deleted_at = member("deleted_at");
  const bool deleted = deleted_at && json_time_ms(*deleted_at).value_or(0) > 0;
  if (kind == "snippets") return deleted;
  if (kind != "notes") return false;
  auto filled = [&](std::string_view key) {
    const Json* value = member(key);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
  };
  return deleted && !filled("title") && !filled("body") && !filled("content_r2_key");
}

// Decides first and writes last: purge, already in step, local newer, echo of a local deletion,
// then the fetch of a note's text, and only then the store. A failed fetch therefore leaves the
// record and its seen entry as they were, and the row can be applied again. False means nothing
// changed here, which includes a row without a usable id.
SyncResult<bool> apply_pulled_row(PassContext& pass, std::string_view kind, const Json& row) {
  if (!row.is_object()) return false;
  const auto id = parse_record_id(row.contains("id") ? row["id"] : Json());
  if (!id) return false;
  const std::int64_t remote = row_updated_ms(row);
  auto& rows = pass.local_rows[std::string(kind)];
  auto& seen = pass.sync.state.seen[std::string(kind)];
  const auto local = rows.find(*id);
  const bool here = local != rows.end();
  // Strictly newer: with equal times the server's row is applied, unless the seen entry shows that
  // version is already in step.
  const bool local_newer = here && row_updated_ms(local->second) > remote;

  if (is_purge_row(kind, row)) {
    seen.erase(*id);
    // A local edit made after the purge keeps the record. Its seen entry is already gone, so
    // row_needs_push says yes and the record goes up again.
    if (!here || local_newer) return false;
    if (pass.dropped()) return std::unexpected(cancelled_error());
    remove_purged(pass, kind, *id);
    rows.erase(*id);
    mark_kind_changed(pass.changes, kind);
    return true;
  }
  if (here)
    if (auto entry = seen.find(*id); entry != seen.end() && entry->second.ms == remote)
      return false;
  if (local_newer) {
    // The empty print equals no fingerprint, which has at least one hex digit, so the local row is
    // sure to be pushed. With local time 2000 and remote 1000 the entry becomes 1000 with no
    // print.
    seen[*id] = Seen{remote, ""};
    return false;
  }
  if (!here) {
    auto entry = seen.find(*id);
    auto tombstones = pass.deleted_here.find(std::string(kind));
    // Seen at 1000 and deleted here, a pulled row of 1000 is only the old version coming back and
    // is passed over. A row of 1500 was changed elsewhere after that and is applied, which
    // restores the record.
    if (entry != seen.end() && entry->second.ms == remote &&
        tombstones != pass.deleted_here.end() && tombstones->second.contains(*id))
      return false;
  }

  std::optional<std::string> html;
  bool wanted = false;
  if (kind == "notes") {
    if (auto path = note_html_path_for_row(*id, row)) {
      // A note already here gets its text at once even when new texts are deferred; only notes new
      // to this computer wait for the wanted step.
      if (!pass.defer_new_texts || here) {
        std::optional<ServerAnswer> answer;
        // A text fetched ahead is moved out and its entry erased, so it serves one row; without
        // one, the request is made here.
        if (auto it = pass.fetched.find(*path); it != pass.fetched.end()) {
          answer = std::move(it->second);
          pass.fetched.erase(it);
        } else {
          auto got = send_server_request("GET", *path, pass.caller, std::nullopt, pass.cancel);
          if (!got) return std::unexpected(got.error());
          answer = std::move(*got);
        }
        auto text = parse_note_html_file(answer->status, answer->body, *id, row);
        if (!text) return std::unexpected(text.error());
        html = std::move(*text);
      } else {
        wanted = true;
      }
    }
  }

  // The request above may have taken a while, so cancellation is checked again right before the
  // store is written.
  if (pass.dropped()) return std::unexpected(cancelled_error());
  auto applied = apply_row_locally(pass.app, kind, pass.user_id, row,
                                   html ? std::optional<std::string_view>(*html) : std::nullopt);
  if (!applied) return std::unexpected(local_write_error(applied.error()));
  // Success without a row means the store holds no record for this id afterwards, so the seen
  // entry and the local row go as well.
  if (!*applied) {
    seen.erase(*id);
    rows.erase(*id);
  } else {
    // The fingerprint is taken from the row as the store now gives it back, not from the pulled
    // one. If the store normalises a value, the difference does not look like a local edit on the
    // next push.
    seen[*id] = Seen{remote, row_fingerprint(**applied)};
    rows[*id] = std::move(**applied);
    if (wanted) note_wanted(pass, *id, remote);
    // Records which version's text is in step. Without a text the entry must go, or
    // upload_note_texts could take an old one as proof that the server holds this version.
    if (html)
      pass.sync.state.html[*id] = remote;
    else
      pass.sync.state.html.erase(*id);
  }
  mark_kind_changed(pass.changes, kind);
  return true;
}

// Sends the rows in slices of kPushBatchRows: 450 rows go as 200, 200 and 50. An answer of an
// unexpected shape adds no results, so the list can be shorter than the rows; match results by id,
// not by position. The first failed request ends the push and returns just its error.
SyncResult<std::vector<PushResult>> push_rows(const SyncCaller& caller, std::string_view kind,
                                              const std::vector<Json>& rows,
                                              const shell::CancelToken* cancel) {
  std::vector<PushResult> results;
  const std::string path = fmt::format("v1/sync/{}", kind);
  for (std::size_t start = 0; start < rows.size(); start += kPushBatchRows) {
    const std::size_t end = std::min(rows.size(), start + kPushBatchRows);
    Json items = Json::array();
    for (std::size_t i = start; i < end; ++i) items.push_back(rows[i]);
    Json body{{"items", std::move(items)}};
    auto answer = sync_request("POST", path, caller, body, cancel);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->is_object()) continue;
    auto list = answer->find("results");
    if (list == answer->end() || !list->is_array()) continue;
    for (const auto& entry : *list) {
      PushResult result;
      if (entry.is_object()) {
        if (auto it = entry.find("id"); it != entry.end() && it->is_string())
          result.id = ascii_upper(it->get<std::string>());
        if (auto it = entry.find("status"); it != entry.end() && it->is_string())
          result.status = it->get<std::string>();
        if (auto it = entry.find("item"); it != entry.end() && it->is_object()) result.item = *it;
      }
      results.push_back(std::move(result));
    }
  }
  return results;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be sign-extended and flip the upper bits too,
    // giving a different hash on platforms where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Two rows get the same print when they differ only in the members left out here, in the name of
// the stored text file, or within one second of a time: 1500 ms and 1999 ms both become 1. The
// json object keeps its keys sorted, so the order of members in the input does not matter.
// Changing these rules changes the prints, and rows in step would then look edited.
std::string row_fingerprint(const Json& row) {
  Json canonical = Json::object();
  if (row.is_object()) {
    for (const auto& [key, value] : row.items()) {
      if (key == "user_id" || key == "revision" || key == "synced_at" || key == "created_at" ||
          key == "updated_at")
        continue;
      if (key == "content_r2_key") {
        canonical[key] = value.is_string() && !value.get_ref<const std::string&>().empty();
      } else if (key.ends_with("_at") || key == "snoozed_until") {
        auto ms = json_time_ms(value);
        canonical[key] = ms ? Json(floor_seconds(*ms)) : Json(nullptr);
      } else {
        canonical[key] = value;
      }
    }
  }
  return fmt::format("{:x}", fnv1a64(compact_json(canonical)));
}

// A row goes up when it was never in step, when its content differs, or when only its time moved
// on. The last case is needed because the fingerprint leaves updated_at out.
bool row_needs_push(const Json& row, const std::optional<Seen>& seen) {
  if (!seen) return true;
  if (row_fingerprint(row) != seen->print) return true;
  return row_updated_ms(row) > seen->ms;
}

std::optional<std::string> note_html_path_for_row(std::string_view id, const Json& row) {
  if (!row.is_object()) return std::nullopt;
  if (auto rich = row.find("has_rich_text"); rich != row.end() && *rich == true)
    return std::nullopt;
  std::string key;
  if (auto it = row.find("content_r2_key"); it != row.end() && it->is_string())
    key = ascii_upper(it->get<std::string>());
  const std::string text_id = note_html_uuid(id);
  // The key must name the file derived from this very note id. The key is upper-cased first
  // because note_html_uuid gives upper case; a key that names something else means there is no
  // text to fetch.
  if (!key.ends_with("/NOTES/" + text_id)) return std::nullopt;
  return "v1/files/notes/" + text_id;
}

std::optional<std::string> note_html_path_if_needed(const std::unordered_set<std::string>& ids,
                                                    const SeenMap& seen, const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto id = parse_record_id(row.contains("id") ? row["id"] : Json());
  if (!id || !ids.contains(*id)) return std::nullopt;
  // A row at the version last in step needs no text, as apply_pulled_row passes over it when the
  // record is here.
  if (auto entry = seen.find(*id); entry != seen.end() && entry->second.ms == row_updated_ms(row))
    return std::nullopt;
  return note_html_path_for_row(*id, row);
}

std::string format_status_tally(const std::map<std::string, std::uint32_t>& tally) {
  std::string out = "{";
  for (const auto& [status, count] : tally) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("\"{}\": {}", status, count);
  }
  return out + "}";
}

RowMap local_rows(shell::App& app, std::string_view kind, std::string_view user_id) {
  RowMap rows;
  auto put = [&](Json row) {
    // The id is copied out before the row is moved into the map, since the move would empty it.
    std::string id = row["id"].get<std::string>();
    rows.emplace(std::move(id), std::move(row));
  };
  if (kind == "notes" || kind == "folders") {
    auto& state = app.state<NotesState>();
    std::lock_guard lock(state.mutex);
    if (kind == "notes")
      for (const auto& note : state.notes) put(note_to_row(note, user_id));
    else
      for (const auto& folder : state.folders) put(folder_to_row(folder));
  } else if (kind == "reminders") {
    auto& state = app.state<RemindersState>();
    std::lock_guard lock(state.mutex);
    for (const auto& reminder : state.reminders) put(reminder_to_row(reminder));
  } else {
    // Each kind not named above ends here, so the caller must pass a known one.
    auto& state = app.state<SnippetsState>();
    std::lock_guard lock(state.mutex);
    for (const auto& snippet : state.snippets) put(snippet_to_row(snippet));
  }
  return rows;
}

// Works in three steps: choose the texts under short locks, upload them in parallel, then write
// the results into rows and state on the calling thread. Rows whose content_r2_key is not text are
// left alone.
SyncResult<void> upload_note_texts(PassContext& pass, std::vector<Json>& rows) {
  struct Upload {
    std::size_t row;
    std::string id;
    std::int64_t ms;
    std::string document;
  };
  std::vector<Upload> uploads;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json& row = rows[i];
    auto key = row.find("content_r2_key");
    if (key == row.end() || !key->is_string()) continue;
    const std::string id = ascii_upper(row.value("id", ""));
    const std::int64_t ms = row_updated_ms(row);
    // The server already holds the text of this exact version, so the row keeps its key.
    if (auto held = pass.sync.state.html.find(id);
        held != pass.sync.state.html.end() && held->second == ms)
      continue;
    std::optional<std::string> html;
    {
      auto& notes = pass.app.state<NotesState>();
      std::lock_guard lock(notes.mutex);
      html = read_note_html(notes, id);
    }
    // No text can be read here, so the row must not claim one.
    if (!html) {
      *key = nullptr;
      continue;
    }
    uploads.push_back(Upload{i, id, ms, note_html_document(id, ms, *html)});
  }

  std::mutex mutex;
  std::vector<std::pair<std::size_t, SyncResult<std::string>>> finished;
  // Each index is run once, so its document can be moved out. The workers touch only the guarded
  // results list; the pass and the rows need no lock because run_in_flight returns after the last
  // worker is done.
  run_in_flight(uploads.size(), [&](std::size_t i) {
    auto result = upload_sync_file(pass.caller, "notes", note_html_uuid(uploads[i].id),
                                   std::move(uploads[i].document), "application/json", pass.cancel);
    std::lock_guard lock(mutex);
    finished.emplace_back(i, std::move(result));
  });

  std::optional<ServerError> failure;
  for (auto& [i, result] : finished) {
    Json& row = rows[uploads[i].row];
    if (result) {
      row["content_r2_key"] = *result;
      pass.sync.state.html[uploads[i].id] = uploads[i].ms;
    } else if (result.error().status == 413) {
      log()->warn("sync: a note's formatted text is too big for the server; it goes as plain text");
      row["content_r2_key"] = nullptr;
    } else {
      // Kept until the loop ends so that uploads which did succeed are still recorded and need not
      // be sent again at the same version.
      failure = result.error();
    }
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

std::size_t fetch_wanted_note_texts(PassContext& pass) {
  // A copy, because forget_wanted erases from the original while the loop below runs over this
  // one.
  const auto wanted = pass.sync.state.html_wanted;
  std::vector<std::string> paths;
  {
    auto& pending = pending_note_html();
    std::lock_guard lock(pending.mutex);
    for (const auto& [id, ms] : wanted) {
      pending.wanted[id] = ms;
      paths.push_back(note_html_path(id));
    }
  }
  auto answers = fetch_sync_files(
      pass.caller, std::move(paths), [&] { bump_notes_done(pass.app); }, pass.cancel);

  auto& notes = pass.app.state<NotesState>();
  // The note as it is now, when it still is the version the text was wanted for.
  auto wanted_version = [&](const std::string& id, std::int64_t ms) -> const Note* {
    const Note* note = find_note(notes.notes, id);
    if (!note || !note_version_matches(
                     note->updated_at.seconds * 1000 + note->updated_at.nanos / 1'000'000, ms))
      return nullptr;
    return note;
  };
  std::size_t fetched = 0;
  for (const auto& [id, ms] : wanted) {
    // Ids not reached yet stay wanted, so a later pass can take them up.
    if (pass.dropped()) break;
    bool matches = false;
    {
      std::lock_guard lock(notes.mutex);
      matches = wanted_version(id, ms) != nullptr;
    }
    // The note is gone or has another version, so this text no longer fits: stop wanting it and
    // send the event all the same.
    if (!matches) {
      forget_wanted(pass, id);
      emit_note_html(pass.app, id);
      continue;
    }
    auto answer = answers.find(note_html_path(id));
    // No answer, or below an error status, leaves the id wanted for another try. A 404 or a
    // document that does not fit yields an empty text instead, and the id is forgotten.
    if (answer == answers.end()) continue;
    auto html = parse_note_html_file(answer->second.status, answer->second.body, id,
                                     Json{{"updated_at", ms}});
    if (!html) continue;
    if (pass.before_wanted_text_saved) pass.before_wanted_text_saved(id);
    forget_wanted(pass, id);
    if (*html) {
      std::unique_lock lock(notes.mutex);
      // The user may have edited the note since it was looked at: that edit wins, and it goes up
      // with the next push like any other.
      const Note* note = wanted_version(id, ms);
      if (note && save_note_record(notes, Note(*note), **html)) {
        if (const Note* stored = find_note(notes.notes, id)) {
          // The stored note belongs to the notes store, so its row is built before the lock is
          // released; the pass's own maps are updated after.
          Json row = note_to_row(*stored, pass.user_id);
          lock.unlock();
          // Saving the text can change the row's content. Without the new fingerprint
          // row_needs_push would take that for an edit made here and send it back.
          pass.sync.state.seen["notes"][id] = Seen{ms, row_fingerprint(row)};
          pass.local_rows["notes"][id] = std::move(row);
          pass.sync.state.html[id] = ms;
          pass.changes.notes = true;
          ++fetched;
        }
      }
    }
    emit_note_html(pass.app, id);
  }
  if (fetched > 0) log()->info("sync: the formatting of {} notes came", fetched);
  return fetched;
}

}  // namespace tw::sync
