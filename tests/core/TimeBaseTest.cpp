/*
 * Checks the conversion between raw clock readings and seconds since a movable start, and the
 * clock beneath it. Most of the arithmetic runs on a reading the test sets by hand, so the
 * expected seconds are exact and no test has to wait for them. The tests on the real steady clock
 * can only bound what they read. The last test covers the timer resolution request, whose state is
 * shared by the whole process.
 */
#include "timing/TimeBase.h"
#include "platform/SteadyClock.h"
#include "timing/TimerResolution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <thread>
#include <vector>

namespace rondel {
namespace {

using platform::TimePoint;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A time base on a clock the test sets by hand.
class InjectedClock : public ::testing::Test {
  protected:
    // The reading must be set before the time base is built, because construction takes the
    // current reading as its start. The source captures the fixture and looks at m_reading on each
    // call, so changing that field later moves the clock. The time base must not outlive the
    // fixture.
    TimeBase makeTimeBase(TimePoint startReading)
    {
        m_reading = startReading;
        return TimeBase([this] { return m_reading; });
    }

    TimePoint m_reading{};
};

TEST_F(InjectedClock, NowCountsSecondsOfTheClockSinceCreationToTheMicrosecondAndBelow)
{
    TimeBase timeBase = makeTimeBase(TimePoint(milliseconds(5000)));
    EXPECT_EQ(timeBase.now(), 0.0) << "the first reading after creation must be time zero";
    // Adds to the reading instead of replacing it, so the span since the start is 1.5 s plus 1
    // microsecond, and 250 ns more after the next step.
    m_reading += milliseconds(1500) + microseconds(1);
    EXPECT_DOUBLE_EQ(timeBase.now(), 1.500001) << "a microsecond was lost";
    m_reading += nanoseconds(250);
    EXPECT_NEAR(timeBase.now(), 1.50000125, 1e-12) << "the clock must resolve below a microsecond";
    EXPECT_EQ(timeBase.reading(), m_reading) << "reading must be the raw clock";
    EXPECT_EQ(timeBase.start(), TimePoint(milliseconds(5000)));
}

// The former 32-bit millisecond counter wrapped every 2^32 ms (49.7 days) and read zero again;
// the fine clock has no such wrap, so these spans now read as what they are.
struct SpanCase {
    const char* name;
    TimePoint start;
    TimePoint reading;
    double seconds;
};

// The first case starts 10 ms before 2^32 ms and reads 10 ms after it, giving 0.02 s. The last has
// both readings below zero: -500 - (-3000) = 2500 ms, so only the difference matters and not the
// sign.
TEST_F(InjectedClock, NowIsTheSpanSinceStartWithoutAWrap)
{
    const std::vector<SpanCase> cases{
        {"across the old counter's wrap", TimePoint(milliseconds(0xFFFFFFF6ll)), TimePoint(milliseconds(0x10000000All)),
         0.02},
        {"2^32 ms after start no longer reads zero", TimePoint(milliseconds(1000)),
         TimePoint(milliseconds(1000 + 0x100000000ll)), 4294967.296},
        {"a year at nanosecond grain", TimePoint(nanoseconds(7)),
         TimePoint(nanoseconds(7) + std::chrono::hours(24 * 365)), 31536000.0},
        {"a clock whose epoch lies ahead of its readings", TimePoint(milliseconds(-3000)),
         TimePoint(milliseconds(-500)), 2.5},
    };
    for (const SpanCase& c : cases) {
        TimeBase timeBase = makeTimeBase(c.start);
        m_reading = c.reading;
        EXPECT_DOUBLE_EQ(timeBase.now(), c.seconds) << c.name;
    }
}

TEST_F(InjectedClock, RestartMakesTheCurrentReadingTimeZero)
{
    // The start lies 4096 ms before 2^32 ms. After 3000 ms the restart happens 1096 ms short of
    // it, so the final 5000 ms cross that point and must still read 5.0.
    TimeBase timeBase = makeTimeBase(TimePoint(milliseconds(0xFFFFF000ll)));
    m_reading += milliseconds(3000);
    const double before = timeBase.now();
    EXPECT_DOUBLE_EQ(before, 3.0);
    // Moves the start to the current reading. Times taken before this call belong to the old start
    // and cannot be compared with later ones.
    timeBase.restart();
    EXPECT_EQ(timeBase.now(), 0.0);
    EXPECT_LT(timeBase.now(), before) << "after restart the clock must step back";
    EXPECT_EQ(timeBase.start(), m_reading);
    m_reading += milliseconds(5000);
    EXPECT_DOUBLE_EQ(timeBase.now(), 5.0);
}

// Converting between time-base seconds and clock readings, as the input stamps and the timed
// outputs do.
TEST_F(InjectedClock, SecondsAndReadingsConvertBothWaysAtTheCurrentStart)
{
    TimeBase timeBase = makeTimeBase(TimePoint(milliseconds(10000)));
    EXPECT_EQ(timeBase.pointAt(1.5), TimePoint(milliseconds(11500)));
    // 1/48 s is 20833333.33 ns, so the conversion has to give 20833333.
    EXPECT_EQ(timeBase.pointAt(1.0 / 48.0), TimePoint(milliseconds(10000) + nanoseconds(20833333)))
        << "a grid step of 120 beats per minute must land on its nearest nanosecond";
    EXPECT_DOUBLE_EQ(timeBase.secondsAt(TimePoint(milliseconds(9000))), -1.0) << "a reading before start";
    m_reading = TimePoint(milliseconds(12000));
    timeBase.restart();
    EXPECT_EQ(timeBase.pointAt(0.25), TimePoint(milliseconds(12250))) << "the conversion ignored the restart";
    // The static form takes its start as an argument, so the restart at 12000 ms does not touch
    // it: 10000 + 250 = 10250 ms. A caller holding seconds from before a restart needs this form.
    EXPECT_EQ(TimeBase::point(0.25, TimePoint(milliseconds(10000))), TimePoint(milliseconds(10250)))
        << "a conversion with a start taken earlier must keep that start";

    // Broken times give a defined reading instead of an overflow.
    EXPECT_EQ(timeBase.pointAt(std::numeric_limits<double>::quiet_NaN()), timeBase.start());
    // Converting a double beyond the integer's range is undefined in C++, so such times have to be
    // caught before the cast. The sign must survive: infinity lands ahead of the start, -1e300
    // before it, and 1e300 still later than a million seconds.
    EXPECT_GT(timeBase.pointAt(std::numeric_limits<double>::infinity()) - timeBase.start(), nanoseconds::zero())
        << "NaN and infinity are different breaks: infinity is far ahead";
    EXPECT_LT(timeBase.pointAt(-1e300), timeBase.start());
    EXPECT_GT(timeBase.pointAt(1e300), timeBase.pointAt(1e6));
}

TEST(TimeBase, AnEmptySourceFallsBackToTheSteadyClock)
{
    TimeBase timeBase{TimeBase::Source{}};
    const double first = timeBase.now();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0) << "a fresh time base must start near zero";
    // The order in which the two clocks are read is not fixed, so the difference can come out
    // slightly negative; only the upper bound is tested.
    EXPECT_LE(platform::steadyNow() - timeBase.reading(), std::chrono::seconds(1))
        << "the fallback must read the steady clock";
}

TEST(TimeBase, TheProgramInstanceIsOneObjectOnTheSteadyClock)
{
    TimeBase& instance = TimeBase::instance();
    EXPECT_EQ(&instance, &TimeBase::instance()) << "instance() must always give the same time base";
    // The instance may have been created long before this test, so its first reading has no upper
    // bound here, unlike that of a fresh time base.
    const double first = instance.now();
    const double second = instance.now();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first) << "the clock ran backwards without a restart";
    EXPECT_LE(platform::steadyNow() - instance.reading(), std::chrono::seconds(1))
        << "the instance does not read the steady clock";
}

