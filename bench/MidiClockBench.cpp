// The internal clock's generator wake-up and the tempo follower's tick: both run on timing-critical
// threads and must stay a few floating-point operations per tick with no allocation.

#include "platform/OneShotTimer.h"
#include "platform/SteadyClock.h"
#include "tests/support/AllocationCounter.h"
#include "timing/MidiClock.h"
#include "timing/TimeBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// CountingDestination: takes every byte and only counts it, so the benchmark measures the
// generator, not a port.
class CountingDestination final : public rondel::ClockDestination {
  public:
    bool openForClock() override { return true; }
    void closeForClock() override {}
    bool sendClockByte(std::uint8_t, rondel::platform::TimePoint) override
    {
        ++m_bytes;
        return true;
    }
    const std::string& clockName() const override { return m_name; }
    std::uint64_t bytes() const { return m_bytes; }

  private:
    std::uint64_t m_bytes = 0;
    std::string m_name = "counting";
};

// One generator wake-up that hands over a whole look-ahead's worth of ticks: the scripted clock
// advances by the look-ahead between wake-ups, at 300 beats per minute (a grid step of 8.3 ms, so
// three or four Timing Clocks per wake-up), to one destination; with the time base reading, the
// grid arithmetic and a real request to a one-shot timer (whose run does nothing).
void BM_GeneratorWakeUp(benchmark::State& state)
{
    rondel::platform::TimePoint now{};
    rondel::TimeBase timeBase([&now] { return now; });
    rondel::platform::OneShotTimer timer([] {});
    timer.start();
    rondel::MidiClock clock(timeBase, [&timer](unsigned delayMs) { timer.schedule(delayMs); });
    auto destination = std::make_shared<CountingDestination>();
    clock.addDestination(destination);
    clock.setSecondsPerBeat(0.2);
    clock.setSendEnabled(true);
    clock.start();
    const auto advance = std::chrono::duration_cast<rondel::platform::SteadyClock::duration>(
        std::chrono::duration<double>(rondel::MidiClock::LookAhead));
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 1000; ++i) {
            now += advance;
            clock.step();
        }
        allocated = allocations.count();
    }
    const std::uint64_t before = destination->bytes();
    std::int64_t wakeUps = 0;
    for (auto _ : state) {
        now += advance;
        clock.step();
        ++wakeUps;
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["ticks_per_wake_up"] =
        static_cast<double>(destination->bytes() - before) / static_cast<double>(std::max<std::int64_t>(wakeUps, 1));
    if (allocated != 0)
        state.SkipWithError("a generator wake-up allocated");
}
BENCHMARK(BM_GeneratorWakeUp)->Repetitions(9)->ReportAggregatesOnly(true);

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

// Received ticks of a master that changes its tempo every two beats (120 and 126 BPM in turn),
// with ±1 ms of jitter: every step is searched for its last old tick and followed on a hinged line
// (the dearest ticks the follower has), averaged with the plain ticks between.
void BM_FollowerTickThroughTempoSteps(benchmark::State& state)
{
    rondel::TimeBase timeBase(&rondel::platform::steadyNow);
    rondel::MidiClock clock(timeBase);
    std::vector<double> times;
    std::mt19937 random(1);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    double t = 1.0;
    for (int i = 0; i < 48 * 200; ++i) {
        t += (i / 48) % 2 == 0 ? 0.5 / 24 : 60.0 / 126.0 / 24;
        times.push_back(t + jitter(random));
    }
    std::size_t next = 0;
    double offset = 0.0;
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (const double time : times)
            clock.tick(time);
        allocated = allocations.count();
    }
    offset = times.back();
    for (auto _ : state) {
        clock.tick(offset + times[next]);
        if (++next == times.size()) {
            next = 0;
            offset += times.back();
        }
    }
    benchmark::DoNotOptimize(clock.secondsPerBeat());
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("a tick allocated");
}
BENCHMARK(BM_FollowerTickThroughTempoSteps)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
