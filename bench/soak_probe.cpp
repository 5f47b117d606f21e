// A day of use in a few minutes, against the self-test's mock server: one loop marks and asks, asks
// a follow-up, redraws the card at another level, downloads a picture and a PDF of the answer,
// asks a question that goes to the 3D panel, opens and closes a ready-made model, goes through
// the Notes, Snippets, Reminders, History and 3D models pages, makes and deletes a note and makes
// a note on the notch. The memory of every process of the app (PSS) is printed after the set-up,
// after loop 10 and every 10 loops, then once the windows are closed and the app has been idle.
// Prints one JSON line per reading; bench/soak.sh runs it on a test desktop:
//   tidewick_soak_probe [LOOPS] [IDLE_SECONDS]     (STEPS and EVERY: see below)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/probe.h"
#include "src/app/lib.h"
#include "src/ask/ask.h"
#include "src/ask/explain.h"
#include "src/card/card.h"
#include "src/card/panel.h"
#include "src/core/commands.h"
#include "src/core/main_window.h"
#include "src/core/selftest_flag.h"
#include "src/diagrams/library.h"
#include "src/export/download.h"
#include "src/mark/mark.h"
#include "src/notch/pill.h"
#include "src/selftest/selftest.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/stores/history.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

// A step that did not happen as a user would see it; the loop goes on, the count is printed.
int trouble = 0;

void note_trouble(int loop, std::string_view step, std::string_view why) {
  ++trouble;
  std::fprintf(stderr, "soak: loop %d, %.*s: %.*s\n", loop, int(step.size()), step.data(),
               int(why.size()), why.data());
}

template <class Work>
auto on_main(shell::App& app, Work work) {
  return tw::on_main_and_wait(app, std::move(work));
}

// Each process under its name and pid: the app's pages share one web process, the 3D stage has
// its own.
// SMAPS=<folder> also keeps each process's memory map at each reading (<name>-<pid>-<loops>.smaps),
// to see which mappings grow.
void keep_memory_map(const probe::ProcessMemory& process, std::string_view at, int loops) {
  const char* folder = std::getenv("SMAPS");
  if (!folder || !*folder) return;
  // Read, not copied: a /proc file's size is 0.
  std::ifstream map(fmt::format("/proc/{}/smaps", process.pid));
  std::ofstream(fmt::format("{}/{}-{}-{}-{}.smaps", folder, process.name, process.pid, at, loops))
      << map.rdbuf();
}

void print_reading(std::string_view at, int loops, double seconds) {
  long total = 0;
  std::string parts;
  for (const auto& process : probe::app_processes()) {
    keep_memory_map(process, at, loops);
    total += process.pss_kb;
    parts += fmt::format("{}\"{} {}\": {:.1f}", parts.empty() ? "" : ", ", process.name,
                         process.pid, process.pss_kb / 1024.0);
  }
  std::printf(
      "{\"at\": \"%.*s\", \"loops\": %d, \"s\": %.0f, \"pss_mb\": %.1f, \"by_process\": {%s}, "
      "\"trouble\": %d}\n",
      int(at.size()), at.data(), loops, seconds, total / 1024.0, parts.c_str(), trouble);
  std::fflush(stdout);
}

// STEPS (a comma list of ask,follow-up,level,download,3d,model,pages,notch) runs only those, to
// find which step holds memory; every step runs without it.
bool step_chosen(std::string_view step) {
  const char* chosen = std::getenv("STEPS");
  if (!chosen || !*chosen) return true;
  const std::string list = "," + std::string(chosen) + ",";
  return list.find("," + std::string(step) + ",") != std::string::npos;
}

tw::CommandResult call(shell::App& app, std::string_view window, std::string_view name,
                       const Json& payload) {
  auto body = tw::find_command_body(name);
  if (!body) return std::unexpected(std::string("no command ") + std::string(name));
  tw::CommandArgs args(payload);
  tw::CommandCall command{app, std::string(window), name, args};
  return on_main(app, [&] { return (*body)(command); });
}

bool card_finished(shell::App& app, std::chrono::milliseconds limit) {
  return tw::wait_until(limit, [&] { return tw::finished_card_summary(app).has_value(); });
}

