// The sandboxed 3D stage: a click-through window whose page runs scene scripts in its own web
// context, served only by the `twhq` scheme, with no command bridge and no network. The core
// calls the page by evaluating short scripts in it and hears back through `hq_event`.
//
// `call_stage`, `run_stage_scene` and `stage_card_picture` wait for the page: call them from a
// worker or the blocking pool, never on the main thread, which carries the page's replies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "src/card/panel.h"
#include "src/util/clock.h"

namespace tw::platform {
class PointerMotion;
}

namespace tw {

using std::chrono::milliseconds;

// The stage's waits. Tests shorten them; the app keeps these.
struct StageTimings {
  milliseconds load_round{100};
  int load_rounds = 150;
  milliseconds prepare_limit{4000};
  milliseconds prepared_for{12000};
  milliseconds prepared_pause{150};
  milliseconds run_limit{15000};
  milliseconds alive_limit{4000};
  milliseconds heartbeat{6000};
  milliseconds picture_limit{8000};
  milliseconds cursor_poll{33};
  milliseconds idle_close{180000};
};

// A rectangle in page (CSS) pixels or, for `run_stage_scene`'s target, screen pixels.
struct StageRect {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const StageRect&, const StageRect&) = default;
};

// Where the shown scene's window is, as the cursor watcher last had the main thread read it:
// its top left corner in screen pixels and its scale.
struct StageOrigin {
  std::uint64_t generation = 0;
  double x = 0, y = 0, scale = 1;
  MonotonicTime read_at;
};

struct StageState {
  ~StageState();  // ends the cursor watcher's thread if the app's shutdown did not
  std::mutex mutex;
  std::optional<StageRect> card;      // present only while w > 0 and h > 0
  std::vector<std::string> problems;  // at most 40, each at most 300 characters
  std::optional<std::string> creation_error;
  std::map<std::uint64_t, std::promise<shell::Json>> pending;  // a dropped promise: no reply
  std::uint64_t next_id = 0;
  std::uint64_t generation = 0;
  std::uint32_t busy = 0;
  bool loaded = false, stuck = false, shown = false, dragging = false;
  bool clear_on_ready = false;
  std::optional<StageOrigin> origin;
  bool origin_asked = false;  // a read of it waits for the main thread
  // The cursor watcher's thread, started with the first shown scene; woken by the pointer's
  // moves (`motion`, while it waits for them) and through `cursor_wake`.
  std::thread cursor_thread;
  std::condition_variable cursor_wake;
  std::shared_ptr<platform::PointerMotion> motion;
  bool ending = false;  // the app is going: calls fail at once and the window is left to it
  bool ending_hooked = false;
  StageTimings timings;
  // Held while the window is looked for and made; creation waits for the main thread, so it
  // is never taken there.
  std::mutex open_mutex;
  // Scenes of the user's are built on the page side by side; a hidden picture's only alone.
  std::shared_mutex run_mutex;
};

inline constexpr std::string_view kStageLabel = "stage";
inline constexpr std::string_view kStageUrl = "twhq://localhost/hq.html";

// --- The window and its scheme ---

shell::WindowConfig stage_window_config();
// Makes the window unless it exists; a failure is kept in `creation_error`.
void open_stage_webview(shell::App& app);
void set_click_through(shell::Window& window, bool on);
// Hands the switch to the main thread without waiting: the stage window takes the mouse or not.
void switch_stage_input(shell::App& app, bool take);
// The cursor watcher looks again now: what it follows changed. Called under `mutex`.
void wake_stage_cursor(StageState& state);
shell::SchemeResponse stage_response(int status, std::string content_type, std::string body);
shell::SchemeResponse serve_stage_scheme(const shell::SchemeRequest& request);
// The embedded asset "engine/" + path.
std::optional<std::string> engine_asset(std::string_view path);
// The two texts the scheme serves from the program itself.
std::string_view stage_page_html();
std::string_view stage_bridge_script();

// --- Calls and page messages ---

std::string stage_call_script(std::uint64_t id, std::string_view method, const shell::Json& args);
// The page's reply, or none: no window, not loaded, stuck, not handed over, too late, or closed
// while waiting.
std::optional<shell::Json> call_stage(shell::App& app, std::string_view method,
                                      const shell::Json& args, milliseconds limit);
void post_to_stage(shell::App& app, std::string_view method, const shell::Json& args);
// The body of the command `hq_event`.
void hq_event(shell::App& app, const shell::Json& msg);
void register_stage_commands();
// Takes the notes the scene page reported, leaving none.
std::vector<std::string> take_stage_problems(shell::App& app);

// --- Scene runs ---

struct SceneResult {
  bool ok = false;
  std::string title;
  std::vector<SceneStep> steps;
  std::uint64_t parts = 0;
  std::string error;
  std::vector<std::string> notes;
};

inline constexpr std::string_view kSceneTooLong =
    "The code ran for more than 15 seconds while building the scene, so it was stopped. It "
    "probably has a loop that never ends.";
inline constexpr std::string_view kSceneNotResponding =
    "The 3D scene stopped responding, so it was closed. Try asking again.";

std::vector<SceneStep> parse_scene_steps(const shell::Json& value);
// The title, current step and steps of a page's "snapshot" message, within their limits; not
// streaming.
SceneSnapshot read_scene_snapshot(const shell::Json& msg);
SceneResult parse_scene_result(const shell::Json& value);
// Runs the code on the stage placed over `target` (screen pixels) and, when it built, shows it
// and watches it.
SceneResult run_stage_scene(shell::App& app, std::string_view code, StageRect target);
void reset_stage(shell::App& app);
// Whether a scene is on the screen now.
bool stage_scene_shown(shell::App& app);

inline constexpr std::string_view kStageInUse = "the 3D stage is in use";
// Builds the code on the hidden stage with a 3D card of `width` × `height`, takes the 3D card's
// picture (as `stage_card_picture` makes it) and clears the stage again; the window is never shown.
// Refused while a scene is shown or being built.
std::expected<std::string, std::string> hidden_stage_picture(shell::App& app, std::string_view code,
                                                             int width, int height);
// Closes the stage after the idle time unless a scene is shown or built by then.
void close_stage_when_idle(shell::App& app);
void close_stage(shell::App& app);

// --- Pictures ---

// The JPEG of the 3D card, at least 8 × 8 and at most 640 pixels wide, or none (the reason is
// kept for `last_picture_failure`).
std::optional<std::string> stage_card_picture(shell::App& app);
std::optional<std::string> last_picture_failure();
// The page's picture of the card as `stage_card_picture` makes it, shown or not, or why not.
std::expected<std::string, std::string> take_card_picture(shell::App& app, milliseconds limit);
// Checks the page's answer to "picture" and makes the JPEG, or says why not.
std::expected<std::string, std::string> picture_from_page(const shell::Json& answer);
// Keeps ASCII letters, digits, blank and . , : ' - and at most 120 of them.
std::string picture_failure_text(std::string_view text);
// Decodes a whole JPEG: its width and height, or the decoder's reason.
std::expected<std::pair<int, int>, std::string> decode_jpeg_size(std::string_view bytes);

}  // namespace tw
