// The library of ready-made 3D models: the catalog the engine's packs come with, and opening a
// model on the panel and the stage with a short tour of its parts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tw {

struct LibraryModel {
  std::string id;
  std::string name;
  std::string detail;
  std::vector<std::string> parts;
  friend bool operator==(const LibraryModel&, const LibraryModel&) = default;
};

inline constexpr std::string_view kModelNotInLibrary = "That model is not in the library.";

// One catalog line: `id (Title): part, part, …`; nothing when it does not have that shape.
std::optional<LibraryModel> parse_catalog_line(std::string_view line);
// "part_left_ventricle" → "Left ventricle".
std::string humanize_part_name(std::string_view text);
// Every line of the catalog text that parses, in order.
std::vector<LibraryModel> parse_catalog(std::string_view bytes);
// The embedded catalog, parsed afresh (empty when it is missing).
std::vector<LibraryModel> library_models();
shell::Json library_model_json(const LibraryModel& model);

// The scene that shows the model: an overview step, then a step for each of its first nine
// parts whose names do not end in a digit.
std::string library_scene_script(const LibraryModel& model);
// "Ask about the human heart" (a name such as "CPU chip" keeps its capital).
std::string library_placeholder(std::string_view name);
// What the panel's questions about the open model are prefixed with.
std::string library_prompt_prefix(const LibraryModel& model);

// Opens the model with this id (byte for byte) on the panel and the stage.
std::expected<void, std::string> library_open(shell::App& app, std::string_view id);

// `library_list` and `library_open`.
void register_library_commands();

}  // namespace tw
