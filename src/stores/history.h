// The answer history: every finished answer kept on disk (the `history` folder with its
// `index.json` and each answer's own files), the app-wide `HistoryState` behind them, the
// same-ask matching that replays a saved answer, and the history commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/core/capture.h"
#include "src/core/level.h"
#include "src/core/store_folder.h"

namespace tw {

inline constexpr std::size_t kHistoryCap = 200;
inline constexpr std::size_t kMaxHistoryQuestionChars = 4000;
// 2001-01-01T00:00:00Z in seconds since 1970: the epoch of the times in `index.json`.
inline constexpr double kHistoryEpochSeconds = 978307200.0;

struct SavedAnswer {
  std::string id;
  std::string question;
  std::string key;  // question_key(question)
  bool high_quality = false;
  bool has_picture = false;
  std::string title;
  std::uint32_t step_count = 0;
  std::int64_t created = 0;  // milliseconds since 1970-01-01 UTC
  std::int64_t last_shown = 0;
  std::uint32_t times_shown = 0;
  bool notebook = false;  // a card answer; false: a panel (3D) answer
  ExplainLevel level = ExplainLevel::Normal;

  friend bool operator==(const SavedAnswer&, const SavedAnswer&) = default;
};

// App-wide state; one lock around all of it, file writes included.
struct HistoryState {
  std::mutex mutex;
  std::filesystem::path folder;
  std::vector<SavedAnswer> entries;  // most recently saved first
  std::map<std::string, PictureSignature, std::less<>> signatures;
  std::size_t cap = kHistoryCap;
  // The index read at start held something unreadable: the file is kept aside before it is
  // first rewritten, so a damaged history can still be recovered by hand.
  bool set_aside_index = false;
};

// What a finished answer brings to be saved.
struct AnswerRecord {
  std::string answer;  // card script or text answer
  std::uint32_t step_count = 0;
  std::string question;
  bool has_picture = false;
  std::optional<PictureSignature> signature;
  bool high_quality = false;
  bool notebook = false;
  std::string title;
  ExplainLevel level = ExplainLevel::Normal;
  std::optional<std::string> picture_png;
};

// 1 to 64 characters, each an ASCII letter, digit or "-": the only ids that may name a file.
bool is_valid_history_id(std::string_view id);

// `<folder>/<id>.<extension>`; none for an id that is not valid.
std::optional<std::filesystem::path> history_file_path(const std::filesystem::path& folder,
                                                       std::string_view id,
                                                       std::string_view extension);
// `<folder>/<id>.<level>.answer`; none for an id that is not valid.
std::optional<std::filesystem::path> level_answer_path(const std::filesystem::path& folder,
                                                       std::string_view id, ExplainLevel level);

// Times of `index.json`: seconds since 2001-01-01 as a float; reading rounds to whole
// milliseconds, clamps to the 64-bit range, and reads a value that is not a number as 0.
double history_seconds(std::int64_t millis);
std::int64_t history_millis(double seconds);

// The records of `index.json`, keys in file order; "notebook" and "level" only when set.
nlohmann::ordered_json saved_answer_to_json(const SavedAnswer& entry);
std::expected<SavedAnswer, std::string> saved_answer_from_json(const nlohmann::ordered_json& json);
// The whole file: pretty, two-space indent, "[]" when empty, no final line feed.
std::string history_index_text(std::span<const SavedAnswer> entries);

// Reads `index.json` of `state.folder` into `state.entries`: a damaged entry is skipped with a
// warning, a file that is no JSON array gives none; either way the file is set aside before
// its first rewrite. Entries with a bad id or without their answer file are dropped.
void read_history_index(HistoryState& state);
// Resolves nothing: registers the state for `folder` (the store folder of "history") with the
// index read, and logs the count.
HistoryState& load_history(shell::App& app, const StoreFolder& folder);

// The registered state; callers lock `mutex` themselves.
HistoryState& history_state(shell::App& app);

// The operations below expect the caller to hold `history.mutex`.
std::optional<SavedAnswer> save_answer_to_history(HistoryState& history, const AnswerRecord& record,
                                                  std::int64_t now);
void write_history_index(HistoryState& history);
std::expected<std::string, std::string> read_saved_answer(const std::filesystem::path& folder,
                                                          std::string_view id);
std::expected<std::string, std::string> read_history_picture(const std::filesystem::path& folder,
                                                             std::string_view id);
std::optional<SavedAnswer> find_history_entry(std::span<const SavedAnswer> entries,
                                              std::string_view id);
// Writes the index even when no entry has the id.
void mark_answer_shown(HistoryState& history, std::string_view id, std::int64_t now);
// Latest `last_shown` first, equal times in list order; at most `count`.
std::vector<SavedAnswer> newest_history_entries(std::span<const SavedAnswer> entries,
                                                std::size_t count);
// Every error, a missing file included, is ignored; an invalid id touches nothing.
void delete_history_files(const std::filesystem::path& folder, std::string_view id);
void remove_history_entry(HistoryState& history, std::string_view id);

// "history-changed" to `main` and a tray rebuild; call it after the lock is released.
void notify_history_changed(shell::App& app);

// Same-ask matching.
std::string question_key(std::string_view question);
// The `.sig` file ("TWS1", then width, height, source width and height as little-endian
// 32-bit numbers, then the grey bytes); none for any file that breaks the format.
std::string signature_file_bytes(const PictureSignature& signature);
std::optional<PictureSignature> parse_signature_file(std::string_view bytes);
// Whether the two source sizes are within 0.8 to 1.25 of each other on both sides.
bool signature_sizes_match(const PictureSignature& fresh, const PictureSignature& saved);
// The best correlation of the two grey maps over shifts of -6..+6 cells each way; -1 when no
// shift overlaps enough.
double signature_similarity(const PictureSignature& fresh, const PictureSignature& saved);
inline constexpr double kSameAskThreshold = 0.92;

// `text_answer` given: the saved answer's kind must match it; absent: any kind matches.
std::optional<SavedAnswer> find_same_ask(HistoryState& history, std::string_view question,
                                         bool high_quality, bool has_picture,
                                         const PictureSignature* signature, bool notebook,
                                         std::optional<bool> text_answer);

void register_history_commands();

}  // namespace tw
