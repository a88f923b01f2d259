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

struct RateCase {
    const char* name;
    double ppm; // how far the frames run off their nominal rate
};

TEST(FrameClock, TheLineRunsUnderTheLateCycleStartsWithinAFewMicroseconds)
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
            if (cycle < 1200)
                continue; // the first 6 s: the fit is still forming
            for (double at : {0.0, 100.0, 255.0}) {
                const double error = static_cast<double>(clock.nsAt(static_cast<double>(frame) + at)) -
                                     server.due(static_cast<double>(frame) + at);
                lowest = std::min(lowest, error);
                highest = std::max(highest, error);
            }
            const double back = clock.frameAt(clock.nsAt(static_cast<double>(frame) + 100.0));
            ASSERT_NEAR(back, static_cast<double>(frame) + 100.0, 1e-3) << c.name << ": the two conversions disagree";
        }
        // The line lies above the due times by about the shortest delays (20 us and a little
        // more), and stays there: what a receiver timing by frame sees is how much it wanders.
        EXPECT_GE(lowest, 0.0) << c.name << ": the line runs before the due times";
        EXPECT_LT(highest, 60'000.0) << c.name << ": the line lies far behind the due times";
        // It wanders by the fit's few microseconds plus the hold of the line in use.
        EXPECT_LT((highest - lowest) / 1000.0, FrameClock::HoldNs / 1000.0 + 8.0)
            << c.name << ": the line wandered by " << (highest - lowest) / 1000.0 << " us against the due times";
        EXPECT_NEAR(clock.nsPerFrame(), server.nsPerFrame, server.nsPerFrame * 2e-6) << c.name;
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
    EXPECT_LE(moves, 3) << "the line in use moved with every refit";
    EXPECT_NEAR(last, first, FrameClock::HoldNs / (1.0e9 / Rate) + 0.5)
        << "the line in use moved by more than its hold";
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
