#include "timing/PeriodicTimer.h"
#include "platform/ThreadTiming.h"
#include "tests/core/ScriptedClock.h"
#include "tests/core/ThreadScheduling.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace rondel {
namespace {

using Clock = std::chrono::steady_clock;

// Expiries: what each callback received and when it came; lets a test wait for a number of them.
class Expiries {
  public:
    void record(double reading)
    {
        {
            // Both lists grow under one lock, so index n means the same expiry in readings and in
            // times.
            std::lock_guard lock(m_mutex);
            m_readings.push_back(reading);
            m_times.push_back(Clock::now());
        }
        m_changed.notify_all();
    }

    PeriodicTimer::Callback callback()
    {
        // The callback keeps a pointer to this recorder, not a copy, so the recorder must stay in
        // place while a timer uses it.
        return [this](double reading) { record(reading); };
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock lock(m_mutex);
        // Counts all expiries since construction, not since this call; a test that wants new ones
        // adds to an earlier count.
        return m_changed.wait_for(lock, limit, [&] { return m_readings.size() >= count; });
    }

    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_readings.size();
    }

    std::vector<double> readings()
    {
        std::lock_guard lock(m_mutex);
        return m_readings;
    }

    std::vector<Clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<double> m_readings;
    std::vector<Clock::time_point> m_times;
};

struct PeriodCase {
    double seconds;
    // Empty when the period is refused, which differs from 0, an accepted period.
    std::optional<std::uint32_t> milliseconds;
};

TEST(PeriodicTimer, PeriodIsTruncatedToWholeMilliseconds)
{
    constexpr std::uint32_t longest = std::numeric_limits<std::uint32_t>::max();
    // 0.0415 s is 41.5 ms and becomes 41, and 0.0009 s becomes 0. 1e12 s is 1e15 ms, beyond 32
    // bits, so it is held at the largest value, as infinity is. Negative and NaN periods give no
    // value.
    const std::vector<PeriodCase> cases{
        {0.04, 40u},           {0.0415, 41u},
        {1.0, 1000u},          {0.001, 1u},
        {0.0009, 0u},          {0.0, 0u},
        {1e12, longest},       {std::numeric_limits<double>::infinity(), longest},
        {-0.04, std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const PeriodCase& c : cases)
        EXPECT_EQ(PeriodicTimer::periodMilliseconds(c.seconds), c.milliseconds) << c.seconds << " s";
}

TEST(PeriodicTimer, FirstExpiryComesAtOnceWithTheTimeBaseReading)
{
    std::atomic<std::uint32_t> counter{2500};
    TimeBase timeBase([&] { return test::atMilliseconds(counter.load()); });
    // The time base was built at 2500 ms, so its now() reads 3750 - 2500 = 1250 ms, or 1.25 s.
    counter = 3750;
    Expiries expiries;
    PeriodicTimer timer;
    ASSERT_TRUE(timer.start(timeBase, expiries.callback(), 60.0));
    ASSERT_TRUE(expiries.waitFor(1)) << "the first expiry did not come at once";
    EXPECT_DOUBLE_EQ(expiries.readings()[0], 1.25) << "the callback must receive the time base's now()";
}

TEST(PeriodicTimer, ExpiresEveryPeriodOnItsDeadlinesUntilStopped)
{
    Expiries expiries;
    PeriodicTimer timer;
    // Taken before start, so it is no later than the timer's own origin and the lower bounds below
    // hold however slowly the thread starts.
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(timer.start(TimeBase::instance(), expiries.callback(), 0.002));
    ASSERT_TRUE(expiries.waitFor(6)) << "the timer stopped repeating";
    timer.stop();

    const std::vector<Clock::time_point> times = expiries.times();
    // Expiry 0 may come at once, while expiry 5 may not come before 10 ms. Lateness is allowed;
    // being early is not.
    for (std::size_t n = 0; n < times.size(); ++n)
        EXPECT_GE(times[n] - started, static_cast<int>(n) * 2ms) << "expiry " << n << " came before its deadline";
    const std::size_t stoppedAt = times.size();
    // Ten periods of 2 ms, enough for a timer still running to show itself.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(expiries.count(), stoppedAt) << "an expiry came after stop returned";
}

TEST(PeriodicTimer, ALateExpirySkipsTheMissedDeadlinesInsteadOfBursting)
{
    Expiries expiries;
    std::atomic<bool> first{true};
    PeriodicTimer timer;
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(timer.start(
        TimeBase::instance(),
        [&](double reading) {
            // True for the first expiry alone; later ones record without delay.
            if (first.exchange(false))
                std::this_thread::sleep_for(55ms); // misses the deadlines at 10..50 ms
            // Recorded after the sleep, so the first entry is stamped at 55 ms or later.
            expiries.record(reading);
        },
        0.010));
    ASSERT_TRUE(expiries.waitFor(3));
    timer.stop();
    // Caught up in a burst, expiries 2 and 3 would follow the slow first one at about 55 ms; skipped,
    // they wait for the deadlines at 60 and 70 ms at the earliest.
    EXPECT_GE(expiries.times()[2] - started, 70ms) << "the missed deadlines were fired in a burst";
}

TEST(PeriodicTimer, AZeroMillisecondPeriodExpiresOnce)
{
    Expiries expiries;
    PeriodicTimer timer;
    // 0.0005 s is half a millisecond and truncates to 0, which is accepted but does not repeat.
    ASSERT_TRUE(timer.start(TimeBase::instance(), expiries.callback(), 0.0005));
    ASSERT_TRUE(expiries.waitFor(1));
    EXPECT_FALSE(expiries.waitFor(2, 100ms)) << "a 0 ms period repeated";
}

TEST(PeriodicTimer, StopWaitsForARunningCallback)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    PeriodicTimer timer;
    ASSERT_TRUE(timer.start(
        TimeBase::instance(),
        [&](double) {
            entered = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        },
        60.0));
    // Stop is called only once the callback is known to be running, so it has something to wait
    // for.
    while (!entered)
        std::this_thread::yield();
    timer.stop();
    EXPECT_TRUE(finished) << "stop returned while the callback was still running";
}

