// A large PNG dropped on the notch: the time to scale and embed it, and the peak memory of a
// process that does only that (a forked child, so the picture's making does not count). The PNG
// is made row by row once per size, in the system's temporary folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "src/notch/pill.h"
#include "tests/support/png_files.h"

namespace {

namespace fs = std::filesystem;

// A gradient that compresses well, or (stored) rows kept uncompressed: a file of 432 MB for
// 12,000 × 12,000.
fs::path picture_of(std::uint32_t side, bool stored) {
  const fs::path path = fs::temp_directory_path() / ("tw-drop-bench-" + std::to_string(side) +
                                                     (stored ? "-stored" : "") + ".png");
  if (!fs::exists(path))
    tw_test::write_png_file(
        path, side, side, PNG_COLOR_TYPE_RGB, 8,
        [](std::uint32_t y, std::vector<png_byte>& row) {
          for (std::size_t i = 0; i < row.size(); ++i) row[i] = png_byte((i * 7 + y * 3) % 256);
        },
        /*level=*/stored ? 0 : 1);
  return path;
}

void BM_DropOfASquarePng(benchmark::State& state) {
  const auto side = std::uint32_t(state.range(0));
  const fs::path path = picture_of(side, state.range(1) == 1);
  double peak_mb = 0, embedded = 0;
  for (auto _ : state) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      const auto note = tw::build_dropped_note({path}, "ID");
      const std::uint64_t embedded_bytes = note.attachment_names.empty() ? note.html.size() : 0;
      (void)!::write(pipe_ends[1], &embedded_bytes, sizeof embedded_bytes);
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::uint64_t embedded_bytes = 0;
    (void)!::read(pipe_ends[0], &embedded_bytes, sizeof embedded_bytes);
    ::close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    peak_mb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    embedded = double(embedded_bytes);
  }
  state.counters["peak_MB"] = peak_mb;
  state.counters["html_bytes"] = embedded;  // 0: not embedded
  state.counters["file_MB"] = double(fs::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_DropOfASquarePng)
    ->Args({4000, 0})
    ->Args({10000, 0})
    ->Args({12000, 0})
    ->Args({12000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
