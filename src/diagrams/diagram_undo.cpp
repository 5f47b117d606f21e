// Deleting a diagram with a short chance to undo it: only the last deletion is held, for 8 s.
#include <algorithm>
#include <system_error>

#include "shell/log.h"
#include "shell/runtime.h"
#include "src/diagrams/diagrams.h"
#include "src/util/files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Guards timer_override alone, and is held just long enough to copy or swap the function.
std::mutex timer_mutex;
DiagramTimer timer_override;

void start_timer(shell::App& app, std::chrono::milliseconds delay, std::function<void()> task) {
  start_diagram_timer(app, delay, std::move(task), false);
}

}  // namespace

std::optional<std::uint64_t> remove_diagram_to_undo(DiagramsState& state, std::string_view id) {
  const Diagram* found = find_diagram(state.diagrams, id);
  if (!found) return std::nullopt;
  // The record is copied because `found` points into the list and would dangle after the erase
  // below. The lookup ignores capitals, so from here on the stored id is used, not the one passed
  // in.
  DeletedDiagram deleted{*found, {}};
  // A deletion held until now becomes final: its files are gone already.
  state.undo.reset();
  if (is_valid_diagram_id(deleted.diagram.id)) {
    for (std::string_view extension : {"json", "js", "jpg"}) {
      const auto path = diagram_file_path(state.folder, deleted.diagram.id, extension);
      // The bytes are taken before the remove, since they are what undo writes back.
      if (auto bytes = read_store_file(path, kReadFileCap))
        deleted.files.emplace(std::string(extension), std::move(*bytes));
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
  std::erase_if(state.diagrams, [&](const Diagram& d) { return d.id == deleted.diagram.id; });
  state.undo = std::move(deleted);
  // Each deletion gets its own token. Delete A (1) and then B (2): A's timer still carries 1,
  // fails the comparison in drop_undo_if_current and leaves B's undo alone.
  return ++state.deletions;
}

bool drop_undo_if_current(shell::App& app, std::uint64_t token) {
  auto& state = diagrams_state(app);
  std::lock_guard lock(state.mutex);
  // The second test covers a slot already emptied by undo or commit, neither of which changes the
  // count.
  if (state.deletions != token || !state.undo) return false;
  state.undo.reset();
  return true;
}

void delete_diagram(shell::App& app, std::string_view id) {
  // Declared outside the block so the lock is released before the notice goes out and the timer
  // starts.
  std::optional<std::uint64_t> token;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    token = remove_diagram_to_undo(state, id);
  }
  if (!token) return;
  shell::logger("diagrams")->info("diagrams: deleted {}", id);
  notify_diagrams_changed(app);
  // The task holds a reference to the app, so the app must outlive the delay.
  start_timer(app, kDiagramUndoWindow, [&app, token = *token] {
    if (drop_undo_if_current(app, token)) notify_diagrams_changed(app);
  });
}

void undo_diagram_delete(shell::App& app) {
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    if (!state.undo) return;
    DeletedDiagram deleted = std::move(*state.undo);
    // A moved-from optional still counts as filled, so without this reset a second undo would run
    // on an emptied record.
    state.undo.reset();
    const std::string& id = deleted.diagram.id;
    if (is_valid_diagram_id(id)) {
      std::error_code ignored;
      create_private_folders(state.folder, ignored);
      // The script before the record, as every writer does.
      for (std::string_view extension : {"js", "json", "jpg"})
        if (auto it = deleted.files.find(std::string(extension)); it != deleted.files.end())
          (void)write_file_atomically(diagram_file_path(state.folder, id, extension), it->second);
    }
    // An id that is back in the list is not added twice; the entry there stays.
    const bool listed = std::any_of(state.diagrams.begin(), state.diagrams.end(),
                                    [&](const Diagram& d) { return d.id == id; });
    if (!listed) {
      state.diagrams.push_back(std::move(deleted.diagram));
      sort_diagrams(state.diagrams);
    }
  }
  notify_diagrams_changed(app);
}

void commit_diagram_delete(shell::App& app) {
  bool held = false;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    held = state.undo.has_value();
    state.undo.reset();
  }
  if (held) notify_diagrams_changed(app);
}

void start_diagram_timer(shell::App& app, std::chrono::milliseconds delay,
                         std::function<void()> task, bool blocking) {
  DiagramTimer timer;
  {
    std::lock_guard lock(timer_mutex);
    // Copied and then called with the lock released, so a timer that runs its task at once, or
    // sets another timer, cannot deadlock.
    timer = timer_override;
  }
  if (timer) {
    timer(app, delay, std::move(task));
    return;
  }
  if (!blocking) {
    (void)app.runtime().after(delay, std::move(task));
    return;
  }
  (void)app.runtime().after(delay, [&app, task = std::move(task)]() mutable {
    // `mutable` lets the captured task be moved on instead of copied, which makes this callback
    // good for one run.
    app.runtime().spawn_blocking(std::move(task));
  });
}

void set_diagram_timer(DiagramTimer timer) {
  std::lock_guard lock(timer_mutex);
  timer_override = std::move(timer);
}

}  // namespace tw
