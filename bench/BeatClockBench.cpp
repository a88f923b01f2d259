// Reading the beat: the rows, the clock generator, the follower and the status read it on their
// own threads; a read must stay a few nanoseconds (under 50 ns), also while another thread
// changes the tempo.

#include "platform/SteadyClock.h"
#include "timing/BeatClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void BM_BeatRead(benchmark::State& state)
{
    rondel::BeatClock clock(rondel::platform::steadyNow());
    clock.setTempo(rondel::platform::steadyNow(), 0.5);
    auto point = rondel::platform::steadyNow();
    for (auto _ : state) {
        point += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(clock.beatAt(point));
    }
}
BENCHMARK(BM_BeatRead);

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
