#include "platform/FrameClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace rondel::platform {
namespace {

constexpr std::uint32_t Frames = 256;
constexpr double Rate = 48000.0;

// A server whose frame f is due at steady time due(f) = start + f × nsPerFrame, and whose cycles
// start late by a random delay (most below 300 us, a few of several ms, never early).
struct Server {
    double nsPerFrame;
    std::int64_t startNs = 1'000'000'000'000;
    std::mt19937 random{7};

    double due(double frame) const { return static_cast<double>(startNs) + frame * nsPerFrame; }
    std::int64_t lateStart(std::uint64_t frame)
    {
        std::uniform_real_distribution<double> usual(20'000.0, 300'000.0);
        std::uniform_int_distribution<int> rare(0, 50);
        const double late = rare(random) == 0 ? 4'000'000.0 : usual(random);
        return static_cast<std::int64_t>(due(static_cast<double>(frame)) + late);
    }
};

// A server as the service saw one without realtime priority: its cycles mostly start 28 to 90 us
// late, and now and then one starts almost on time (a thread already awake), which pulls the fit
// of the lowest readings by microseconds as it enters and leaves the fit's window.
struct PlainServer : Server {
    std::int64_t lateStart(std::uint64_t frame)
    {
        std::uniform_real_distribution<double> usual(28'000.0, 90'000.0);
        std::uniform_real_distribution<double> early(0.0, 25'000.0);
        std::uniform_int_distribution<int> rare(0, 400);
        const int pick = rare(random);
        const double late = pick == 0 ? early(random) : pick == 1 ? 4'000'000.0 : usual(random);
        return static_cast<std::int64_t>(due(static_cast<double>(frame)) + late);
    }
};

struct RateCase {
    const char* name;
    double ppm; // how far the frames run off their nominal rate
};

TEST(FrameClock, TheLineKeepsWithinItsBoundsOfTheLateCycleStartsAndTakesTheFramesRate)
{
    for (const RateCase& c : std::vector<RateCase>{{"exact", 0.0}, {"fast", 40.0}, {"slow", -80.0}}) {
        Server server{1.0e9 / Rate / (1.0 + c.ppm * 1e-6)};
        FrameClock clock;
        clock.reset(Rate);
        std::uint64_t frame = 5'000'000;
        double lowest = 1e18;
        double highest = -1e18;
        for (int cycle = 0; cycle < 12000; ++cycle, frame += Frames) { // 64 s
            clock.observe(frame, Frames, server.lateStart(frame));
            if (cycle < 200)
                continue; // the first second: the line settles
            for (double at : {0.0, 100.0, 255.0}) {
                const double error = static_cast<double>(clock.nsAt(static_cast<double>(frame) + at)) -
                                     server.due(static_cast<double>(frame) + at);
                lowest = std::min(lowest, error);
                highest = std::max(highest, error);
            }
            const double back = clock.frameAt(clock.nsAt(static_cast<double>(frame) + 100.0));
            ASSERT_NEAR(back, static_cast<double>(frame) + 100.0, 1e-3) << c.name << ": the two conversions disagree";
        }
        // The line lies after the due times by about the shortest delays (20 us and a little
        // more) while the frames keep its rate, and within the bounds it keeps around the readings
        // while they do not: frames off their rate turn it only once the readings leave those
        // bounds (by at most what the frames drift in a window of readings).
        constexpr double shortest = 20'000.0;
        const double drift = FrameClock::WindowNs * std::abs(c.ppm) * 1e-6;
        EXPECT_GE(lowest, c.ppm == 0.0 ? 0.0 : shortest - FrameClock::HighNs - FrameClock::LowNs / 4.0 - 2.0 * drift)
            << c.name << ": the line runs before the due times";
        EXPECT_LT(highest, shortest + FrameClock::LowNs + drift + 20'000.0)
            << c.name << ": the line lies far behind the due times";
        EXPECT_NEAR(clock.nsPerFrame(), server.nsPerFrame, server.nsPerFrame * 4e-6) << c.name;
    }
}

TEST(FrameClock, TheLineInUseHoldsStillWhileTheFitMovesByMicroseconds)
{
    Server server{1.0e9 / Rate};
    FrameClock clock;
    clock.reset(Rate);
    std::uint64_t frame = 0;
    for (int cycle = 0; cycle < 1200; ++cycle, frame += Frames)
        clock.observe(frame, Frames, server.lateStart(frame));
    // A grid point 10 s ahead: the frame it falls on must not flip back and forth.
    const std::int64_t target = server.lateStart(frame + 480000);
    const double first = clock.frameAt(target);
    int moves = 0;
    double last = first;
    for (int cycle = 0; cycle < 1800; ++cycle, frame += Frames) {
        clock.observe(frame, Frames, server.lateStart(frame));
        const double now = clock.frameAt(target);
        moves += now != last;
        last = now;
    }
    EXPECT_EQ(moves, 0) << "the line in use moved with the wake-ups";
    EXPECT_EQ(last, first);
}

TEST(FrameClock, TheLineTurnsOnlyForFramesThatRunOffItsRateAndCountsTheTurns)
{
    // Cycles that wake 20 to 22 us late, then for a while 30 us or 120 us later (a machine whose
    // quickest wake-up moves with its load), leave the line where it settled; frames that start to
    // run 50 ppm fast turn it, and each turn is counted (a timing test judges only what was placed
    // without one).
    FrameClock clock;
    clock.reset(Rate);
    std::mt19937 random{3};
    std::uniform_real_distribution<double> late(20'000.0, 22'000.0);
    std::uint64_t frame = 0;
    double dueNs = 1.0e12;
    auto run = [&](int cycles, double extraNs, double nsPerFrame) {
        for (int cycle = 0; cycle < cycles; ++cycle, frame += Frames) {
            clock.observe(frame, Frames, static_cast<std::int64_t>(dueNs + late(random) + extraNs));
            dueNs += Frames * nsPerFrame;
        }
    };
    run(6000, 0.0, 1.0e9 / Rate);
    run(6000, 30'000.0, 1.0e9 / Rate);
    run(6000, 120'000.0, 1.0e9 / Rate);
    run(6000, 0.0, 1.0e9 / Rate);
    EXPECT_EQ(clock.turns(), 0u) << "the line turned with wake-ups that moved by 30 and 120 us";
    EXPECT_DOUBLE_EQ(clock.nsPerFrame(), 1.0e9 / Rate);
    run(18000, 0.0, 1.0e9 / Rate / (1.0 + 50e-6));
    EXPECT_GE(clock.turns(), 1u) << "frames 50 ppm fast did not turn the line, or the turn was not counted";
    EXPECT_NEAR(clock.nsPerFrame(), 1.0e9 / Rate / (1.0 + 50e-6), 1.0e9 / Rate * 4e-6);
}

// A clock's ticks at 60 and 120 beats per minute (2000 and 1000 frames apart at the nominal rate),
// each placed on the frame the line gives its steady time, as the service places them: seen by
// frame, they lie within a frame of one straight line, as a frame-counting generator's would. A
// line that moved by microseconds with the wake-ups put a run of ticks a frame off the rest. On
// frames that keep the nominal rate the clock starts 3.5 s after the line; on frames off it, once
// the line has had a minute to take their rate.
TEST(FrameClock, ATimeGridLandsOnFramesOfOneStraightLine)
{
    for (const RateCase& c : std::vector<RateCase>{{"exact", 0.0}, {"fast", 40.0}, {"slow", -80.0}}) {
        for (const double tickNs : {1.0e9 / 24.0, 0.5e9 / 24.0}) {
            PlainServer server{{1.0e9 / Rate / (1.0 + c.ppm * 1e-6)}};
            FrameClock clock;
            clock.reset(Rate);
            std::uint64_t frame = 0;
            const int before = c.ppm == 0.0 ? 660 : 11250;
            for (int cycle = 0; cycle < before; ++cycle, frame += Frames)
                clock.observe(frame, Frames, server.lateStart(frame));
            const std::uint64_t turnsBefore = clock.turns();
            double tick = std::ceil(static_cast<double>(server.lateStart(frame)) / tickNs + 2.0) * tickNs;
            std::vector<double> frames;
            for (int cycle = 0; cycle < 5600; ++cycle, frame += Frames) { // 30 s
                clock.observe(frame, Frames, server.lateStart(frame));
                for (;;) {
                    const double at = std::floor(clock.frameAt(static_cast<std::int64_t>(tick)) + 0.5);
                    if (at >= static_cast<double>(frame + Frames))
                        break;
                    frames.push_back(at);
                    tick += tickNs;
                }
            }
            ASSERT_GT(frames.size(), 600u);
            const auto n = static_cast<double>(frames.size());
            const double meanI = (n - 1.0) / 2.0;
            double meanF = 0.0;
            for (double f : frames)
                meanF += f / n;
            double sii = 0.0;
            double sif = 0.0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                sii += (static_cast<double>(i) - meanI) * (static_cast<double>(i) - meanI);
                sif += (static_cast<double>(i) - meanI) * (frames[i] - meanF);
            }
            double worst = 0.0;
            for (std::size_t i = 0; i < frames.size(); ++i)
                worst = std::max(worst, std::abs(frames[i] - (meanF + (static_cast<double>(i) - meanI) * sif / sii)));
            EXPECT_LT(worst, 1.0) << c.name << ", a tick every " << tickNs / 1e6 << " ms: a tick lies " << worst
                                  << " frames off the line through them all";
            EXPECT_EQ(clock.turns(), turnsBefore) << c.name << ": the line turned under the clock";
        }
    }
}

TEST(FrameClock, AStepOfTheFrameClockStartsTheFitAfresh)
{
    Server server{1.0e9 / Rate};
    FrameClock clock;
    clock.reset(Rate);
    std::uint64_t frame = 0;
    for (int cycle = 0; cycle < 3000; ++cycle, frame += Frames)
        clock.observe(frame, Frames, server.lateStart(frame));
    server.startNs += 30'000'000; // the server lost 30 ms without a gap in its frames
    for (int cycle = 0; cycle < 3000; ++cycle, frame += Frames)
        clock.observe(frame, Frames, server.lateStart(frame));
    const double error =
        static_cast<double>(clock.nsAt(static_cast<double>(frame))) - server.due(static_cast<double>(frame));
    EXPECT_LT(std::abs(error), 400'000.0) << "the line still follows the frames from before the step";
}

TEST(FrameClock, AGapInTheFramesStartsTheFitAfresh)
{
    Server server{1.0e9 / Rate};
    FrameClock clock;
    clock.reset(Rate);
    std::uint64_t frame = 0;
    for (int cycle = 0; cycle < 3000; ++cycle, frame += Frames)
        clock.observe(frame, Frames, server.lateStart(frame));
    frame += 48000; // a second of frames skipped at the same steady times
    server.startNs -= 1'000'000'000;
    clock.observe(frame, Frames, server.lateStart(frame));
    const double error =
        static_cast<double>(clock.nsAt(static_cast<double>(frame))) - server.due(static_cast<double>(frame));
    EXPECT_LT(std::abs(error), 5'000'000.0) << "the line kept the frames from before the gap";
    EXPECT_TRUE(clock.ready());
}

} // namespace
} // namespace rondel::platform
