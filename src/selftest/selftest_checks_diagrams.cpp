// The kept 3D diagrams: every 3D answer that drew is kept, a kept one opens again without a
// request, the stage's card picture becomes the tile, the page's words make and then reopen a
// diagram, a deletion comes back with Undo, and a picture of the page.
#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "src/ask/explain.h"
#include "src/card/panel.h"
#include "src/card/stage.h"
#include "src/core/main_window.h"
#include "src/diagrams/diagram_commands.h"
#include "src/diagrams/diagrams.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/selftest/selftest_mock.h"
#include "src/util/clock.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Serves as the typed prompt, as the key for finding the kept diagram and as the base of the
// retyped variant, so these checks depend on it being the same text.
constexpr std::string_view kGearbox = "Self-test: how a gearbox works";
constexpr std::string_view kFallbackQuestion = "Self-test: a kept 3D diagram";
// The page's words as they stand inside the request's JSON text.
constexpr std::string_view kPagePhrase = R"(\"3D diagrams\" page)";

// Drops the first from entries: with from 5 and 8 logged, the last 3 remain. The min keeps the
// erase inside the vector when the log is shorter than from, which then gives an empty list.
std::vector<LoggedRequest> requests_since(const MockHandle& mock, std::size_t from) {
  auto requests = request_log_snapshot(*mock.requests);
  requests.erase(requests.begin(), requests.begin() + std::min(from, requests.size()));
  return requests;
}

// Taken before an action as the mark that requests_since later counts from.
std::size_t request_count(const MockHandle& mock) {
  return request_log_snapshot(*mock.requests).size();
}

template <class Work>
auto on_main(shell::App& app, Work work) {
  return on_main_and_wait(app, std::move(work));
}

// Relies on 3D questions asked before these checks, recognized by the tags in their text. The
// first match stands for them all; it must have steps and must not be marked as coming from the
// screen. The pointer stays valid because list lives to the end of the function.
CheckOutcome every_3d_kept(shell::App& app) {
  const auto list = clone_diagram_list(app);
  const Diagram* asked = nullptr;
  for (const auto& diagram : list)
    if (diagram.question.find("[broken]") != std::string::npos ||
        diagram.question.find("[cut]") != std::string::npos) {
      asked = &diagram;
      break;
    }
  if (!asked)
    return std::unexpected(fmt::format("the 3D asks were not kept ({} here)", list.size()));
  if (asked->from_screen || asked->steps.empty())
    return std::unexpected("kept without its steps: " + diagram_debug_text(*asked));
  return fmt::format("{} kept, e.g. {} with {} steps", list.size(),
                     debug_quoted(diagram_display_title(*asked)), asked->steps.size());
}

// Keeps a canned scene without asking anything. The lock ends before the notification, so whatever
// that triggers can take the mutex itself. Nothing is announced when nothing was kept.
void keep_fallback(shell::App& app) {
  std::optional<Diagram> kept;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    kept =
        keep_diagram(state, kFallbackQuestion, "DNA", {"Unzip"},
                     canned_answer(CannedAnswer::DnaScene), false, false, std::nullopt, utc_now());
  }
  if (kept) notify_diagrams_changed(app);
}

// Opens the first diagram that is not flat and proves that it came from storage: the panel carries
// a saved time, the scene drew, and the log did not grow. The old answer is cleared first so that
// the wait cannot settle on it.
CheckOutcome saved_opens_free(shell::App& app, const MockHandle& mock) {
  const std::size_t from = request_count(mock);
  clear_panel_answer(app);
  // Holds a copy, because the list in the loop is a temporary that is gone once the loop ends.
  std::optional<Diagram> target;
  for (const auto& diagram : clone_diagram_list(app))
    if (!diagram.flat) {
      target = diagram;
      break;
    }
  if (!target) return std::unexpected(std::string("none to open"));
  auto opened = on_main(app, [&] { return diagrams_open(app, target->id); });
  if (!opened) return std::unexpected(opened.error());
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  // Counted after the panel has settled, so a request sent while opening is included.
  const std::size_t k = requests_since(mock, from).size();
  const bool saved = panel_content(app).saved_at.has_value();
  if (waited->mode == "diagram" && saved && k == 0 && waited->drawn)
    return fmt::format("{}, {} steps, drawn again, nothing sent", debug_quoted(waited->title),
                       waited->steps);
  return std::unexpected(
      fmt::format("{}; {} requests; saved line {}", debug_panel_outcome(*waited), k, saved));
}

