// Reading a Link session in one audio cycle: Link's real-time capture of the session, the
// reading published for the rows and the clock, and the follower's step that turns it into the
// beat. Each must stay well under the cycle (the bar: under 2 us median) and allocate nothing.
// The session is one that never goes on the network (the benchmarks run anywhere), alone, at
// 120 BPM.

#include "link/LinkFollower.h"
#include "link/LinkSession.h"
#include "platform/SteadyClock.h"
#include "tests/support/AllocationCounter.h"
#include "timing/BeatClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;

// One cycle's reading: the audio entry and the state it published.
void BM_LinkCycleReading(benchmark::State& state)
{
    rondel::LinkSession session(rondel::LinkSession::Network::Never);
    session.enable(true, 120.0);
    auto cycle = rondel::platform::steadyNow();
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 1000; ++i) {
            cycle += 5333us;
            session.audioCycle(cycle, 5333us);
            benchmark::DoNotOptimize(session.state());
        }
        allocated = allocations.count();
    }
    for (auto _ : state) {
        cycle += 5333us;
        session.audioCycle(cycle, 5333us);
        benchmark::DoNotOptimize(session.state());
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("a cycle's reading allocated");
}
BENCHMARK(BM_LinkCycleReading)->Repetitions(9)->ReportAggregatesOnly(true);

// The follower's step on a reading (the beat as it stands read, the reading compared with it),
// and the beat set anew every 64th cycle (a session whose tempo changes).
void BM_LinkFollowerStep(benchmark::State& state)
{
    rondel::BeatClock beat(rondel::platform::steadyNow());
    rondel::LinkFollower follower;
    rondel::LinkState reading;
    reading.enabled = true;
    reading.peers = 1;
    reading.sessionBpm = 120.0;
    reading.secondsPerBeat = 0.5;
    auto cycle = rondel::platform::steadyNow();
    std::uint64_t cycles = 0;
    const auto step = [&] {
        cycle += 5333us;
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(cycle.time_since_epoch()).count();
        if (++cycles % 64 == 0)
            reading.secondsPerBeat = reading.secondsPerBeat == 0.5 ? 0.49 : 0.5;
        reading.beat = 0.001 * static_cast<double>(cycles);
        reading.anchorNs = ns;
        if (const std::optional<rondel::LinkFollower::Timeline> timeline = follower.follow(reading, cycle, beat.read()))
            beat.setLines(timeline->lines);
    };
    std::uint64_t allocated = 0;
    {
        const rondel::test::AllocationScope allocations;
        for (int i = 0; i < 1000; ++i)
            step();
        allocated = allocations.count();
    }
    for (auto _ : state)
        step();
    state.counters["allocations"] = static_cast<double>(allocated);
    if (allocated != 0)
        state.SkipWithError("a follower step allocated");
}
BENCHMARK(BM_LinkFollowerStep)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace
