// The notch's one process-wide state behind one lock; only the notch's own files reach it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "src/notch/pill.h"
#include "src/util/clock.h"

namespace tw {

struct PillState {
  // The window of another program that had the keyboard when the panel took it.
  std::optional<std::uint32_t> previous_foreground;
  std::optional<MonotonicTime> dwell_started;
  std::optional<MonotonicTime> close_at;
  std::optional<std::pair<MonotonicTime, PillGeometry>> geometry_cache;
  bool open = false;
  bool suppressed = false;  // closed with the pointer on the notch: no hover opening until it left
  bool inside = false;      // the pointer has been in the panel since it opened
  bool near = false;        // the last "pill-near" sent
  bool keep_open = false;
  bool took_focus = false;
  // The panel's page listens once it has asked for its setup; a command before that waits.
  bool page_listening = false;
  std::optional<nlohmann::json> waiting_command;
};

class LockedPillState {
 public:
  LockedPillState(std::mutex& mutex, PillState& state) : lock_(mutex), state_(state) {}
  PillState* operator->() { return &state_; }
  PillState& operator*() { return state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  PillState& state_;
};

LockedPillState lock_pill_state();

}  // namespace tw
