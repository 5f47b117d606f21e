/*
 * Keeps saved explanations as one JSON file each and mirrors them in a map by id. Loading reads
 * each file through deserialize_explanation into a new ExplanationsState and hands that to the
 * app; saving writes the file first and the map after it. Ids become file names, so they are
 * validated on both paths. load_explanations has to run before explanations_state is used, and its
 * form without a folder needs NotesState to be there already. The functions that take the state or
 * its map do not lock, so that is the caller's part.
 */
#include "src/stores/explanations.h"

#include <fmt/format.h>

#include <system_error>

#include "shell/log.h"
#include "src/core/record_files.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/util/files.h"
#include "src/util/json_strict.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("explanations");
}

// Tests presence only: a key whose value is null passes here and is left to the typed readers. The
// first missing key in the given order is the one reported.
std::expected<void, std::string> require(const OrderedJson& json,
                                         std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (!json.contains(std::string(key)))
      return std::unexpected(fmt::format("missing field `{}`", key));
  return {};
}

// Only the title has to be present. Both fields are read before the reader's error is looked at,
// so a bad one rejects the step at the end.
std::expected<Step, std::string> read_step(const OrderedJson& json) {
  if (!json.is_object()) return std::unexpected(std::string("a step must be a JSON object"));
  if (auto has = require(json, {"title"}); !has) return std::unexpected(has.error());
  Step step;
  FieldReader take;
  take([&] { return record_json::text(json, "title", ""); }, step.title);
  take([&] { return record_json::text(json, "caption", ""); }, step.caption);
  if (!take.error().empty()) return std::unexpected(take.error());
  return step;
}

