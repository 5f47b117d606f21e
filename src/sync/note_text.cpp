/*
 * Carries notes' formatted texts, and other sync files, to and from the server. A text travels as
 * a small JSON document under a name computed from the note id, and parse_note_html_file accepts
 * it only if tag, note and version fit. Batches run through run_in_flight on a few threads. Texts
 * still to come sit in one process-wide, mutex-guarded map, from which the two commands at the end
 * can report or fetch a single note's text outside a sync pass.
 */
#include "src/sync/note_text.h"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "src/core/commands.h"
#include "src/stores/notes.h"
#include "src/sync/rows.h"
#include "src/sync/sync_shared.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;

// Counts the calling thread, which works along with the started ones.
constexpr std::size_t kFilesInFlight = 8;

std::optional<std::int64_t> note_updated_ms(const Note& note) {
  return note.updated_at.seconds * 1000 + note.updated_at.nanos / 1'000'000;
}

}  // namespace

// A name-based UUID: the same id gives the same name in any letter case and on each computer, so
// no lookup is needed. Changing the 16 namespace bytes or the upper-casing would give other names,
// and texts already stored would not be found.
std::string note_html_uuid(std::string_view note_id) {
  static constexpr char kNamespace[] = "tidewick-note-ht";
  uuid_t space;
  std::copy_n(kNamespace, 16, space);
  const std::string name = ascii_upper(note_id);
  uuid_t out;
  uuid_generate_sha1(out, space, name.data(), name.size());
  // 36 characters and the closing zero that uuid_unparse_upper writes.
  char text[37];
  uuid_unparse_upper(out, text);
  return std::string(text, 36);
}

std::string note_html_path(std::string_view note_id) {
  return "v1/files/notes/" + note_html_uuid(note_id);
}

std::string note_html_document(std::string_view note_id, std::int64_t updated_at,
                               std::string_view html) {
  nlohmann::ordered_json document;
  document["tidewick"] = "note-html";
  document["v"] = 1;
  document["note"] = ascii_upper(note_id);
  document["updated_at"] = updated_at;
  document["html"] = std::string(html);
  // Invalid UTF-8 in the text is replaced rather than making dump throw. The ordered type keeps
  // the members in the order set above.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Allows for a time stored in whole seconds: 5000 matches a wanted 5999, but not 6000, and 5001
// does not match 5999 because it has milliseconds of its own. It works in one direction only, so
// the order of the arguments matters.
bool note_version_matches(std::int64_t have_ms, std::int64_t want_ms) {
  return have_ms == want_ms ||
         (have_ms % 1000 == 0 && have_ms < want_ms && want_ms - have_ms <= 999);
}

// Separates "no usable text" from "could not tell". A 404, or a document that is malformed, for
// another note or of another version, is a success with an empty value. Other statuses outside 200
// to 299 are errors, so callers can keep the text wanted and try again.
SyncResult<std::optional<std::string>> parse_note_html_file(std::uint16_t status,
                                                            std::string_view body,
                                                            std::string_view note_id,
                                                            const Json& row) {
  if (status == 404) return std::optional<std::string>();
  if (status < 200 || status > 299)
    return std::unexpected(ServerError{"GET v1/files/notes", std::nullopt, status});
  const Json document = parse_json_or_discarded(body);
  if (!document.is_object()) return std::optional<std::string>();
  auto member = [&](std::string_view key) -> const Json* {
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
  };
  const Json* tag = member("tidewick");
  const Json* note = member("note");
  if (!tag || *tag != "note-html") return std::optional<std::string>();
  if (!note || !note->is_string() ||
      !equal_ignoring_ascii_case(note->get_ref<const std::string&>(), note_id))
    return std::optional<std::string>();
  const Json* made = member("updated_at");
  // An unreadable document time becomes -1 while a missing row time becomes 0, so two missing
  // times do not pass for a match.
  const std::int64_t document_ms = made ? json_time_ms(*made).value_or(-1) : -1;
  std::int64_t row_ms = 0;
  if (row.is_object())
    if (auto it = row.find("updated_at"); it != row.end()) row_ms = json_time_ms(*it).value_or(0);
  if (!note_version_matches(document_ms, row_ms)) return std::optional<std::string>();
  const Json* html = member("html");
  if (!html || !html->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(html->get<std::string>());
}

// Returns the key the server gave the file. An answer of 200 to 299 without a text key is an error
// too, and keeps its status. The status is what lets upload_note_texts tell a 413 from other
// failures.
SyncResult<std::string> upload_sync_file(const SyncCaller& caller, std::string_view kind,
                                         std::string_view name, std::string body,
                                         std::string_view content_type,
                                         const shell::CancelToken* cancel) {
  const std::string path = fmt::format("v1/files/{}/{}", kind, name);
  auto answer = send_server_request(
      "PUT", path, caller, RequestBody{std::move(body), std::string(content_type)}, cancel);
  if (!answer) return std::unexpected(answer.error());
  const Json parsed = parse_json_or_discarded(answer->body);
  if (answer->status >= 200 && answer->status <= 299 && parsed.is_object())
    if (auto key = parsed.find("key"); key != parsed.end() && key->is_string())
      return key->get<std::string>();
  std::optional<std::string> code;
  if (parsed.is_object())
    if (auto error = parsed.find("error"); error != parsed.end() && error->is_object())
      if (auto c = error->find("code"); c != error->end() && c->is_string())
        code = c->get<std::string>();
  return std::unexpected(ServerError{fmt::format("PUT v1/files/{}", kind), code, answer->status});
}

// Workers draw the next index from a shared counter, so each index runs once and a slow item does
// not hold up the rest. For 3 items two threads start and the caller is the third; for none,
// nothing runs. fn is called from several threads at once and must guard what it shares.
void run_in_flight(std::size_t count, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) fn(i);
  };
  const std::size_t workers = std::min(kFilesInFlight, count);
  // Declared after the counter and the lambda, so the jthreads join on leaving before those are
  // destroyed.
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  if (workers > 0) work();
}

