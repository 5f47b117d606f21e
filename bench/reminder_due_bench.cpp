// Completing a daily reminder due in year 0: the next due time after now, found by stepping
// through every missed day (each step asks the time zone) and by `first_due_after`, which skips
// the missed periods on the calendar. Both give the same time; the UI thread waits for it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "src/stores/reminders.h"

namespace {

const tw::UtcTime kDue = *tw::parse_rfc3339("0000-01-01T14:00:00Z");
const tw::UtcTime kNow = *tw::parse_rfc3339("2025-03-10T16:00:00Z");
const tw::RepeatRule kDaily{"daily", {}};

void BM_StepThroughEveryMissedDay(benchmark::State& state) {
  for (auto _ : state) {
    tw::UtcTime next = tw::next_due_time(kDaily, kDue);
    while (next <= kNow) next = tw::next_due_time(kDaily, next);
    benchmark::DoNotOptimize(next);
  }
}
BENCHMARK(BM_StepThroughEveryMissedDay)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstDueAfter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tw::first_due_after(kDaily, kDue, kNow));
}
BENCHMARK(BM_FirstDueAfter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "America/New_York", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
