/*
 * Makes the stage window, serves its page from embedded texts and carries calls to the page and
 * messages back. A call files a promise in `pending` under a fresh id, runs a script in the page
 * and waits; the page's "reply" reaches `hq_event`, which fulfils the promise. Calls are refused
 * until the page's "ready" has set `loaded`. `StageState::mutex` guards what the two directions
 * share and is held only briefly, never while waiting for the page.
 */
#include "src/card/stage.h"

#include <cmath>

#include "shell/log.h"
#include "src/core/assets.h"
#include "src/core/commands.h"
#include "src/core/dispatch.h"
#include "src/core/selftest_flag.h"
#include "src/platform/platform.h"
#include "src/util/json_strict.h"
#include "src/util/text.h"

namespace tw {
namespace {

auto log() {
  return shell::logger("stage");
}

// What is not listed falls to default-src 'none'. 'unsafe-eval' lets scripts compile code from
// text, but inline script elements stay refused, so the page has to load its scripts by address.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self' twhq: http://twhq.localhost https://twhq.localhost "
    "'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; connect-src ipc: "
    "http://ipc.localhost; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";

constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";

bool pack_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<std::string_view> pack_route_name(std::string_view route) {
  if (route.size() < 10 || !route.starts_with("packs/") || !route.ends_with(".js"))
    return std::nullopt;
  // Drops the 6 characters of "packs/" and the 3 of ".js": "packs/abc.js" has 12, leaving 3,
  // "abc". The allowed characters exclude dots and slashes, so a name cannot lead out of the packs
  // folder.
  std::string_view name = route.substr(6, route.size() - 9);
  if (name.empty() || name.size() > 60) return std::nullopt;
  for (char c : name)
    if (!pack_name_char(c)) return std::nullopt;
  return name;
}

std::string cut(std::string_view text, std::size_t characters) {
  return std::string(first_scalars(text, characters));
}

// A missing key, another type or a non-finite number counts as 0, so a page message cannot bring
// NaN into the geometry.
double finite_or_zero(const shell::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  return std::isfinite(value) ? value : 0;
}

double positive_or_zero(const shell::Json& object, const char* key) {
  const double value = finite_or_zero(object, key);
  return value > 0 ? value : 0;
}

std::string text_or_empty(const shell::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// --- The window and its scheme ---

shell::WindowConfig stage_window_config() {
  return {.label = std::string(kStageLabel),
          .url = std::string(kStageUrl),
          .title = "tidewick 3D",
          .visible = false,
          .focus = false,
          .focusable = false,
          .resizable = false,
          .decorations = false,
          .transparent = true,
          .always_on_top = true,
          .skip_taskbar = true,
          .all_workspaces = true,
          .click_through = true,
          .shadow = false,
          .drag_drop = false,
          .context = shell::WebContextKind::Isolated};
}

// `open_mutex` is taken before `mutex`, and `mutex` is released before the window is made:
// creation waits for the main thread, which may itself need `mutex` to handle a page message.
void open_stage_webview(shell::App& app) {
  auto& state = app.state<StageState>();
  // Looking for the window and making it are one step: a second caller in between would clear
  // `loaded` of a page that already loaded, or find the label taken and report a failure.
  std::lock_guard opening(state.open_mutex);
  if (app.get_window(kStageLabel)) return;
  bool hook = false;
  {
    std::lock_guard lock(state.mutex);
    if (state.ending) return;
    // True for the first caller only, so reopening the stage does not add a second shutdown
    // handler.
    hook = !std::exchange(state.ending_hooked, true);
  }
  // A task still waiting for the page when the app goes would wait for replies that no longer
  // come, then take the window down off the main thread.
  if (hook)
    app.on_shutdown([&state] {
      // Declared before the lock, so the promises are destroyed after it is released. Each waiting
      // `call_stage` then gets a future_error and returns none.
      std::map<std::uint64_t, std::promise<shell::Json>> dropped;
      std::lock_guard lock(state.mutex);
      state.ending = true;
      state.loaded = false;
      dropped.swap(state.pending);
    });
  {
    std::lock_guard lock(state.mutex);
    // Cleared before the window exists, because its page may report "ready" before `create_window`
    // returns; clearing afterwards would lose that.
    state.loaded = state.stuck = state.shown = state.dragging = false;
    state.card.reset();
    state.creation_error.reset();
    ++state.generation;
  }
  auto made = app.create_window(stage_window_config());
  if (!made) {
    log()->warn("stage: {}", made.error());
    std::lock_guard lock(state.mutex);
    state.creation_error = "The 3D stage could not be made: " + made.error();
    return;
  }
  set_click_through(**made, true);
}

void set_click_through(shell::Window& window, bool on) {
  (void)window.set_click_through(on);
}

StageState::~StageState() {
  {
    // The lock ends before the join, so a watcher needing `mutex` to notice `ending` can finish.
    // Destroying a thread that is still joinable would terminate the program.
    std::lock_guard lock(mutex);
    ending = true;
    wake_stage_cursor(*this);
  }
  if (cursor_thread.joinable()) cursor_thread.join();
}

void switch_stage_input(shell::App& app, bool take) {
  // Taking the mouse is the opposite of click-through, hence `!take`. The window is looked up when
  // the task runs, since it may have closed by then.
  app.run_on_main([&app, take] {
    if (auto window = app.get_window(kStageLabel)) set_click_through(*window, !take);
  });
}

void wake_stage_cursor(StageState& state) {
  state.cursor_wake.notify_all();
  if (state.motion) state.motion->wake();
}

// Errors carry the same headers as pages. "nosniff" holds the browser to the content type given
// here.
shell::SchemeResponse stage_response(int status, std::string content_type, std::string body) {
  return {status,
          std::move(content_type),
          {{"Content-Security-Policy", std::string(kPolicy)},
           {"Cache-Control", "no-store"},
           {"X-Content-Type-Options", "nosniff"}},
          std::move(body)};
}

// The path is joined unchecked; `serve_stage_scheme` passes only a fixed name or one that
// `pack_route_name` accepted.
std::optional<std::string> engine_asset(std::string_view path) {
  return get_asset(embedded_asset_index(), "/engine/" + std::string(path));
}

// Only the routes named here are answered. "/packs/abc.js?v=2" becomes "packs/abc.js" and is
// looked up as "/engine/packs/abc.js"; a well-formed pack name without an asset is a 404 too.
shell::SchemeResponse serve_stage_scheme(const shell::SchemeRequest& request) {
  std::string_view route = request.path;
  // The query is not part of the path; a fragment never reaches the handler.
  route = route.substr(0, route.find('?'));
  while (route.starts_with('/')) route.remove_prefix(1);
  auto not_found = [] { return stage_response(404, "text/plain", "not found"); };
  if (route == "hq.html")
    return stage_response(200, "text/html; charset=utf-8", std::string(stage_page_html()));
  if (route == "hq-before.js")
    return stage_response(200, std::string(kScriptType), std::string(stage_bridge_script()));
  std::optional<std::string> asset;
  if (route == "tidewick-hq.js")
    asset = engine_asset("tidewick-hq.js");
  else if (pack_route_name(route))
    asset = engine_asset(route);
  else
    return not_found();
  if (!asset) return not_found();
  return stage_response(200, std::string(kScriptType), std::move(*asset));
}

// --- Calls and page messages ---

std::string stage_call_script(std::uint64_t id, std::string_view method, const shell::Json& args) {
  // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw.
  const auto dump = [](const shell::Json& value) {
    return value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  };
  // The method goes through JSON as well, so it arrives quoted and escaped: id 7, "goto" and [2]
  // give window.__twhqCall(7,"goto",[2]).
  return "window.__twhqCall(" + std::to_string(id) + "," + dump(shell::Json(method)) + "," +
         dump(args) + ")";
}

std::optional<shell::Json> call_stage(shell::App& app, std::string_view method,
                                      const shell::Json& args, milliseconds limit) {
  auto window = app.get_window(kStageLabel);
  if (!window) return std::nullopt;
  auto& state = app.state<StageState>();
  std::uint64_t id = 0;
  std::future<shell::Json> reply;
  {
    // The promise is filed before the script runs, as the reply can arrive before `run_script`
    // returns. Checking `loaded` under the same lock keeps a shutdown from slipping in between and
    // missing this promise.
    std::lock_guard lock(state.mutex);
    if (!state.loaded || state.stuck) return std::nullopt;
    id = ++state.next_id;
    std::promise<shell::Json> slot;
    reply = slot.get_future();
    state.pending.insert_or_assign(id, std::move(slot));
  }
  auto forget = [&] {
    std::lock_guard lock(state.mutex);
    state.pending.erase(id);
  };
  if (!window->run_script(stage_call_script(id, method, args))) {
    forget();
    return std::nullopt;
  }
  std::optional<shell::Json> value;
  // In slices: a quit does not wait for a page that will never answer.
  const auto until = std::chrono::steady_clock::now() + limit;
  // Stays `timeout` when the limit is zero or the app is ending. A limit of 120 ms is waited in
  // slices of 50, 50 and about 20.
  auto status = std::future_status::timeout;
  while (!app.ending()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= milliseconds(0)) break;
    status = reply.wait_for(std::min<std::chrono::steady_clock::duration>(left, milliseconds(50)));
    if (status == std::future_status::ready) break;
  }
  if (status == std::future_status::ready) {
    try {
      value = reply.get();
    } catch (const std::future_error&) {
      // The stage was closed while the call waited.
    }
  }
  // After a timeout this removes the entry, so a late reply finds nothing to fulfil. After a reply
  // it is already gone and erasing does nothing.
  forget();
  return value;
}

// Sends without waiting. Id 0 marks such calls: `next_id` is raised before use, so waiting calls
// start at 1 and the page's reply to 0 matches no entry.
void post_to_stage(shell::App& app, std::string_view method, const shell::Json& args) {
  auto window = app.get_window(kStageLabel);
  if (!window) return;
  auto& state = app.state<StageState>();
  {
    std::lock_guard lock(state.mutex);
    if (!state.loaded || state.stuck) return;
  }
  (void)window->run_script(stage_call_script(0, method, args));
}

// Each field is checked before use, and a message of an unknown type is ignored.
void hq_event(shell::App& app, const shell::Json& msg) {
  if (!msg.is_object() || !msg.contains("type") || !msg["type"].is_string()) return;
  const std::string type = msg["type"].get<std::string>();
  auto& state = app.state<StageState>();
  if (type == "card") {
    StageRect rect{finite_or_zero(msg, "x"), finite_or_zero(msg, "y"), positive_or_zero(msg, "w"),
                   positive_or_zero(msg, "h")};
    std::lock_guard lock(state.mutex);
    // Keeps `card` empty unless both sides are positive: a 300 × 0 card clears it.
    if (rect.w > 0 && rect.h > 0)
      state.card = rect;
    else
      state.card.reset();
    wake_stage_cursor(state);
  } else if (type == "drag") {
    auto on = msg.find("on");
    std::lock_guard lock(state.mutex);
    // A missing or non-boolean "on" counts as the end of the drag.
    state.dragging = on != msg.end() && on->is_boolean() && on->get<bool>();
    wake_stage_cursor(state);
  } else if (type == "ready") {
    // The flag is copied out because `post_to_stage` locks `mutex` itself and would deadlock
    // inside this block. `loaded` must already be set, or the "clear" would be refused.
    bool clear = false;
    {
      std::lock_guard lock(state.mutex);
      state.loaded = true;
      clear = state.clear_on_ready;
    }
    if (clear) post_to_stage(app, "clear", shell::Json::array({true}));
  } else if (type == "reply") {
    // A missing, negative or fractional id stays 0, which no waiting call has.
    std::uint64_t id = 0;
    if (auto it = msg.find("id"); it != msg.end() && it->is_number_integer() &&
                                  (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
      id = it->get<std::uint64_t>();
    std::optional<std::promise<shell::Json>> slot;
    {
      std::lock_guard lock(state.mutex);
      if (auto it = state.pending.find(id); it != state.pending.end()) {
        // Taken out of the map, so a repeated reply is ignored; setting a promise twice would
        // throw. It is fulfilled after the unlock, because the woken caller takes `mutex` next.
        slot = std::move(it->second);
        state.pending.erase(it);
      }
    }
    if (slot) slot->set_value(msg.contains("value") ? msg["value"] : shell::Json());
  } else if (type == "problem") {
    std::string note = cut(text_or_empty(msg, "message"), 300);
    log()->info("stage: a note from the scene");
    std::lock_guard lock(state.mutex);
    // Once 40 notes are held, later ones are dropped until `take_stage_problems` empties the list.
    if (state.problems.size() < 40) state.problems.push_back(std::move(note));
  } else if (type == "snapshot") {
    {
      std::lock_guard lock(state.mutex);
      if (!state.shown) return;
    }
    apply_scene_snapshot(app, read_scene_snapshot(msg));
  }
}

std::vector<std::string> take_stage_problems(shell::App& app) {
  auto& state = app.state<StageState>();
  std::lock_guard lock(state.mutex);
  return std::exchange(state.problems, {});
}

namespace {

// A stage that could call the app's commands, as its own pages do: a message shaped like a
// page's call ({cmd, args}, also as JSON text) runs that command.
void run_as_page_call(shell::App& app, const shell::Json& msg) {
  // Text that is not valid JSON yields a value that is no object, so it ends at the next check.
  const shell::Json call = msg.is_string() ? parse_json_or_discarded(msg.get<std::string>()) : msg;
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return;
  shell::Invoke invoke{std::string(kStageLabel), call["cmd"].get<std::string>(),
                       call.value("args", shell::Json::object()), std::nullopt,
                       shell::Responder([](std::expected<shell::Json, std::string>) {})};
  dispatch_command(app, invoke);
}

}  // namespace

void register_stage_commands() {
  register_command("hq_event", [](CommandCall& call) -> CommandResult {
    // The message is run as a command only while this self-test fault is on; `hq_event` handles it
    // either way.
    if (selftest_fault("stage-command-bridge")) run_as_page_call(call.app, call.args.value("msg"));
    hq_event(call.app, call.args.value("msg"));
    return nullptr;
  });
}

}  // namespace tw
