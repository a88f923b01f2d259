// The beat of a clock input: Timing Clock counts it, Start, Continue, Song Position Pointer and
// Stop place and hold it, and the tempo estimate only moves it smoothly within one tick.

#include "timing/MidiClock.h"

#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "tests/core/MidiTestSystem.h"
#include "tests/core/ScriptedClock.h"
#include "timing/BeatClock.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace rondel {
namespace {

// A received message: a Timing Clock, a transport message, or a Song Position Pointer with its two
// data bytes (as they arrived, possibly out of range); or Check: the beat expected at time.
enum class Kind { Tick, Start, Continue, Stop, SongPosition, Check };

struct Event {
    Kind kind;
    double time;
    int lsb = 0;     // SongPosition: data bytes
    int msb = 0;     //
    double beat = 0; // Check: the beat expected
};

// ticks: count Timing Clocks from first, one tick of secondsPerBeat apart.
std::vector<Event> ticks(int count, double first, double secondsPerBeat = 0.5)
{
    std::vector<Event> events;
    for (int i = 0; i < count; ++i)
        events.push_back({Kind::Tick, first + i * secondsPerBeat / 24.0});
    return events;
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ClockFollowerFixture {
  protected:
    double beatAt(double time) const { return m_clock.beat().beatAt(TimeBase::point(time, m_timeBase.start())); }

    void receive(const Event& e)
    {
        m_now = TimeBase::point(e.time, m_timeBase.start());
        switch (e.kind) {
        case Kind::Tick:
            m_clock.tick(e.time);
            break;
        case Kind::Start:
            m_clock.receiveStart(e.time);
            break;
        case Kind::Continue:
            m_clock.receiveContinue(e.time);
            break;
        case Kind::Stop:
            m_clock.receiveStop(e.time);
            break;
        case Kind::SongPosition:
            m_clock.receiveSongPosition(static_cast<std::uint8_t>(e.lsb), static_cast<std::uint8_t>(e.msb), e.time);
            break;
        case Kind::Check:
            break;
        }
    }

    platform::TimePoint m_now = test::atMilliseconds(1000000);
    TimeBase m_timeBase{[this] { return m_now; }};
    MidiClock m_clock{m_timeBase, [](unsigned) {}};
};

struct FollowCase {
    const char* name;
    std::vector<Event> events;
    bool stoppedAtEnd;
};

class ClockFollowerSequence : public ClockFollowerFixture, public testing::TestWithParam<FollowCase> {};

TEST_P(ClockFollowerSequence, PlacesHoldsAndResumesTheBeat)
{
    const FollowCase& c = GetParam();
    // In the order of their times, a check after what arrives at its time.
    std::vector<Event> events = c.events;
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time < b.time || (a.time == b.time && a.kind != Kind::Check && b.kind == Kind::Check);
    });
    for (const Event& e : events) {
        receive(e);
        if (e.kind == Kind::Check) {
            EXPECT_NEAR(beatAt(e.time), e.beat, 1e-9) << c.name << ": the beat at " << e.time << " s";
        }
    }
    EXPECT_EQ(m_clock.followerStopped(), c.stoppedAtEnd) << c.name << ": the clock's stopped state";
}

Event check(double time, double beat)
{
    return {Kind::Check, time, 0, 0, beat};
}

const double Tick = 0.5 / 24.0; // one tick at 120 beats per minute

