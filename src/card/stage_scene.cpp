// Scene runs on the stage and the watchers of a shown scene.
#include <pthread.h>

#include <memory>
#include <thread>

#include "src/card/stage.h"
#include "src/core/placement.h"
#include "src/platform/platform.h"
#include "src/util/clock.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw {
namespace {

std::string cut_text(const shell::Json& object, const char* key, std::size_t characters) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(first_scalars(it->get_ref<const std::string&>(), characters));
}

SceneResult failed(std::string_view error) {
  SceneResult result;
  result.error = std::string(error);
  return result;
}

StageTimings timings(shell::App& app) {
  auto& state = app.state<StageState>();
  std::lock_guard lock(state.mutex);
  return state.timings;
}

// Lowers `busy` when the run ends, however it ends.
struct BusyRun {
  StageState& state;
  ~BusyRun() {
    std::lock_guard lock(state.mutex);
    if (state.busy > 0) --state.busy;
  }
};

bool scene_current(StageState& state, std::uint64_t generation) {
  std::lock_guard lock(state.mutex);
  return state.generation == generation && state.shown;
}

// One round of the cursor watcher: the window takes the mouse only over the 3D card, or while a
// drag that began there goes on. Gives whether it now takes it. The round reads the pointer
// without the main thread; the window's place and scale, which only the main thread knows, are
// refreshed there about once a second and the click-through switch is handed there, both
// without waiting, so a busy main loop holds up nothing.
bool cursor_round(shell::App& app, std::uint64_t generation, bool taken) {
  auto& state = app.state<StageState>();
  std::optional<StageRect> card;
  std::optional<StageOrigin> origin;
  bool dragging = false, refresh = false;
  {
    std::lock_guard lock(state.mutex);
    card = state.card;
    dragging = state.dragging;
    if (state.origin && state.origin->generation == generation) origin = state.origin;
    refresh = !state.origin_asked &&
              (!origin || monotonic_now() - origin->read_at >= std::chrono::seconds(1));
    if (refresh) state.origin_asked = true;
  }
  if (!app.get_window(kStageLabel)) return false;
  if (refresh)
    app.run_on_main([&app, generation] {
      auto& state = app.state<StageState>();
      auto window = app.get_window(kStageLabel);
      auto position = window ? window->position() : std::unexpected(std::string("no stage"));
      const double scale = platform::monitors()->window_scale();
      std::lock_guard lock(state.mutex);
      state.origin_asked = false;
      if (position && scale > 0)
        state.origin = StageOrigin{generation, double(position->x) * scale,
                                   double(position->y) * scale, scale, monotonic_now()};
      state.cursor_wake.notify_all();
      if (state.motion) state.motion->wake();  // the card can be placed now
    });
  bool inside = false;
  auto cursor = platform::monitors()->cursor();
  if (card && cursor && origin) {
    const double x = (cursor->x - origin->x) / origin->scale;
    const double y = (cursor->y - origin->y) / origin->scale;
    inside = card->x <= x && x <= card->x + card->w && card->y <= y && y <= card->y + card->h;
  }
  const bool take = inside || (dragging && taken);
  if (take != taken) switch_stage_input(app, take);
  return take;
}

// The watcher's thread: it sleeps while no scene is shown; while one is, it runs a round at most
// every `cursor_poll`, each after the pointer moved (or something here changed, or a second
// passed). Where the desktop cannot report moves, it runs a round every `cursor_poll`.
void watch_stage_cursor(shell::App& app) {
  auto& state = app.state<StageState>();
  auto motion = platform::monitors()->watch_pointer_motion();
  std::unique_lock lock(state.mutex);
  state.motion = motion;
  std::uint64_t watched = 0;
  bool taken = false;
  while (!state.ending) {
    if (!state.shown) {
      // A switch handed over just before the scene went must not leave the window taking clicks.
      if (std::exchange(taken, false)) {
        lock.unlock();
        switch_stage_input(app, false);
        lock.lock();
      }
      state.cursor_wake.wait(lock, [&] { return state.ending || state.shown; });
      continue;
    }
    if (state.generation != watched) {
      watched = state.generation;
      taken = false;
    }
    const auto poll = state.timings.cursor_poll;
    lock.unlock();
    taken = cursor_round(app, watched, taken);
    lock.lock();
    state.cursor_wake.wait_for(lock, poll, [&] { return state.ending; });
    if (motion && !state.ending) {
      lock.unlock();
      motion->wait(std::chrono::seconds(1));
      lock.lock();
    }
  }
  state.motion.reset();
}

// Starts the watcher's thread unless it runs, and has it look at the scene just shown.
void watch_stage_cursor_from_now(shell::App& app) {
  auto& state = app.state<StageState>();
  bool started = false;
  {
    std::lock_guard lock(state.mutex);
    if (state.ending) return;
    if (!state.cursor_thread.joinable()) {
      state.cursor_thread = std::thread([&app] { watch_stage_cursor(app); });
      pthread_setname_np(state.cursor_thread.native_handle(), "stage-cursor");
      started = true;
    }
    wake_stage_cursor(state);
  }
  if (started)
    app.on_shutdown([&state] {
      std::thread thread;
      {
        std::lock_guard lock(state.mutex);
        state.ending = true;
        wake_stage_cursor(state);
        thread = std::move(state.cursor_thread);
      }
      thread.join();
    });
}

