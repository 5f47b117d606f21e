// Text recognition with the warm engine: a 600 × 150 region of three interface lines (goal: a
// median under 150 ms) and a 900 × 420 code region (goal: under 450 ms), 20 runs each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/mark/context.h"
#include "src/platform/ocr.h"
#include "tests/support/render_text.h"

namespace {

// "Cancel" shares y = 95 with "Save changes", so the four placed texts form three rows, the last
// with a wide gap between its two texts.
tw_test::RenderedText interface_region() {
  return tw_test::render_lines(600, 150,
                               {{"Settings for your account", 20, 15},
                                {"Turn on notifications to stay updated", 20, 55},
                                {"Save changes", 20, 95},
                                {"Cancel", 400, 95}});
}

tw_test::RenderedText code_region() {
  const std::vector<std::string> source = {"fn parse_args(args: &[String]) -> Config {",
                                           "    let mut config = Config::default();",
                                           "    for arg in args.iter() {",
                                           "        if arg == \"--verbose\" {",
                                           "            config.verbose = true;",
                                           "        }",
                                           "    }",
                                           "    config",
                                           "}",
                                           "",
                                           "struct Config {",
                                           "    verbose: bool,",
                                           "    name: String,",
                                           "}",
                                           "",
                                           "impl Default for Config {",
                                           "    fn default() -> Self { Self { verbose: false } }",
                                           "}"};
  std::vector<tw_test::PlacedLine> placed;
  // Rows are 22.5 apart, starting at y = 8: the 18th (i = 17) lands at 8 + 382.5 = 390.5, inside
  // the 420 high picture. An empty string still advances i, which leaves the blank row in place.
  for (std::size_t i = 0; i < source.size(); ++i)
    placed.push_back({source[i], 16, 8 + 22.5 * static_cast<double>(i)});
  tw_test::RenderStyle style;
  style.font = "DejaVu Sans Mono 11";
  style.ground = {0.12, 0.12, 0.14, 1};
  style.ink = {0.86, 0.86, 0.8, 1};
  return tw_test::render_lines(900, 420, placed, style);
}

// Runs once per repetition, so the warm-up and one unmeasured read come before each timed read.
// Only the body of the state loop is timed. A failed warm-up or read marks the run as an error and
// returns before the counter is set.
void recognise(benchmark::State& state, const tw_test::RenderedText& region) {
  if (auto ready = tw::platform::ocr_warm_up(); !ready) {
    state.SkipWithError(ready.error().c_str());
    return;
  }
  (void)tw::recognize_text({region.rgba, region.width, region.height});  // warm caches
  // Lives outside the loop so that the count of the last read is still there for the counter,
  // which shows whether the text was found at all.
  std::size_t lines = 0;
  for (auto _ : state) {
    auto read = tw::recognize_text({region.rgba, region.width, region.height});
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    lines = read->size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_InterfaceRegion600x150(benchmark::State& state) {
  // Static, so the picture is drawn on the first repetition and reused by the others, outside the
  // timed loop.
  static const auto region = interface_region();
  recognise(state, region);
}

void BM_CodeRegion900x420(benchmark::State& state) {
  static const auto region = code_region();
  recognise(state, region);
}

// One iteration in each of 20 repetitions gives 20 separate times to take a median from; 20
// iterations in one repetition would give only their mean. Real time also counts work on other
// threads and waiting, which the main thread's CPU time would miss.
BENCHMARK(BM_InterfaceRegion600x150)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CodeRegion900x420)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
