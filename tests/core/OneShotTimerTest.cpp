#include "platform/OneShotTimer.h"
#include "tests/core/ThreadScheduling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rondel::platform::OneShotTimer;
using Clock = std::chrono::steady_clock;

namespace {

// Runs: records the time of every callback and lets a test wait for a number of them.
class Runs {
  public:
    void record()
    {
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(Clock::now());
        }
        m_changed.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 2000ms)
    {
        std::unique_lock lock(m_mutex);
        // The count is checked before sleeping, so runs that came earlier count at once. False
        // means the limit passed, which the tests also use to show that no further run came.
        return m_changed.wait_for(lock, limit, [&] { return m_times.size() >= count; });
    }
    std::vector<Clock::time_point> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_times;
};

} // namespace

TEST(OneShotTimer, RunsOnceAndNeverBeforeItsDelay)
{
    Runs runs;
    OneShotTimer timer([&] { runs.record(); });
    const auto scheduled = Clock::now();
    ASSERT_TRUE(timer.schedule(30));
    ASSERT_TRUE(runs.waitFor(1)) << "the scheduled run never came";
    EXPECT_GE(runs.times()[0] - scheduled, 30ms) << "the run came before its delay";
    EXPECT_FALSE(runs.waitFor(2, 60ms)) << "a one-shot ran twice";
}

// The MIDI clock hands its ticks over from this thread some 20 ms ahead: an ordinary thread on a
// busy machine can wake later than that.
TEST(OneShotTimer, RunsRealtimeWhereAllowed)
{
    std::atomic<int> policy{-1};
    Runs runs;
    OneShotTimer timer([&] {
        policy = rondel::test::currentScheduling().policy;
        runs.record();
    });
    timer.schedule(0);
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_EQ(policy, rondel::test::realtimeAllowed() ? SCHED_FIFO : SCHED_OTHER);
}

TEST(OneShotTimer, ANewScheduleReplacesThePendingRun)
{
    struct Case {
        unsigned first;
        unsigned second;
        std::chrono::milliseconds latest; // a run after this kept the first deadline
    };
    // With 200 then 5, a run before 200 ms shows that the second deadline took over. With 5 then
    // 60, the lower bound catches a run at the old 5 ms, and 1000 ms is only slack.
    for (const Case c : {Case{200, 5, 200ms}, Case{5, 60, 1000ms}}) {
        SCOPED_TRACE(std::to_string(c.first) + " ms, then " + std::to_string(c.second) + " ms");
        Runs runs;
        OneShotTimer timer([&] { runs.record(); });
        const auto scheduled = Clock::now();
        ASSERT_TRUE(timer.schedule(c.first));
        ASSERT_TRUE(timer.schedule(c.second));
        ASSERT_TRUE(runs.waitFor(1));
        const auto at = runs.times()[0] - scheduled;
        EXPECT_GE(at, std::chrono::milliseconds(c.second)) << "the run came before the replacing deadline";
        EXPECT_LT(at, c.latest) << "the replacing deadline was ignored";
        // 300 ms outlasts the longer first delay of 200 ms, so a surviving first run would show up
        // here.
        EXPECT_FALSE(runs.waitFor(2, 300ms)) << "the replaced run still came";
    }
}

TEST(OneShotTimer, ACallbackSchedulesTheNextRunOfItsChain)
{
    Runs runs;
    std::atomic<int> left{5};
    OneShotTimer* self = nullptr;
    OneShotTimer timer([&] {
        runs.record();
        // Starting from 5, runs one to four leave 4 to 1 and schedule again; the fifth leaves 0
        // and ends the chain.
        if (--left > 0)
            self->schedule(2);
    });
    // Set before the first schedule, because the callback goes through this pointer.
    self = &timer;
    ASSERT_TRUE(timer.schedule(2));
    ASSERT_TRUE(runs.waitFor(5)) << "the chain stopped early";
    EXPECT_FALSE(runs.waitFor(6, 50ms)) << "the chain ran past its last schedule";
}

TEST(OneShotTimer, ShutdownWaitsForARunningCallbackAndEndsEveryRun)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    OneShotTimer timer([&] {
        ++calls;
        entered = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    ASSERT_TRUE(timer.schedule(1));
    // Shutdown must meet a callback already inside its sleep; called earlier, it might merely drop
    // a pending run.
    while (!entered)
        std::this_thread::yield();
    timer.shutdown();
    EXPECT_TRUE(finished) << "shutdown returned while the callback was still running";
    EXPECT_FALSE(timer.schedule(1)) << "a schedule after shutdown was accepted";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls, 1) << "a callback ran after shutdown";
}

TEST(OneShotTimer, ShutdownDropsAPendingRun)
{
    std::atomic<int> calls{0};
    {
        OneShotTimer timer([&] { ++calls; });
        ASSERT_TRUE(timer.schedule(30));
    }
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(calls, 0) << "a run pending at destruction still came";
}

TEST(OneShotTimer, ShutdownFromItsOwnCallbackEndsTheRuns)
{
    Runs runs;
    // Starts true, so only a refused schedule inside the callback can make it false.
    std::atomic<bool> acceptedAfterShutdown{true};
    OneShotTimer* self = nullptr;
    {
        OneShotTimer timer([&] {
            // A shutdown that waited for the running callback here would wait for itself and never
            // return.
            self->shutdown();
            acceptedAfterShutdown = self->schedule(1);
            // Recorded last, so the test wakes only after the flag has been written.
            runs.record();
        });
        self = &timer;
        ASSERT_TRUE(timer.schedule(1));
        ASSERT_TRUE(runs.waitFor(1));
    }
    EXPECT_FALSE(acceptedAfterShutdown) << "a schedule after shutdown was accepted";
    EXPECT_EQ(runs.times().size(), 1u);
}
