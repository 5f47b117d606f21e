// The open-intent path of a typed request: the installed applications read, then the request
// matched (an earlier build took about 13 ms a request). Run on the machine's own desktop entries.
#include <benchmark/benchmark.h>

#include <string>

#include "src/agent/open_intent.h"
#include "src/agent/recognize.h"

namespace {

const char* const kRequests[] = {
    "open calculator",                  // an installed app, looked up by name
    "youtube pe lo-fi music chalao",    // a search, found before any app is needed
    "open some app that is not there",  // no intent after the whole app list
    "what does this error mean",        // a question, refused at once
};

void BM_ParseOpenIntent(benchmark::State& state) {
  const std::string request = kRequests[state.range(0)];
  state.SetLabel(request);
  for (auto _ : state) benchmark::DoNotOptimize(tw::parse_open_intent(request));
}
BENCHMARK(BM_ParseOpenIntent)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FindInstalledApps(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) count = tw::find_installed_apps().size();
  state.counters["apps"] = double(count);
}
BENCHMARK(BM_FindInstalledApps)->Unit(benchmark::kMillisecond);

void BM_LooksLikeTask(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tw::looks_like_task("is page ka summary notion me daal do"));
}
BENCHMARK(BM_LooksLikeTask)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
