#include "src/card/overlay.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "shell/log.h"
#include "src/card/panel.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;

constexpr std::string_view kDrawingKey = "\"t\"";

void emit_overlay(shell::App& app, const Json& message) {
  app.emit_to("overlay", "tw", message);
}

std::string text_of(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The drawing's title, steps, index and streaming flag go to the answer panel. The 3D stage, whose
// scene would take the panel's steps instead, is not part of the app yet.
void copy_snapshot_to_panel(shell::App& app, const Json& snapshot) {
  std::vector<Step> steps;
  if (auto list = snapshot.find("steps"); list != snapshot.end() && list->is_array())
    for (const auto& step : *list)
      if (step.is_object()) steps.push_back({text_of(step, "title"), text_of(step, "caption")});
  std::int64_t index = -1;
  if (auto it = snapshot.find("index"); it != snapshot.end() && it->is_number_integer())
    index = std::max<std::int64_t>(it->get<std::int64_t>(), -1);
  auto streaming = snapshot.find("streaming");
  apply_scene_snapshot(
      app, {std::string(first_scalars(text_of(snapshot, "title"), 160)), std::move(steps), index,
            streaming != snapshot.end() && streaming->is_boolean() && streaming->get<bool>()});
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
}

void reset_overlay_drawing(shell::App& app) {
  {
    auto& state = app.state<OverlayState>();
    std::lock_guard lock(state.mutex);
    state.snapshot.reset();
  }
  send_to_overlay(app, "reset");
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
  const std::string type =
      msg.is_object() && msg.contains("type") && msg["type"].is_string() ? msg["type"] : "";
  auto& state = app.state<OverlayState>();
  if (type == "ready") {
    std::deque<Json> waiting;
    {
      std::lock_guard lock(state.mutex);
      state.ready = true;
      waiting.swap(state.queue);
    }
    for (const auto& message : waiting) emit_overlay(app, message);
  } else if (type == "snapshot") {
    {
      std::lock_guard lock(state.mutex);
      state.snapshot = msg;
    }
    copy_snapshot_to_panel(app, msg);
  } else if (type == "error") {
    const auto message = msg.find("message");
    shell::logger("overlay")->warn("overlay page: {}", message != msg.end() && message->is_string()
                                                           ? message->get<std::string>()
                                                           : "");
  }
}

void register_overlay_commands() {
  register_command("overlay_event", [](CommandCall& call) -> CommandResult {
    overlay_event(call.app, call.args.value("msg"));
    return nullptr;
  });
}

}  // namespace tw