INSTANTIATE_TEST_SUITE_P(
    ClockFollower, ClockFollowerSequence,
    testing::Values(
        // Ticks without Start are followed from the present beat (a clock that never received
        // anything runs at one beat per second from time zero): one beat per 24 ticks.
        FollowCase{"TicksWithoutStartCountFromThePresent",
                   ticks(49, 1.0) + std::vector<Event>{check(1.0, 1.0), check(1.5, 2.0), check(2.0, 3.0)}, false},
        // Start: the first Timing Clock after it is beat 0, wherever the beat stood.
        FollowCase{"StartMakesTheFirstFollowingTickBeatZero",
                   ticks(30, 1.0) + std::vector<Event>{{Kind::Start, 1.7}} + ticks(25, 1.71) +
                       std::vector<Event>{check(1.71, 0.0), check(1.71 + 12 * Tick, 0.5), check(1.71 + 24 * Tick, 1.0)},
                   false},
        // Start without ticks: the beat holds where it stood.
        FollowCase{"StartWithoutTicksHolds",
                   ticks(13, 1.0) + std::vector<Event>{{Kind::Start, 1.26}, check(1.26, 1.52), check(9.0, 1.52)},
                   false},
        // Stop holds the beat where it is, whatever ticks go on; Continue resumes with the tick after
        // the last one counted.
        FollowCase{"StopHoldsAndContinueResumes",
                   std::vector<Event>{{Kind::Start, 0.99}} + ticks(49, 1.0) +
                       std::vector<Event>{{Kind::Stop, 2.0 + Tick / 2}, check(2.0 + Tick / 2, 2.0 + 0.5 / 24)} +
                       ticks(30, 2.1) + std::vector<Event>{check(3.0, 2.0 + 0.5 / 24), {Kind::Continue, 3.0}} +
                       ticks(24, 3.01) + std::vector<Event>{check(3.01, 49.0 / 24), check(3.01 + 23 * Tick, 72.0 / 24)},
                   false},
        FollowCase{"StopIsShown",
                   std::vector<Event>{{Kind::Start, 0.99}} + ticks(10, 1.0) + std::vector<Event>{{Kind::Stop, 1.3}},
                   true},
        // Song Position Pointer: 14 bits of sixteenths (6 ticks each) for the next Continue.
        FollowCase{"SongPositionSetsTheNextContinue",
                   std::vector<Event>{{Kind::Start, 0.99}} + ticks(30, 1.0) +
                       std::vector<Event>{{Kind::Stop, 1.7},
                                          {Kind::SongPosition, 1.8, 0x10, 0x01},
                                          check(1.9, 30.0 / 24),
                                          {Kind::Continue, 2.0}} +
                       ticks(2, 2.01) + std::vector<Event>{check(2.01, (0x01 * 128 + 0x10) * 6 / 24.0)},
                   false},
        // A data byte of 0x80 or more: the message is ignored, Continue resumes from the held tick.
        FollowCase{"SongPositionWithABadDataByteIsIgnored",
                   std::vector<Event>{{Kind::Start, 0.99}} + ticks(24, 1.0) +
                       std::vector<Event>{{Kind::Stop, 1.6},
                                          {Kind::SongPosition, 1.7, 0x80, 0x01},
                                          {Kind::SongPosition, 1.7, 0x01, 0xF8},
                                          {Kind::Continue, 2.0}} +
                       ticks(1, 2.01) + std::vector<Event>{check(2.01, 1.0)},
                   false},
        // Continue before any Start resumes from the present beat, never back.
        FollowCase{"ContinueBeforeAnyStartGoesOnFromThePresent",
                   std::vector<Event>{{Kind::Continue, 0.5}} + ticks(25, 1.0) +
                       std::vector<Event>{check(1.0, 1.0), check(1.0 + 24 * Tick, 2.0)},
                   false},
        // While running, a Song Position Pointer and a Continue are ignored: the ticks count on.
        FollowCase{"SongPositionAndContinueWhileRunningAreIgnored",
                   std::vector<Event>{{Kind::Start, 0.99}} + ticks(24, 1.0) +
                       std::vector<Event>{{Kind::SongPosition, 1.3, 0x20, 0x00}, {Kind::Continue, 1.31}} +
                       ticks(24, 1.5) + std::vector<Event>{check(1.5, 1.0), check(1.5 + 23 * Tick, 47.0 / 24)},
                   false},
        // A second Start: the next tick is beat 0 again (a master restarting its song).
        FollowCase{"StartAgainRestartsTheCount",
                   std::vector<Event>{{Kind::Start, 0.99}} + ticks(36, 1.0) + std::vector<Event>{{Kind::Start, 1.8}} +
                       ticks(12, 1.81) + std::vector<Event>{check(1.81, 0.0), check(1.81 + 11 * Tick, 11.0 / 24)},
                   false},
        // Stop without any Start, and Stop twice: held where it stood (1 ms past the last tick, at
        // 0.5 s per beat); one Continue resumes with the tick after the last one counted.
        FollowCase{"StopWithoutStartAndTwiceHoldsAndContinueResumes",
                   ticks(24, 1.0) +
                       std::vector<Event>{{Kind::Stop, 1.0 + 23 * Tick + 0.001},
                                          {Kind::Stop, 1.7},
                                          check(2.0, 2.0 - 1.0 / 24 + 0.002)} +
                       std::vector<Event>{{Kind::Continue, 2.5}} + ticks(2, 2.51) +
                       std::vector<Event>{check(2.51, 2.0), check(2.51 + Tick, 2.0 + 1.0 / 24)},
                   false},
        // A pointer past the song's 14 bits cannot come (two 7-bit bytes); the largest one is
        // taken: 16383 sixteenths.
        FollowCase{
            "TheLargestSongPositionIsTaken",
            std::vector<Event>{{Kind::Start, 0.99}} + ticks(4, 1.0) +
                std::vector<Event>{{Kind::Stop, 1.2}, {Kind::SongPosition, 1.3, 0x7F, 0x7F}, {Kind::Continue, 1.4}} +
                ticks(1, 1.41) + std::vector<Event>{check(1.41, 16383 * 6 / 24.0)},
            false},
        // A master that falls silent: the beat holds a tick ahead at most, and goes on with its
        // ticks when it returns (a port that vanished and came back).
        FollowCase{"SilenceHoldsAndTheTicksResume",
                   ticks(24, 1.0) + std::vector<Event>{check(1.0 + 23 * Tick, 47.0 / 24), check(30.0, 2.0)} +
                       ticks(24, 40.0) + std::vector<Event>{check(40.0, 2.0), check(40.0 + 23 * Tick, 71.0 / 24)},
                   false}),
    [](const testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

class ClockFollower : public ClockFollowerFixture, public testing::Test {};

// "The One" while following: the present becomes beat 0 and the ticks count on from there.
TEST_F(ClockFollower, TheOneMakesThePresentBeatZeroAndTheTicksCountOnFromIt)
{
    for (const Event& e : ticks(30, 1.0))
        receive(e);
    m_now = TimeBase::point(1.61, m_timeBase.start());
    m_timeBase.restart();
    m_clock.restartBeat();
    receive({Kind::Tick, 0.0});
    receive({Kind::Tick, Tick});
    EXPECT_NEAR(beatAt(Tick), 1.0 / 24.0, 1e-9) << "the ticks after \"The One\" went on from the old count";
}

// Between two ticks the beat runs on at the estimate but never past the next tick's place, and a
// tick never steps it back: ticks of a master jumping from 30 to 300 beats per minute, and a
// second master on the same input, with ±1 ms of jitter.
TEST_F(ClockFollower, TheBeatNeverRunsPastTheNextTickNorStepsBack)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    std::vector<double> times;
    for (int i = 0; i < 96; ++i)
        times.push_back(1.0 + i * 2.0 / 24.0); // 30 beats per minute
    for (int i = 1; i <= 960; ++i)
        times.push_back(times[95] + i * 0.2 / 24.0); // 300
    const double twoStart = times.back() + 0.01;
    for (int i = 0; i < 96; ++i) { // two masters, a third of a tick apart
        times.push_back(twoStart + i * 0.5 / 24.0);
        times.push_back(twoStart + i * 0.5 / 24.0 + 0.5 / 72.0);
    }
    double previous = beatAt(times[0] - 0.001);
    double first = 0.0; // the beat of the first tick
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i] + jitter(random);
        receive({Kind::Tick, std::max(t, i > 0 ? times[i - 1] + 0.0011 : t)});
        if (i == 0)
            first = beatAt(t) - 1.0 / 24.0;
        ++counted;
        const double next = i + 1 < times.size() ? times[i + 1] - 0.0011 : t + 1.0;
        for (double probe = t; probe < next; probe += 0.0005) {
            const double beat = beatAt(probe);
            ASSERT_GE(beat, previous - 1e-12) << "the beat stepped back at " << probe << " s (tick " << i << ")";
            ASSERT_LE(beat, first + static_cast<double>(counted + 1) / 24.0 + 1e-12)
                << "the beat ran past the next tick's place at " << probe << " s (tick " << i << ")";
            previous = beat;
        }
    }
}

