// The drawing overlay: a transparent, click-through window over the drawing area left of the
// answer panel, on which the card engine draws a quick drawing (a card script) with a caption, and
// its message channel ("tw" {"fn", "args"}, queued until the page is ready).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "src/core/placement.h"
#include "src/util/clock.h"

namespace tw {

struct OverlayState {
  std::mutex mutex;
  bool ready = false;
  std::optional<MonotonicTime> ready_at;
  std::deque<shell::Json> queue;  // {"fn", "args"} sent before the page was ready
  // The page is told "clear" before its queue once it is ready.
  bool clear_on_ready = false;
  // The page's report on its waiting sign, when it last sent one.
  std::optional<std::string> wait_info;
  std::optional<shell::Json> snapshot;  // the page's last "snapshot", whole
};

// The click-through window `overlay`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> open_overlay_window(shell::App& app);

// Lays the overlay over a rectangle (physical pixels) and shows it, click-through. Errors are
// ignored.
void show_overlay_over(shell::App& app, const ScreenRect& rect);

// One page call; queued until the page has said "ready".
void send_to_overlay(shell::App& app, std::string_view fn, shell::Json args = shell::Json::array());
void send_overlay_feed(shell::App& app, std::string_view chunk);
void send_overlay_waiting(shell::App& app, bool on, std::string_view text);
// Forgets the page's snapshot, clears its drawing and takes the 3D scene away.
void reset_overlay_drawing(shell::App& app);

std::optional<shell::Json> overlay_snapshot(shell::App& app);

// Whether an answer is a card-script drawing, from its first characters: an opening brace whose
// first key is "t". Undecided while too little has arrived to tell.
enum class ReplyStart : std::uint8_t { Drawing, Other, Undecided };
ReplyStart classify_reply_start(std::string_view text, bool complete);

// The body of `overlay_event`: "ready", "snapshot", "waitInfo" and "error" from the overlay page.
void overlay_event(shell::App& app, const shell::Json& msg);

// `overlay_event`.
void register_overlay_commands();

}  // namespace tw
