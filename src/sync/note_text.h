// A note's formatted text on the server: its text id (a name-based UUID every computer derives
// from the note id), its file-store path and document, the reader that checks a downloaded
// document against the note version it must belong to, the file-store requests, the texts still
// wanted, and the two commands with which the notes page fetches a waiting text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/sync/sync_server.h"

namespace tw::sync {

// Version 5 in the namespace of the 16 bytes "tidewick-note-ht", named by the upper-cased note
// id; upper case.
std::string note_html_uuid(std::string_view note_id);
// "v1/files/notes/<text id>".
std::string note_html_path(std::string_view note_id);
// {"tidewick":"note-html","v":1,"note":<id upper>,"updated_at":<ms>,"html":<html>}.
std::string note_html_document(std::string_view note_id, std::int64_t updated_at,
                               std::string_view html);
// 404: no text; another status outside 2xx: an error; else the text when the document is the
// note's and fits the row's updated_at (equal, or a whole second at most 999 ms before it).
SyncResult<std::optional<std::string>> parse_note_html_file(std::uint16_t status,
                                                            std::string_view body,
                                                            std::string_view note_id,
                                                            const nlohmann::json& row);
// The same fit rule for a note's updatedAt (ms) against a wanted version.
bool note_version_matches(std::int64_t note_ms, std::int64_t wanted_ms);

// PUT "v1/files/<kind>/<name>"; the key the store gives back.
SyncResult<std::string> upload_sync_file(const SyncCaller& caller, std::string_view kind,
                                         std::string_view name, std::string body,
                                         std::string_view content_type,
                                         const shell::CancelToken* cancel = nullptr);
// Runs fn(0) … fn(count - 1), at most 8 at a time; returns when all have run.
void run_in_flight(std::size_t count, const std::function<void(std::size_t)>& fn);

using FetchedFiles = std::map<std::string, ServerAnswer>;
// GETs every path (sorted, each once), at most 8 at a time; answers of any status are kept,
// paths that got none are absent. `progress` runs once after each answer.
FetchedFiles fetch_sync_files(const SyncCaller& caller, std::vector<std::string> paths,
                              const std::function<void()>& progress,
                              const shell::CancelToken* cancel = nullptr);

// The picture a row's file key names: taken out of `fetched` when it is there (once), else asked
// for. Kept only as a JPEG of 2 to 3,999,999 bytes answered with status 200; anything else, or
// no answer, is none and no error.
inline constexpr std::size_t kMostSyncPictureBytes = 3'999'999;
std::optional<std::string> fetch_sync_picture(const nlohmann::json& key, FetchedFiles& fetched,
                                              const SyncCaller& caller,
                                              const shell::CancelToken* cancel = nullptr);

// The texts still wanted (note id upper case -> updated_at), for the notes page's commands.
struct PendingNoteHtml {
  std::mutex mutex;
  std::unordered_map<std::string, std::int64_t> wanted;
};
PendingNoteHtml& pending_note_html();

// `note_html_pending` and `note_html_now`.
void register_note_text_commands();

}  // namespace tw::sync