// A whole day at 123.456 beats per minute with ±1 ms of jitter on every received tick: at the
// end the beat stands within 1 ms of the master's own count.
TEST_F(ClockFollower, ADayOfJitteredTicksEndsWithinAMillisecondOfTheMastersCount)
{
    constexpr double secondsPerBeat = 60.0 / 123.456;
    constexpr double tick = secondsPerBeat / 24.0;
    const auto count = static_cast<std::int64_t>(24.0 * 3600.0 / tick);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    receive({Kind::Start, 0.5});
    for (std::int64_t k = 0; k < count; ++k) {
        const double t = 1.0 + static_cast<double>(k) * tick;
        m_now = TimeBase::point(t, m_timeBase.start());
        m_clock.tick(t + jitter(random));
    }
    // The master's tick count - 1 ticks on the beat at its last tick's exact time, and half a
    // tick later.
    for (double after : {0.0, tick / 2.0}) {
        const double t = 1.0 + static_cast<double>(count - 1) * tick + after;
        const double masterBeat = (static_cast<double>(count - 1) * tick + after) / secondsPerBeat;
        EXPECT_LT(std::abs(beatAt(t) - masterBeat) * secondsPerBeat, 0.001)
            << "after a day the beat is off the master's count by "
            << (beatAt(t) - masterBeat) * secondsPerBeat * 1000.0 << " ms";
    }
}

