// 1,000 note saves as the editor sends them (a 4 KB note's HTML and its text), each durable when
// it is acknowledged: the HTML and the record synced before their renames, the folder after.
// Against the same saves with the syncs deferred to one at the end, which shows what durability
// costs. The figures are in milliseconds for all 1,000 saves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/stores/notes.h"
#include "src/util/files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSaves = 1000;
constexpr int kNotes = 10;

std::string html_of(int save) {
  std::string html = "<p>save " + std::to_string(save) + "</p><p>";
  while (html.size() < 4096) html += "the plan for next week and the budget review ";
  return html + "</p>";
}

void BM_ThousandNoteSaves(benchmark::State& state) {
  const bool durable = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::string pattern = (fs::temp_directory_path() / "tw-note-save-bench-XXXXXX").string();
    tw::NotesState notes;
    notes.folder = ::mkdtemp(pattern.data());
    std::vector<std::string> ids;
    for (int i = 0; i < kNotes; ++i) ids.push_back(tw::create_note(notes, std::nullopt, "")->id);
    state.ResumeTiming();
    {
      std::optional<tw::DeferredDurability> deferred;
      if (!durable) deferred.emplace();
      for (int save = 0; save < kSaves; ++save) {
        const std::string html = html_of(save);
        auto saved = tw::update_note_content(notes, ids[save % kNotes], std::nullopt, html,
                                             html.substr(3, 20), std::nullopt);
        if (!saved) state.SkipWithError(saved.error().c_str());
      }
    }
    state.PauseTiming();
    fs::remove_all(notes.folder);
    state.ResumeTiming();
  }
  state.SetLabel(durable ? "each save synced" : "one sync at the end");
}
BENCHMARK(BM_ThousandNoteSaves)
    ->ArgName("durable")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
