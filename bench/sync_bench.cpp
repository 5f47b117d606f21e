// The app's sync run (the pass over every kind: folders, notes, reminders, snippets, the deletes,
// saved explanations and 3D diagrams) against the mock app API over loopback HTTP: the first
// sync of a computer whose account holds 5,000 notes (and the Mac's seed rows), and a sync with
// nothing changed. Each run is timed once; five repetitions give the median. Goals: under 15 s
// and under 300 ms. Then an account of 100,000 notes (TW_SYNC_BENCH_NOTES to change it): its
// first sync, the state file it leaves, and after a restart (the stores and the state read from
// disk again) a sync that must push nothing; run once, its figures in the counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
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
void fill_account(tw::MockStore& store, int notes = kNotes) {
  std::lock_guard lock(store.mutex);
  for (int i = 0; i < notes; ++i) {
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LargeAccountSurvivesARestart(benchmark::State& state) {
  int notes = 100'000;
  if (const char* given = std::getenv("TW_SYNC_BENCH_NOTES")) notes = std::atoi(given);
  tw::testing::SyncWorld world;
  fill_account(world.store(), notes);
  const fs::path root = fresh_root();
  for (auto _ : state) {
    auto device = std::make_unique<tw::testing::Device>(root);
    auto start = std::chrono::steady_clock::now();
    auto done = tw::testing::run_sync(*device);
    const double first = seconds_since(start);
    if (auto* text = std::get_if<std::string>(&done)) state.SkipWithError(text->c_str());
    if (device->notes().notes.size() < static_cast<std::size_t>(notes))
      state.SkipWithError("notes missing");
    const auto state_bytes = fs::file_size(device->context.path);
    std::uint64_t writes_before = 0;
    {
      std::lock_guard lock(world.store().mutex);
      writes_before = world.store().last_seq;
    }

    // A new process on the same folder.
    start = std::chrono::steady_clock::now();
    device->restart();
    device->context = tw::sync::load_sync_state(root / "Sync", device->context.account);
    const double loaded = seconds_since(start);
    if (device->context.state.seen["notes"].size() < static_cast<std::size_t>(notes))
      state.SkipWithError("the state did not survive the restart");
    start = std::chrono::steady_clock::now();
    auto again = tw::testing::run_sync(*device);
    const double second = seconds_since(start);
    std::uint64_t writes_after = 0;
    {
      std::lock_guard lock(world.store().mutex);
      writes_after = world.store().last_seq;
    }
    if (auto* text = std::get_if<std::string>(&again)) state.SkipWithError(text->c_str());
    const auto* counts = std::get_if<tw::sync::PassCounts>(&again);
    state.counters["notes"] = notes;
    state.counters["first_sync_s"] = first;
    state.counters["state_MiB"] = static_cast<double>(state_bytes) / (1 << 20);
    state.counters["restart_load_s"] = loaded;
    state.counters["sync_after_restart_s"] = second;
    state.counters["pushed_after_restart"] = counts ? static_cast<double>(counts->out) : -1;
    state.counters["server_writes_after_restart"] =
        static_cast<double>(writes_after - writes_before);
    if (!counts || counts->out != 0 || writes_after != writes_before)
      state.SkipWithError("everything was pushed again after the restart");
    device.reset();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_LargeAccountSurvivesARestart)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& root : roots_to_remove) fs::remove_all(root);
  return 0;
}
