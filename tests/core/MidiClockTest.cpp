#include "timing/MidiClock.h"

#include "midi/MidiDevice.h"
#include "midi/MidiShortMessage.h"
#include "midi/MidiSystem.h"
#include "platform/SteadyClock.h"
#include "tests/core/ScriptedClock.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/InProcessMidiService.h"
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
using rondel::platform::TimePoint;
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

// Sent: what a port took, with the time it was to leave in seconds from a given time-base start.
struct Sent {
    std::uint32_t word;
    double at;
};

// A clock on a time base whose source the test sets (its zero lies 1000 s after the source's
// epoch), sending to two in-process output ports ("A" and "B"); the scheduler records the delay
// of each step instead of running a timer.
class MidiClockTest : public ::testing::Test {
  protected:
    MidiClockTest()
    {
        m_service->addOutput("A");
        m_service->addOutput("B");
        m_system.enumerate();
    }

    // stepAt: one generator wake-up at ms on the time base; the delay it scheduled, if any.
    std::optional<unsigned> stepAt(std::uint32_t ms) { return stepAtSeconds(ms / 1000.0); }
    std::optional<unsigned> stepAtSeconds(double seconds)
    {
        m_now = TimeBase::point(seconds, m_timeBase.start());
        m_delay.reset();
        m_clock.step();
        return m_delay;
    }
    double now() const { return m_timeBase.now(); }

    // timedOn: what port index took since the last call, every message timed, its time in seconds
    // from start (the time base's zero unless given).
    std::vector<Sent> timedOn(unsigned index, std::optional<TimePoint> start = std::nullopt)
    {
        std::vector<Sent> sent;
        for (const auto& message : m_service->sent(index)) {
            EXPECT_TRUE(message.timed) << "the clock sent a message without its time";
            sent.push_back({message.word, TimeBase::seconds(message.intended, start.value_or(m_timeBase.start()))});
        }
        m_service->clearSent(index);
        return sent;
    }

    std::shared_ptr<rondel::MidiOutputDevice> port(unsigned index) { return m_system.output(index); }

    // sentOn: the words port index accepted since the last call.
    Words sentOn(unsigned index)
    {
        Words words = m_service->sentWords(index);
        m_service->clearSent(index);
        return words;
    }

    TimePoint m_now = rondel::test::atMilliseconds(1000000);
    TimeBase m_timeBase{[this] { return m_now; }};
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
    TimeBase timeBase([] { return TimePoint{}; });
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
        FollowCase{"NoTicks", {}, 1.0}, FollowCase{"FullHistoryAt120Bpm", steadyTicks(192, 10.0, 1.0 / 48), 0.5},
        FollowCase{"TwoTicks20MsApart", {5.0, 5.02}, 0.48},
        FollowCase{"HistoryWrappedManyTimes", steadyTicks(1000, 3.0, 1.0 / 48), 0.5},
        FollowCase{"SingleTickKeepsTheFreshTempo", {2.0}, 1.0}, FollowCase{"TicksAtTheSameTime", {2.0, 2.0, 2.0}, 1.0},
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

// The grid: tick k at k × seconds per beat / 24 from time zero.
double gridTime(std::int64_t k, double secondsPerBeat)
{
    return static_cast<double>(k) * secondsPerBeat / 24.0;
}

// checkOnGrid: every message is a Timing Clock on consecutive points of the grid from first; the
// times are exact to the nanosecond grain of the clock.
void checkOnGrid(const std::vector<Sent>& sent, std::int64_t first, double secondsPerBeat, const char* what)
{
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].word, Clock) << what << ": message " << i << " is not a Timing Clock";
        ASSERT_NEAR(sent[i].at, gridTime(first + static_cast<std::int64_t>(i), secondsPerBeat), 1.5e-9)
            << what << ": tick " << i << " is off its grid point " << first + static_cast<std::int64_t>(i);
    }
}

// Wake-up times of the generator and what they must make of a clock at 120 beats per minute
// (a grid step of 20.833 ms): whatever the wake-ups, every tick goes out once, at its grid time,
// in order.
struct WakeCase {
    const char* name;
    std::vector<double> wakes; // seconds on the time base
};

