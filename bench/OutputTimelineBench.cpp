// One JACK cycle's write of a port that four senders share (the clock, two rows, a light): the
// messages handed over since the last cycle are taken into the time order and the due ones
// written. It runs in the process callback, so it must stay a few microseconds with no allocation.

#include "platform/CyclePlacement.h"
#include "platform/OutputTimeline.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace {

// handCycle: 64 messages from four senders, each sender's in its own time order but the senders
// interleaved out of order, spread over the next 60 ms from now (ns).
void handCycle(rondel::platform::OutputTimeline& timeline, std::int64_t now)
{
    constexpr std::array<std::int64_t, 4> ahead{30'000'000, 60'000'000, 5'000'000, 150'000'000};
    for (int i = 0; i < 16; ++i) {
        for (int sender = 0; sender < 4; ++sender) {
            const std::int64_t step = ahead[static_cast<std::size_t>(sender)] / 16;
            timeline.hand(0xB0U | (static_cast<std::uint32_t>(sender) << 8) | (static_cast<std::uint32_t>(i) << 16),
                          now + step * i);
        }
    }
}

// writeCycle: one cycle of 256 frames at 48 kHz starting at now.
std::size_t writeCycle(rondel::platform::OutputTimeline& timeline, std::int64_t now)
{
    std::size_t written = 0;
    timeline.write(
        256, 256.0, [now](std::int64_t ns) { return static_cast<double>(ns - now) * 48000.0 / 1.0e9; },
        [&written](std::uint32_t, std::uint32_t) {
            ++written;
            return true;
        });
    return written;
}

void BM_TimeOrderedWriteOfACycle(benchmark::State& state)
{
    rondel::platform::OutputTimeline timeline;
    std::int64_t now = 0;
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 100; ++i) {
            handCycle(timeline, now);
            writeCycle(timeline, now);
            now += 5'333'333;
        }
        allocated = allocations.count();
    }
    // Timed by hand around the write alone: the hand-over of the senders is not the callback's.
    std::size_t written = 0;
    for (auto _ : state) {
        handCycle(timeline, now);
        const auto begin = std::chrono::steady_clock::now();
        written += writeCycle(timeline, now);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        now += 5'333'333;
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["written_per_cycle"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
    if (allocated != 0)
        state.SkipWithError("a cycle's write allocated");
}
BENCHMARK(BM_TimeOrderedWriteOfACycle)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);

// Placing a look-ahead's worth of Timing Clocks (30 ms at 120 BPM: two ticks, three at most) on
// their frames, in a cycle of a formed frame clock.
void BM_ClockTicksPlacedOnTheirFrames(benchmark::State& state)
{
    rondel::platform::CyclePlacement placement;
    constexpr double rate = 48000.0;
    constexpr std::uint32_t period = 256;
    std::uint32_t frame = 0;
    std::int64_t woke = 1'000'000'000;
    const auto cycle = [&] {
        placement.beginCycle(frame, period, rate, woke);
        frame += period;
        woke += static_cast<std::int64_t>(1.0e9 * period / rate);
    };
    while (!placement.clock().formed())
        cycle();
    constexpr std::int64_t tickNs = 20'833'333;
    std::int64_t next = woke;
    std::uint64_t allocated = 0;
    double sum = 0.0;
    {
        const rondel::test::AllocationScope allocations;
        for (auto _ : state) {
            // Timed by hand around the placing alone: the cycles between are the frame clock's.
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < 3; ++i) {
                sum += placement.offsetOf(next);
                next += tickNs;
            }
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
            // The next cycles hold the next ticks.
            for (int i = 0; i < 12; ++i)
                cycle();
        }
        allocated = allocations.count();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("placing the ticks allocated");
}
BENCHMARK(BM_ClockTicksPlacedOnTheirFrames)->UseManualTime()->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
