// The account's rows of the kind "explanations": saved explanations go up once per account, the
// links between notes and explanations come down, and kept 3D diagrams travel both ways with
// their pictures and deletes. Here, above `diagrams`, because `ask` (which `diagrams` stands
// on) reaches the lower sync module.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "src/diagrams/diagrams.h"
#include "src/stores/explanations.h"
#include "src/sync/exchange.h"

namespace tw::sync {

inline constexpr std::size_t kDiagramPullRows = 200;
inline constexpr std::size_t kMaxDiagramPages = 200;

// Title trimmed when not empty, else the question trimmed.
std::string explanation_display_text(const SavedExplanation& explanation);
// The version both sides name a diagram by: its updatedAt in whole seconds, as milliseconds.
std::int64_t diagram_version(const Diagram& diagram);

nlohmann::json explanation_row(const SavedExplanation& explanation, std::string answer_key,
                               std::optional<std::string> thumb_key);
nlohmann::json diagram_row(const Diagram& diagram, std::string answer_key,
                           std::optional<std::string> thumb_key);
nlohmann::json diagram_delete_row(std::string_view id, std::int64_t t);

// Uploads every saved explanation not yet held by this account, oldest first.
SyncResult<void> push_saved_explanations(PassContext& pass);
// Deletes, pull (with the note links) and push of 3D diagrams; failures are only logged.
void sync_diagrams(PassContext& pass);

enum class DiagramApply { Unchanged = 0, Changed = 1, NotNow = 2 };
DiagramApply apply_pulled_diagram_row(PassContext& pass, const nlohmann::json& row);
// The file-store paths to fetch ahead for the page's 3D diagram rows.
std::vector<std::string> diagram_rows_to_fetch(const nlohmann::json& page, DiagramsState& state);
// DELETE of the version's answer and picture files; answers and failures are ignored.
void delete_diagram_files(const SyncCaller& caller, std::string_view id, std::int64_t version);

}  // namespace tw::sync
