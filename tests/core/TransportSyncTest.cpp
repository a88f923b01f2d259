// The row tick following the JACK transport: while it rolls the time base's zero sits on the
// transport's beat 0 and the rows take its tempo; while it stands or has no bar and beat they get
// the last time and period again. Also the stored names of the tempo sources.

#include "timing/TransportSync.h"
#include "tests/core/ScriptedClock.h"
#include "timing/TempoSource.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace rondel {
namespace {

using Status = platform::TransportBeat::Status;

// The server's frames run a little slow against the steady clock: a beat of frames lasts longer.
constexpr double SteadyRatio = 1.0006;

platform::TransportBeat transportAt(Status status, double secondsPerBeat, std::int64_t beatZeroMs)
{
    platform::TransportBeat beat;
    beat.status = status;
    beat.secondsPerBeat = secondsPerBeat;
    beat.steadySecondsPerBeat = secondsPerBeat * SteadyRatio;
    beat.beatZeroNs = beatZeroMs * 1000000;
    return beat;
}

struct SyncStep {
    std::string what;
    std::int64_t clockMs; // the steady clock's reading at the tick
    platform::TransportBeat transport;
    double time;          // expected: what the rows get
    double period;        //
    std::int64_t startMs; // expected: the time base's zero afterwards
};

TEST(TransportSyncTest, RowsFollowARollingTransportAndHoldWhileItStands)
{
    std::int64_t clockMs = 1000;
    TimeBase timeBase([&] { return test::atMilliseconds(clockMs); });
    TransportSync sync;
    sync.begin(timeBase.now(), 0.75);
    const SyncStep steps[] = {
        {"stopped at the start: the time and tempo the rows had", 1040, transportAt(Status::Stopped, 0.5, 0), 0.0, 0.75,
         1000},
        {"rolling: zero moves onto beat 0", 1080, transportAt(Status::Rolling, 0.5, 900), 0.180, 0.5 * SteadyRatio,
         900},
        {"rolling on: nothing moves", 1120, transportAt(Status::Rolling, 0.5, 900), 0.220, 0.5 * SteadyRatio, 900},
        {"beat 0 settles a little earlier", 1160, transportAt(Status::Rolling, 0.5, 899), 0.261, 0.5 * SteadyRatio,
         899},
        // 2 ms after the last tick beat 0 moves 4 ms later: the time base would read 2 ms less.
        {"beat 0 moves a little later: the rows wait rather than step back", 1162,
         transportAt(Status::Rolling, 0.5, 903), 0.261, 0.5 * SteadyRatio, 903},
        {"and go on once the time base caught up", 1180, transportAt(Status::Rolling, 0.5, 903), 0.277,
         0.5 * SteadyRatio, 903},
        {"stopped: the rows hold", 1200, transportAt(Status::Stopped, 0.5, 903), 0.277, 0.5 * SteadyRatio, 903},
        {"still stopped", 2000, transportAt(Status::Stopped, 0.5, 903), 0.277, 0.5 * SteadyRatio, 903},
        {"no bar and beat: the rows hold", 2040, transportAt(Status::NoBarBeat, 0.5, 903), 0.277, 0.5 * SteadyRatio,
         903},
        {"rolling again at 97 BPM from a later beat 0", 3000, transportAt(Status::Rolling, 60.0 / 97.0, 2500), 0.5,
         60.0 / 97.0 * SteadyRatio, 2500},
    };
    for (const SyncStep& s : steps) {
        clockMs = s.clockMs;
        const TransportSync::Step step = sync.step(s.transport, timeBase, timeBase.now());
        EXPECT_NEAR(step.time, s.time, 1e-9) << s.what;
        EXPECT_DOUBLE_EQ(step.period, s.period) << s.what;
        EXPECT_EQ(timeBase.start(), test::atMilliseconds(s.startMs)) << s.what;
        if (s.transport.status == Status::Rolling) {
            EXPECT_GE(step.time, timeBase.now() - 1e-9) << s.what << ": the rows' time runs behind the time base";
            EXPECT_LE(step.time, timeBase.now() + TransportSync::MaxStepBack) << s.what;
        }
    }
}

TEST(TempoSourceTest, StoredNamesGoBothWaysAndAnythingElseIsNoSource)
{
    for (const TempoSource source : {TempoSource::Output, TempoSource::Input, TempoSource::Transport})
        EXPECT_EQ(TempoSourceName::parse(TempoSourceName::of(source)), source) << TempoSourceName::of(source);
    EXPECT_EQ(TempoSourceName::of(TempoSource::Transport), "jack-transport");
    for (const char* other : {"", "Output", "transport", "jack-transport ", "1"})
        EXPECT_FALSE(TempoSourceName::parse(other)) << '"' << other << '"';
}

} // namespace
} // namespace rondel
