// The library of ready-made 3D models: the catalog the engine's packs come with, and opening a
// model on the panel and the stage with a short tour of its parts.
#pragma once

#include <expected>
#include <filesystem>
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
shell::Payload library_model_json(const LibraryModel& model);

// The scene that shows the model: an overview step, then a step for each of its first nine
// parts whose names do not end in a digit.
std::string library_scene_script(const LibraryModel& model);
// "Ask about the human heart" (a name such as "CPU chip" keeps its capital).
std::string library_placeholder(std::string_view name);
// What the panel's questions about the open model are prefixed with.
std::string library_prompt_prefix(const LibraryModel& model);

// Opens the model with this id (byte for byte) on the panel and the stage.
std::expected<void, std::string> library_open(shell::App& app, std::string_view id);

// ---- pictures of the models, made on the hidden stage and kept in the cache folder ----

inline constexpr std::string_view kLibraryPicturesFolder = "model-pictures";
inline constexpr int kLibraryPictureWidth = 400;  // the 3D card's size while it makes one
inline constexpr int kLibraryPictureHeight = 280;

// A hash of what the picture shows: the model's catalog entry and its pack's bytes (none when
// the pack is missing), as 16 hex digits.
std::string library_picture_key(const LibraryModel& model, const std::optional<std::string>& pack);
// `<folder>/<id>-<key>.jpg`.
std::filesystem::path library_picture_path(const std::filesystem::path& folder,
                                           const LibraryModel& model);
// The kept picture of the model with this id, when there is one for its current pack.
std::optional<std::string> read_library_picture(const std::filesystem::path& folder,
                                                std::string_view id);
// Keeps the picture and removes the model's pictures of earlier packs.
bool save_library_picture(const std::filesystem::path& folder, const LibraryModel& model,
                          std::string_view jpeg);

// Makes the model's picture on the hidden stage and keeps it in the folder.
std::expected<void, std::string> make_library_picture(shell::App& app,
                                                      const std::filesystem::path& folder,
                                                      const LibraryModel& model);
// Makes the missing pictures of these models, in this order, one at a time on a worker, telling
// `main` "library-picture" (the id) after each. A new call replaces the list; an empty one stops
// the work after the picture being made. The work stops as well while the stage or the panel is
// in use. Pictures that failed are not tried again for the same pack.
void make_library_pictures(shell::App& app, std::vector<std::string> ids);
// The folder the pictures are kept in (the app's cache folder unless a test set another).
std::filesystem::path library_pictures_folder(shell::App& app);
void set_library_pictures_folder(shell::App& app, std::filesystem::path folder);
bool library_pictures_running(shell::App& app);

// `library_list`, `library_open`, `library_picture` and `library_pictures_make`.
void register_library_commands();

}  // namespace tw