FetchedFiles fetch_sync_files(const SyncCaller& caller, std::vector<std::string> paths,
                              const std::function<void()>& progress,
                              const shell::CancelToken* cancel) {
  std::ranges::sort(paths);
  // unique drops only neighbouring repeats, hence the sort; each path is requested once.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  FetchedFiles fetched;
  std::mutex mutex;
  run_in_flight(paths.size(), [&](std::size_t i) {
    if (cancel && cancel->cancelled()) return;
    auto answer = send_server_request("GET", paths[i], caller, std::nullopt, cancel);
    // A request that failed outright leaves no entry, while an error status from the server is
    // stored like any other answer for the caller to judge.
    if (!answer) return;
    {
      std::lock_guard lock(mutex);
      fetched.emplace(paths[i], std::move(*answer));
    }
    // Called outside the lock from whichever worker finished, so calls can overlap.
    if (progress) progress();
  });
  return fetched;
}

// Uses up the picture fetched ahead, if there is one, and otherwise requests it. Each failure,
// from a key that is not text to a wrong size, reads as no picture.
std::optional<std::string> fetch_sync_picture(const nlohmann::json& key, FetchedFiles& fetched,
                                              const SyncCaller& caller,
                                              const shell::CancelToken* cancel) {
  if (!key.is_string()) return std::nullopt;
  auto path = files_path_for_key(key.get_ref<const std::string&>());
  if (!path) return std::nullopt;
  std::optional<ServerAnswer> answer;
  if (auto it = fetched.find(*path); it != fetched.end()) {
    answer = std::move(it->second);
    fetched.erase(it);
  } else if (auto got = send_server_request("GET", *path, caller, std::nullopt, cancel)) {
    answer = std::move(*got);
  }
  if (!answer || answer->status != 200) return std::nullopt;
  const std::string& body = answer->body;
  // The lower bound also makes the two byte checks below valid. They compare as unsigned because
  // 0xFF in a signed char would be -1.
  if (body.size() < 2 || body.size() > kMostSyncPictureBytes) return std::nullopt;
  if (static_cast<unsigned char>(body[0]) != 0xFF || static_cast<unsigned char>(body[1]) != 0xD8)
    return std::nullopt;
  return std::move(answer->body);
}

PendingNoteHtml& pending_note_html() {
  // Created on first use, which the language makes thread-safe, and shared by the sync pass and
  // the commands.
  static PendingNoteHtml pending;
  return pending;
}

namespace {

std::optional<std::int64_t> pending_ms(const std::string& id) {
  auto& pending = pending_note_html();
  std::lock_guard lock(pending.mutex);
  auto it = pending.wanted.find(id);
  if (it == pending.wanted.end()) return std::nullopt;
  return it->second;
}

// Fetches one wanted text ahead of the sync. No lock is held during the request, so the note's
// version is checked again before saving; an edit made meanwhile wins. On each failure the id
// stays wanted. The pending lock is taken only after the notes lock is released.
bool fetch_note_html_now(shell::App& app, const std::string& id) {
  auto ms = pending_ms(id);
  if (!ms) return false;
  auto caller = sync_session_token();
  if (!caller) return false;
  auto answer = send_server_request("GET", note_html_path(id), *caller);
  if (!answer) return false;
  auto html = parse_note_html_file(answer->status, answer->body, id, Json{{"updated_at", *ms}});
  if (!html || !*html) return false;
  {
    auto& state = app.state<NotesState>();
    std::lock_guard lock(state.mutex);
    const Note* note = find_note(state.notes, id);
    if (!note || !note_version_matches(*note_updated_ms(*note), *ms)) return false;
    if (!save_note_record(state, *note, **html)) return false;
  }
  {
    auto& pending = pending_note_html();
    std::lock_guard lock(pending.mutex);
    pending.wanted.erase(id);
  }
  emit_note_html(app, id);
  return true;
}

}  // namespace

void register_note_text_commands() {
  register_command("note_html_pending", [](CommandCall& call) -> CommandResult {
    // Ids are upper-cased because the map is searched by exact text.
    return pending_ms(ascii_upper(call.args.text("id"))).has_value();
  });
  register_command("note_html_now", [](CommandCall& call) -> CommandResult {
    return fetch_note_html_now(call.app, ascii_upper(call.args.text("id")));
  });
}

}  // namespace tw::sync