void stage_heartbeat(shell::App& app, std::uint64_t generation, int misses) {
  auto& state = app.state<StageState>();
  if (!scene_current(state, generation)) return;
  const auto t = timings(app);
  if (call_stage(app, "alive", shell::Json::array(), t.alive_limit)) {
    misses = 0;
  } else if (++misses >= 2) {
    bool same = false;
    {
      std::lock_guard lock(state.mutex);
      same = state.generation == generation;
    }
    if (same) {
      close_stage(app);
      set_panel_status(app, "failed", std::string(kSceneNotResponding));
      return;
    }
  }
  app.runtime().after(t.heartbeat, [&app, generation, misses] {
    app.runtime().spawn_blocking(
        [&app, generation, misses] { stage_heartbeat(app, generation, misses); });
  });
}

void close_idle_stage(shell::App& app, std::uint64_t generation) {
  auto& state = app.state<StageState>();
  {
    std::lock_guard lock(state.mutex);
    if (state.generation != generation || state.shown || state.busy != 0) return;
  }
  close_stage(app);
}

}  // namespace

std::vector<SceneStep> parse_scene_steps(const shell::Json& value) {
  std::vector<SceneStep> steps;
  if (!value.is_object() || !value.contains("steps") || !value["steps"].is_array()) return steps;
  for (const auto& entry : value["steps"]) {
    if (steps.size() == 20) break;
    if (!entry.is_object()) {
      steps.push_back({});
      continue;
    }
    steps.push_back({cut_text(entry, "title", 120), cut_text(entry, "caption", 400)});
  }
  return steps;
}

SceneSnapshot read_scene_snapshot(const shell::Json& msg) {
  SceneSnapshot snapshot;
  snapshot.title = cut_text(msg, "title", 160);
  // A negative index, a fraction or one past the signed range means no current step.
  if (auto it = msg.find("index"); it != msg.end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        snapshot.index = std::int64_t(it->get<std::uint64_t>());
    } else if (it->get<std::int64_t>() >= 0) {
      snapshot.index = it->get<std::int64_t>();
    }
  }
  snapshot.steps = parse_scene_steps(msg);
  return snapshot;
}

SceneResult parse_scene_result(const shell::Json& value) {
  SceneResult result;
  if (!value.is_object()) return result;
  if (auto it = value.find("ok"); it != value.end() && it->is_boolean())
    result.ok = it->get<bool>();
  result.title = cut_text(value, "title", 160);
  result.steps = parse_scene_steps(value);
  if (auto it = value.find("parts"); it != value.end() && it->is_number_integer() &&
                                     (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
    result.parts = it->get<std::uint64_t>();
  result.error = cut_text(value, "error", 800);
  if (auto it = value.find("notes"); it != value.end() && it->is_array()) {
    for (const auto& note : *it) {
      if (result.notes.size() == 12) break;
      if (note.is_string())
        result.notes.emplace_back(first_scalars(note.get_ref<const std::string&>(), 300));
    }
  }
  return result;
}

namespace {

// Makes the window unless it exists and waits for its page; the reason when it does not load.
std::optional<std::string> load_stage_page(shell::App& app) {
  open_stage_webview(app);
  auto& state = app.state<StageState>();
  const StageTimings t = timings(app);
  for (int round = 0;; ++round) {
    {
      std::lock_guard lock(state.mutex);
      if (state.loaded) return std::nullopt;
      if (state.creation_error) return *state.creation_error;
    }
    if (app.ending()) return "The app is closing.";
    if (round + 1 >= t.load_rounds) return "The 3D stage did not load.";
    std::this_thread::sleep_for(t.load_round);
  }
}

// Loads the page when it is not loaded, sizes the window, loads the models the code names and
// runs it; the window is left as it was (shown or hidden).
SceneResult build_scene(shell::App& app, std::string_view code, StageRect target) {
  if (auto error = load_stage_page(app)) return failed(*error);
  auto& state = app.state<StageState>();
  const StageTimings t = timings(app);

  if (auto window = app.get_window(kStageLabel))
    (void)set_window_rect(*window, ScreenRect{target.x, target.y, target.w, target.h});

  const shell::Json code_args = shell::Json::array({std::string(code)});
  (void)call_stage(app, "prepare", code_args, t.prepare_limit);
  const auto since = monotonic_now();
  while (monotonic_now() - since < t.prepared_for && !app.ending()) {
    auto ready = call_stage(app, "prepared", shell::Json::array(), t.prepare_limit);
    if (ready && *ready == true) break;
    if (!ready) {
      std::lock_guard lock(state.mutex);
      if (!state.loaded || state.stuck) break;
    }
    std::this_thread::sleep_for(t.prepared_pause);
  }

  auto answer = call_stage(app, "run", code_args, t.run_limit);
  if (!answer) {
    bool loaded = false;
    {
      std::lock_guard lock(state.mutex);
      loaded = state.loaded;
      state.stuck = true;
    }
    close_stage(app);
    return failed(loaded ? kSceneTooLong : "The 3D stage stopped.");
  }
  if (answer->is_string()) {
    const shell::Json parsed = parse_json_or_discarded(answer->get_ref<const std::string&>());
    return parsed.is_discarded() ? failed("The 3D stage gave no answer.")
                                 : parse_scene_result(parsed);
  }
  if (answer->is_object() && answer->contains("thrown")) {
    const auto& thrown = (*answer)["thrown"];
    return failed(thrown.is_string() ? thrown.get<std::string>() : "The 3D stage failed.");
  }
  return failed("The 3D stage gave no answer.");
}

}  // namespace

SceneResult run_stage_scene(shell::App& app, std::string_view code, StageRect target) {
  auto& state = app.state<StageState>();
  {
    std::lock_guard lock(state.mutex);
    ++state.busy;
  }
  BusyRun busy{state};
  // Runs of the user's share the page with each other; a hidden picture waits for none of them.
  std::shared_lock run(state.run_mutex);
  SceneResult result = build_scene(app, code, target);
  const StageTimings t = timings(app);

  if (result.ok) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(state.mutex);
      state.shown = true;
      generation = state.generation;
    }
    if (auto window = app.get_window(kStageLabel)) {
      (void)window->show();
      set_click_through(*window, true);
    }
    watch_stage_cursor_from_now(app);
    app.runtime().after(t.heartbeat, [&app, generation] {
      app.runtime().spawn_blocking([&app, generation] { stage_heartbeat(app, generation, 0); });
    });
  } else {
    post_to_stage(app, "reset", shell::Json::array());
  }
  return result;
}

