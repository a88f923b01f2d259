// The internal clock's generator step and the tempo follower's tick: both run on timing-critical
// threads and must stay a few floating-point operations with no allocation.

#include "platform/OneShotTimer.h"
#include "platform/SteadyClock.h"
#include "tests/core/AllocationCounter.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// One generator step with sending on and no destinations: the time base reading, the three empty
// sends, the grid arithmetic and a real request to a one-shot timer (whose run does nothing).
void BM_GeneratorStep(benchmark::State& state)
{
    rondel::TimeBase timeBase(&rondel::platform::steadyNow);
    rondel::platform::OneShotTimer timer([] {});
    timer.start();
    rondel::MidiClock clock(timeBase, [&timer](unsigned delayMs) { timer.schedule(delayMs); });
    clock.setSecondsPerBeat(0.5);
    clock.setSendEnabled(true);
    clock.start();
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 1000; ++i)
            clock.step();
        allocated = allocations.count();
    }
    for (auto _ : state)
        clock.step();
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("a generator step allocated");
}
BENCHMARK(BM_GeneratorStep)->Repetitions(9)->ReportAggregatesOnly(true);

// One received Timing Clock on a full 192-tick history.
void BM_FollowerTick(benchmark::State& state)
{
    rondel::TimeBase timeBase(&rondel::platform::steadyNow);
    rondel::MidiClock clock(timeBase);
    double t = 0.0;
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 1000; ++i) {
            clock.tick(t);
            t += 1.0 / 48;
        }
        allocated = allocations.count();
    }
    for (auto _ : state) {
        clock.tick(t);
        t += 1.0 / 48;
    }
    benchmark::DoNotOptimize(clock.secondsPerBeat());
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("a tick allocated");
}
BENCHMARK(BM_FollowerTick)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
