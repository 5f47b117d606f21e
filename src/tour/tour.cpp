/*
 * Makes the tour window over the primary monitor and answers the messages its page sends. A new
 * window starts as not ready; the page's "ready" message sets that flag and is answered with a
 * setup record built from the settings, notch geometry and shortcuts of that moment. Closing,
 * whether asked by the page or by the window's frame, goes through the runtime instead of
 * happening in place. Opening moves itself to the main thread when called from another one.
 */
#include "src/tour/tour.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "shell/log.h"
#include "src/core/commands.h"
#include "src/core/placement.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/tour_flags.h"
#include "src/mark/gesture.h"
#include "src/mark/mark_text.h"
#include "src/mark/shortcut.h"
#include "src/system/permission_commands.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTourLabel = "tour";
constexpr auto kFirstRunDelay = 1200ms;
constexpr auto kMarkAfterTour = 300ms;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("tour");
}

// Rounds to the nearest whole page pixel: 2880 at scale 2 gives 1440. The finite check comes
// before the clamp because a NaN would pass through the clamp, and the clamp keeps the value
// within what an int can hold, where the cast would otherwise be undefined.
int logical(double physical, double scale) {
  const double value = std::round(physical / scale);
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(value, -1e9, 1e9));
}

// A missing key or a value that is not a string gives an empty string, so a malformed page message
// does not throw here.
std::string text_of(const nlohmann::json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page asked to leave. Its own call is still being answered on the main thread, inside the
// view's message handler: the view is taken down afterwards, from the runtime.
void close_tour_soon(shell::App& app) {
  app.runtime().spawn([&app] { close_tour_window(app); });
}

}  // namespace

shell::WindowConfig tour_window_config(const platform::Monitor& primary) {
  // A scale of zero or less counts as 1, which leaves the frame's numbers as they are.
  const double scale = primary.scale > 0 ? primary.scale : 1.0;
  shell::WindowConfig config;
  config.label = std::string(kTourLabel);
  config.url = "tour.html";
  config.title = "tidewick tour";
  config.x = logical(primary.frame.x, scale);
  config.y = logical(primary.frame.y, scale);
  // At least one pixel each way, even when the frame is empty or rounds down to nothing.
  config.width = std::max(1, logical(primary.frame.width, scale));
  config.height = std::max(1, logical(primary.frame.height, scale));
  config.decorations = false;
  config.shadow = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.resizable = false;
  config.visible = true;
  config.focus = true;
  config.transparent = true;
  return config;
}

nlohmann::ordered_json tour_notch_payload(const std::optional<PillGeometry>& geometry) {
  nlohmann::ordered_json notch;
  if (!geometry) {
    notch["x"] = 660.0;
    notch["y"] = 0.0;
    notch["w"] = 190.0;
    notch["h"] = 8.0;
    return notch;
  }
  const auto& g = *geometry;
  // The floor of 0.1 keeps the divisions below away from zero. With notch_x 2700, monitor_x 1920
  // and scale 2, the page gets x = 390.
  const double s = std::max(g.scale, 0.1);
  notch["x"] = (g.notch_x - g.monitor_x) / s;
  notch["y"] = (g.notch_y - g.monitor_y) / s;
  notch["w"] = g.notch_width / s;
  notch["h"] = g.notch_height / s;
  return notch;
}

nlohmann::ordered_json tour_setup(std::optional<std::string> start_step) {
  const auto geometry = pill_geometry();
  const Settings settings = load_settings();
  nlohmann::ordered_json keys;
  keys["explain"] = shortcut_label(current_shortcut(ShortcutKind::Ask));
  keys["newNote"] = shortcut_label(current_shortcut(ShortcutKind::NewNote));
  keys["reminder"] = shortcut_label(current_shortcut(ShortcutKind::Reminder));
  nlohmann::ordered_json setup;
  setup["notch"] = tour_notch_payload(geometry);
  setup["hasNotch"] = geometry && geometry->has_notch;
  setup["notchLive"] = settings.pill_on;
  setup["openWord"] = "hover";
  setup["status"] = nullptr;
  setup["keys"] = keys;
  setup["perms"] = permission_status();
  setup["noPerms"] = true;
  // Null when no starting step was asked for.
  setup["startStep"] = start_step ? nlohmann::ordered_json(*start_step) : nullptr;
  setup["holdToMark"] = mark_with_drag_on();
  return setup;
}

