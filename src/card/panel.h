// The answer panel beside an answer drawn on the screen (a quick drawing on the overlay, or a 3D
// scene on the stage): the window, what it shows (`PanelPayload`, the event "panel"), its place
// at the right edge of the monitor, and the page's messages (`panel_event`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/card/card_script.h"
#include "src/core/placement.h"

namespace tw {

// A step of a drawing or a 3D scene on the panel.
using SceneStep = Step;

struct PanelPayload {
  std::string question;
  std::optional<std::string> thumbnail;  // "data:image/png;base64,…"
  std::string title;
  std::vector<Step> steps;
  std::int64_t index = -1;
  bool streaming = false;
  std::string status = "idle";  // "idle", "asking" or "failed"
  std::optional<std::string> failure;
  std::optional<std::string> notice;
  std::optional<std::int64_t> saved_at;  // ms since 1970 of a saved answer shown
  bool can_ask_again = false;
  std::string shortcut;
  std::uint64_t focus = 0;  // each rise puts `question` into the page's box and focuses it
  std::optional<std::string> placeholder;
  friend bool operator==(const PanelPayload&, const PanelPayload&) = default;
};

shell::Payload panel_payload_json(const PanelPayload& payload);

struct PanelTarget {
  ScreenRect rect;
  double scale = 1;
};

struct PanelState {
  std::mutex mutex;
  PanelPayload payload;
  std::optional<PanelTarget> target;
  double max_height = 200;  // logical pixels, as the page last reported
  bool ready = false;
  // `main` was minimised to make room for what the panel shows; closing the panel brings it back.
  bool main_to_restore = false;
};

// Physical pixels: the panel column at the monitor's right edge and the drawing area left of it.
struct PanelLayout {
  ScreenRect panel;
  ScreenRect stage;
  double scale = 1;
};
// On the monitor under the cursor, else the primary one; none without a monitor.
std::optional<PanelLayout> panel_layout();
PanelLayout panel_layout_on(const platform::Monitor& monitor);

// The window `panel`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_panel_window(shell::App& app);

// The window over the column grown by 18 × scale on every side, as high as the page's content
// (`max_height` logical pixels; 200 when not above 0) but never higher than the column.
void place_panel(shell::Window& window, const ScreenRect& column, double scale, double max_height);

// Minimises a shown `main` for the panel's answer, to come back when the panel closes.
void minimize_main_for_panel(shell::App& app);

// Sends the payload as it stands (copied out under the lock).
void emit_panel_payload(shell::App& app);
void set_panel_status(shell::App& app, std::string_view status, std::optional<std::string> failure);
void show_3d_limit_notice(shell::App& app);
// Takes the answer away (title, steps, index, streaming, saved time, failure); the question,
// picture, status, notice and the rest stay.
void clear_panel_steps(shell::App& app);
// A drawing's or a scene's title, steps and current step, as its page reports them.
struct SceneSnapshot {
  std::string title;
  std::vector<SceneStep> steps;
  std::int64_t index = -1;
  bool streaming = false;
};
// Writes the snapshot into the payload (an "asking" panel whose steps are in and no longer
// streaming becomes "idle") and sends it.
void apply_scene_snapshot(shell::App& app, SceneSnapshot snapshot);
// A copy of what the panel shows now.
PanelPayload panel_content(shell::App& app);

// Opens the panel for a new question (the picture as a data address, the ask shortcut's label)
// at the right edge of the monitor under the cursor, and clears the overlay's drawing.
void show_answer_panel(shell::App& app, std::string_view question,
                       std::optional<std::string> thumbnail, std::string_view shortcut);

// The panel's step keys, sent to the drawing on the overlay.
void panel_next_step(shell::App& app);
void panel_prev_step(shell::App& app);
void panel_goto_step(shell::App& app, std::uint64_t index);

// Stops the panel's answer: cancels the panel ask, hides the panel and the overlay, takes the 3D
// scene away, clears the drawing and the answer, and sets the status "idle". The window stays.
void close_panel(shell::App& app);

// What the panel's "ask" and "askAgain" start (the panel ask, set by the ask road when it
// registers its commands); forced skips the saved answer of the same ask.
void set_panel_asker(std::function<void(shell::App&, bool forced)> ask);

// The body of `panel_event`.
void panel_event(shell::App& app, const shell::Json& msg);

// `panel_event`.
void register_panel_commands();

}  // namespace tw