// A step of the master's tempo, with ±1 ms of jitter on every tick (uniform), in Runs runs of
// their own jitter: the share of runs whose estimate lies within 0.1 BPM of the new tempo one beat
// (24 ticks) and two beats (48 ticks) after the step. One beat is not enough for every run by
// any estimator: 0.1 BPM at 120 BPM is 17 us per tick, to be told from ticks jittered by 1000 us;
// even knowing the jitter's bound and the step's tick exactly, 2% of the runs at 120 BPM (8% at
// 140, 80% at 300) leave tempos 0.2 BPM apart both consistent with every tick. The bars are the
// measured shares less a margin; the free line alone (no hinge at the step) misses them.
struct StepCase {
    const char* name;
    double fromBpm;
    double toBpm;
    double withinAfterOneBeat;  // share of runs within 0.1 BPM 24 ticks after the step, at least
    double withinAfterTwoBeats; // and 48 ticks after it
};

class ClockFollowerStep : public ClockFollowerFixture, public testing::TestWithParam<StepCase> {};

TEST_P(ClockFollowerStep, TheEstimateFollowsAStepOfTheMastersTempo)
{
    const StepCase& c = GetParam();
    constexpr int Runs = 200;
    int withinOne = 0;
    int withinTwo = 0;
    double worstTwo = 0.0;
    for (int run = 0; run < Runs; ++run) {
        MidiClock clock(m_timeBase, [](unsigned) {});
        std::mt19937 random(static_cast<unsigned>(run));
        std::uniform_real_distribution<double> jitter(-0.001, 0.001);
        // Ten beats at the old tempo; the first tick of the new one follows the last old tick by
        // one new tick, as a master changing its tempo without a break sends it.
        double t = 1.0;
        for (int i = 0; i < 240; ++i, t += 60.0 / c.fromBpm / 24.0)
            clock.tick(t + jitter(random));
        t += 60.0 / c.toBpm / 24.0 - 60.0 / c.fromBpm / 24.0;
        for (int i = 1; i <= 48; ++i, t += 60.0 / c.toBpm / 24.0) {
            clock.tick(t + jitter(random));
            const double off = std::abs(60.0 / clock.secondsPerBeat() - c.toBpm);
            if (i == 24 && off <= 0.1)
                ++withinOne;
            if (i == 48) {
                withinTwo += off <= 0.1 ? 1 : 0;
                worstTwo = std::max(worstTwo, off);
            }
        }
    }
    const double one = static_cast<double>(withinOne) / Runs;
    const double two = static_cast<double>(withinTwo) / Runs;
    std::printf("%s: within 0.1 BPM in %.1f%% of the runs one beat after the step, %.1f%% two beats after (worst "
                "%.3f BPM)\n",
                c.name, one * 100.0, two * 100.0, worstTwo);
    EXPECT_GE(one, c.withinAfterOneBeat) << c.name << ": one beat after the step";
    EXPECT_GE(two, c.withinAfterTwoBeats) << c.name << ": two beats after the step";
}

