// The model library with the whole app in this process on the test desktop. Two jobs:
//   time [runs]      from `library_open` to the model drawn on the stage (the panel's answer kept
//                    once the page has run the tour script), with the stage made ahead of time,
//                    over different models in turn; prints one JSON line (bench/library.sh);
//   pictures <dir>   the 3D card's picture of every model that has a pack, as <dir>/<id>.jpg
//                    (bench/library_sheet.sh joins them into one sheet);
//   page             from the 3D models page shown to every card of its first screenful with
//                    its picture (those whose model has a pack), with an empty cache and then
//                    from the cache on a second showing (bench/library_pictures.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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

// Runs the body in the `main` page; the JSON text it returns, or none.
std::optional<shell::Json> in_main(shell::App& app, const std::string& body) {
  auto answer = std::make_shared<std::promise<std::optional<shell::Json>>>();
  auto future = answer->get_future();
  app.evaluate_script("main", body, [answer](std::expected<std::string, std::string> r) {
    answer->set_value(r ? std::optional(shell::Json::parse(*r, nullptr, false)) : std::nullopt);
  });
  if (future.wait_for(150s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Shows the page and times it to the first screenful's pictures; -1 when they never came.
constexpr const char* kShowAndTime = R"(
  const packed = new Set(PACKED);
  const until = async (test, ms) => {
    for (let waited = 0; waited < ms; waited += 10) {
      if (test()) return true;
      await new Promise((r) => setTimeout(r, 10));
    }
    return test();
  };
  document.querySelector('.nav-row[data-page="home"]').click();
  await until(() => !document.querySelector('.model-card'), 5000);
  const started = performance.now();
  document.querySelector('.nav-row[data-page="models"]').click();
  await until(() => document.querySelectorAll('.model-card').length > 0, 10000);
  const first = [...document.querySelectorAll('.model-card')].filter(
      (card) => card.getBoundingClientRect().top < window.innerHeight && packed.has(card.dataset.id));
  const drawn = () => first.every((card) => !!card.querySelector('.model-picture img'));
  const done = await until(drawn, 120000);
  return {cards: first.length, ms: done ? performance.now() - started : -1};
)";

void time_page(shell::App& app, std::string& out) {
  shell::Json packed = shell::Json::array();
  for (const auto& model : packed_models()) packed.push_back(model.id);
  std::string body = kShowAndTime;
  body.replace(body.find("PACKED"), 6, packed.dump());
  tw::on_main_and_wait(app, [&] {
    if (auto main = app.get_window("main")) (void)main->show();
    return 0;
  });
  if (!wait_for(
          [&] {
            return in_main(app, "return !!document.querySelector('.shell');") == shell::Json(true);
          },
          30s, 100ms)) {
    out = R"({"error": "the main page did not load"})";
    return;
  }
  const auto made = in_main(app, body);
  const auto cached = in_main(app, body);
  if (!made || !cached || !made->is_object() || !cached->is_object()) {
    out = R"({"error": "the page did not answer"})";
    return;
  }
  char line[200];
  std::snprintf(line, sizeof line, R"({"cards": %d, "made_ms": %.1f, "cached_ms": %.1f})",
                (*made)["cards"].get<int>(), (*made)["ms"].get<double>(),
                (*cached)["ms"].get<double>());
  out = line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string job = argc > 1 ? argv[1] : "time";
  if (job == "pictures" && argc > 2) {
    const std::filesystem::path folder = argv[2];
    return probe::run_measured(
        [folder](shell::App& app, std::string& line) { take_pictures(app, folder, line); });
  }
  if (job == "page")
    return probe::run_measured([](shell::App& app, std::string& line) { time_page(app, line); });
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  return probe::run_measured(
      [runs](shell::App& app, std::string& line) { time_opening(app, runs, line); });
}