// The mark drawn on the marking page and sent with the question, as the self-test draws it.
void mark_and_ask(shell::App& app, int loop, const std::string& question) {
  if (auto begun = tw::begin_mark(app); !begun) return note_trouble(loop, "mark", begun.error());
  auto window = app.get_window("mark");
  if (!window || !tw::wait_until(5s, [&] { return window->is_visible(); }))
    return note_trouble(loop, "mark", "the marking window did not show");
  std::this_thread::sleep_for(400ms);
  auto size = window->size();
  if (!size) return note_trouble(loop, "mark", size.error());
  Json pairs = Json::array();
  for (const auto& [x, y] :
       tw::ring_points(0.34 * size->width, 0.42 * size->height, std::min(0.12 * size->width, 190.0),
                       std::min(0.09 * size->height, 100.0), 0, 44))
    pairs.push_back(Json::array({x, y}));
  app.emit_to("mark", "selftest-draw", Json{{"points", std::move(pairs)}, {"question", question}});
  if (!tw::wait_until(10s, [] { return tw::take_page_event("marked"); }))
    return note_trouble(loop, "mark", "the marking page did not report the mark");
  app.emit_to("mark", "selftest-submit", Json::object());
  if (auto answered = tw::wait_for_card_answer(app, question); !answered)
    note_trouble(loop, "ask", answered.error());
}

void follow_up(shell::App& app, int loop, const std::string& question) {
  tw::ask_follow_up(app, question);
  if (auto answered = tw::wait_for_card_answer(app, question); !answered)
    note_trouble(loop, "follow-up", answered.error());
}

void level_redraw(shell::App& app, int loop) {
  for (const char* level : {"kid", "normal"}) {
    (void)tw::card_event(app, Json{{"type", "level"}, {"level", level}});
    std::this_thread::sleep_for(300ms);
    if (!card_finished(app, 30s)) note_trouble(loop, "level", level);
  }
}

