// Kept 3D diagrams: the record and its three files in the diagrams folder (`<id>.json`,
// `<id>.js`, `<id>.jpg`), the app-wide `DiagramsState`, loading at start with the one-time move
// of earlier 3D answers out of the history, keeping and replacing, delete with undo, and the
// packed form that carries a diagram to the account's file store.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/util/time.h"

namespace tw {

inline constexpr std::size_t kMaxDiagramQuestionChars = 4000;
inline constexpr std::size_t kMaxDiagramTitleChars = 160;
inline constexpr std::size_t kMaxDiagramSteps = 20;
inline constexpr std::size_t kMaxDiagramStepChars = 120;
inline constexpr std::string_view kDiagramsFolderName = "diagrams3d";
inline constexpr std::string_view kHistoryImportedMarker = ".history-imported";
inline constexpr std::chrono::milliseconds kDiagramUndoWindow{8000};

struct Diagram {
  std::string id;
  std::string question;
  std::string title;
  std::vector<std::string> steps;
  bool from_screen = false;
  bool flat = false;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<UtcTime> opened_at;
  std::optional<std::string> imported_from;
  friend bool operator==(const Diagram&, const Diagram&) = default;
};

// "Diagram { id: "…", question: "…", … }": the fields by name in their declared order.
std::string diagram_debug_text(const Diagram& diagram);

// What a deletion keeps for undo: the record as it was listed and the bytes of the files that
// could be read, by extension ("json", "js", "jpg").
struct DeletedDiagram {
  Diagram diagram;
  std::map<std::string, std::string> files;
};

struct DiagramsState {
  std::mutex mutex;  // guards everything below, file writes included
  std::filesystem::path folder;
  std::vector<Diagram> diagrams;  // newest `updated_at` first
  std::optional<DeletedDiagram> undo;
  std::uint64_t deletions = 0;  // the token of the last deletion
};

// ---- ids, paths and files (no lock taken) ----

// 1 to 64 bytes, each an ASCII letter, digit or "-": the only ids that may name a file.
bool is_valid_diagram_id(std::string_view id);
// `<folder>/<id>.<extension>`; the id must have passed `is_valid_diagram_id`.
std::filesystem::path diagram_file_path(const std::filesystem::path& folder, std::string_view id,
                                        std::string_view extension);
// The script, untrimmed; none for an invalid id, a missing or unreadable file, or blank text.
std::optional<std::string> read_diagram_scene(const std::filesystem::path& folder,
                                              std::string_view id);
bool picture_file_exists(const std::filesystem::path& folder, std::string_view id);
std::optional<std::string> read_diagram_picture(const std::filesystem::path& folder,
                                                std::string_view id);
std::expected<std::string, std::string> read_path_to_string(const std::filesystem::path& path);

// The record file's text: pretty JSON, keys in field order, no final line feed.
std::string diagram_record_text(const Diagram& diagram);
std::expected<Diagram, std::string> parse_diagram_record(std::string_view text);

bool save_diagram_record(const std::filesystem::path& folder, const Diagram& diagram);
// Writes the script and the record as one change: both go to staging files first, then the
// script and then the record are renamed into place; when a step fails the files that were
// there before are put back (or, for a new diagram, removed) and false is returned. An old
// picture is removed only once both renames have worked.
bool write_diagram_files(const std::filesystem::path& folder, const Diagram& diagram,
                         std::string_view scene, bool drop_old_picture = false);
void remove_diagram_picture(const std::filesystem::path& folder, std::string_view id);

// The rename `write_diagram_files` uses; tests put one in that fails on a chosen call. None puts
// the system's back.
using DiagramRename =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
void set_diagram_rename(DiagramRename rename);

// ---- the list (the caller holds the lock) ----

const Diagram* find_diagram(const std::vector<Diagram>& diagrams, std::string_view id);
std::optional<Diagram> clone_diagram(const Diagram* diagram);
const Diagram* find_diagram_by_question(const std::vector<Diagram>& diagrams,
                                        std::string_view question);
std::optional<Diagram> keep_diagram(DiagramsState& state, std::string_view question,
                                    std::string_view title, const std::vector<std::string>& steps,
                                    std::string_view scene, bool from_screen, bool flat,
                                    std::optional<std::string> imported_from, UtcTime time);
void sort_diagrams(std::vector<Diagram>& diagrams);
bool save_diagram_picture(DiagramsState& state, std::string_view id, std::string_view jpeg);
void delete_diagrams(DiagramsState& state, const std::vector<std::string>& ids);
std::optional<std::string> next_missing_id(const std::set<std::string>& all,
                                           const std::set<std::string>& present,
                                           std::string_view excluded,
                                           const std::optional<std::string>& after);

// ---- the list (the lock taken here) ----

DiagramsState& diagrams_state(shell::App& app);
bool is_diagram_held_for_undo(shell::App& app, std::string_view id);
bool diagram_has_picture(shell::App& app, std::string_view id);
std::vector<Diagram> clone_diagram_list(shell::App& app);

// ---- text ----

UtcTime diagram_timestamp(UtcTime time);
std::string collapse_whitespace(std::string_view text);
std::string diagram_display_title(const Diagram& diagram);

// "diagrams-changed" to `main`, then a sync soon. Call with the lock released.
void notify_diagrams_changed(shell::App& app);

// ---- loading ----

// The history's saved 3D answers that a first start brings over, as the move sees them.
struct HistoryAnswerForMove {
  std::string id;
  std::string question;
  std::string title;
  std::string answer;
  bool has_picture = false;
  std::int64_t created_ms = 0;
};

// Builds the state of the diagrams folder; the one-time move runs outside self-test mode when
// the marker is missing and takes the registered history. Registers the state unless one is.
DiagramsState& load_diagrams(shell::App& app, const std::filesystem::path& notes_folder,
                             bool selftest);
// Loads without registering and without the history (the move is left to the caller).
void read_diagrams_folder(DiagramsState& state, const std::filesystem::path& folder);
// The move's body over answers given oldest shown first; gives how many were kept.
std::size_t move_history_answers(DiagramsState& state,
                                 const std::vector<HistoryAnswerForMove>& answers, UtcTime now);

// ---- delete and undo ----

// The caller holds the lock. The token of the deletion, none when no diagram has this id.
std::optional<std::uint64_t> remove_diagram_to_undo(DiagramsState& state, std::string_view id);
bool drop_undo_if_current(shell::App& app, std::uint64_t token);
void delete_diagram(shell::App& app, std::string_view id);
void undo_diagram_delete(shell::App& app);
void commit_diagram_delete(shell::App& app);

// How the diagrams' delayed work (the undo slot's expiry, the tile picture) is started: the
// runtime's timer by default, `blocking` work then going on to the blocking pool; tests keep the
// task and run it themselves. None puts the default back.
using DiagramTimer =
    std::function<void(shell::App&, std::chrono::milliseconds delay, std::function<void()> task)>;
void start_diagram_timer(shell::App& app, std::chrono::milliseconds delay,
                         std::function<void()> task, bool blocking);
void set_diagram_timer(DiagramTimer timer);

// ---- the packed form ----

struct PackedDiagram {
  std::string tidewick;
  std::int64_t version = 1;
  std::string code;
  std::vector<std::string> steps;
  bool from_screen = false;
  bool flat = false;
  std::optional<std::string> imported_from;
  friend bool operator==(const PackedDiagram&, const PackedDiagram&) = default;
};

inline constexpr std::string_view kPackedDiagramKind = "diagram3d";

PackedDiagram pack_diagram(const Diagram& diagram, std::string code);
std::string packed_diagram_text(const PackedDiagram& packed);
std::expected<PackedDiagram, std::string> parse_packed_diagram(std::string_view bytes);
// The whole second at or before the time; outside the calendar, `now` in whole seconds.
UtcTime datetime_from_epoch_ms(std::int64_t millis, UtcTime now);
// A pulled diagram: none when the packed text is unreadable or not a diagram.
std::optional<Diagram> diagram_from_pulled(std::string_view id, std::string_view question,
                                           std::string_view title,
                                           std::optional<std::int64_t> created_ms,
                                           std::int64_t changed_ms, const PackedDiagram& packed,
                                           UtcTime now);
bool store_synced_diagram(shell::App& app, const Diagram& diagram, std::string_view scene);
void delete_synced_diagram(shell::App& app, std::string_view id);

}  // namespace tw