// An absent list reads as no steps, but a present value that is not an array, null included, is an
// error. One bad step rejects the whole list: a step without a title gives "`steps`: missing field
// `title`".
std::expected<std::vector<Step>, std::string> read_steps(const OrderedJson& json) {
  auto it = json.find("steps");
  if (it == json.end()) return std::vector<Step>{};
  if (!it->is_array()) return std::unexpected(std::string("`steps`: expected an array"));
  std::vector<Step> steps;
  for (const auto& item : *it) {
    auto step = read_step(item);
    if (!step) return std::unexpected("`steps`: " + step.error());
    steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace

bool is_valid_explanation_id(std::string_view id) {
  return is_valid_history_id(id);
}

// The ordered JSON type keeps insertion order, so the order of these statements is the order of
// the keys in the file. The two optional fields are left out, not written as null, when they have
// no value.
OrderedJson explanation_to_json(const SavedExplanation& explanation) {
  OrderedJson json = OrderedJson::object();
  json["id"] = explanation.id;
  json["question"] = explanation.question;
  json["title"] = explanation.title;
  OrderedJson steps = OrderedJson::array();
  for (const auto& step : explanation.steps)
    steps.push_back(OrderedJson{{"title", step.title}, {"caption", step.caption}});
  json["steps"] = std::move(steps);
  json["scene"] = explanation.scene;
  json["sourceApp"] = explanation.source_app;
  if (explanation.note_id) json["noteID"] = *explanation.note_id;
  json["createdAt"] = format_rfc3339(explanation.created_at);
  json["updatedAt"] = format_rfc3339(explanation.updated_at);
  if (explanation.uploaded_for) json["uploadedFor"] = *explanation.uploaded_for;
  return json;
}

std::string explanation_file_text(const SavedExplanation& explanation) {
  return pretty_record_text(explanation_to_json(explanation));
}

// Five keys have to be present; title, steps, sourceApp, noteID and uploadedFor may be missing. An
// error in any field gives no explanation at all, so callers never see a half-filled one.
std::expected<SavedExplanation, std::string> explanation_from_json(const OrderedJson& json) {
  if (!json.is_object())
    return std::unexpected(std::string("an explanation must be a JSON object"));
  if (auto has = require(json, {"id", "question", "scene", "createdAt", "updatedAt"}); !has)
    return std::unexpected(has.error());
  SavedExplanation explanation;
  FieldReader take;
  take([&] { return record_json::text(json, "id", ""); }, explanation.id);
  take([&] { return record_json::text(json, "question", ""); }, explanation.question);
  take([&] { return record_json::text(json, "title", ""); }, explanation.title);
  take([&] { return read_steps(json); }, explanation.steps);
  take([&] { return record_json::text(json, "scene", ""); }, explanation.scene);
  take([&] { return record_json::text(json, "sourceApp", ""); }, explanation.source_app);
  take([&] { return record_json::opt_text(json, "noteID"); }, explanation.note_id);
  take([&] { return record_json::time(json, "createdAt", {}); }, explanation.created_at);
  take([&] { return record_json::time(json, "updatedAt", {}); }, explanation.updated_at);
  take([&] { return record_json::opt_text(json, "uploadedFor"); }, explanation.uploaded_for);
  if (!take.error().empty()) return std::unexpected(take.error());
  return explanation;
}

std::expected<SavedExplanation, std::string> deserialize_explanation(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return std::unexpected(json.error());
  return explanation_from_json(*json);
}

// The pointer leads into the map, so it must not be used after the entry is erased. Saving the
// same id again overwrites the object it points to.
const SavedExplanation* find_explanation(const ExplanationsState& state, std::string_view id) {
  auto it = state.explanations.find(std::string(id));
  return it == state.explanations.end() ? nullptr : &it->second;
}

std::optional<SavedExplanation> insert_explanation(
    std::unordered_map<std::string, SavedExplanation>& map, std::string id,
    SavedExplanation explanation) {
  std::optional<SavedExplanation> earlier;
  // The earlier value has to be moved out first, because insert_or_assign overwrites it.
  if (auto it = map.find(id); it != map.end()) earlier = std::move(it->second);
  map.insert_or_assign(std::move(id), std::move(explanation));
  return earlier;
}

std::expected<void, std::string> write_explanation_file(ExplanationsState& state,
                                                        const SavedExplanation& explanation) {
  // Checked before any path is built from the id, so a refused id touches neither the disk nor the
  // map.
  if (!is_valid_explanation_id(explanation.id))
    return std::unexpected(
        fmt::format("The explanation could not be saved ({}).", "its id may not name a file"));
  std::error_code error;
  create_private_folders(state.folder, error);
  if (error) return std::unexpected(error.message());
  if (auto written = write_file_atomically(record_file_path(state.folder, explanation.id),
                                           explanation_file_text(explanation));
      !written)
    return std::unexpected(
        fmt::format("The explanation could not be saved ({}).", written.error()));
  // Reached only after the file was written, so a failed save leaves the map with the earlier
  // version.
  insert_explanation(state.explanations, explanation.id, explanation);
  return {};
}

// Only builds the path and does not test that the picture exists: the id "abc" gives "abc.jpg" in
// the folder.
std::optional<fs::path> explanation_picture_path(const fs::path& folder, std::string_view id) {
  if (!is_valid_explanation_id(id)) return std::nullopt;
  return folder / (std::string(id) + ".jpg");
}

std::optional<std::string> read_explanation_picture(const fs::path& folder, std::string_view id) {
  auto path = explanation_picture_path(folder, id);
  if (!path) return std::nullopt;
  auto bytes = read_store_file(*path, kReadFileCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

ExplanationsState& load_explanations(shell::App& app) {
  fs::path notes_folder;
  {
    // The lock covers just the copy of the folder path, so it is not held while the files are
    // read.
    auto& notes = app.state<NotesState>();
    std::lock_guard lock(notes.mutex);
    notes_folder = notes.folder;
  }
  return load_explanations(app, notes_folder / "explanations");
}

ExplanationsState& load_explanations(shell::App& app, const fs::path& folder) {
  // The state is filled before the app gets it, so no other thread can reach it yet and its mutex
  // is not needed.
  auto state = std::make_shared<ExplanationsState>();
  state->folder = folder;
  remove_interrupted_temp_files(folder);
  // The map key is the id inside the file, not the file's name. If two files hold the same id, the
  // one later in sorted order wins.
  for (const auto& name : sorted_entry_names(folder)) {
    if (!json_file_stem(name)) continue;
    const fs::path path = folder / name;
    auto text = read_store_file(path, kReadFileCap);
    auto explanation =
        text ? deserialize_explanation(*text)
             : std::expected<SavedExplanation, std::string>(std::unexpected(text.error()));
    // An id that may not name a file would be written under a path it chose.
    if (!explanation || !is_valid_explanation_id(explanation->id)) {
      log()->warn("explanations: skipping unreadable {}", path.string());
      continue;
    }
    // The id is copied out before the explanation that owns it is moved.
    std::string id = explanation->id;
    insert_explanation(state->explanations, std::move(id), std::move(*explanation));
  }
  return app.manage<ExplanationsState>(std::move(state));
}

ExplanationsState& explanations_state(shell::App& app) {
  return app.state<ExplanationsState>();
}

// May be called before anything is loaded: try_state then gives null and the answer is none.
// Otherwise the id is copied under the lock.
std::optional<std::string> last_saved_note_id(shell::App& app) {
  auto* state = app.try_state<ExplanationsState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return state->last_note_id;
}

}  // namespace tw