TEST_F(MidiClockTest, EveryTickIsHandedOnceAtItsGridTimeHoweverTheWakeUpsFall)
{
    const auto regular = [](double from, double period, int count) {
        std::vector<double> wakes;
        for (int i = 0; i < count; ++i)
            wakes.push_back(from + i * period);
        return wakes;
    };
    std::vector<double> jittered = regular(1.0, 0.010, 200);
    for (std::size_t i = 0; i < jittered.size(); ++i)
        jittered[i] += 0.006 * static_cast<double>((i * 7919) % 13) / 12.0; // up to 6 ms late
    std::vector<double> lateByTicks = regular(1.0, 0.010, 50);
    for (double t : regular(1.6, 0.010, 50)) // 110 ms without a wake-up: five ticks missed
        lateByTicks.push_back(t);
    const std::vector<WakeCase> cases{
        {"wake-ups every 10 ms", regular(1.0, 0.010, 200)},
        {"wake-ups up to 6 ms late", jittered},
        {"one wake-up late by more than five ticks", lateByTicks},
        {"wake-ups every 35 ms, longer than the look-ahead", regular(1.0, 0.035, 60)},
        {"the first wake-up far from time zero", regular(86400.0, 0.010, 100)},
    };
    for (const WakeCase& c : cases) {
        MidiClock clock(m_timeBase, [](unsigned) {});
        clock.addDestination(port(0));
        clock.setSecondsPerBeat(0.5);
        clock.setSendEnabled(true);
        clock.start();
        std::vector<Sent> sent;
        std::optional<double> previous;
        for (double wake : c.wakes) {
            m_now = TimeBase::point(wake, m_timeBase.start());
            clock.step();
            for (const Sent& s : timedOn(0)) {
                sent.push_back(s);
                if (previous) {
                    EXPECT_GE(s.at, *previous + MidiClock::LookAhead - 1e-9)
                        << c.name << ": a tick the wake-up before should have handed over";
                }
                EXPECT_LT(s.at - wake, MidiClock::LookAhead) << c.name << ": a tick beyond the look-ahead";
            }
            previous = wake;
        }
        ASSERT_GE(sent.size(), 4u) << c.name;
        EXPECT_EQ(describe({sent[0].word, sent[1].word}), "Stop Start ") << c.name;
        EXPECT_EQ(sent[0].at, sent[2].at) << c.name << ": Stop and Start must go with the first tick";
        const std::vector<Sent> ticks(sent.begin() + 2, sent.end());
        const auto first = static_cast<std::int64_t>(std::llround(ticks[0].at / gridTime(1, 0.5)));
        EXPECT_GE(ticks[0].at, c.wakes[0] - 1e-9) << c.name << ": the first tick lies before the start";
        checkOnGrid(ticks, first, 0.5, c.name);
        const double lastWake = c.wakes.back();
        EXPECT_GT(ticks.back().at + gridTime(1, 0.5), lastWake + MidiClock::LookAhead - 1e-9)
            << c.name << ": ticks inside the look-ahead were not handed over";
        clock.removeDestination(port(0));
    }
}

TEST_F(MidiClockTest, ANewTempoAppliesFromTheFirstTickNotYetHandedOver)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    stepAt(1000);
    stepAt(1010);
    const std::vector<Sent> before = timedOn(0);
    ASSERT_GE(before.size(), 3u);
    const double lastOld = before.back().at;
    checkOnGrid({before.begin() + 2, before.end()}, 49, 0.5, "before the change");

    m_clock.setSecondsPerBeat(0.4); // 150 beats per minute, a step of 16.667 ms
    for (std::uint32_t ms = 1020; ms <= 1500; ms += 10)
        stepAt(ms);
    const std::vector<Sent> after = timedOn(0);
    ASSERT_FALSE(after.empty());
    const double newStep = gridTime(1, 0.4);
    EXPECT_GE(after[0].at - lastOld, newStep / 2.0 - 1e-9) << "the first new tick crowds the last old one";
    EXPECT_LT(after[0].at - lastOld, newStep * 1.5) << "a tick was left out at the change";
    const auto first = static_cast<std::int64_t>(std::llround(after[0].at / newStep));
    checkOnGrid(after, first, 0.4, "after the change");
}

TEST_F(MidiClockTest, AStopLeavesAfterTheLastTickHandedAndEndsTheClock)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    for (std::uint32_t ms = 1000; ms <= 1100; ms += 10)
        stepAt(ms);
    const std::vector<Sent> running = timedOn(0);
    ASSERT_GE(running.size(), 3u);
    const double lastTick = running.back().at;
    EXPECT_GT(lastTick, 1.1) << "the last tick handed lies within the look-ahead";

    m_clock.stop();
    EXPECT_FALSE(stepAt(1110).has_value()) << "a stopped clock scheduled another wake-up";
    const std::vector<Sent> stopped = timedOn(0);
    ASSERT_EQ(stopped.size(), 1u) << describe(m_service->sentWords(0));
    EXPECT_EQ(stopped[0].word, Stop);
    EXPECT_DOUBLE_EQ(stopped[0].at, lastTick) << "the Stop must follow the last tick, not overtake it";

    m_clock.start();
    stepAt(2000);
    const std::vector<Sent> restarted = timedOn(0);
    ASSERT_GE(restarted.size(), 3u);
    EXPECT_EQ(describe({restarted[0].word, restarted[1].word, restarted[2].word}), "Stop Start Clock ");
    EXPECT_GE(restarted[0].at, 2.0 - 1e-9) << "a new start caught up ticks from before it";
    checkOnGrid({restarted.begin() + 2, restarted.end()}, 97, 0.5, "after the new start");
}