void open_tour_window(shell::App& app) {
  if (!app.on_main_thread()) {
    app.run_on_main([&app] { open_tour_window(app); });
    return;
  }
  // A tour already open keeps its page and its ready flag; it is only shown and focused, and no
  // second setup is sent from here.
  if (auto open = app.get_window(kTourLabel)) {
    (void)open->show();
    (void)open->set_focus();
    return;
  }
  const auto primary = primary_monitor();
  if (!primary) return;
  // Cleared before the window exists: clearing it afterwards could wipe out a "ready" that the new
  // page had already sent.
  set_tour_ready(false);
  auto made = app.create_window(tour_window_config(*primary));
  if (!made) {
    log()->warn("tour: {}", made.error());
    return;
  }
  // Set only once the window has been made, so a failed creation does not leave the app believing
  // a tour is open.
  set_tour_open(true);
  // The tour's steps use the real notch: its panel goes above the tour (the zone stays below).
  if (auto pill = app.get_window("pill")) {
    (void)pill->set_always_on_top(false);
    (void)pill->set_always_on_top(true);
    (void)pill->raise();
  }
}

void on_tour_window_event(shell::App& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // The default close is held back so that the window goes down by the same route as a close asked
  // by the page.
  if (event.prevent_close) *event.prevent_close = true;
  close_tour_soon(app);
}

void start_first_run_tour(shell::App& app) {
  app.runtime().after(kFirstRunDelay, [&app] {
    // A self-test run stops here, with neither the setting saved nor the window opened.
    if (selftest_mode()) return;
    // Saved before the window opens: a tour closed at once, or one that cannot open, is not
    // shown again at the next start. The save waits on the disk, so not on an async worker.
    app.runtime().spawn_blocking([&app] {
      update_settings(app, [](Settings& settings) { settings.tour_shown = true; });
      app.run_on_main([&app] { open_tour_window(app); });
    });
  });
}

nlohmann::json handle_tour_message(shell::App& app, const nlohmann::json& msg) {
  // Anything but an object with a string "type" is dropped without a log line.
  if (!msg.is_object()) return nullptr;
  const auto type = msg.find("type");
  if (type == msg.end() || !type->is_string()) return nullptr;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "copy") {
    copy_text_to_clipboard(app, text_of(msg, "text"));
  } else if (kind == "ready") {
    set_tour_ready(true);
    send_to_tour(app, "setup", nlohmann::json::array({tour_setup(take_tour_start_step())}));
  } else if (kind == "close") {
    close_tour_soon(app);
  } else if (kind == "error") {
    log()->warn("tour page: {}", text_of(msg, "message"));
  } else if (kind == "tryReal") {
    // This only queues the close, so marking is asked for with a 300 ms delay instead of at once.
    close_tour_soon(app);
    start_mark_after(app, kMarkAfterTour);
  } else if (kind == "restart") {
    restart_for_permissions(app);
  } else if (kind == "selftest") {
    auto results = msg.find("results");
    auto lock = lock_tour_state();
    // Missing results are stored as null, so those of an earlier run do not linger. The lock is
    // held for the whole write.
    tour_state() = results == msg.end() ? nlohmann::json(nullptr) : *results;
  }
  // "allow" has nothing to grant on this system; "step" and other types are only news.
  return nullptr;
}

void register_tour_commands() {
  register_command("tour_show", [](CommandCall& call) -> CommandResult {
    open_tour_window(call.app);
    return nullptr;
  });
  register_command("tour_event", [](CommandCall& call) -> CommandResult {
    return handle_tour_message(call.app, call.args.value("msg"));
  });
}

}  // namespace tw
