// The panel ask in progress (a quick drawing on the overlay or a 3D scene on the stage) and the
// record of the last panel answer. The ask itself is the ask road's (src/ask/explain.h); the
// state sits here because the panel's own close and ask messages reach it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/runtime.h"
#include "src/core/capture.h"

namespace tw {

// One panel answer, kept when it ends, drawn or not.
struct PanelAnswerRecord {
  std::uint64_t elapsed_ms = 0;
  // "scene" (a quick drawing), "hq" (a 3D ask), "hq-flat" (a 3D ask answered with a drawing), or
  // the name of a replay ("saved", "diagram", "library", "play").
  std::string mode;
  std::vector<std::string> notes;
  std::string title;
  std::optional<std::string> failure;
  std::optional<std::string> code;
  std::optional<std::string> first_error;
  std::uint32_t steps = 0;
  std::uint64_t chars = 0;
  bool drawn = false;
  friend bool operator==(const PanelAnswerRecord&, const PanelAnswerRecord&) = default;
};

struct ExplainState {
  std::mutex mutex;
  // Raised by every cancel: a task holding an older value changes nothing.
  std::uint64_t token = 0;
  // The running task's stop flag: cancelling it aborts the task's transfer and its waits.
  std::shared_ptr<shell::CancelToken> task;
  std::optional<PanelAnswerRecord> answer;
  std::string question;
  std::optional<std::string> picture;  // PNG of the marked picture
  std::optional<PictureSignature> signature;
  std::optional<std::string> thumbnail;  // PNG
  std::string context;
  // Sent in front of the question (the 3D diagrams page's words); compared to tell such asks.
  std::string prompt_prefix;
  bool high_quality = false;
  bool stop_on_shutdown = false;  // the app's shutdown stops the running task
};

// Raises the token and stops the running task.
void cancel_explain_task(shell::App& app);
bool is_current_explain(shell::App& app, std::uint64_t token);

}  // namespace tw
