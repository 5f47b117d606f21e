// The strict reader on objects of many keys, as a hostile settings file or update feed holds
// them: reading must stay linear in the text up to the key cap, and a larger object is refused
// after the cap's worth of work. Figures are milliseconds per read.
#include <benchmark/benchmark.h>

#include <string>

#include "src/util/json_strict.h"

namespace {

std::string object_of(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

void BM_StrictObjectOfKeys(benchmark::State& state) {
  const std::string text = object_of(state.range(0));
  for (auto _ : state) {
    auto parsed = tw::parse_json_strict(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_StrictObjectOfKeys)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LenientObjectOfKeys(benchmark::State& state) {
  const std::string text = object_of(state.range(0));
  for (auto _ : state) {
    auto parsed = tw::parse_json_or_discarded(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_LenientObjectOfKeys)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
