#include "timing/BeatClock.h"

#include "loop/BeatPosition.h"
#include "tests/core/ScriptedClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace rondel {
namespace {

using TimePoint = BeatClock::TimePoint;

TimePoint at(double seconds)
{
    return test::atMilliseconds(0) +
           std::chrono::duration_cast<TimePoint::duration>(
               std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

// A tempo change: at time (seconds), the new seconds per beat.
struct Change {
    double time;
    double secondsPerBeat;
};

struct TempoCase {
    const char* name;
    double secondsPerBeat; // the tempo from beat 0 at time 0
    std::vector<Change> changes;
};

class BeatClockTempoChange : public testing::TestWithParam<TempoCase> {};

// The beat is the integral of tempo: at each change it stands where it was, each loop of 1..4
// beats keeps its place, and from there it runs at the new tempo only.
TEST_P(BeatClockTempoChange, NeverMovesThePresentBeatAndKeepsEveryLoopInItsBar)
{
    const TempoCase& c = GetParam();
    BeatClock clock(at(0.0));
    clock.setTempo(at(0.0), c.secondsPerBeat);
    double expected = 0.0; // the integral, summed segment by segment
    double from = 0.0;
    double secondsPerBeat = c.secondsPerBeat;
    for (const Change& change : c.changes) {
        expected += (change.time - from) / secondsPerBeat;
        const double before = clock.beatAt(at(change.time));
        ASSERT_NEAR(before, expected, 1e-6) << c.name << ": the beat before the change at " << change.time
                                            << " s is not the integral of the tempo so far";
        clock.setTempo(at(change.time), change.secondsPerBeat);
        const double after = clock.beatAt(at(change.time));
        EXPECT_NEAR(after, before, 1e-9) << c.name << ": the change at " << change.time << " s moved the present beat";
        for (int length = 1; length <= 4; ++length)
            EXPECT_NEAR(std::fmod(after, length), std::fmod(before, length), 1e-9)
                << c.name << ": a loop of " << length << " beats left its place at " << change.time << " s";
        from = change.time;
        secondsPerBeat = change.secondsPerBeat;
    }
    const double end = from + 7.25 * secondsPerBeat;
    EXPECT_NEAR(clock.beatAt(at(end)), expected + 7.25, 1e-6) << c.name << ": the last tempo is not its own speed";
}

INSTANTIATE_TEST_SUITE_P(
    BeatClock, BeatClockTempoChange,
    testing::Values(TempoCase{"OneTapChangeTenMinutesIn", 0.5, {{600.0, 60.0 / 121.0}}},
                    TempoCase{"FasterThenSlowerMidBeat", 0.5, {{1.3, 0.4}, {2.77, 0.75}}},
                    TempoCase{"HalfAndDoubleTime", 0.5, {{4.0, 0.25}, {5.0, 1.0}, {9.5, 0.5}}},
                    TempoCase{"AFollowerEstimateAtEveryTick", 0.5,
                              [] {
                                  std::vector<Change> changes;
                                  double t = 0.0;
                                  for (int i = 1; i <= 2400; ++i) {
                                      t += 0.5 / 24.0;
                                      changes.push_back({t, 0.5 + 0.001 * std::sin(i * 0.7)});
                                  }
                                  return changes;
                              }()},
                    TempoCase{"ExtremesThirtyToThreeHundredBpm", 2.0, {{3.1, 0.2}, {3.3, 2.0}, {10.0, 0.2}}}),
    [](const testing::TestParamInfo<TempoCase>& info) { return std::string(info.param.name); });

// What the rows read: the line's period and origin give each loop of 1..4 beats the clock's beat
// modulo its length, before and after every change.
TEST_P(BeatClockTempoChange, TheRowsPositionsAreTheBeatModuloTheirLength)
{
    const TempoCase& c = GetParam();
    const TimePoint zero = at(0.0);
    BeatClock clock(zero);
    clock.setTempo(zero, c.secondsPerBeat);
    const auto checkAt = [&](double time, const char* when) {
        const BeatClock::Line line = clock.read().lineAt(at(time));
        const double beat = clock.beatAt(at(time));
        for (unsigned length = 1; length <= 4; ++length) {
            BeatPosition position;
            position.beatCount = length;
            position.start = line.origin(zero);
            position.update(time, line.secondsPerBeat);
            ASSERT_NEAR(position.loopBeats, std::fmod(beat, length), 1e-6)
                << c.name << ": a row's loop of " << length << " beats " << when << " the change at " << time << " s";
        }
    };
    for (const Change& change : c.changes) {
        checkAt(change.time, "before");
        clock.setTempo(at(change.time), change.secondsPerBeat);
        checkAt(change.time, "after");
        checkAt(change.time + 0.37, "0.37 s after");
    }
}

TEST(BeatClock, AChangeAheadLeavesTheBeatBeforeItOnTheOldTempo)
{
    BeatClock clock(at(0.0));
    clock.setTempo(at(0.0), 0.5);
    clock.setTempo(at(2.0), 0.25); // handed ticks reach up to 2 s: the change takes effect there
    EXPECT_NEAR(clock.beatAt(at(1.5)), 3.0, 1e-9) << "the beat before a pending change ran at the new tempo";
    EXPECT_NEAR(clock.beatAt(at(2.5)), 6.0, 1e-9) << "the new tempo does not run from the change";
    EXPECT_EQ(clock.read().pointAt(3.0), at(1.5)) << "a beat before the change is found on the old line";
    EXPECT_EQ(clock.read().pointAt(6.0), at(2.5)) << "a beat after the change is found on the new line";
}

TEST(BeatClock, SetBeatPlacesThePresentAndBadValuesChangeNothing)
{
    BeatClock clock(at(0.0));
    clock.setTempo(at(0.0), 0.5);
    clock.setBeat(at(10.0), 0.0, 0.4); // "The One" at 10 s
    EXPECT_NEAR(clock.beatAt(at(10.0)), 0.0, 1e-9);
    EXPECT_NEAR(clock.beatAt(at(10.8)), 2.0, 1e-9);
    clock.setTempo(at(11.0), std::nan(""));
    clock.setTempo(at(11.0), -1.0);
    clock.setBeat(at(11.0), std::nan(""), 0.5);
    EXPECT_NEAR(clock.beatAt(at(12.0)), 5.0, 1e-9) << "a bad tempo or beat reached the clock";
    clock.setBeat(at(12.0), 16.0, 0.0); // a position without a usable tempo keeps the tempo
    EXPECT_NEAR(clock.beatAt(at(12.4)), 17.0, 1e-9);
}

} // namespace
} // namespace rondel
