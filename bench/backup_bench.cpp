// A backup of a Notes folder of 5,000 notes (note.json and content.html each, 1 to 20 KB of
// text), plus the folder list and a few snippets and reminders. Goal: under 5 s. Run with
// bench/backup.sh (median of 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "src/backups/backups.h"
#include "src/util/uuid.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNotes = 5000;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Paragraphs of words drawn from a fixed list: text that compresses like real notes.
std::string note_html(std::mt19937& rng) {
  static const char* words[] = {"meeting", "the",    "plan",   "for",     "next",    "week",
                                "budget",  "review", "draft",  "call",    "notes",   "and",
                                "design",  "with",   "client", "figures", "summary", "questions",
                                "launch",  "ideas",  "follow", "up",      "on",      "report"};
  std::uniform_int_distribution<int> size(1'000, 20'000), word(0, std::size(words) - 1);
  const int target = size(rng);
  std::string html = "<h1>Note</h1><p>";
  while (static_cast<int>(html.size()) < target) {
    html += words[word(rng)];
    html += (rng() % 12 == 0) ? ".</p><p>" : " ";
  }
  return html + "</p>";
}

fs::path make_data_folder() {
  std::string pattern = (fs::temp_directory_path() / "tw-backup-bench-XXXXXX").string();
  const fs::path data = ::mkdtemp(pattern.data());
  std::mt19937 rng(41);
  const fs::path notes = data / "Notes";
  for (int i = 0; i < kNotes; ++i) {
    const fs::path folder = notes / tw::new_uuid_v4();
    write(folder / "note.json",
          R"({"title":"Note )" + std::to_string(i) +
              R"(","folder":null,"pinned":false,"created":"2025-01-01T00:00:00Z"})");
    write(folder / "content.html", note_html(rng));
  }
  write(notes / "folders.json", R"([{"id":"work","name":"Work"}])");
  for (int i = 0; i < 50; ++i) {
    write(notes / "snippets" / (std::to_string(i) + ".json"), R"({"text":"snippet"})");
    write(notes / "reminders" / (std::to_string(i) + ".json"), R"({"title":"reminder"})");
  }
  return data;
}

// Made once for every repetition, removed at exit.
struct DataFolder {
  fs::path path = make_data_folder();
  ~DataFolder() { fs::remove_all(path); }
};

void BM_BackupOf5000Notes(benchmark::State& state) {
  static const DataFolder folder;
  const fs::path& data = folder.path;
  for (auto _ : state) {
    auto made = tw::backup_notes_zip(data, tw::kManualPrefix);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    state.PauseTiming();
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(*made)) / 1e6;
    fs::remove(*made);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BackupOf5000Notes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