TEST_F(MidiClockTest, ARestartOfTheTimeBaseStartsTheClockOnTheNewZero)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    for (std::uint32_t ms = 1000; ms <= 1100; ms += 10)
        stepAt(ms);
    const TimePoint oldStart = m_timeBase.start();
    const std::vector<Sent> old = timedOn(0, oldStart);
    const double lastOld = old.back().at;

    m_now = TimeBase::point(1.1031, oldStart); // "The One", between two wake-ups
    m_timeBase.restart();
    const TimePoint newStart = m_timeBase.start();
    for (std::uint32_t ms = 7; ms <= 300; ms += 10)
        stepAt(ms);
    const std::vector<Sent> sent = timedOn(0, newStart);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(describe({sent[0].word, sent[1].word, sent[2].word}), "Stop Start Clock ")
        << "the receivers must restart on the new zero";
    EXPECT_EQ(sent[0].at, sent[2].at);
    const double lastOldOnNewBase = lastOld - TimeBase::seconds(newStart, oldStart);
    EXPECT_GE(sent[2].at - lastOldOnNewBase, gridTime(1, 0.5) / 2.0 - 1e-9)
        << "the first tick on the new zero crowds the last one handed before the restart";
    EXPECT_GE(sent[2].at, 0.007 - 1e-9) << "the first tick lies before the wake-up that saw the restart";
    const auto first = static_cast<std::int64_t>(std::llround(sent[2].at / gridTime(1, 0.5)));
    checkOnGrid({sent.begin() + 2, sent.end()}, first, 0.5, "after the restart");
}

TEST_F(MidiClockTest, AWakeUpLateByMoreThanTheCatchUpLeavesTheOldTicksOut)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    stepAt(1000);
    timedOn(0);
    stepAt(4000); // a suspended machine: three seconds without a wake-up
    const std::vector<Sent> sent = timedOn(0);
    ASSERT_FALSE(sent.empty());
    EXPECT_GE(sent.front().at, 4.0 - MidiClock::MaxCatchUp - 1e-9) << "ticks older than the catch-up were sent";
    EXPECT_LE(sent.size(), MidiClock::MaxTicksPerWake);
    const auto first = static_cast<std::int64_t>(std::llround(sent[0].at / gridTime(1, 0.5)));
    checkOnGrid(sent, first, 0.5, "after the long gap");
}

// What the destination ports see while the frame switches sending on and off: the bytes each
// wake-up hands over, Timing Clocks after the listed ones left out of the comparison.
struct Move {
    const char* what;
    enum class Action { Step, SendOn, SendOff, RestartTimeBase } action;
    Words expected; // then only Timing Clock, at least one when clocks is true
    bool clocks;
};

