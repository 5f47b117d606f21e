/*
 * Holds the tour's process-wide state and forwards calls to its window. The flags are separate
 * atomics, while the start step and the reported results each have a mutex. Messages look the
 * window up by label every time, so no window pointer is kept that could go stale.
 */
#include "src/core/tour_flags.h"

#include <atomic>

namespace tw {
namespace {

constexpr std::string_view kTourWindow = "tour";

std::atomic<bool> open_flag{false};
std::atomic<bool> ready_flag{false};
std::atomic<bool> gesture_flag{false};

std::mutex start_step_mutex;
std::optional<std::string> start_step;

std::mutex state_mutex;
std::optional<nlohmann::json> state;

}  // namespace

bool tour_open() {
  return open_flag.load();
}
bool tour_ready() {
  return ready_flag.load();
}
bool gesture_tour_open() {
  return gesture_flag.load();
}

// These are two separate stores, so another thread may for a moment see one flag changed and the
// other not.
void set_tour_open(bool open) {
  open_flag.store(open);
  gesture_flag.store(open);
}

void set_tour_ready(bool ready) {
  ready_flag.store(ready);
}

std::optional<std::string> take_tour_start_step() {
  std::lock_guard lock(start_step_mutex);
  // Reading and emptying happen under one lock, so a step is handed out once and a second call
  // gets none.
  return std::exchange(start_step, std::nullopt);
}

void set_tour_start_step(std::optional<std::string> step) {
  std::lock_guard lock(start_step_mutex);
  start_step = std::move(step);
}

std::unique_lock<std::mutex> lock_tour_state() {
  return std::unique_lock(state_mutex);
}

// The reference outlives this call, so the caller must keep the lock for as long as it uses it.
std::optional<nlohmann::json>& tour_state() {
  return state;
}

void send_to_tour(shell::App& app, std::string_view fn, const nlohmann::json& args) {
  if (!app.get_window(kTourWindow)) return;
  app.emit_to(kTourWindow, "tour", nlohmann::json{{"fn", fn}, {"args", args}});
}

void tell_tour_notch(shell::App& app, bool open) {
  if (!tour_open()) return;
  send_to_tour(app, "notch", nlohmann::json::array({open}));
}

void focus_tour_window(shell::App& app) {
  auto window = app.get_window(kTourWindow);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
}

void close_tour_window(shell::App& app) {
  if (app.get_window(kTourWindow)) (void)app.destroy_window(kTourWindow);
  // Cleared even when there was no window, so no flag stays set without one.
  set_tour_open(false);
  set_tour_ready(false);
}

}  // namespace tw