INSTANTIATE_TEST_SUITE_P(ClockFollower, ClockFollowerStep,
                         testing::Values(StepCase{"From123To100", 123.456, 100.0, 0.95, 1.0},
                                         StepCase{"From126To90", 126.0, 90.0, 0.97, 1.0},
                                         StepCase{"From120To126", 120.0, 126.0, 0.75, 0.97},
                                         StepCase{"From120To123", 120.0, 123.456, 0.60, 0.96},
                                         StepCase{"From90To140", 90.0, 140.0, 0.70, 0.97},
                                         // A jump from 30 to 300 BPM: 0.1 BPM at 300 BPM is 2.8 us
                                         // a tick, beyond any estimator in two beats at this jitter.
                                         StepCase{"From30To300", 30.0, 300.0, 0.10, 0.30}),
                         [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// A clock input whose port vanishes mid-run and returns: while it is gone nothing reaches the
// clock and the beat holds (a tick ahead at most, never back); back under its name, the same
// device counts on from its ticks, and a Start places beat 0 again.
TEST(ClockInput, APortThatVanishesAndReturnsHoldsTheBeatAndCountsOnFromItsTicks)
{
    using Direction = platform::InProcessMidiService::Direction;
    using Fault = platform::InProcessMidiService::Fault;
    test::MidiTestSystem midi({"Clock In"}, {});
    const std::shared_ptr<MidiInputDevice> device = midi.input(0);
    ASSERT_TRUE(device->open());
    const auto beatAt = [&](double seconds) {
        return device->clock().beat().beatAt(TimeBase::point(seconds, midi.timeBase().start()));
    };
    const auto tickAt = [&](double seconds) {
        return midi.service().inject(
            0, midi::make(midi::TimingClock),
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    };
    midi.service().inject(0, midi::make(midi::Start), std::chrono::milliseconds(990));
    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE(tickAt(1.0 + i * Tick));
    // Stamps reach the clock through whole nanoseconds: a beat within 1e-6.
    EXPECT_NEAR(beatAt(1.0 + 47 * Tick), 47.0 / 24, 1e-6);

    midi.service().setFault(Direction::Input, 0, Fault::Vanished);
    midi.system().refresh();
    EXPECT_FALSE(tickAt(2.0 + Tick)) << "a tick reached the clock through a vanished port";
    const double held = beatAt(10.0);
    EXPECT_LE(held, 48.0 / 24 + 1e-6) << "the beat ran on past the next tick while the port was gone";
    EXPECT_GE(held, 47.0 / 24 - 1e-6) << "the beat stepped back while the port was gone";

    midi.service().setFault(Direction::Input, 0, Fault::Vanished, false);
    midi.system().refresh();
    ASSERT_TRUE(tickAt(12.0)) << "the returned port's ticks do not reach the clock";
    EXPECT_NEAR(beatAt(12.0), 48.0 / 24, 1e-6) << "the returned ticks do not count on from the held beat";
    midi.service().inject(0, midi::make(midi::Start), std::chrono::milliseconds(12010));
    ASSERT_TRUE(tickAt(12.02));
    EXPECT_NEAR(beatAt(12.02), 0.0, 1e-6) << "a Start after the return does not place beat 0";
    device->close();
}

} // namespace
} // namespace rondel
