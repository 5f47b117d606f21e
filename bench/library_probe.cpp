// The model library with the whole app in this process on the test desktop. Two jobs:
//   time [runs]      from `library_open` to the model drawn on the stage (the panel's answer kept
//                    once the page has run the tour script), with the stage made ahead of time,
//                    over different models in turn; prints one JSON line (bench/library.sh);
//   pictures <dir>   the 3D card's picture of every model that has a pack, as <dir>/<id>.jpg
//                    (bench/library_sheet.sh joins them into one sheet).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/probe.h"
#include "src/ask/explain.h"
#include "src/card/stage.h"
#include "src/diagrams/library.h"
#include "src/selftest/selftest_hooks.h"

namespace {

using namespace std::chrono_literals;
using probe::Clock;
using probe::ms_since;
using probe::wait_for;

// The models whose pack is embedded, in catalog order.
std::vector<tw::LibraryModel> packed_models() {
  std::vector<tw::LibraryModel> found;
  for (auto& model : tw::library_models())
    if (tw::engine_asset("packs/" + model.id + ".js")) found.push_back(std::move(model));
  return found;
}

bool stage_ready(shell::App& app) {
  tw::on_main_and_wait(app, [&] { tw::open_stage_webview(app); });
  return wait_for(
      [&] {
        auto& state = app.state<tw::StageState>();
        std::lock_guard lock(state.mutex);
        return state.loaded;
      },
      15s);
}

// Opens the model and waits for the panel's answer: the drawn record, or none.
std::optional<tw::PanelAnswerRecord> open_model(shell::App& app, const std::string& id) {
  tw::on_main_and_wait(app, [&] { tw::clear_panel_answer(app); });
  if (!tw::on_main_and_wait(app, [&] { return tw::library_open(app, id); })) return std::nullopt;
  std::optional<tw::PanelAnswerRecord> record;
  if (!wait_for([&] { return (record = tw::panel_answer(app)).has_value(); }, 30s, 1ms))
    return std::nullopt;
  return record;
}

void time_opening(shell::App& app, int runs, std::string& out) {
  const auto models = packed_models();
  if (models.empty()) {
    out = R"({"error": "no model has a pack"})";
    return;
  }
  if (!stage_ready(app)) {
    out = R"({"error": "the stage did not load"})";
    return;
  }
  // One open that is not counted: the engine's code and the shader cache are warm after it.
  (void)open_model(app, models.front().id);
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    const auto& model = models[std::size_t(i) % models.size()];
    tw::on_main_and_wait(app, [&] { tw::reset_stage(app); });
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    const auto record = open_model(app, model.id);
    const double ms = ms_since(start);
    if (!record || !record->drawn) {
      ++failed;
      std::fprintf(stderr, "library bench: %s did not draw\n", model.id.c_str());
      continue;
    }
    times.push_back(ms);
  }
  char line[300];
  std::snprintf(line, sizeof line,
                R"({"runs": %d, "models": %zu, "failed": %d, "median_ms": %.1f, "p90_ms": %.1f})",
                runs, models.size(), failed, probe::percentile(times, 0.5),
                probe::percentile(times, 0.9));
  out = line;
}

void take_pictures(shell::App& app, const std::filesystem::path& folder, std::string& out) {
  std::filesystem::create_directories(folder);
  int taken = 0;
  std::string failures;
  for (const auto& model : packed_models()) {
    const auto record = open_model(app, model.id);
    if (!record || !record->drawn) {
      failures += " " + model.id + " (not drawn)";
      continue;
    }
    // The page lays the card out once the shown window has its size.
    wait_for(
        [&] {
          auto& state = app.state<tw::StageState>();
          std::lock_guard lock(state.mutex);
          return state.card && state.card->w > 100 && state.card->h > 100;
        },
        5s, 20ms);
    // The camera flies to the overview; the picture waits until it has settled.
    wait_for(
        [&] {
          auto info = tw::call_stage(app, "info", shell::Json::array(), 2s);
          return info && info->is_string() &&
                 shell::Json::parse(info->get<std::string>()).value("settled", false);
        },
        5s, 50ms);
    auto jpeg = tw::stage_card_picture(app);
    if (!jpeg) {
      failures += " " + model.id + " (" + tw::last_picture_failure().value_or("no picture") + ")";
      continue;
    }
    std::ofstream(folder / (model.id + ".jpg"), std::ios::binary) << *jpeg;
    ++taken;
  }
  out = "{\"pictures\": " + std::to_string(taken) + ", \"failed\": \"" + failures + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string job = argc > 1 ? argv[1] : "time";
  if (job == "pictures" && argc > 2) {
    const std::filesystem::path folder = argv[2];
    return probe::run_measured(
        [folder](shell::App& app, std::string& line) { take_pictures(app, folder, line); });
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  return probe::run_measured(
      [runs](shell::App& app, std::string& line) { time_opening(app, runs, line); });
}
