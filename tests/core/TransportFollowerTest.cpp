// The JACK transport as the rows follow it: a cycle's bar, beat and tick at its first frame become
// the tempo and the frame of the transport's beat 0; a transport that stops or
// rolls without bar and beat says so and keeps the last tempo; and the published value is read
// whole from another thread.

#include "platform/TransportFollower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace rondel::platform {
namespace {

using Status = TransportBeat::Status;

constexpr double SampleRate = 48000.0;
constexpr double TicksPerBeat = 1920.0;
// Times of the cases are frames: a second is 48000 of them.
constexpr std::int64_t Second = 48000;

// rollingAt: a rolling transport in 4/4 at bpm whose bar/beat/tick is given at the cycle starting
// at frame.
TransportReading rollingAt(std::int64_t frame, std::int32_t bar, std::int32_t beat, std::int32_t tick, double bpm)
{
    TransportReading reading;
    reading.rolling = true;
    reading.hasBarBeat = true;
    reading.bar = bar;
    reading.beat = beat;
    reading.tick = tick;
    reading.ticksPerBeat = TicksPerBeat;
    reading.beatsPerBar = 4.0;
    reading.beatsPerMinute = bpm;
    reading.cycleFrame = static_cast<double>(frame);
    reading.sampleRate = SampleRate;
    return reading;
}

TransportReading stoppedAt(std::int64_t frame, std::int32_t bar, std::int32_t beat, std::int32_t tick, double bpm)
{
    TransportReading reading = rollingAt(frame, bar, beat, tick, bpm);
    reading.rolling = false;
    return reading;
}

TransportReading withoutBarBeat(std::int64_t frame)
{
    TransportReading reading;
    reading.rolling = true;
    reading.cycleFrame = static_cast<double>(frame);
    reading.sampleRate = SampleRate;
    return reading;
}

struct FollowCase {
    std::string name;
    std::vector<TransportReading> readings;
    Status status;
    double secondsPerBeat;
    double beatZeroFrame;
};

void PrintTo(const FollowCase& c, std::ostream* out)
{
    *out << c.name;
}

class TransportFollowCases : public ::testing::TestWithParam<FollowCase> {};

TEST_P(TransportFollowCases, GiveTheTempoAndTheTimeOfBeatZero)
{
    const FollowCase& c = GetParam();
    TransportFollower follower;
    for (const TransportReading& reading : c.readings)
        follower.observe(reading);
    const TransportBeat& beat = follower.beat();
    EXPECT_EQ(beat.status, c.status) << c.name;
    EXPECT_DOUBLE_EQ(beat.secondsPerBeat, c.secondsPerBeat) << c.name;
    EXPECT_NEAR(beat.beatZeroFrame, c.beatZeroFrame, 1e-6) << c.name;
}

// Beats in frames; a tick is a beat / 1920.
constexpr double Beat120 = 0.5 * SampleRate;
constexpr double Beat97 = 60.0 / 97.0 * SampleRate;

INSTANTIATE_TEST_SUITE_P(
    TransportFollower, TransportFollowCases,
    ::testing::Values(
        FollowCase{"before any cycle the transport stands", {}, Status::Stopped, 1.0, 0.0},
        FollowCase{"rolling from bar 1 beat 1", {rollingAt(5 * Second, 1, 1, 0, 120.0)}, Status::Rolling, 0.5,
                   5.0 * Second},
        // Bar 3, beat 2 and half a beat: 4 + 4 + 1 + 0.5 = 9.5 beats after beat 0.
        FollowCase{"rolling in bar 3", {rollingAt(10 * Second, 3, 2, 960, 120.0)}, Status::Rolling, 0.5,
                   10.0 * Second - 9.5 * Beat120},
        FollowCase{"a bar wrap continues the run",
                   {rollingAt(10 * Second, 1, 4, 1919, 120.0),
                    rollingAt(10 * Second + static_cast<std::int64_t>(Beat120 / TicksPerBeat) + 1, 2, 1, 0, 120.0)},
                   Status::Rolling, 0.5, 10.0 * Second - (3.0 + 1919.0 / TicksPerBeat) * Beat120},
        FollowCase{"stopped keeps the last tempo and beat 0",
                   {rollingAt(5 * Second, 2, 1, 0, 120.0), stoppedAt(6 * Second, 2, 3, 0, 120.0)}, Status::Stopped,
                   0.5, 5.0 * Second - 4.0 * Beat120},
        FollowCase{"stopped before it ever rolled", {stoppedAt(5 * Second, 4, 1, 0, 97.0)}, Status::Stopped, 1.0, 0.0},
        FollowCase{"rolling without bar and beat keeps the last tempo",
                   {rollingAt(5 * Second, 1, 1, 0, 120.0), withoutBarBeat(6 * Second)}, Status::NoBarBeat, 0.5,
                   5.0 * Second},
        // At bar 2 the tempo becomes 97 BPM: beat 0 lies where 4 beats at the new tempo end there.
        FollowCase{"a tempo change places beat 0 by the new tempo",
                   {rollingAt(5 * Second, 1, 1, 0, 120.0), rollingAt(7 * Second, 2, 1, 0, 97.0)}, Status::Rolling,
                   60.0 / 97.0, 7.0 * Second - 4.0 * Beat97},
        FollowCase{"a relocation starts afresh",
                   {rollingAt(5 * Second, 1, 1, 0, 120.0), rollingAt(5 * Second + 256, 9, 1, 0, 120.0)},
                   Status::Rolling, 0.5, 5.0 * Second + 256.0 - 32.0 * Beat120},
        FollowCase{"rolling again after a stop follows the new position",
                   {rollingAt(5 * Second, 1, 1, 0, 120.0), stoppedAt(6 * Second, 1, 3, 0, 120.0),
                    rollingAt(9 * Second, 1, 3, 0, 120.0)},
                   Status::Rolling, 0.5, 9.0 * Second - 2.0 * Beat120},
        FollowCase{"bar and beat given for frames before the cycle",
                   {[] {
                       TransportReading reading = rollingAt(5 * Second, 1, 2, 0, 120.0);
                       reading.frameOffset = 480;
                       return reading;
                   }()},
                   Status::Rolling, 0.5, 5.0 * Second - 480.0 - Beat120}),
    [](const ::testing::TestParamInfo<FollowCase>& info) {
        std::string name;
        for (const char ch : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Readings a master cannot mean: each is taken as a transport without bar and beat.
struct BadReading {
    std::string name;
    TransportReading reading;
};

class TransportBadReadings : public ::testing::TestWithParam<BadReading> {};

TEST_P(TransportBadReadings, CountAsNoBarBeat)
{
    TransportFollower follower;
    follower.observe(rollingAt(5 * Second, 1, 1, 0, 120.0));
    follower.observe(GetParam().reading);
    EXPECT_EQ(follower.beat().status, Status::NoBarBeat) << GetParam().name;
    EXPECT_DOUBLE_EQ(follower.beat().secondsPerBeat, 0.5) << GetParam().name;
    EXPECT_EQ(follower.beat().beatZeroFrame, 5.0 * Second) << GetParam().name;
}

TransportReading changed(void (*change)(TransportReading&))
{
    TransportReading reading = rollingAt(6 * Second, 2, 1, 0, 120.0);
    change(reading);
    return reading;
}

INSTANTIATE_TEST_SUITE_P(
    TransportFollower, TransportBadReadings,
    ::testing::Values(BadReading{"bar 0", changed([](TransportReading& r) { r.bar = 0; })},
                      BadReading{"beat 0", changed([](TransportReading& r) { r.beat = 0; })},
                      BadReading{"beat 5 of 4", changed([](TransportReading& r) { r.beat = 5; })},
                      BadReading{"negative tick", changed([](TransportReading& r) { r.tick = -1; })},
                      BadReading{"tick of the next beat", changed([](TransportReading& r) { r.tick = 1920; })},
                      BadReading{"no ticks per beat", changed([](TransportReading& r) { r.ticksPerBeat = 0.0; })},
                      BadReading{"no beats per bar", changed([](TransportReading& r) { r.beatsPerBar = 0.0; })},
                      BadReading{"tempo 0", changed([](TransportReading& r) { r.beatsPerMinute = 0.0; })},
                      BadReading{"tempo NaN", changed([](TransportReading& r) { r.beatsPerMinute = std::nan(""); })},
                      BadReading{"tempo 1e6 BPM", changed([](TransportReading& r) { r.beatsPerMinute = 1.0e6; })},
                      BadReading{"no sample rate", changed([](TransportReading& r) { r.sampleRate = 0.0; })}),
    [](const ::testing::TestParamInfo<BadReading>& info) {
        std::string name;
        for (const char ch : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A master cuts the tick down: each cycle alone places beat 0 up to a tick (322 us at 97 BPM) late.
// Rolling on, the follower settles within a frame of the true beat 0 (which lies between frames).
TEST(TransportFollower, SettlesOnTheFrameOfBeatZeroThoughTicksAreCutDown)
{
    const double framesPerBeat = SampleRate * 60.0 / 97.0;
    const double trueBeatZero = 3.0 * Second + 0.37;
    TransportFollower follower;
    double firstError = 0.0;
    // From the second cycle on: the first starts on beat 0 itself and so has no cut-down tick.
    for (std::uint64_t cycle = 1; cycle <= 400; ++cycle) {
        const double frame = static_cast<double>(cycle * 256);
        const double beats = frame / framesPerBeat;
        const auto whole = static_cast<std::int32_t>(std::floor(beats));
        const auto tick = static_cast<std::int32_t>((beats - whole) * TicksPerBeat);
        TransportReading reading = rollingAt(0, whole / 4 + 1, whole % 4 + 1, tick, 97.0);
        reading.cycleFrame = trueBeatZero + frame;
        follower.observe(reading);
        if (cycle == 1)
            firstError = follower.beat().beatZeroFrame - trueBeatZero;
    }
    const double error = follower.beat().beatZeroFrame - trueBeatZero;
    EXPECT_GE(firstError, 0.0) << "a cut-down tick cannot place beat 0 early";
    EXPECT_GT(firstError, 1.0) << "the first cycles should show the cut-down tick this test is about";
    EXPECT_GE(error, -1e-6);
    EXPECT_LT(error, 1.0) << "after 400 cycles beat 0 is still " << error << " frames late";
}

// A reader on another thread sees each published value whole, never the tempo of one and the beat 0
// of another.
TEST(TransportCell, AReaderSeesEachPublishedValueWhole)
{
    TransportCell cell;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t i = 1; i <= 200000; ++i) {
            TransportBeat beat;
            beat.status = Status::Rolling;
            beat.secondsPerBeat = static_cast<double>(i);
            beat.beatZeroNs = i * 3;
            beat.beatsPerBar = static_cast<double>(i % 7);
            cell.publish(beat);
        }
        done.store(true);
    });
    long torn = 0;
    long reads = 0;
    while (!done.load()) {
        const TransportBeat beat = cell.read();
        ++reads;
        if (beat.status == Status::Rolling &&
            (beat.beatZeroNs != static_cast<std::int64_t>(beat.secondsPerBeat) * 3 ||
             beat.beatsPerBar != static_cast<double>(static_cast<std::int64_t>(beat.secondsPerBeat) % 7)))
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << torn << " of " << reads << " reads mixed two published values";
    EXPECT_EQ(cell.read().beatZeroNs, 200000 * 3);
}

} // namespace
} // namespace rondel::platform
