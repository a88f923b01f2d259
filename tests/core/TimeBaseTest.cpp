#include "platform/SteadyMilliseconds.h"
#include "timing/TimeBase.h"
#include "timing/TimerResolution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace rondel {
namespace {

// A time base on a millisecond counter the test sets by hand.
class InjectedCounter : public ::testing::Test {
protected:
    TimeBase makeTimeBase(std::uint32_t startReading)
    {
        m_counter = startReading;
        return TimeBase([this] { return m_counter; });
    }

    std::uint32_t m_counter = 0;
};

TEST_F(InjectedCounter, NowCountsSecondsOfTheCounterSinceCreation)
{
    TimeBase timeBase = makeTimeBase(5000);
    EXPECT_EQ(timeBase.now(), 0.0) << "the first reading after creation must be time zero";
    m_counter += 1500;
    EXPECT_DOUBLE_EQ(timeBase.now(), 1.5);
    EXPECT_EQ(timeBase.milliseconds(), 6500u) << "milliseconds must be the raw counter";
}

struct WrapCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t reading;
    double seconds;
};

TEST_F(InjectedCounter, NowIsTheCounterDifferenceModulo2To32AndNeverNegative)
{
    const std::vector<WrapCase> cases{
        {"the counter wrapped past 2^32 since start", 0xFFFFFFF6u, 10u, 0.02},
        {"the longest span before the wrap", 0u, 0xFFFFFFFFu, 4294967.295},
        {"a difference at 2^31 stays positive", 0u, 0x80000000u, 2147483.648},
        {"2^32 ms after start reads zero again", 1000u, 1000u, 0.0},
    };
    for (const WrapCase& c : cases) {
        TimeBase timeBase = makeTimeBase(c.start);
        m_counter = c.reading;
        EXPECT_DOUBLE_EQ(timeBase.now(), c.seconds) << c.name;
    }
}

TEST_F(InjectedCounter, RestartMakesTheCurrentReadingTimeZero)
{
    TimeBase timeBase = makeTimeBase(0xFFFFF000u);
    m_counter += 3000;
    const double before = timeBase.now();
    EXPECT_DOUBLE_EQ(before, 3.0);
    timeBase.restart();
    EXPECT_EQ(timeBase.now(), 0.0);
    EXPECT_LT(timeBase.now(), before) << "after restart the clock must step back";
    m_counter += 5000; // crosses the counter's wrap
    EXPECT_DOUBLE_EQ(timeBase.now(), 5.0);
}

TEST(TimeBase, AnEmptySourceFallsBackToTheSteadyCounter)
{
    TimeBase timeBase{TimeBase::MillisecondSource{}};
    const double first = timeBase.now();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0) << "a fresh time base must start near zero";
    const std::uint32_t reading = timeBase.milliseconds();
    EXPECT_LE(platform::steadyMilliseconds() - reading, 1000u) << "the fallback must read the steady counter";
}

TEST(TimeBase, TheProgramInstanceIsOneObjectOnTheSteadyCounter)
{
    TimeBase& instance = TimeBase::instance();
    EXPECT_EQ(&instance, &TimeBase::instance()) << "instance() must always give the same time base";
    const double first = instance.now();
    const double second = instance.now();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first) << "the clock ran backwards without a restart";
    const std::uint32_t reading = instance.milliseconds();
    EXPECT_LE(platform::steadyMilliseconds() - reading, 1000u) << "the instance does not read the steady counter";
}

TEST(SteadyMilliseconds, AdvancesWithTheSteadyClock)
{
    const std::uint32_t before = platform::steadyMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint32_t elapsed = platform::steadyMilliseconds() - before;
    EXPECT_GE(elapsed, 20u) << "the counter advanced less than the time slept";
    EXPECT_LT(elapsed, 60000u) << "the counter advanced far more than the time slept";
}

TEST(TimerResolution, IsActiveWhileAnyGuardLives)
{
    ASSERT_FALSE(TimerResolution::active()) << "a guard is alive before the test";
    {
        TimerResolution outer;
        EXPECT_TRUE(TimerResolution::active());
        {
            TimerResolution inner;
            EXPECT_TRUE(TimerResolution::active());
        }
        EXPECT_TRUE(TimerResolution::active()) << "ending one guard ended the request of another";
    }
    EXPECT_FALSE(TimerResolution::active()) << "the request outlived its guards";
}

} // namespace
} // namespace rondel