// The picture may reach the disk some time after the drawing, hence the poll of up to 8 seconds.
// The lock is taken anew for each try and released between tries, leaving the state free for other
// threads.
CheckOutcome tile_picture(shell::App& app, const std::filesystem::path& folder) {
  std::optional<std::string> id;
  wait_until(8s, [&] {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    for (const auto& diagram : state.diagrams)
      if (picture_file_exists(state.folder, diagram.id)) {
        id = diagram.id;
        return true;
      }
    return false;
  });
  if (!id)
    return std::unexpected(fmt::format("no picture of the 3D card was taken ({})",
                                       last_picture_failure().value_or("none was tried")));
  std::optional<std::string> bytes;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    bytes = read_diagram_picture(state.folder, *id);
  }
  if (!bytes) return std::unexpected(std::string("unreadable"));
  auto size = decode_jpeg_size(*bytes);
  if (!size) return std::unexpected(size.error());
  const auto [width, height] = *size;
  // Widths from 100 to 640 pass, both ends included; 99 or 641 fails with the size in the message.
  // The height is only reported.
  if (width < 100 || width > 640) return std::unexpected(fmt::format("{}\u00D7{}", width, height));
  // Puts a copy of the tile beside the other report pictures.
  std::ofstream(folder / "diagram-tile.jpg", std::ios::binary) << *bytes;
  return fmt::format("{}\u00D7{} JPEG, {} KB", width, height, bytes->size() / 1024);
}

// Looks at the request before the panel's outcome, so a missing or wrong request is named as the
// cause even when the wait failed as well.
CheckOutcome prompt_makes_3d(shell::App& app, const MockHandle& mock) {
  const std::size_t from = request_count(mock);
  clear_panel_answer(app);
  auto made = on_main(app, [&] { return diagrams_make(app, kGearbox); });
  if (!made) return std::unexpected(made.error());
  auto waited = wait_for_panel_outcome(app, 60s);
  const LoggedRequest* request = nullptr;
  // Kept in a named variable because request points into it.
  const auto requests = requests_since(mock, from);
  for (const auto& logged : requests)
    if (logged.path.find("hq_3d") != std::string::npos) {
      request = &logged;
      break;
    }
  if (!request) return std::unexpected(std::string("no 3D request"));
  // dump writes the messages as JSON text, where a quote inside a string appears as a backslash
  // and a quote. kPagePhrase is spelled that way to match; a body without messages gives an empty
  // text and fails the search.
  const auto messages = request->body.is_object() && request->body.contains("messages")
                            ? request->body["messages"].dump()
                            : std::string();
  if (messages.find(kPagePhrase) == std::string::npos)
    return std::unexpected(std::string("the page's words did not go along"));
  if (!waited) return std::unexpected(waited.error());
  if (!waited->drawn) return std::unexpected(debug_panel_outcome(*waited));
  // The drawing can finish before the diagram is stored, so the lookup gets 3 more seconds.
  const bool kept = wait_until(3s, [&] {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    return find_diagram_by_question(state.diagrams, kGearbox) != nullptr;
  });
  if (!kept) return std::unexpected(std::string("not kept under the words typed"));
  return fmt::format("hq_3d with the page's words, {} kept", debug_quoted(waited->title));
}

