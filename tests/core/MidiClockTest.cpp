#include "timing/MidiClock.h"

#include "AllocationCounter.h"
#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "platform/InProcessMidiService.h"
#include "platform/SteadyMilliseconds.h"
#include "timing/TimeBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rondel::MidiClock;
using rondel::MidiSystem;
using rondel::TimeBase;
using rondel::platform::InProcessMidiService;
using Direction = InProcessMidiService::Direction;
using Fault = InProcessMidiService::Fault;
using Words = std::vector<std::uint32_t>;

namespace {

constexpr std::uint32_t Stop = rondel::midi::Stop;
constexpr std::uint32_t Start = rondel::midi::Start;
constexpr std::uint32_t Clock = rondel::midi::TimingClock;

std::string describe(const Words& words)
{
    std::string text;
    for (std::uint32_t word : words) {
        text += word == Stop ? "Stop " : word == Start ? "Start " : word == Clock ? "Clock " : "? ";
    }
    return text.empty() ? "nothing" : text;
}

// Ticks at a steady rate: count ticks, the first at first, interval apart.
std::vector<double> steadyTicks(int count, double first, double interval)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(first + i * interval);
    return times;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// bunched: count ticks from index first stamped with the time of the last of them, as a driver
// that delivers late ticks together does.
std::vector<double> bunched(std::vector<double> times, std::size_t first, std::size_t count)
{
    for (std::size_t i = first; i < first + count; ++i)
        times[i] = times[first + count - 1];
    return times;
}

int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// A clock on a time base whose milliseconds the test sets, sending to two in-process output
// ports ("A" and "B"); the scheduler records the delay of each step instead of running a timer.
class MidiClockTest : public ::testing::Test {
protected:
    MidiClockTest()
    {
        m_service->addOutput("A");
        m_service->addOutput("B");
        m_system.enumerate();
    }

    // stepAt: one generator step at ms on the time base; the delay it scheduled, if any.
    std::optional<unsigned> stepAt(std::uint32_t ms)
    {
        m_ms = ms;
        m_delay.reset();
        m_clock.step();
        return m_delay;
    }

    std::shared_ptr<rondel::MidiOutputDevice> port(unsigned index) { return m_system.output(index); }

    // sentOn: the words port index accepted since the last call.
    Words sentOn(unsigned index)
    {
        Words words = m_service->sentWords(index);
        m_service->clearSent(index);
        return words;
    }

    std::uint32_t m_ms = 0;
    TimeBase m_timeBase{[this] { return m_ms; }};
    std::shared_ptr<InProcessMidiService> m_service = std::make_shared<InProcessMidiService>();
    MidiSystem m_system{m_service, m_timeBase};
    std::optional<unsigned> m_delay;
    MidiClock m_clock{m_timeBase, [this](unsigned delayMs) { m_delay = delayMs; }};
};

} // namespace

TEST_F(MidiClockTest, AFreshClockRunsAtOneSecondPerBeat)
{
    EXPECT_EQ(m_clock.secondsPerBeat(), 1.0);
    EXPECT_FALSE(m_clock.sendEnabled());
}

TEST_F(MidiClockTest, SetSecondsPerBeatTakesOnlyPositiveFiniteValues)
{
    m_clock.setSecondsPerBeat(0.5);
    EXPECT_EQ(m_clock.secondsPerBeat(), 0.5);
    for (double bad : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        m_clock.setSecondsPerBeat(bad);
        EXPECT_EQ(m_clock.secondsPerBeat(), 0.5) << "the tempo took " << bad;
    }
}

// Tempo following: received tick times and the estimate they leave.
struct FollowCase {
    const char* name;
    std::vector<double> ticks;
    std::optional<double> expected; // none: only believable periods are asked for
};

