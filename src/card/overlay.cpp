#include "src/card/overlay.h"

#include <chrono>
#include <utility>

#include "shell/log.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;

constexpr std::string_view kDrawingKey = "\"t\"";
// The waiting sign's fade (0.2 s after 0.15 s) with frames to spare: laid frame over frame on a
// transparent page's old pixels, its text's shadow would thicken into a dark smear.
constexpr std::chrono::milliseconds kWaitFadeAfresh{600};

// A call the page could not take is lost, not retried: the next answer starts the page over.
void emit_overlay(shell::App& app, const Json& message) {
  app.emit_to("overlay", "tw", message, [](shell::Result sent) {
    if (!sent) shell::logger("overlay")->warn("overlay: {}", sent.error());
  });
}

std::string text_of(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void copy_snapshot_to_panel(shell::App& app, const Json& snapshot) {
  SceneSnapshot read = read_scene_snapshot(snapshot);
  auto streaming = snapshot.find("streaming");
  read.streaming = streaming != snapshot.end() && streaming->is_boolean() && streaming->get<bool>();
  apply_scene_snapshot(app, std::move(read));
}

void on_ready(shell::App& app) {
  auto& state = app.state<OverlayState>();
  std::deque<Json> waiting;
  bool clear = false;
  {
    std::lock_guard lock(state.mutex);
    state.ready = true;
    state.ready_at = monotonic_now();
    waiting.swap(state.queue);
    clear = state.clear_on_ready;
  }
  if (clear) emit_overlay(app, Json{{"fn", "clear"}, {"args", Json::array({true})}});
  for (const auto& message : waiting) emit_overlay(app, message);
}

}  // namespace

std::expected<std::shared_ptr<shell::Window>, std::string> open_overlay_window(shell::App& app) {
  if (auto existing = app.get_window("overlay")) return existing;
  // The shell's default size until it is placed over the drawing area.
  auto config = floating_window({"overlay", "overlay.html", "tidewick drawing"});
  config.focus = false;
  config.focusable = false;
  config.click_through = true;
  // Loaded hidden at set-up: the first answer drawn on the screen then does not wait for the
  // page and its 3D engine.
  config.load_on_show = false;
  auto made = app.create_window(config);
  if (made) (void)(*made)->set_click_through(true);
  return made;
}

void show_overlay_over(shell::App& app, const ScreenRect& rect) {
  auto window = open_overlay_window(app);
  if (!window) return;
  (void)set_window_rect(**window, rect);
  (void)(*window)->show();
  (void)(*window)->set_click_through(true);
}

void send_to_overlay(shell::App& app, std::string_view fn, Json args) {
  Json message{{"fn", fn}, {"args", std::move(args)}};
  {
    auto& state = app.state<OverlayState>();
    std::lock_guard lock(state.mutex);
    if (!state.ready) {
      state.queue.push_back(std::move(message));
      return;
    }
  }
  emit_overlay(app, message);
}

void send_overlay_feed(shell::App& app, std::string_view chunk) {
  send_to_overlay(app, "feed", Json::array({chunk}));
}

void send_overlay_waiting(shell::App& app, bool on, std::string_view text) {
  send_to_overlay(app, "waiting", Json::array({on, text}));
  if (auto window = app.get_window("overlay")) (void)window->repaint_afresh(kWaitFadeAfresh);
}

void reset_overlay_drawing(shell::App& app) {
  {
    auto& state = app.state<OverlayState>();
    std::lock_guard lock(state.mutex);
    state.snapshot.reset();
  }
  send_to_overlay(app, "reset");
  reset_stage(app);
}

std::optional<Json> overlay_snapshot(shell::App& app) {
  auto& state = app.state<OverlayState>();
  std::lock_guard lock(state.mutex);
  return state.snapshot;
}

ReplyStart classify_reply_start(std::string_view text, bool complete) {
  const std::string_view start = first_scalars(trim_start_white_space(text), 24);
  if (start.empty()) return complete ? ReplyStart::Other : ReplyStart::Undecided;
  if (!start.starts_with('{')) return ReplyStart::Other;
  const std::string_view rest = trim_start_white_space(start.substr(1));
  if (rest.starts_with(kDrawingKey)) return ReplyStart::Drawing;
  if (complete) return ReplyStart::Other;
  if (rest.size() <= 2 && kDrawingKey.starts_with(rest)) return ReplyStart::Undecided;
  return ReplyStart::Other;
}

void overlay_event(shell::App& app, const Json& msg) {
  const std::string type = msg.is_object() ? text_of(msg, "type") : std::string();
  auto& state = app.state<OverlayState>();
  if (type == "snapshot") {
    {
      std::lock_guard lock(state.mutex);
      state.snapshot = msg;
    }
    // A 3D scene on the stage owns the panel's steps: the drawing under it must not replace them.
    if (!stage_scene_shown(app)) copy_snapshot_to_panel(app, msg);
  } else if (type == "waitInfo") {
    auto value = msg.find("value");
    std::lock_guard lock(state.mutex);
    state.wait_info = value != msg.end() && value->is_string()
                          ? std::optional(value->get<std::string>())
                          : std::nullopt;
  } else if (type == "ready") {
    on_ready(app);
  } else if (type == "error") {
    shell::logger("overlay")->warn("overlay page: {}", text_of(msg, "message"));
  } else {
    shell::logger("overlay")->debug("overlay: {}", type);
  }
}

void register_overlay_commands() {
  register_command("overlay_event", [](CommandCall& call) -> CommandResult {
    overlay_event(call.app, call.args.value("msg"));
    return nullptr;
  });
}

}  // namespace tw
