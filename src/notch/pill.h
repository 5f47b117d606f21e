// The notch ("pill") at the top of the primary monitor: its two windows, their geometry, the hover
// rules that open and close the panel, the page's messages and files dropped on the notch.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "src/core/settings.h"
#include "src/util/clock.h"

namespace tw {

// Physical pixels of the virtual screen.
struct PillGeometry {
  double monitor_x = 0, monitor_y = 0, monitor_width = 0, monitor_height = 0;
  double notch_x = 0, notch_y = 0, notch_width = 0, notch_height = 0;
  double scale = 1;
  bool has_notch = false;
  friend bool operator==(const PillGeometry&, const PillGeometry&) = default;
};

struct PillPoint {
  double x = 0, y = 0;
};

struct PillRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PillRect&, const PillRect&) = default;
};

// The notch on the primary monitor, cached for 2 s; none without a primary monitor.
std::optional<PillGeometry> pill_geometry();
// The notch of a primary monitor at (x, y) of that size and scale.
PillGeometry pill_geometry_for(double x, double y, double width, double height, double scale);
// The open panel's logical size from `notchSize`.
std::pair<int, int> pill_panel_size(const Settings& settings);
// Where the two windows go for this geometry and panel size.
PillRect pill_window_rect(const PillGeometry& geometry, int panel_width, int panel_height);
PillRect pill_zone_rect(const PillGeometry& geometry);
nlohmann::ordered_json pill_geometry_payload(const PillGeometry& geometry, int panel_width,
                                             int panel_height);
// Size first, then position; values rounded and clamped into the window system's ranges.
void apply_pill_rect(shell::Window& window, const PillRect& rect);
// Places both windows over the notch and sends the page "pill-geometry".
void place_pill_windows(shell::App& app);

// Creates `pill` and `pill-zone` when `pill` does not exist yet, then applies `pillOn`: on places
// and shows them and starts the hover thread, off closes the panel and hides both.
void setup_pill_windows(shell::App& app);

// The notch page's start-up record, built from the settings at the moment of the call.
nlohmann::ordered_json pill_setup(shell::App& app);

// ---- Hover rules (pill_hover.cpp) ---------------------------------------------------------------

enum class FocusBack { No, Yes };

bool pill_is_open();
void open_pill(shell::App& app);
void close_pill(shell::App& app, FocusBack focus_back);
// The panel takes the keyboard; the app that had it is remembered once per opening.
void focus_pill(shell::App& app);
// Sets or clears the page's keep-open wish (menus, editors, a drag over the notch).
void set_pill_keep_open(bool on);

// What one tick of the hover thread saw and what it decided.
struct HoverInput {
  PillGeometry geometry;
  PillPoint cursor;
  int panel_width = 520, panel_height = 440;
  std::string open_mode = "dwell1s";
  std::string close_mode = "instant";
  bool selftest = false;
  MonotonicTime now;
};
enum class HoverAction { None, Open, Close };
struct HoverDecision {
  std::vector<std::pair<std::string, nlohmann::json>> events;  // to `pill`, in order
  HoverAction action = HoverAction::None;
  std::chrono::milliseconds next_tick{333};
};
// One tick of the hover rules against the notch's shared state.
HoverDecision decide_hover(const HoverInput& input);
// Dwell before hovering opens the panel; none: hovering never opens it.
std::optional<std::chrono::milliseconds> pill_dwell(std::string_view open_mode);
std::optional<std::chrono::milliseconds> pill_close_delay(std::string_view close_mode);
bool in_notch_zone(const PillGeometry& g, PillPoint p);
bool in_near_area(const PillGeometry& g, PillPoint p);
bool in_watch_area(const PillGeometry& g, PillPoint p);
bool in_panel_area(const PillGeometry& g, PillPoint p, int panel_width, int panel_height);
// Forgets the panel's state (tests).
void reset_pill_state();
// Starts the "tidewick-notch" thread once per process.
void start_pill_hover_thread(shell::App& app);
// Wakes the hover thread for a tick now (the pointer entered the notch zone window).
void wake_pill_hover();

// ---- Page messages (pill_events.cpp) ------------------------------------------------------------

// "toggle", "ask", "notes", "reminders", "newNote", "focus": opens and focuses the panel and
// hands the kind to the page; "toggle" closes an open panel.
void pill_command(shell::App& app, std::string_view kind);
// Hands `{kind, id?}` to the page, or keeps the latest for its setup answer while it is loading.
void send_pill_command(shell::App& app, nlohmann::json command);
void on_pill_window_event(shell::App& app, const shell::WindowEvent& event);
void on_zone_window_event(shell::App& app, const shell::WindowEvent& event);

// ---- Files dropped on the notch (pill_drop.cpp)
// ---------------------------------------------------

inline constexpr std::size_t kMostDroppedFiles = 20;
inline constexpr std::uintmax_t kMostAttachmentBytes = 52'428'800;
inline constexpr int kLargestPictureSide = 2000;

// What a drop puts into its new note.
struct DroppedNote {
  std::string title;
  std::string html;
  std::string body;
  std::vector<std::string> attachment_names;
  // (source, stored name) of the files to copy into the note's `files` folder.
  std::vector<std::pair<std::filesystem::path, std::string>> copies;
};
// The regular files among the dropped paths, at most 20, in order.
std::vector<std::filesystem::path> dropped_files(const std::vector<std::filesystem::path>& paths);
// An attachment's stored name: separators and NUL taken out, a blank or dot-led name prefixed.
std::string attachment_stored_name(std::string_view name);
// Reads, scales and encodes the files into the note's text and the copies to make.
DroppedNote build_dropped_note(const std::vector<std::filesystem::path>& files,
                               std::string_view note_id);
// A drop: a new note made of the files, or the reason it was not made (nothing half made stays).
std::expected<std::string, std::string> drop_files_as_note(
    shell::App& app, const std::vector<std::filesystem::path>& paths);
void on_pill_drop(shell::App& app, const shell::WindowEvent& event);

void register_pill_commands();

}  // namespace tw