// Has to run after prompt_makes_3d, which keeps the diagram it expects. Two leading spaces and a
// question mark are added, so the lookup must see past such differences; zero requests shows that
// it did.
CheckOutcome same_words_open_saved(shell::App& app, const MockHandle& mock) {
  const std::size_t from = request_count(mock);
  clear_panel_answer(app);
  const std::string typed = "  " + std::string(kGearbox) + "?";
  auto made = on_main(app, [&] { return diagrams_make(app, typed); });
  if (!made) return std::unexpected(made.error());
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  const std::size_t k = requests_since(mock, from).size();
  if (waited->mode == "diagram" && k == 0) return std::string("the saved one opened, nothing sent");
  return std::unexpected(fmt::format("{}; {} requests", debug_panel_outcome(*waited), k));
}

// Works on the first diagram in the list and restores it, so the list ends up holding it again.
CheckOutcome delete_and_undo(shell::App& app) {
  const auto list = clone_diagram_list(app);
  if (list.empty()) return std::unexpected(std::string("nothing to delete"));
  const std::string id = list.front().id;
  on_main(app, [&] {
    delete_diagram(app, id);
    return 0;
  });
  bool gone = false;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    // With 4 diagrams before, exactly 3 must be left, and the deleted one must be held for Undo.
    gone = state.undo.has_value() && state.diagrams.size() + 1 == list.size();
  }
  on_main(app, [&] {
    undo_diagram_delete(app);
    return 0;
  });
  bool back = false;
  {
    auto& state = diagrams_state(app);
    std::lock_guard lock(state.mutex);
    // The list entry alone is not enough: the stored scene must be readable too, otherwise the
    // diagram would be listed but could not open.
    back = find_diagram(state.diagrams, id) != nullptr &&
           read_diagram_scene(state.folder, id).has_value();
  }
  if (gone && back) return std::string("gone, then back with Undo");
  return std::unexpected(fmt::format("deleted {}, back {}", gone, back));
}

// The page is switched by an event, so the pause lets it load and draw before the picture is
// taken. The clock starts before that, so the recorded time includes the 900 ms.
void page_picture(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  on_main(app, [&] {
    show_main_window(app);
    app.emit_to("main", "selftest-page", std::string("diagrams"));
    return 0;
  });
  std::this_thread::sleep_for(900ms);
  record_outcome(report, "3D diagrams page picture", start,
                 save_window_picture(report.folder, app, "main", "main-diagrams.png"));
  // Leaves the window on the home page and hidden, so later steps do not find it open on the
  // diagrams.
  on_main(app, [&] {
    app.emit_to("main", "selftest-page", std::string("home"));
    if (auto main = app.get_window("main")) (void)main->hide();
    return 0;
  });
}

}  // namespace

// The order matters: opening a saved diagram draws a 3D card before the tile check looks for its
// picture, and making the gearbox comes before reopening it by the same words.
void run_diagram_checks(shell::App& app, Report& report, const MockHandle& mock) {
  auto start = monotonic_now();
  // Read before the first check and used after it: the fallback is added only to an empty list, so
  // the later checks have something to open even when no 3D answer was kept.
  const bool was_empty = clone_diagram_list(app).empty();
  record_outcome(report, "3D diagrams: every 3D that draws is kept", start, every_3d_kept(app));
  if (was_empty) keep_fallback(app);
  start = monotonic_now();
  record_outcome(report, "3D diagrams: a saved one opens again, free", start,
                 saved_opens_free(app, mock));
  start = monotonic_now();
  record_outcome(report, "3D diagrams: a picture of the card for the tile", start,
                 tile_picture(app, report.folder));
  start = monotonic_now();
  record_outcome(report, "3D diagrams: the prompt makes it in 3D", start,
                 prompt_makes_3d(app, mock));
  start = monotonic_now();
  record_outcome(report, "3D diagrams: the same words open the saved one", start,
                 same_words_open_saved(app, mock));
  // Closes the panel before the deletion, so the deleted diagram is not the one on show.
  on_main(app, [&] {
    close_panel(app);
    return 0;
  });
  start = monotonic_now();
  record_outcome(report, "3D diagrams: delete and undo", start, delete_and_undo(app));
  page_picture(app, report);
}

}  // namespace tw
