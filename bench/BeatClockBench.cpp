// Reading the beat: the rows, the clock generator, the follower and the status read it on their
// own threads; a read must stay a few nanoseconds (under 50 ns), also while another thread
// changes the tempo.

#include "platform/SteadyClock.h"
#include "tests/support/AllocationCounter.h"
#include "timing/BeatClock.h"
#include "timing/SeqLock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

void BM_BeatRead(benchmark::State& state)
{
    rondel::BeatClock clock(rondel::platform::steadyNow());
    clock.setTempo(rondel::platform::steadyNow(), 0.5);
    auto point = rondel::platform::steadyNow();
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(clock.beatAt(point));
        allocated = allocations.count();
    }
    for (auto _ : state) {
        point += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(clock.beatAt(point));
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("a read allocated");
}
BENCHMARK(BM_BeatRead);

// A row's record timing (five fields) read whole by the MIDI input thread for each recorded value.
void BM_RecordTimingRead(benchmark::State& state)
{
    struct RecordTiming {
        double tickTime = 0.0;
        double period = 0.5;
        double origin = 0.0;
        double tickPosition = 0.0;
        unsigned beats = 4;
    };
    rondel::SeqLock<RecordTiming> timing;
    double sum = 0.0;
    for (auto _ : state) {
        const RecordTiming read = timing.load();
        sum += read.period + read.origin;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RecordTimingRead);

// The same read while a writer thread sets a new tempo every 100 microseconds (a fast follower).
void BM_BeatReadWhileTheTempoChanges(benchmark::State& state)
{
    rondel::BeatClock clock(rondel::platform::steadyNow());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        double secondsPerBeat = 0.5;
        while (!done.load(std::memory_order_relaxed)) {
            secondsPerBeat = secondsPerBeat == 0.5 ? 0.49 : 0.5;
            clock.setTempo(rondel::platform::steadyNow(), secondsPerBeat);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    auto point = rondel::platform::steadyNow();
    for (auto _ : state) {
        point += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(clock.beatAt(point));
    }
    done.store(true, std::memory_order_relaxed);
    writer.join();
}
BENCHMARK(BM_BeatReadWhileTheTempoChanges);

} // namespace