TEST(SteadyClock, AdvancesWithTimeAtMicrosecondResolutionOrBetter)
{
    // Checks the tick unit at compile time only. A clock may count in nanoseconds and still
    // advance in coarse steps, which the loop below tests.
    static_assert(std::ratio_less_equal_v<platform::SteadyClock::period, std::micro>);
    const TimePoint before = platform::steadyNow();
    std::this_thread::sleep_for(milliseconds(20));
    const auto elapsed = platform::steadyNow() - before;
    EXPECT_GE(elapsed, milliseconds(20)) << "the clock advanced less than the time slept";
    // A sleep may last much longer than asked on a busy machine, hence the wide upper bound.
    EXPECT_LT(elapsed, std::chrono::seconds(60)) << "the clock advanced far more than the time slept";
    // Two readings in a row differ by less than a microsecond at least once in many tries: the
    // clock really resolves that far.
    bool fine = false;
    for (int i = 0; i < 1000 && !fine; ++i) {
        const TimePoint a = platform::steadyNow();
        const TimePoint b = platform::steadyNow();
        // Equal readings must not count, as a coarse clock returns them all the time. One that
        // advances in whole microseconds gives a difference of zero or at least one microsecond,
        // and neither passes.
        fine = b - a < microseconds(1) && b - a > nanoseconds::zero();
    }
    EXPECT_TRUE(fine) << "no two readings were closer than a microsecond";
}

TEST(TimerResolution, IsActiveWhileAnyGuardLives)
{
    // The state is process-wide, so a guard left alive elsewhere would make the checks below
    // meaningless; the test stops here in that case.
    ASSERT_FALSE(TimerResolution::active()) << "a guard is alive before the test";
    {
        TimerResolution outer;
        EXPECT_TRUE(TimerResolution::active());
        {
            TimerResolution inner;
            EXPECT_TRUE(TimerResolution::active());
        }
        // The inner guard has just been destroyed while the outer one lives. A plain on/off flag
        // cleared by each destructor would fail here; the request has to last until the last guard
        // ends.
        EXPECT_TRUE(TimerResolution::active()) << "ending one guard ended the request of another";
    }
    EXPECT_FALSE(TimerResolution::active()) << "the request outlived its guards";
}

} // namespace
} // namespace rondel
