// Saved explanations: finished card answers kept so a note can link to them and the card can
// play them again. One pretty JSON record and one picture per explanation in the
// `explanations` folder, all held in memory by `ExplanationsState` from start to exit.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/app.h"
#include "src/card/card_script.h"
#include "src/util/time.h"

namespace tw {

struct SavedExplanation {
  std::string id;
  std::string question;
  std::string title;
  std::vector<Step> steps;
  std::string scene;  // the card script exactly as the card played it
  std::string source_app;
  std::optional<std::string> note_id;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<std::string> uploaded_for;  // the account that holds a copy on the server
  friend bool operator==(const SavedExplanation&, const SavedExplanation&) = default;
};

struct ExplanationsState {
  std::mutex mutex;  // guards everything below, file writes included
  std::filesystem::path folder;
  std::unordered_map<std::string, SavedExplanation> explanations;
  std::optional<std::string> last_note_id;  // the note of the latest Save to Notes from the card
};

// 1 to 64 ASCII letters, digits and "-": the only ids that may name a file (ids also come from
// the server and from links).
bool is_valid_explanation_id(std::string_view id);

nlohmann::ordered_json explanation_to_json(const SavedExplanation& explanation);
std::string explanation_file_text(const SavedExplanation& explanation);
// Strict: a key given twice or a required key missing makes the whole record unreadable.
std::expected<SavedExplanation, std::string> explanation_from_json(
    const nlohmann::ordered_json& json);
std::expected<SavedExplanation, std::string> deserialize_explanation(std::string_view text);

// Exactly that id (case-sensitive); none otherwise. The state's lock is held by the caller.
const SavedExplanation* find_explanation(const ExplanationsState& state, std::string_view id);
// The earlier record under that id, if any.
std::optional<SavedExplanation> insert_explanation(
    std::unordered_map<std::string, SavedExplanation>& map, std::string id,
    SavedExplanation explanation);
// Folder, then the record file through a temporary file, then the map. The lock is held by the
// caller.
std::expected<void, std::string> write_explanation_file(ExplanationsState& state,
                                                        const SavedExplanation& explanation);

// "<folder>/<id>.jpg"; none for an id that may not name a file.
std::optional<std::filesystem::path> explanation_picture_path(const std::filesystem::path& folder,
                                                              std::string_view id);
// The bytes of the picture (JPEG, or PNG when downloaded so); none when it cannot be read.
std::optional<std::string> read_explanation_picture(const std::filesystem::path& folder,
                                                    std::string_view id);

// Reads "explanations" in the registered notes folder and registers the state.
ExplanationsState& load_explanations(shell::App& app);
ExplanationsState& load_explanations(shell::App& app, const std::filesystem::path& folder);

ExplanationsState& explanations_state(shell::App& app);
std::optional<std::string> last_saved_note_id(shell::App& app);

}  // namespace tw