class MidiClockFollow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(MidiClockFollow, EveryEstimateIsABelievablePeriodAndTheLastIsExpected)
{
    std::uint32_t ms = 0;
    TimeBase timeBase([&] { return ms; });
    MidiClock clock(timeBase);
    const FollowCase& c = GetParam();
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
        clock.tick(c.ticks[i]);
        const double period = clock.secondsPerBeat();
        ASSERT_TRUE(std::isfinite(period) && period >= 0.1 && period <= 60.0)
            << "tick " << i << " at " << c.ticks[i] << " handed out " << period << " s per beat";
    }
    if (c.expected) {
        EXPECT_NEAR(clock.secondsPerBeat(), *c.expected, 1e-9);
    }
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Rhythms, MidiClockFollow,
    ::testing::Values(
        FollowCase{"NoTicks", {}, 1.0},
        FollowCase{"FullHistoryAt120Bpm", steadyTicks(192, 10.0, 1.0 / 48), 0.5},
        FollowCase{"TwoTicks20MsApart", {5.0, 5.02}, 0.48},
        FollowCase{"HistoryWrappedManyTimes", steadyTicks(1000, 3.0, 1.0 / 48), 0.5},
        FollowCase{"SingleTickKeepsTheFreshTempo", {2.0}, 1.0},
        FollowCase{"TicksAtTheSameTime", {2.0, 2.0, 2.0}, 1.0},
        FollowCase{"TicksDeliveredTogetherInASteadyClock", bunched(steadyTicks(300, 1.0, 1.0 / 48), 100, 6), 0.5},
        FollowCase{"BurstAfterASteadyClock", joined(steadyTicks(48, 1.0, 1.0 / 48), std::vector<double>(200, 2.0)),
                   std::nullopt},
        FollowCase{"TimeBaseRestartedUnderAReopenedPort",
                   joined(steadyTicks(192, 100.0, 1.0 / 48), steadyTicks(40, 0.25, 0.6 / 24)), 0.6},
        FollowCase{"OneTickAfterARestartKeepsTheOldEstimate", joined(steadyTicks(192, 100.0, 1.0 / 48), {0.25}), 0.5},
        FollowCase{"TickSlightlyBeforeTheNewest", joined(steadyTicks(10, 1.0, 0.02), {1.17}), 0.48},
        FollowCase{"SourceStoppedAndRestartedSlower",
                   joined(steadyTicks(96, 1.0, 1.0 / 48), steadyTicks(30, 20.0, 0.75 / 24)), 0.75},
        FollowCase{"NonFiniteTimesIgnored", {1.0, NaN, 1.02, Inf, -Inf}, 0.48}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

struct DelayCase {
    double secondsPerBeat;
    std::uint32_t nowMs;
    unsigned expected;
};

TEST_F(MidiClockTest, EachStepAimsAtTheNextPointOfTheGrid)
{
    const std::vector<DelayCase> cases{
        {0.5, 1000, 20},   // k = 48, target 1.0208 s
        {0.5, 1010, 10},   // still k = 48
        {0.5, 1021, 20},   // a late step aims at the point after the nearest one
        {1.0, 0, 41},      // the first grid point at 1/24 s
        {0.012, 0, 1},     // a grid step of 0.5 ms: 0 ms becomes 1
        {4.0, 0, 84},      // 166 ms to the next point: capped at 84
        {0.5, 60000, 20},  // far from time zero
    };
    m_clock.start();
    for (const DelayCase& c : cases) {
        m_clock.setSecondsPerBeat(c.secondsPerBeat);
        EXPECT_EQ(stepAt(c.nowMs), c.expected) << "at " << c.secondsPerBeat << " s per beat and " << c.nowMs << " ms";
    }
}

TEST_F(MidiClockTest, BelowThirtyBeatsPerMinuteEveryDelayIs83Or84)
{
    m_clock.setSecondsPerBeat(4.0);
    m_clock.start();
    for (std::uint32_t ms = 0; ms < 20000; ms += 7) {
        const auto delay = stepAt(ms);
        ASSERT_TRUE(delay == 83u || delay == 84u) << "delay " << delay.value_or(0) << " at " << ms << " ms";
    }
}

TEST_F(MidiClockTest, StartSchedulesTheFirstStepOneGridStepAhead)
{
    m_clock.start();
    EXPECT_EQ(m_delay, 41u) << "at 1 s per beat";
    m_clock.setSecondsPerBeat(0.5);
    m_clock.start();
    EXPECT_EQ(m_delay, 20u) << "at 0.5 s per beat";
}

// What the destination ports see while the frame switches sending on and off.
struct Move {
    const char* what;
    enum class Action { Step, SendOn, SendOff, RestartTimeBase } action;
    Words expected;
};

TEST_F(MidiClockTest, PortsSeeStopStartAndClockAsSendingIsSwitched)
{
    using A = Move::Action;
    const std::vector<Move> moves{
        {"started with sending off", A::Step, {}},
        {"switched on the first time", A::SendOn, {Stop, Start, Clock}},
        {"running", A::Step, {Clock}},
        {"switched off", A::SendOff, {Stop}},
        {"off", A::Step, {}},
        {"switched on again", A::SendOn, {Clock}},
        {"time base restarted", A::RestartTimeBase, {Stop, Start, Clock}},
        {"running after the restart", A::Step, {Clock}},
    };
    m_clock.addDestination(port(0));
    m_clock.addDestination(port(1));
    m_clock.start();
    std::uint32_t ms = 1000;
    for (const Move& move : moves) {
        if (move.action == A::SendOn)
            m_clock.setSendEnabled(true);
        if (move.action == A::SendOff)
            m_clock.setSendEnabled(false);
        if (move.action == A::RestartTimeBase) {
            m_timeBase.restart();
            ms = m_ms;
        }
        ms += 21;
        EXPECT_TRUE(stepAt(ms).has_value()) << move.what << ": the chain ended";
        for (unsigned p : {0u, 1u})
            EXPECT_EQ(describe(sentOn(p)), describe(move.expected)) << move.what << ", port " << p;
    }
}

TEST_F(MidiClockTest, AnInactiveStepSendsOneStopAndEndsTheChain)
{
    m_clock.addDestination(port(0));
    m_clock.setSendEnabled(true);
    m_clock.start();
    ASSERT_TRUE(stepAt(50).has_value());
    sentOn(0);
    m_clock.stop();
    EXPECT_FALSE(stepAt(71).has_value()) << "a stopped clock scheduled another step";
    EXPECT_EQ(describe(sentOn(0)), "Stop ");
}

TEST_F(MidiClockTest, StoppedThenClearedTheLastStepSendsNothing)
{
    m_clock.addDestination(port(0));
    m_clock.setSendEnabled(true);
    m_clock.start();
    ASSERT_TRUE(stepAt(50).has_value());
    sentOn(0);
    m_clock.stop();
    m_clock.clearDestinations();
    EXPECT_FALSE(stepAt(71).has_value());
    EXPECT_EQ(describe(sentOn(0)), "nothing");
}

// A destination that fails ends the send at that destination and the chain; start runs it again.
struct FailureCase {
    const char* name;
    unsigned failing; // 0: A, the first destination; 1: B, the second
    std::function<void(InProcessMidiService&, rondel::MidiOutputDevice&)> breakPort;
    bool sendEnabled;
    Words expectedOnA;
};

TEST_F(MidiClockTest, AFailedSendEndsTheChainUntilTheNextStart)
{
    const auto refuse = [](InProcessMidiService& s, rondel::MidiOutputDevice& d) {
        s.setFault(Direction::Output, d.index(), Fault::Send);
    };
    const auto vanish = [](InProcessMidiService& s, rondel::MidiOutputDevice& d) {
        s.setFault(Direction::Output, d.index(), Fault::Vanished);
    };
    const auto closeBehindTheClock = [](InProcessMidiService&, rondel::MidiOutputDevice& d) { d.close(); };
    const std::vector<FailureCase> cases{
        {"A refuses Clock", 0, refuse, true, {}},
        {"B vanished", 1, vanish, true, {Clock}},
        {"A closed behind the clock", 0, closeBehindTheClock, true, {}},
        {"B refuses the Stop of switching off", 1, refuse, false, {Stop}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.addDestination(port(0));
        m_clock.addDestination(port(1));
        m_clock.setSendEnabled(true);
        m_clock.start();
        ASSERT_TRUE(stepAt(m_ms + 21).has_value());
        sentOn(0);
        sentOn(1);
        c.breakPort(*m_service, *port(c.failing));
        m_clock.setSendEnabled(c.sendEnabled);
        EXPECT_FALSE(stepAt(m_ms + 21).has_value()) << "the chain went on after a failed send";
        EXPECT_EQ(describe(sentOn(0)), describe(c.expectedOnA));
        EXPECT_EQ(describe(sentOn(1)), "nothing") << "B is the failing port or follows it";

        for (unsigned p : {0u, 1u}) {
            m_service->setFault(Direction::Output, p, Fault::Send, false);
            m_service->setFault(Direction::Output, p, Fault::Vanished, false);
            m_clock.removeDestination(port(p));
            m_clock.addDestination(port(p));
        }
        m_clock.setSendEnabled(true);
        m_clock.start();
        EXPECT_TRUE(stepAt(m_ms + 21).has_value()) << "start did not run the chain again";
        EXPECT_EQ(describe(sentOn(0)), "Stop Start Clock ");
        EXPECT_EQ(describe(sentOn(1)), "Stop Start Clock ");

        m_clock.stop();
        for (unsigned p : {0u, 1u}) {
            m_clock.removeDestination(port(p));
            ASSERT_EQ(port(p)->openCount(), 0u);
        }
    }
}

TEST_F(MidiClockTest, SendStopsAtTheFirstFailingDestinationAndIsTrueWithNone)
{
    EXPECT_TRUE(m_clock.send(Clock)) << "an empty list must count as sent";
    m_clock.addDestination(port(0));
    m_clock.addDestination(port(1));
    m_service->setFault(Direction::Output, 1, Fault::Send);
    EXPECT_FALSE(m_clock.send(Clock));
    EXPECT_EQ(describe(sentOn(0)), "Clock ");
    m_service->setFault(Direction::Output, 1, Fault::Send, false);
    EXPECT_TRUE(m_clock.send(Start));
    EXPECT_EQ(describe(sentOn(1)), "Start ");
}

TEST_F(MidiClockTest, AddingAPortTwiceOpensItOnceAndMovesItToTheEnd)
{
    auto a = port(0);
    m_clock.addDestination(a);
    m_clock.addDestination(port(1));
    m_clock.addDestination(a);
    EXPECT_EQ(m_service->calls(Direction::Output, 0).open, 1u);
    EXPECT_EQ(a->openCount(), 1u);
    // A now follows B: a failing B keeps the byte from A.
    m_service->setFault(Direction::Output, 1, Fault::Send);
    EXPECT_FALSE(m_clock.send(Clock));
    EXPECT_EQ(describe(sentOn(0)), "nothing") << "A was not moved behind B";
}

TEST_F(MidiClockTest, RemovingAPortClosesItOnce)
{
    auto a = port(0);
    ASSERT_TRUE(a->open()); // another user holds it open
    m_clock.addDestination(a);
    EXPECT_EQ(a->openCount(), 2u);
    m_clock.removeDestination(a);
    m_clock.removeDestination(a);
    EXPECT_EQ(a->openCount(), 1u) << "the clock closed the port more than once";
    m_clock.removeDestination(port(1));
    EXPECT_EQ(m_service->calls(Direction::Output, 1).close, 0u) << "a port never added was closed";
    EXPECT_TRUE(m_clock.send(Clock));
    EXPECT_EQ(describe(sentOn(0)), "nothing") << "a removed port still receives";
}

TEST_F(MidiClockTest, APortThatCannotOpenIsNotAdded)
{
    m_service->setFault(Direction::Output, 0, Fault::Open);
    m_clock.addDestination(port(0));
    m_clock.addDestination(nullptr);
    EXPECT_EQ(port(0)->openCount(), 0u);
    m_service->setFault(Direction::Output, 0, Fault::Open, false);
    ASSERT_TRUE(port(0)->open());
    EXPECT_TRUE(m_clock.send(Clock));
    EXPECT_EQ(describe(sentOn(0)), "nothing") << "the port that failed to open was added";
}

TEST_F(MidiClockTest, ClearingTheDestinationsLeavesThePortsOpen)
{
    m_clock.addDestination(port(0));
    m_clock.clearDestinations();
    EXPECT_EQ(port(0)->openCount(), 1u);
    EXPECT_EQ(m_service->calls(Direction::Output, 0).close, 0u);
    m_clock.send(Clock);
    EXPECT_EQ(describe(sentOn(0)), "nothing");
}

TEST_F(MidiClockTest, StepsAndTicksAllocateNothing)
{
    MidiClock follower(m_timeBase);
    m_clock.setSendEnabled(true);
    m_clock.start();
    rondel::test::AllocationScope scope;
    for (std::uint32_t ms = 0; ms < 2000; ms += 20) {
        m_ms = ms;
        m_clock.step();
        follower.tick(ms / 1000.0);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(m_delay.has_value()) << "the steps did not run";
}

// The clocks below run on their real one-shot timer thread.
class MidiClockTimerTest : public ::testing::Test {
protected:
    MidiClockTimerTest()
    {
        m_service->addOutput("A");
        m_system.enumerate();
    }

    TimeBase m_timeBase{&rondel::platform::steadyMilliseconds};
    std::shared_ptr<InProcessMidiService> m_service = std::make_shared<InProcessMidiService>();
    MidiSystem m_system{m_service, m_timeBase};
};

TEST_F(MidiClockTimerTest, OnlyTheStartedInternalClockRunsAThread)
{
    const int before = threadCount();
    ASSERT_GT(before, 0) << "cannot count threads";
    MidiClock follower(m_timeBase);
    for (int i = 0; i < 100; ++i)
        follower.tick(i / 48.0);
    EXPECT_EQ(threadCount(), before) << "a following clock created a thread";
    m_system.internalClock().start();
    EXPECT_GT(threadCount(), before) << "the started clock runs no thread of its own";
    m_system.internalClock().stop();
}

TEST_F(MidiClockTimerTest, StartingTwiceLeavesOneChain)
{
    MidiClock& clock = m_system.internalClock();
    clock.setSecondsPerBeat(0.24); // a grid step of 10 ms
    clock.addDestination(m_system.output(0));
    clock.setSendEnabled(true);
    const auto begin = std::chrono::steady_clock::now();
    clock.start();
    clock.start();
    clock.start();
    std::this_thread::sleep_for(300ms);
    clock.stop();
    clock.clearDestinations();
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    std::size_t clocks = 0;
    for (std::uint32_t word : m_service->sentWords(0))
        clocks += word == Clock;
    EXPECT_GE(clocks, 10u) << "the chain did not run";
    EXPECT_LE(clocks, static_cast<std::size_t>(elapsedMs / 10.0 * 1.4) + 2)
        << clocks << " Timing Clocks in " << elapsedMs << " ms on a 10 ms grid: more than one chain ran";
}

TEST_F(MidiClockTimerTest, NoStepRunsOnceTheClockIsDestroyed)
{
    auto a = m_system.output(0);
    {
        MidiClock clock(m_timeBase);
        clock.setSecondsPerBeat(0.24);
        clock.addDestination(a);
        clock.setSendEnabled(true);
        clock.start();
        ASSERT_TRUE(m_service->waitForSent(0, 5, 2000ms)) << "the clock never sent";
    }
    const std::size_t atDestruction = m_service->sentWords(0).size();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(m_service->sentWords(0).size(), atDestruction) << "a step ran after the clock was destroyed";
}