TEST_F(MidiClockTest, PortsSeeStopStartAndClockAsSendingIsSwitched)
{
    using A = Move::Action;
    const std::vector<Move> moves{
        {"started with sending off", A::Step, {}, false},
        {"switched on the first time", A::SendOn, {Stop, Start}, true},
        {"running", A::Step, {}, true},
        {"switched off", A::SendOff, {Stop}, false},
        {"off", A::Step, {}, false},
        {"switched on again", A::SendOn, {}, true},
        {"time base restarted", A::RestartTimeBase, {Stop, Start}, true},
        {"running after the restart", A::Step, {}, true},
    };
    m_clock.addDestination(port(0));
    m_clock.addDestination(port(1));
    m_clock.setSecondsPerBeat(0.5); // a grid step of 20.8 ms: every wake-up 41 ms apart hands a tick
    m_clock.start();
    std::uint32_t ms = 1000;
    for (const Move& move : moves) {
        if (move.action == A::SendOn)
            m_clock.setSendEnabled(true);
        if (move.action == A::SendOff)
            m_clock.setSendEnabled(false);
        if (move.action == A::RestartTimeBase) {
            m_timeBase.restart();
            ms = 0;
        }
        ms += 41;
        EXPECT_TRUE(stepAt(ms).has_value()) << move.what << ": the chain ended";
        for (unsigned p : {0u, 1u}) {
            Words words = sentOn(p);
            const std::size_t head = std::min(words.size(), move.expected.size());
            const Words leading(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(head));
            const Words rest(words.begin() + static_cast<std::ptrdiff_t>(head), words.end());
            EXPECT_EQ(describe(leading), describe(move.expected)) << move.what << ", port " << p;
            EXPECT_EQ(rest.empty(), !move.clocks) << move.what << ", port " << p << ": " << describe(words);
            for (std::uint32_t word : rest)
                EXPECT_EQ(word, Clock) << move.what << ", port " << p << ": " << describe(words);
        }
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
    m_clock.setSecondsPerBeat(0.5); // a grid step of 20.8 ms: every wake-up 21 ms apart hands a tick
    std::uint32_t ms = 1000;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.addDestination(port(0));
        m_clock.addDestination(port(1));
        m_clock.setSendEnabled(true);
        m_clock.start();
        ASSERT_TRUE(stepAt(ms += 21).has_value());
        sentOn(0);
        sentOn(1);
        c.breakPort(*m_service, *port(c.failing));
        m_clock.setSendEnabled(c.sendEnabled);
        EXPECT_FALSE(stepAt(ms += 21).has_value()) << "the chain went on after a failed send";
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
        EXPECT_TRUE(stepAt(ms += 21).has_value()) << "start did not run the chain again";
        for (unsigned p : {0u, 1u}) {
            const Words words = sentOn(p);
            EXPECT_EQ(describe(Words(words.begin(), words.begin() + std::min<std::ptrdiff_t>(3, std::ssize(words)))),
                      "Stop Start Clock ")
                << "port " << p;
        }

        m_clock.stop();
        for (unsigned p : {0u, 1u}) {
            m_clock.removeDestination(port(p));
            ASSERT_EQ(port(p)->openCount(), 0u);
        }
    }
}

TEST_F(MidiClockTest, SendStopsAtTheFirstFailingDestinationAndIsTrueWithNone)
{
    EXPECT_TRUE(m_clock.send(Clock, m_now)) << "an empty list must count as sent";
    m_clock.addDestination(port(0));
    m_clock.addDestination(port(1));
    m_service->setFault(Direction::Output, 1, Fault::Send);
    EXPECT_FALSE(m_clock.send(Clock, m_now));
    EXPECT_EQ(describe(sentOn(0)), "Clock ");
    m_service->setFault(Direction::Output, 1, Fault::Send, false);
    EXPECT_TRUE(m_clock.send(Start, m_now));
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
    EXPECT_FALSE(m_clock.send(Clock, m_now));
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
    EXPECT_TRUE(m_clock.send(Clock, m_now));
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
    EXPECT_TRUE(m_clock.send(Clock, m_now));
    EXPECT_EQ(describe(sentOn(0)), "nothing") << "the port that failed to open was added";
}

TEST_F(MidiClockTest, ClearingTheDestinationsLeavesThePortsOpen)
{
    m_clock.addDestination(port(0));
    m_clock.clearDestinations();
    EXPECT_EQ(port(0)->openCount(), 1u);
    EXPECT_EQ(m_service->calls(Direction::Output, 0).close, 0u);
    m_clock.send(Clock, m_now);
    EXPECT_EQ(describe(sentOn(0)), "nothing");
}

TEST_F(MidiClockTest, StepsAndTicksAllocateNothing)
{
    MidiClock follower(m_timeBase);
    m_clock.setSendEnabled(true);
    m_clock.start();
    rondel::test::AllocationScope scope;
    for (std::uint32_t ms = 0; ms < 2000; ms += 20) {
        stepAt(ms);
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

    TimeBase m_timeBase{&rondel::platform::steadyNow};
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
    clock.start();
    clock.start();
    clock.start();
    std::this_thread::sleep_for(300ms);
    clock.stop();
    clock.clearDestinations();
    std::vector<TimePoint> ticks;
    for (const auto& message : m_service->sent(0)) {
        if (message.word == Clock)
            ticks.push_back(message.intended);
    }
    EXPECT_GE(ticks.size(), 10u) << "the chain did not run";
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double gap = std::chrono::duration<double>(ticks[i] - ticks[i - 1]).count();
        ASSERT_NEAR(gap, 0.010, 1e-6) << "tick " << i << ": more than one chain ran, or a tick went twice";
    }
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
