// The pictures of the library's models: each made once on the hidden stage from the model's own
// tour script and kept as a JPEG in the cache folder under a name that changes with its pack.
#include <fmt/format.h>

#include <cstdint>
#include <set>

#include "shell/log.h"
#include "shell/runtime.h"
#include "src/card/stage.h"
#include "src/diagrams/library.h"
#include "src/util/files.h"
#include "src/util/paths.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMostPictureBytes = 4ull << 20;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("library");
}

struct LibraryPicturesState {
  std::mutex mutex;
  fs::path folder;                 // empty: pictures are neither made nor read
  std::vector<std::string> queue;  // ids still to picture, the next one first
  std::set<fs::path> failed;       // pictures whose scene did not build this session
  bool running = false;
};

LibraryPicturesState& pictures_state(shell::App& app) {
  if (auto* state = app.try_state<LibraryPicturesState>()) return *state;
  auto made = std::make_shared<LibraryPicturesState>();
  if (auto cache = app_cache_dir()) made->folder = *cache / kLibraryPicturesFolder;
  auto& state = app.manage(made);
  if (&state == made.get())
    app.on_shutdown([&state] {
      std::lock_guard lock(state.mutex);
      state.queue.clear();
      state.folder.clear();
    });
  return state;
}

std::optional<LibraryModel> find_model(std::string_view id) {
  for (auto& model : library_models())
    if (model.id == id) return std::move(model);
  return std::nullopt;
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool panel_or_stage_in_use(shell::App& app) {
  if (auto panel = app.get_window("panel"); panel && panel->is_visible()) return true;
  auto& stage = app.state<StageState>();
  std::lock_guard lock(stage.mutex);
  return stage.shown || stage.busy != 0;
}

// The next id to picture, or none when the list is done (the worker then ends).
std::optional<std::string> next_id(LibraryPicturesState& state) {
  std::lock_guard lock(state.mutex);
  if (state.queue.empty()) {
    state.running = false;
    return std::nullopt;
  }
  std::string id = std::move(state.queue.front());
  state.queue.erase(state.queue.begin());
  return id;
}

void stop_work(LibraryPicturesState& state) {
  std::lock_guard lock(state.mutex);
  state.queue.clear();
  state.running = false;
}

void picture_one(shell::App& app, LibraryPicturesState& state, const fs::path& folder,
                 const LibraryModel& model) {
  const fs::path path = library_picture_path(folder, model);
  {
    std::lock_guard lock(state.mutex);
    if (state.failed.contains(path)) return;
  }
  std::error_code ec;
  if (fs::exists(path, ec)) return;
  auto made = make_library_picture(app, folder, model);
  if (!made) {
    if (made.error() == kStageInUse) return stop_work(state);
    log()->info("library: no picture of {} ({})", model.id, made.error());
    std::lock_guard lock(state.mutex);
    state.failed.insert(path);
    return;
  }
  app.emit_to("main", "library-picture", shell::Json(model.id));
}

void picture_worker(shell::App& app) {
  auto& state = pictures_state(app);
  fs::path folder;
  {
    std::lock_guard lock(state.mutex);
    folder = state.folder;
  }
  bool made_any = false;
  while (auto id = next_id(state)) {
    if (panel_or_stage_in_use(app)) return stop_work(state);
    if (auto model = find_model(*id)) {
      picture_one(app, state, folder, *model);
      made_any = true;
    }
  }
  // The stage's web process goes after a while, as after a scene the user closed.
  if (made_any) close_stage_when_idle(app);
}

}  // namespace

std::string library_picture_key(const LibraryModel& model, const std::optional<std::string>& pack) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Written in key order, as the pictures already kept were named.
  hash = fnv1a(hash, shell::Json(library_model_json(model)).dump());
  hash = fnv1a(hash, pack ? std::string_view("\1") : std::string_view("\0", 1));
  if (pack) hash = fnv1a(hash, *pack);
  return fmt::format("{:016x}", hash);
}

fs::path library_picture_path(const fs::path& folder, const LibraryModel& model) {
  const auto pack = engine_asset("packs/" + model.id + ".js");
  return folder / fmt::format("{}-{}.jpg", model.id, library_picture_key(model, pack));
}

std::optional<std::string> read_library_picture(const fs::path& folder, std::string_view id) {
  if (folder.empty()) return std::nullopt;
  const auto model = find_model(id);  // only catalog ids ever name a file
  if (!model) return std::nullopt;
  auto bytes = read_file(library_picture_path(folder, *model), kMostPictureBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

bool save_library_picture(const fs::path& folder, const LibraryModel& model,
                          std::string_view jpeg) {
  if (auto made = make_private_folder(folder); !made) {
    log()->warn("library: no folder for the pictures ({})", made.error());
    return false;
  }
  const fs::path path = library_picture_path(folder, model);
  if (auto written = write_file_atomically(path, jpeg); !written) {
    log()->warn("library: could not keep the picture of {} ({})", model.id, written.error());
    return false;
  }
  std::error_code ec;
  const std::string prefix = model.id + "-";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Another model's id may begin with this one's ("car" and "car_engine"): the rest of the
    // name must be exactly a key.
    if (it->path() == path || !name.starts_with(prefix) || !name.ends_with(".jpg") ||
        name.size() != prefix.size() + 16 + 4)
      continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  return true;
}

std::expected<void, std::string> make_library_picture(shell::App& app, const fs::path& folder,
                                                      const LibraryModel& model) {
  auto picture = hidden_stage_picture(app, library_scene_script(model), kLibraryPictureWidth,
                                      kLibraryPictureHeight);
  if (!picture) return std::unexpected(std::move(picture.error()));
  if (!save_library_picture(folder, model, *picture))
    return std::unexpected(std::string("the picture could not be kept"));
  return {};
}

void make_library_pictures(shell::App& app, std::vector<std::string> ids) {
  auto& state = pictures_state(app);
  {
    std::lock_guard lock(state.mutex);
    if (state.folder.empty()) return;
    state.queue = std::move(ids);
    if (state.running || state.queue.empty()) return;
    state.running = true;
  }
  app.runtime().spawn_blocking([&app] { picture_worker(app); });
}

fs::path library_pictures_folder(shell::App& app) {
  auto& state = pictures_state(app);
  std::lock_guard lock(state.mutex);
  return state.folder;
}

void set_library_pictures_folder(shell::App& app, fs::path folder) {
  auto& state = pictures_state(app);
  std::lock_guard lock(state.mutex);
  state.folder = std::move(folder);
  state.failed.clear();
}

bool library_pictures_running(shell::App& app) {
  auto& state = pictures_state(app);
  std::lock_guard lock(state.mutex);
  return state.running;
}

}  // namespace tw