TEST(PeriodicTimer, StopOnATimerThatIsNotRunningDoesNothing)
{
    Expiries expiries;
    PeriodicTimer timer;
    // Stopping before any start must neither block nor spoil the start that follows.
    timer.stop();
    ASSERT_TRUE(timer.start(TimeBase::instance(), expiries.callback(), 0.001));
    ASSERT_TRUE(expiries.waitFor(1));
    timer.stop();
    timer.stop();
    const std::size_t stoppedAt = expiries.count();
    ASSERT_TRUE(timer.start(TimeBase::instance(), expiries.callback(), 0.001)) << "a stopped timer must start again";
    // The recorder still holds the first run's expiries, so two more than that count can only come
    // from the restart.
    EXPECT_TRUE(expiries.waitFor(stoppedAt + 2)) << "the restarted timer does not expire";
}

TEST(PeriodicTimer, StartOnARunningTimerReplacesItsRun)
{
    Expiries replaced;
    Expiries replacing;
    PeriodicTimer timer;
    ASSERT_TRUE(timer.start(TimeBase::instance(), replaced.callback(), 0.001));
    ASSERT_TRUE(replaced.waitFor(1));
    ASSERT_TRUE(timer.start(TimeBase::instance(), replacing.callback(), 0.001));
    // Read after the second start has returned; from then on the replaced callback must stay
    // silent, even while the new one expires three times.
    const std::size_t replacedAt = replaced.count();
    ASSERT_TRUE(replacing.waitFor(3));
    EXPECT_EQ(replaced.count(), replacedAt) << "the first run kept expiring after the second started";
}

TEST(PeriodicTimer, RefusesANegativeOrNaNPeriodAndAnEmptyCallback)
{
    Expiries expiries;
    PeriodicTimer timer;
    EXPECT_FALSE(timer.start(TimeBase::instance(), expiries.callback(), -0.04));
    EXPECT_FALSE(timer.start(TimeBase::instance(), expiries.callback(), std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(timer.start(TimeBase::instance(), PeriodicTimer::Callback{}, 0.04));
    EXPECT_FALSE(expiries.waitFor(1, 50ms)) << "a refused start still expired";
}

TEST(PeriodicTimer, DestructionStopsTheTimer)
{
    Expiries expiries;
    {
        PeriodicTimer timer;
        ASSERT_TRUE(timer.start(TimeBase::instance(), expiries.callback(), 0.001));
        ASSERT_TRUE(expiries.waitFor(2));
    }
    // Read after the scope has ended, so expiries that came during destruction are included and
    // only later ones fail the test.
    const std::size_t destroyedAt = expiries.count();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(expiries.count(), destroyedAt) << "the timer expired after its destruction";
}

TEST(PeriodicTimer, CallbacksRunWithLoweredTimerSlackAndRealtimeWhereAllowed)
{
    std::atomic<long> slack{-1};
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
    Expiries expiries;
    PeriodicTimer timer;
    ASSERT_TRUE(timer.start(
        TimeBase::instance(),
        [&](double reading) {
            slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            const test::Scheduling scheduling = test::currentScheduling();
            policy = scheduling.policy;
            priority = scheduling.priority;
            expiries.record(reading);
        },
        60.0));
    ASSERT_TRUE(expiries.waitFor(1));
    // A realtime thread sleeps with no slack at all.
    EXPECT_GE(slack, 0);
    EXPECT_LE(slack, static_cast<long>(platform::timerSlackNanoseconds));
    if (test::realtimeAllowed()) {
        EXPECT_EQ(policy, SCHED_FIFO) << "the timer thread runs with ordinary scheduling where realtime is allowed";
        EXPECT_EQ(priority, platform::timerRealtimePriority);
    } else {
        EXPECT_EQ(policy, SCHED_OTHER) << "a refused realtime request changed the thread's scheduling";
    }
}

// Destroyed among the static objects at exit; a timer callback that still runs then ends the
// process with code 3.
struct ExitSentinel {
    // Static rather than part of the object, so callbacks can still read it after the sentinel's
    // destructor has run.
    static inline std::atomic<bool> destroyed{false};
    ~ExitSentinel()
    {
        destroyed = true;
        // Holds the process in static destruction for about fifty 1 ms periods, giving a timer
        // that still runs time to see the flag.
        std::this_thread::sleep_for(50ms);
    }
};

void startTimerAndExit()
{
    // Constructed before the first timer starts, so destroyed after the timers' exit clean-up.
    static ExitSentinel sentinel;
    // Never destroyed: only the exit clean-up can stop it.
    static PeriodicTimer* const timer = new PeriodicTimer;
    timer->start(
        TimeBase::instance(),
        [](double) {
            // _Exit ends the process at once without further clean-up, so code 3 reaches the
            // parent instead of the 0 passed to exit.
            if (ExitSentinel::destroyed)
                std::_Exit(3);
        },
        0.001);
    // Exits while the timer is still running, which sets off the exit clean-up and then the
    // sentinel's destructor.
    std::exit(0);
}

TEST(PeriodicTimerDeathTest, ExitStopsRunningTimersBeforeStaticObjectsAreDestroyed)
{
    // This style runs the test program afresh for the child, instead of continuing from a fork of
    // a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startTimerAndExit(), ::testing::ExitedWithCode(0), "")
        << "a timer callback ran while the program's static objects were being destroyed";
}

} // namespace
} // namespace rondel