std::expected<std::string, std::string> hidden_stage_picture(shell::App& app, std::string_view code,
                                                             int width, int height) {
  auto& state = app.state<StageState>();
  // A scene of the user's that waits for this run counts in `busy` beside this one.
  auto in_use = [&] {
    std::lock_guard lock(state.mutex);
    return state.shown || state.busy > 1;
  };
  std::unique_lock run(state.run_mutex, std::try_to_lock);
  if (!run.owns_lock()) return std::unexpected(std::string(kStageInUse));
  {
    std::lock_guard lock(state.mutex);
    ++state.busy;
  }
  BusyRun busy{state};
  if (in_use()) return std::unexpected(std::string(kStageInUse));
  const StageTimings t = timings(app);
  if (auto error = load_stage_page(app)) return std::unexpected(std::move(*error));
  // The hidden window is never laid out at its size: the card is given its own.
  (void)call_stage(app, "size", shell::Json::array({width, height}), t.prepare_limit);
  const SceneResult built = build_scene(app, code, {0, 0, double(width + 48), double(height + 48)});
  std::expected<std::string, std::string> picture = std::unexpected(built.error);
  if (built.ok) {
    picture = std::unexpected(std::string(kStageInUse));
    if (!in_use()) {
      picture = take_card_picture(app, t.picture_limit);
    }
  }
  (void)call_stage(app, "size", shell::Json::array(), t.prepare_limit);
  post_to_stage(app, "reset", shell::Json::array());
  return picture;
}

void close_stage_when_idle(shell::App& app) {
  auto& state = app.state<StageState>();
  std::uint64_t generation = 0;
  milliseconds idle;
  {
    std::lock_guard lock(state.mutex);
    generation = state.generation;
    idle = state.timings.idle_close;
  }
  app.runtime().after(idle, [&app, generation] { close_idle_stage(app, generation); });
}

void reset_stage(shell::App& app) {
  auto& state = app.state<StageState>();
  bool was_shown = false;
  std::uint64_t generation = 0;
  milliseconds idle;
  {
    std::lock_guard lock(state.mutex);
    was_shown = state.shown;
    state.shown = state.dragging = false;
    state.card.reset();
    generation = ++state.generation;
    idle = state.timings.idle_close;
    wake_stage_cursor(state);
  }
  auto window = app.get_window(kStageLabel);
  if (!was_shown && !window) return;
  if (window) {
    set_click_through(*window, true);
    (void)window->hide();
  }
  post_to_stage(app, "reset", shell::Json::array());
  app.runtime().after(idle, [&app, generation] { close_idle_stage(app, generation); });
}

bool stage_scene_shown(shell::App& app) {
  auto& state = app.state<StageState>();
  std::lock_guard lock(state.mutex);
  return state.shown;
}

void close_stage(shell::App& app) {
  auto& state = app.state<StageState>();
  std::map<std::uint64_t, std::promise<shell::Json>> dropped;
  bool ending = false;
  {
    std::lock_guard lock(state.mutex);
    state.loaded = state.shown = state.dragging = false;
    state.card.reset();
    ++state.generation;
    dropped.swap(state.pending);
    ending = state.ending;
    wake_stage_cursor(state);
  }
  dropped.clear();  // every waiting call ends with no reply
  if (!ending && app.get_window(kStageLabel)) (void)app.destroy_window(kStageLabel);
}

}  // namespace tw
