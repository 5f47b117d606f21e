// The app's sync run (the pass over every kind: folders, notes, reminders, snippets, the deletes,
// saved explanations and 3D diagrams) against the mock app API over loopback HTTP: the first
// sync of a computer whose account holds 5,000 notes (and the Mac's seed rows), and a sync with
// nothing changed. Each run is timed once; five repetitions give the median. Goals: under 15 s
// and under 300 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "src/selftest/selftest_sync_seed.h"
#include "src/util/uuid.h"
#include "tests/support/sync_world.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kNotes = 5000;
constexpr std::int64_t kT = 1'893'456'000'000;

// An account as another computer left it: 5,000 notes, one in ten formatted, and the Mac's rows.
void fill_account(tw::MockStore& store) {
  std::lock_guard lock(store.mutex);
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = tw::ascii_upper(tw::new_uuid_v4());
    const std::int64_t at = kT + i * 1000;
    Json row{{"id", id},
             {"title", "Note " + std::to_string(i)},
             {"body", "Some words of note " + std::to_string(i)},
             {"color", "yellow"},
             {"is_pinned", false},
             {"has_rich_text", false},
             {"content_r2_key", nullptr},
             {"attachment_names", Json::array()},
             {"reminder_at", nullptr},
             {"archived_at", nullptr},
             {"folder_id", nullptr},
             {"created_at", at},
             {"updated_at", at},
             {"deleted_at", nullptr}};
    if (i % 10 == 0) {
      const std::string text_id = tw::sync::note_html_uuid(id);
      row["content_r2_key"] = "u/usr_selftest/notes/" + text_id;
      tw::mock_put_file(store, "notes/" + text_id,
                        tw::sync::note_html_document(id, at, "<p>Formatted <b>" + id + "</b></p>"));
    }
    tw::mock_put_row(store, "notes", std::move(row));
  }
}

struct Account {
  Account() {
    fill_account(world.store());
    const std::string g = tw::ascii_upper(tw::new_uuid_v4());
    tw::mock_put_row(
        world.store(), "notes",
        Json{{"id", g}, {"title", "Groceries"}, {"created_at", kT}, {"updated_at", kT}});
    (void)tw::write_mac_seed_rows(
        world.store(),
        tw::MacSeed{tw::ascii_upper(tw::new_uuid_v4()), tw::ascii_upper(tw::new_uuid_v4()), g,
                    tw::ascii_upper(tw::new_uuid_v4())},
        kT);
  }
  tw::testing::SyncWorld world;
};

// Removed when every benchmark has run.
std::vector<fs::path> roots_to_remove;

fs::path fresh_root() {
  return fs::temp_directory_path() / ("tw-sync-bench-" + tw::new_uuid_v4());
}

// The computers' folders are removed after all runs: removing 5,000 note folders right before
// the next run makes the file system's inode allocation, not the sync, the measured cost.
void BM_FirstSync(benchmark::State& state) {
  Account account;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = roots_to_remove.emplace_back(fresh_root());
    auto device = std::make_unique<tw::testing::Device>(root);
    state.ResumeTiming();
    auto done = tw::testing::run_sync(*device);
    state.PauseTiming();
    if (auto* text = std::get_if<std::string>(&done)) state.SkipWithError(text->c_str());
    if (device->notes().notes.size() < kNotes) state.SkipWithError("notes missing");
    device.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSync)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

void BM_NothingChanged(benchmark::State& state) {
  Account account;
  const fs::path root = fresh_root();
  auto device = std::make_unique<tw::testing::Device>(root);
  if (std::holds_alternative<std::string>(tw::testing::run_sync(*device)))
    state.SkipWithError("first");
  for (auto _ : state) {
    auto done = tw::testing::run_sync(*device);
    if (auto* text = std::get_if<std::string>(&done)) state.SkipWithError(text->c_str());
  }
  device.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_NothingChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& root : roots_to_remove) fs::remove_all(root);
  return 0;
}