void downloads(shell::App& app, int loop, const std::filesystem::path& folder,
               const std::string& question) {
  std::string scene, title;
  {
    auto& history = tw::history_state(app);
    std::lock_guard lock(history.mutex);
    auto newest = tw::newest_history_entries(history.entries, 1);
    if (newest.empty()) return note_trouble(loop, "download", "nothing in the history");
    scene = tw::read_saved_answer(history.folder, newest.front().id).value_or("");
    title = newest.front().title;
  }
  for (const char* format : {"png", "pdf"}) {
    (void)tw::take_export_result(app);
    (void)tw::card_event(app, Json{{"type", "download"},
                                   {"format", format},
                                   {"index", 1},
                                   {"scene", scene},
                                   {"question", question},
                                   {"title", title}});
    std::optional<tw::ExportOutcome> outcome;
    tw::wait_until(60s, [&] { return (outcome = tw::take_export_result(app)).has_value(); });
    if (!outcome || !*outcome) note_trouble(loop, "download", format);
  }
  std::error_code ignored;
  for (const auto& file : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove(file.path(), ignored);
}

void close_card(shell::App& app) {
  (void)tw::card_event(app, Json{{"type", "close"}});
}

void panel_ask(shell::App& app, int loop, const std::string& question) {
  tw::clear_panel_answer(app);
  on_main(app, [&] {
    tw::start_ask(app, question, tw::saved_ask_mode(app));
    return 0;
  });
  auto waited = tw::wait_for_panel_outcome(app, 60s);
  if (!waited || !waited->drawn)
    note_trouble(loop, "3D ask", waited ? tw::debug_panel_outcome(*waited) : waited.error());
  on_main(app, [&] {
    tw::close_panel(app);
    return 0;
  });
}

void open_model(shell::App& app, int loop) {
  tw::clear_panel_answer(app);
  if (auto opened = on_main(app, [&] { return tw::library_open(app, "jet_engine"); }); !opened)
    return note_trouble(loop, "model", opened.error());
  auto waited = tw::wait_for_panel_outcome(app, 40s);
  if (!waited || !waited->drawn)
    note_trouble(loop, "model", waited ? tw::debug_panel_outcome(*waited) : waited.error());
  on_main(app, [&] {
    tw::close_panel(app);
    return 0;
  });
}

void main_pages(shell::App& app, int loop) {
  on_main(app, [&] {
    tw::show_main_window(app);
    return 0;
  });
  for (const char* page : {"notes", "snippets", "reminders", "history", "models"}) {
    app.emit_to("main", "show-page", std::string(page));
    std::this_thread::sleep_for(700ms);
    if (page == std::string_view("notes")) {
      auto made = call(app, "main", "note_create", Json{{"title", fmt::format("Soak {}", loop)}});
      if (!made) {
        note_trouble(loop, "note", made.error());
        continue;
      }
      std::this_thread::sleep_for(300ms);
      if (auto gone = call(app, "main", "note_delete", Json{{"id", (*made)["id"]}}); !gone)
        note_trouble(loop, "note", gone.error());
    }
  }
  if (auto main = app.get_window("main")) (void)on_main(app, [&] { return main->hide(); });
}

// A new note on the notch, typed into, then the notch closed, as a quick jot would go.
void notch_note(shell::App& app, int loop) {
  on_main(app, [&] {
    tw::pill_command(app, "newNote");
    return 0;
  });
  if (!tw::wait_until(3s, [] { return tw::pill_is_open(); }))
    return note_trouble(loop, "notch", "the notch did not open");
  std::this_thread::sleep_for(500ms);
  auto made = call(app, "pill", "note_create", Json{{"title", fmt::format("Notch {}", loop)}});
  std::this_thread::sleep_for(300ms);
  on_main(app, [&] {
    tw::close_pill(app, tw::FocusBack::No);
    return 0;
  });
  if (!tw::wait_until(3s, [] { return !tw::pill_is_open(); }))
    note_trouble(loop, "notch", "the notch did not close");
  if (made) (void)call(app, "main", "note_delete", Json{{"id", (*made)["id"]}});
}

void close_windows(shell::App& app) {
  close_card(app);
  on_main(app, [&] {
    tw::close_panel(app);
    if (auto main = app.get_window("main")) (void)main->hide();
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int loops = argc > 1 ? std::atoi(argv[1]) : 100;
  const int idle_s = argc > 2 ? std::atoi(argv[2]) : 60;
  // EVERY=1 reads the memory after each loop instead of every 10th.
  const int every = std::max(1, std::getenv("EVERY") ? std::atoi(std::getenv("EVERY")) : 10);
  const auto folder =
      std::filesystem::temp_directory_path() / fmt::format("tidewick-soak-downloads-{}", getpid());
  std::filesystem::create_directories(folder);
  tw::set_selftest_mode();
  return probe::run_measured([&](shell::App& app, std::string& line) {
    const auto start = probe::Clock::now();
    auto seconds = [&] { return probe::ms_since(start) / 1000; };
    auto mock = on_main(app, [] { return tw::start_selftest_server(); });
    if (!mock) {
      line = "{\"error\": \"the mock server did not start\"}";
      return;
    }
    tw::set_export_folder_override(app, folder);
    // Every window of the set-up loaded, the main window as a start shows it.
    std::this_thread::sleep_for(5s);
    print_reading("setup", 0, seconds());
    for (int loop = 1; loop <= loops; ++loop) {
      const std::string question = fmt::format("How does the F-35B hover? ({})", loop);
      if (step_chosen("ask")) mark_and_ask(app, loop, question);
      if (step_chosen("follow-up"))
        follow_up(app, loop, fmt::format("And what are tensors? ({})", loop));
      if (step_chosen("level")) level_redraw(app, loop);
      if (step_chosen("download")) downloads(app, loop, folder, question);
      close_card(app);
      if (step_chosen("3d"))
        panel_ask(app, loop, fmt::format("[3d] How does a DNA double helix twist? ({})", loop));
      if (step_chosen("model")) open_model(app, loop);
      if (step_chosen("pages")) main_pages(app, loop);
      if (step_chosen("notch")) notch_note(app, loop);
      if (loop % every == 0 || loop == loops) print_reading("loop", loop, seconds());
    }
    close_windows(app);
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    print_reading("idle", loops, seconds());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    line = fmt::format("{{\"loops\": {}, \"trouble\": {}}}", loops, trouble);
  });
}
