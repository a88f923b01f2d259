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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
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

// Each word becomes a name with a space after it, so an expected string has to end in a space too,
// as "Stop Start " does. An empty list gives "nothing" and an unknown word "? ", which keeps a
// failed comparison readable.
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
    // Each time is multiplied out from its index instead of adding the interval repeatedly, so
    // rounding errors do not build up over long runs such as 1000 ticks.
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
    // Needs count of at least 1 and first + count within the list. With first 100 and count 6,
    // ticks 100 to 105 all get the time of tick 105; that one is assigned to itself, so the value
    // being copied stays the same throughout the loop.
    for (std::size_t i = first; i < first + count; ++i)
        times[i] = times[first + count - 1];
    return times;
}

// Reads the thread count of this process from the Linux proc file system. Where the file or its
// line is missing the result is -1, which the caller must tell apart from a count before
// comparing.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // The prefix is 8 characters long, and std::stoi skips the white space between the colon
        // and the number.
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
        // The ports must exist before enumerate() runs, because the tests look them up by index
        // afterwards: A is 0 and B is 1.
        m_service->addOutput("A");
        m_service->addOutput("B");
        m_system.enumerate();
    }

    // stepAt: one generator wake-up at ms on the time base; the delay it scheduled, if any.
    std::optional<unsigned> stepAt(std::uint32_t ms) { return stepAtSeconds(ms / 1000.0); }
    std::optional<unsigned> stepAtSeconds(double seconds)
    {
        // The time is placed relative to the current zero of the time base, so after a restart the
        // same number of seconds means a later moment of the source.
        m_now = TimeBase::point(seconds, m_timeBase.start());
        // Forgetting the last delay first makes an empty result mean that this very step scheduled
        // nothing, which is how the tests see that the chain of wake-ups has ended.
        m_delay.reset();
        m_clock.step();
        return m_delay;
    }
    double now() const { return m_timeBase.now(); }

    // timedOn: what port index took since the last call, every message timed, its time in seconds
    // from start (the time base's zero unless given).
    std::vector<Sent> timedOn(unsigned index, std::optional<TimePoint> start = std::nullopt)
    {
        // The default zero is looked up at the time of the call. Messages sent before a restart
        // must therefore be read before it, or with the old start passed in, or their times come
        // out shifted by the distance between the two zeros.
        std::vector<Sent> sent;
        for (const auto& message : m_service->sent(index)) {
            EXPECT_TRUE(message.timed) << "the clock sent a message without its time";
            sent.push_back({message.word, TimeBase::seconds(message.intended, start.value_or(m_timeBase.start()))});
        }
        m_service->clearSent(index);
        return sent;
    }

    std::shared_ptr<rondel::MidiOutputDevice> port(unsigned index) { return m_system.output(index); }

    // startOnTheOne: "The One" at ms, then start(): the clock starts on the new beat 0 at once
    // (not on the next bar); ms counts from the new zero.
    void startOnTheOne(std::uint32_t& ms)
    {
        m_now = TimeBase::point(ms / 1000.0, m_timeBase.start());
        m_timeBase.restart();
        m_clock.restartBeat();
        m_clock.start();
        ms = 0;
    }

    // sentOn: the words port index accepted since the last call.
    Words sentOn(unsigned index)
    {
        // Unlike timedOn(), this does not check that the messages carry a time. Both clear the
        // same log, so words taken by one are gone for the other.
        Words words = m_service->sentWords(index);
        m_service->clearSent(index);
        return words;
    }

    // The order of the members matters. The time base reads m_now through its source function, and
    // m_system and m_clock are built on the time base, so each must come after what it uses.
    // Members are destroyed in reverse order, so the clock goes first, while the ports, the
    // service and the time base still exist.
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
    // A value other than the fresh 1.0 is set first, so a refused value that reset the tempo to
    // its default would be noticed as well.
    m_clock.setSecondsPerBeat(0.5);
    EXPECT_EQ(m_clock.secondsPerBeat(), 0.5);
    for (double bad : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        m_clock.setSecondsPerBeat(bad);
        EXPECT_EQ(m_clock.secondsPerBeat(), 0.5) << "the tempo took " << bad;
    }
}

// Tempo following: received tick times and the estimate they leave.
struct FollowCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores, and no two cases may share it.
    const char* name;
    std::vector<double> ticks;
    std::optional<double> expected; // none: only believable periods are asked for
};

class MidiClockFollow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(MidiClockFollow, EveryEstimateIsABelievablePeriodAndTheLastIsExpected)
{
    // The source stands still, so an estimate can come only from the times passed to tick().
    TimeBase timeBase([] { return TimePoint{}; });
    MidiClock clock(timeBase);
    const FollowCase& c = GetParam();
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
        clock.tick(c.ticks[i]);
        const double period = clock.secondsPerBeat();
        // The range of 0.1 to 60 s per beat is 600 down to 1 beat per minute. It is checked after
        // every tick, because a burst or a jump back in time could give an absurd period for a
        // moment and still end on the right one.
        ASSERT_TRUE(std::isfinite(period) && period >= 0.1 && period <= 60.0)
            << "tick " << i << " at " << c.ticks[i] << " handed out " << period << " s per beat";
    }
    if (c.expected) {
        EXPECT_NEAR(clock.secondsPerBeat(), *c.expected, 1e-9);
    }
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A beat has 24 ticks, so the expected tempo is 24 times the tick interval: 1/48 s gives 0.5 and
// 0.02 s gives 0.48. A lone tick or ticks at one time span no interval, which leaves the fresh
// 1.0. A single jump back keeps the old estimate, while 40 ticks from 0.25 s on replace it with
// 0.6. In TickSlightlyBeforeTheNewest the newest tick is at 1.18 s and the late one at 1.17 s, and
// 0.48 must survive it. The burst has no exact answer, so only the believable range is asked for.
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
    // At 0.5 s per beat the step is 20.833 ms, so tick 48 lies at 1.0 s and tick 49 at 1.0208 s.
    // Working from k, not from the tick before, keeps the grid exact however far from zero it is.
    return static_cast<double>(k) * secondsPerBeat / 24.0;
}

// checkOnGrid: every message is a Timing Clock on consecutive points of the grid from first; the
// times are exact to the nanosecond grain of the clock.
void checkOnGrid(const std::vector<Sent>& sent, std::int64_t first, double secondsPerBeat, const char* what)
{
    // Counting on from first by index makes this a check for gaps and repeats as well: one tick
    // left out or sent twice moves every later message off its expected point. An empty list
    // passes, so callers check the size themselves. A failed ASSERT leaves only this helper, and
    // the calling test goes on.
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
    std::vector<double> lateByTicks = regular(1.0, 0.010, 150);
    for (double t : regular(2.6, 0.010, 50)) // 110 ms without a wake-up: five ticks missed
        lateByTicks.push_back(t);
    const std::vector<WakeCase> cases{
        {"wake-ups every 10 ms", regular(1.0, 0.010, 200)},
        {"wake-ups up to 6 ms late", jittered},
        {"one wake-up late by more than five ticks", lateByTicks},
        {"wake-ups every 35 ms, longer than the look-ahead", regular(1.0, 0.035, 60)},
        {"the first wake-up far from time zero", regular(86400.0, 0.010, 300)},
    };
    for (const WakeCase& c : cases) {
        MidiClock clock(m_timeBase, [](unsigned) {});
        clock.addDestination(port(0));
        // Each case's tempo from time zero, whatever time the case before left.
        m_now = TimeBase::point(0.0, m_timeBase.start());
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
        // The start falls on the first bar of four beats (96 ticks) after the lead.
        EXPECT_EQ(first % 96, 0) << c.name << ": the start is not on a bar of the beat";
        EXPECT_LT(ticks[0].at, c.wakes[0] + MidiClock::StartLead + 2.0 + 1e-9)
            << c.name << ": the start waited beyond the next bar";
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
    stepAt(1980);
    stepAt(1990);
    const std::vector<Sent> before = timedOn(0);
    ASSERT_GE(before.size(), 3u);
    const double lastOld = before.back().at;
    checkOnGrid({before.begin() + 2, before.end()}, 96, 0.5, "before the change");

    m_clock.setSecondsPerBeat(0.4); // 150 beats per minute, a step of 16.667 ms
    for (std::uint32_t ms = 2000; ms <= 2500; ms += 10)
        stepAt(ms);
    const std::vector<Sent> after = timedOn(0);
    ASSERT_FALSE(after.empty());
    // The new tempo runs from the last tick handed: the ticks go on one new step apart from it,
    // not on a grid anchored at time zero.
    const double newStep = gridTime(1, 0.4);
    for (std::size_t i = 0; i < after.size(); ++i)
        ASSERT_NEAR(after[i].at, lastOld + static_cast<double>(i + 1) * newStep, 1.5e-9)
            << "tick " << i << " after the change is not one step of the new tempo after the one before";
}

// Tempo changes at times that fall anywhere between ticks, including within the look-ahead of
// ticks already handed: every tick lies one tick of the beat after the one before (none left out,
// none twice), and every 96th since Start on a bar of four beats of the beat the rows read.
TEST_F(MidiClockTest, TheSentClockKeepsItsPlaceOnTheBeatAcrossTempoChanges)
{
    struct Change {
        std::uint32_t ms;
        double secondsPerBeat;
    };
    const std::vector<Change> changes{{3013, 0.4}, {7501, 0.61}, {12207, 0.25}, {12219, 0.2}, {15555, 0.5}};
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    stepAt(1000);
    m_now = TimeBase::point(1.0031, m_timeBase.start()); // "The One"
    m_timeBase.restart();
    m_clock.restartBeat();
    timedOn(0);
    std::size_t next = 0;
    // The beat of each tick, read while the tempo lines that placed it are in force.
    std::vector<Sent> sent;
    std::vector<double> beats;
    for (std::uint32_t ms = 7; ms <= 20000; ms += 10) {
        stepAt(ms);
        const rondel::BeatClock::Tempo tempo = m_clock.beat().read();
        for (const Sent& s : timedOn(0)) {
            sent.push_back(s);
            beats.push_back(tempo.beatAt(TimeBase::point(s.at, m_timeBase.start())));
        }
        if (next < changes.size() && ms + 10 > changes[next].ms) {
            m_now = TimeBase::point(changes[next].ms / 1000.0, m_timeBase.start());
            m_clock.setSecondsPerBeat(changes[next].secondsPerBeat);
            ++next;
        }
    }
    ASSERT_GE(sent.size(), 3u);
    ASSERT_EQ(describe({sent[0].word, sent[1].word}), "Stop Start ");
    const std::vector<Sent> ticks(sent.begin() + 2, sent.end());
    ASSERT_GT(ticks.size(), 900u);
    EXPECT_NEAR(beats[2], 0.0, 1e-9) << "the Start after \"The One\" is not on beat 0";
    constexpr double frame = 1.0 / 48000.0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        ASSERT_EQ(ticks[i].word, Clock) << "message " << i << " after Start is not a Timing Clock";
        const double beat = beats[i + 2];
        const double expected = static_cast<double>(i) / 24.0;
        // A tick's error in time is its error in beats times the period, at most 0.61 s here.
        ASSERT_NEAR(beat, expected, frame / 0.61)
            << "tick " << i << " since Start is not one tick of the beat after the one before (left out, "
            << "doubled or off its place)";
        if (i % 96 == 0) {
            ASSERT_NEAR(std::remainder(beat, 4.0), 0.0, frame / 0.61)
                << "tick " << i << " since Start is not on the start of a four-beat loop";
        }
    }
}

// A followed timeline (a Link session, bars of four beats) sets the beat: the receivers start on
// its first bar, every tick lies one tick of its beat after the one before across tempo changes
// (one read 40 ms after it took effect, with ticks handed ahead at the old tempo), a hold stops them where it holds and
// a run from a later bar starts them again on it (on a bar just past, too, when the run was read late), and a jump of
// its beat starts them again on its next bar.
TEST_F(MidiClockTest, AFollowedTimelineStartsItsReceiversOnBarsAndStopsThemWhereItHolds)
{
    using Line = rondel::BeatClock::Line;
    const auto point = [&](double seconds) { return TimeBase::point(seconds, m_timeBase.start()); };
    const auto follow = [&](const Line& before, const Line& after) {
        m_clock.setTimeline({before, after}, after.secondsPerBeat);
    };
    m_clock.addDestination(port(0));
    m_clock.setSendEnabled(true);
    m_clock.followTimeline(4.0);
    m_clock.start();
    // The session at 120 BPM, at beat 1.3 at 1 s; from 5.013 s at 133 BPM; from 6.96 s at 200 BPM,
    // read at 7 s.
    Line session{point(1.0), 1.3, 0.5};
    follow(session, session);
    const double heldAt = 9.007;
    const double runAt = 10.4;
    const double jumpAt = 14.003;
    const double heldAgainAt = 16.002;
    double lateBar = 0.0;
    Line lateRun{};
    struct Heard {
        Sent sent;
        double beat; // on the lines in force when it was handed over
    };
    std::vector<Heard> heard;
    Line held{};
    Line run{};
    for (std::uint32_t ms = 1000; ms <= 21000; ms += 10) {
        const double now = ms / 1000.0;
        if (ms == 5010) {
            session = Line{point(5.013), session.beatAt(point(5.013)), 60.0 / 133.0};
            follow(session, session);
        } else if (ms == 7000) {
            session = Line{point(6.96), session.beatAt(point(6.96)), 60.0 / 200.0};
            follow(session, session);
        } else if (ms == 9010) {
            // Stopped 3 ms before the reading; the beat holds where the reading found it.
            held = Line{point(heldAt), session.beatAt(point(heldAt)), session.secondsPerBeat,
                        session.beatAt(point(heldAt))};
            follow(held, held);
        } else if (ms == 10400) {
            // Started again: from the session's next bar.
            const double bar = std::ceil(session.beatAt(point(runAt)) / 4.0) * 4.0;
            run = Line{session.pointAt(bar), bar, session.secondsPerBeat};
            follow(held, run);
        } else if (ms == 14000) {
            // The session's beat jumps by 1.37 beats (a peer moved it).
            session = Line{point(jumpAt), run.beatAt(point(jumpAt)) + 1.37, session.secondsPerBeat};
            follow(session, session);
        } else if (ms == 16010) {
            held = Line{point(heldAgainAt), session.beatAt(point(heldAgainAt)), session.secondsPerBeat,
                        session.beatAt(point(heldAgainAt))};
            follow(held, held);
        } else if (lateBar == 0.0 && now > 18.0 && std::remainder(session.beatAt(point(now - 0.005)), 4.0) > 0.0 &&
                   std::remainder(session.beatAt(point(now - 0.015)), 4.0) < 0.0) {
            // Started again on a bar read only 5 to 15 ms after it.
            lateBar = std::round(session.beatAt(point(now)) / 4.0) * 4.0;
            lateRun = Line{session.pointAt(lateBar), lateBar, session.secondsPerBeat};
            follow(held, lateRun);
        }
        stepAt(ms);
        const rondel::BeatClock::Tempo tempo = m_clock.beat().read();
        for (const Sent& s : timedOn(0))
            heard.push_back({s, tempo.beatAt(point(s.at))});
        (void)now;
    }
    // Split into runs: each from Stop Start to the next Stop.
    struct Run {
        double startAt;
        std::vector<Heard> ticks;
        std::optional<double> stopAt;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const std::uint32_t word = heard[i].sent.word;
        if (word == Start) {
            runs.push_back({heard[i].sent.at, {}, std::nullopt});
        } else if (word == Clock) {
            ASSERT_FALSE(runs.empty()) << "a Timing Clock before any Start";
            ASSERT_FALSE(runs.back().stopAt) << "a Timing Clock at " << heard[i].sent.at << " s after a Stop";
            runs.back().ticks.push_back(heard[i]);
        } else if (word == Stop && !runs.empty() && !runs.back().stopAt && !runs.back().ticks.empty()) {
            runs.back().stopAt = heard[i].sent.at;
        }
    }
    ASSERT_EQ(runs.size(), 4u) << "not four runs of the receivers (start, start again after the hold and after "
                                  "the jump, start again on a bar just past)";
    constexpr double frame = 1.0 / 48000.0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run& one = runs[r];
        ASSERT_FALSE(one.ticks.empty());
        EXPECT_EQ(one.ticks.front().sent.at, one.startAt) << "run " << r << ": Start is not with its first tick";
        const double first = one.ticks.front().beat;
        EXPECT_NEAR(std::remainder(first, 4.0), 0.0, 1e-9) << "run " << r << " starts on beat " << first;
        for (std::size_t i = 0; i < one.ticks.size(); ++i) {
            const double expected = first + static_cast<double>(i) / 24.0;
            // A tick the late tempo change put before the last one handed follows it at once (the
            // receivers catch up): ahead of its place by less than the slip, never behind.
            if (i > 0 && one.ticks[i].sent.at - one.ticks[i - 1].sent.at < 1e-6) {
                ASSERT_GE(one.ticks[i].beat, expected - frame / 0.5) << "run " << r << ": tick " << i;
                ASSERT_LT(one.ticks[i].beat, expected + 0.25) << "run " << r << ": tick " << i;
                continue;
            }
            ASSERT_NEAR(one.ticks[i].beat, expected, frame / 0.5)
                << "run " << r << ": tick " << i << " is not one tick of the beat after the one before";
        }
    }
    // The first run from the session's first bar after the lead, on to the hold: across the tempo
    // change, and stopped where the beat holds.
    EXPECT_NEAR(runs[0].ticks.front().beat, 4.0, 1e-9);
    ASSERT_TRUE(runs[0].stopAt);
    EXPECT_NEAR(*runs[0].stopAt, std::max(heldAt, runs[0].ticks.back().sent.at), 1e-6)
        << "the receivers were not stopped where the beat holds";
    EXPECT_LE(runs[0].ticks.back().beat, held.limit + 1.0 / 24.0) << "ticks ran on past the hold";
    // Started again on the bar the beat runs from.
    EXPECT_NEAR(runs[1].ticks.front().beat, run.beat, 1e-9);
    EXPECT_NEAR(runs[1].startAt, TimeBase::seconds(run.anchor, m_timeBase.start()), 1e-6);
    // After the jump, on the next bar of the moved beat.
    EXPECT_GE(runs[2].startAt, jumpAt);
    EXPECT_LE(runs[2].startAt, jumpAt + 4.0 * session.secondsPerBeat + 0.02);
    // A run read after its bar: on that bar all the same.
    ASSERT_TRUE(runs[2].stopAt);
    EXPECT_NEAR(*runs[2].stopAt, heldAgainAt, 0.02);
    EXPECT_NEAR(runs[3].ticks.front().beat, lateBar, 1e-9);
    EXPECT_NEAR(runs[3].startAt, TimeBase::seconds(lateRun.anchor, m_timeBase.start()), 1e-6)
        << "a run read after its bar did not start on it";
}

// A followed timeline read again every audio cycle (5 ms here, the clock waking every 10 ms), as
// the looper reads a Link session: each reading of the same session rounds its moments a little
// differently. Held, then run again from a bar: the reading that runs it sets the bar's moment,
// and every later one moves it by up to 300 ns to either side, before and after the first tick
// went out on it, until the line that holds gives way to the session's own line (read with its
// beat off by up to a millionth of a beat). Rounding is no jump: the receivers start once, on the
// bar, and the ticks run on from there one tick apart.
TEST_F(MidiClockTest, AFollowedLineReadAgainWithItsRoundingStartsTheReceiversOnce)
{
    using Line = rondel::BeatClock::Line;
    const auto point = [&](double seconds) { return TimeBase::point(seconds, m_timeBase.start()); };
    m_clock.addDestination(port(0));
    m_clock.setSendEnabled(true);
    m_clock.followTimeline(4.0);
    m_clock.start();
    // The session at 120 BPM, at beat 1.3 at 1 s: held at 3.007 s, run again from its bar 8 (at
    // 4.35 s) by the reading at 4 s; from 4.45 s the readings give the session's line.
    const Line session{point(1.0), 1.3, 0.5};
    const double heldAt = 3.007;
    const Line held{point(heldAt), session.beatAt(point(heldAt)), 0.5, session.beatAt(point(heldAt))};
    const Line run{session.pointAt(8.0), 8.0, 0.5};
    const double runAt = TimeBase::seconds(run.anchor, m_timeBase.start());
    const std::int64_t roundings[] = {0, 300, -250, 120, -300, 200, -80};
    std::vector<Sent> sent;
    std::size_t reading = 0;
    for (std::uint32_t ms = 1000; ms <= 7000; ms += 5) {
        const double now = ms / 1000.0;
        const std::chrono::nanoseconds rounding{roundings[reading++ % std::size(roundings)]};
        if (now < heldAt) {
            m_clock.setTimeline({session, session}, 0.5);
        } else if (now < 4.0) {
            m_clock.setTimeline({held, held}, 0.5);
        } else if (now < runAt + 0.1) {
            const Line reread{run.anchor + rounding, run.beat, run.secondsPerBeat};
            m_clock.setTimeline({held, reread}, 0.5);
        } else {
            const Line reread{point(now), session.beatAt(point(now)) + 1.0e-9 * static_cast<double>(rounding.count()),
                              0.5};
            m_clock.setTimeline({reread, reread}, 0.5);
        }
        if (ms % 10 == 0)
            stepAt(ms);
        const std::vector<Sent> taken = timedOn(0);
        sent.insert(sent.end(), taken.begin(), taken.end());
    }
    std::vector<double> startsAt;
    std::vector<double> ticksAfterHold; // the ticks after the reading that ran the beat again
    for (const Sent& s : sent) {
        if (s.word == Start)
            startsAt.push_back(s.at);
        else if (s.word == Clock && s.at > 4.0)
            ticksAfterHold.push_back(s.at);
    }
    ASSERT_EQ(startsAt.size(), 2u) << "the receivers did not start once on the session's bar 4 and once on its bar 8";
    EXPECT_NEAR(startsAt[0], TimeBase::seconds(session.pointAt(4.0), m_timeBase.start()), 1e-6);
    EXPECT_NEAR(startsAt[1], runAt, 1e-6) << "the start after the hold is not on the bar the beat runs from";
    ASSERT_FALSE(ticksAfterHold.empty());
    EXPECT_NEAR(ticksAfterHold.front(), runAt, 1e-6);
    for (std::size_t i = 1; i < ticksAfterHold.size(); ++i)
        ASSERT_NEAR(ticksAfterHold[i] - ticksAfterHold[i - 1], 0.5 / 24.0, 1e-6)
            << "tick " << i << " after the hold is not one tick after the one before";
    EXPECT_GE(ticksAfterHold.back(), 6.9) << "the ticks did not run on to the end";
}

// A followed timeline whose beat jumps ahead under a start placed and not yet handed, so far that
// the start's bar now lies well past: the receivers start on the next bar of the moved beat, not
// on the old bar handed late (a Start and a burst of ticks in the past).
TEST_F(MidiClockTest, AFollowedBeatThatJumpsUnderAStartNotYetHandedStartsTheReceiversOnItsNextBar)
{
    using Line = rondel::BeatClock::Line;
    const auto point = [&](double seconds) { return TimeBase::point(seconds, m_timeBase.start()); };
    m_clock.addDestination(port(0));
    m_clock.setSendEnabled(true);
    m_clock.followTimeline(4.0);
    m_clock.start();
    // At 120 BPM, at beat 1.3 at 1 s: the first start is placed on bar 4 at 2.35 s; at 2 s the beat
    // jumps by 1.37 beats, which puts bar 4 at 1.665 s and bar 8 at 3.665 s.
    const Line session{point(1.0), 1.3, 0.5};
    const double jumpAt = 2.0;
    const Line jumped{point(jumpAt), session.beatAt(point(jumpAt)) + 1.37, 0.5};
    m_clock.setTimeline({session, session}, 0.5);
    std::vector<Sent> sent;
    for (std::uint32_t ms = 1000; ms <= 4000; ms += 10) {
        if (ms == 2000)
            m_clock.setTimeline({jumped, jumped}, 0.5);
        stepAt(ms);
        const std::vector<Sent> taken = timedOn(0);
        sent.insert(sent.end(), taken.begin(), taken.end());
    }
    const auto start = std::find_if(sent.begin(), sent.end(), [](const Sent& s) { return s.word == Start; });
    ASSERT_NE(start, sent.end()) << "the receivers never started";
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.word == Start; }), 1);
    EXPECT_NEAR(start->at, TimeBase::seconds(jumped.pointAt(8.0), m_timeBase.start()), 1e-6)
        << "the receivers did not start on the moved beat's next bar";
}

// What the performer or the machine does to a running clock, at a time (seconds after the time
// base's zero): each kind of start the clock makes, with tempo changes between.
struct ClockAction {
    enum Kind { Start, Stop, SendOn, SendOff, Tempo, Stall, TheOne } kind;
    double at;
    double value = 0.0; // Tempo: seconds per beat; Stall: seconds without a wake-up
};

struct BarStartCase {
    const char* name;
    std::vector<ClockAction> actions;
    std::size_t starts; // Starts the destination receives
};

class MidiClockBarStart : public MidiClockTest, public ::testing::WithParamInterface<BarStartCase> {};

// Every start of the sent clock (start(), sending switched on, a start after Stop, the start
// after a wake-up too late to catch up, "The One") falls on a bar of four beats of the beat the
// rows read, so a receiver counting ticks since Start has every 96th on a four-beat loop's start,
// before and after the tempo changes.
TEST_P(MidiClockBarStart, EveryStartFallsOnABarOfTheBeat)
{
    const BarStartCase& c = GetParam();
    const TimePoint zero = m_timeBase.start();
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    std::vector<Sent> sent;
    std::vector<double> beats;
    std::size_t next = 0;
    double stallUntil = -1.0;
    for (std::uint32_t ms = 500; ms <= 16000; ms += 10) {
        const double now = ms / 1000.0;
        while (next < c.actions.size() && c.actions[next].at <= now) {
            const ClockAction& a = c.actions[next++];
            m_now = TimeBase::point(a.at, zero);
            switch (a.kind) {
            case ClockAction::Start:
                m_clock.start();
                break;
            case ClockAction::Stop:
                m_clock.stop();
                break;
            case ClockAction::SendOn:
            case ClockAction::SendOff:
                m_clock.setSendEnabled(a.kind == ClockAction::SendOn);
                break;
            case ClockAction::Tempo:
                m_clock.setSecondsPerBeat(a.value);
                break;
            case ClockAction::Stall:
                stallUntil = a.at + a.value;
                break;
            case ClockAction::TheOne:
                m_timeBase.restart();
                m_clock.restartBeat();
                break;
            }
        }
        if (now < stallUntil)
            continue;
        m_now = TimeBase::point(now, zero);
        m_clock.step();
        const rondel::BeatClock::Tempo tempo = m_clock.beat().read();
        for (const Sent& s : timedOn(0, zero)) {
            sent.push_back(s);
            beats.push_back(tempo.beatAt(TimeBase::point(s.at, zero)));
        }
    }
    // Each Start (after its Stop) and the ticks that follow it up to the next Stop.
    constexpr double frame = 1.0 / 48000.0;
    std::size_t starts = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].word != Start)
            continue;
        ++starts;
        ASSERT_TRUE(i > 0 && sent[i - 1].word == Stop) << c.name << ": Start " << starts << " without Stop before it";
        ASSERT_TRUE(i + 1 < sent.size() && sent[i + 1].word == Clock)
            << c.name << ": Start " << starts << " sent no tick";
        const double first = beats[i + 1];
        EXPECT_NEAR(std::remainder(first, 4.0), 0.0, frame / 0.61)
            << c.name << ": Start " << starts << " at " << sent[i].at << " s lies on beat " << first
            << ", not on a bar";
        for (std::size_t k = i + 1; k < sent.size() && sent[k].word == Clock; ++k) {
            const double count = static_cast<double>(k - i - 1);
            ASSERT_NEAR(beats[k], first + count / 24.0, frame / 0.61)
                << c.name << ": tick " << count << " after Start " << starts << " is off its place on the beat";
        }
    }
    EXPECT_EQ(starts, c.starts) << c.name << ": " << describe([&] {
        Words words;
        for (const Sent& x : sent)
            if (x.word != Clock)
                words.push_back(x.word);
        return words;
    }());
}

using A = ClockAction;

INSTANTIATE_TEST_SUITE_P(
    Starts, MidiClockBarStart,
    ::testing::Values(
        BarStartCase{
            "StartMidBar", {{A::SendOn, 0.5}, {A::Start, 1.23}, {A::Tempo, 4.017, 0.4}, {A::Tempo, 7.5, 0.61}}, 1},
        BarStartCase{"TempoChangedBeforeTheFirstTick",
                     {{A::SendOn, 0.5}, {A::Start, 1.0}, {A::Tempo, 1.5, 0.3}, {A::Tempo, 9.1, 0.45}},
                     1},
        BarStartCase{"SendingSwitchedOnMidRun",
                     {{A::Start, 1.0}, {A::SendOn, 2.345}, {A::Tempo, 6.0, 0.4}, {A::SendOff, 8.0}, {A::SendOn, 9.87}},
                     2},
        BarStartCase{"StopThenStartAgain",
                     {{A::SendOn, 0.5}, {A::Start, 1.0}, {A::Tempo, 2.2, 0.37}, {A::Stop, 3.3}, {A::Start, 4.71}},
                     2},
        BarStartCase{"AWakeUpTooLateToCatchUp",
                     {{A::SendOn, 0.5}, {A::Start, 1.0}, {A::Stall, 3.0, MidiClock::MaxCatchUp + 1.0}},
                     2},
        BarStartCase{
            "TheOneWhileRunning", {{A::SendOn, 0.5}, {A::Start, 1.0}, {A::Tempo, 3.3, 0.4}, {A::TheOne, 5.555}}, 2}),
    [](const ::testing::TestParamInfo<BarStartCase>& info) { return std::string(info.param.name); });

TEST_F(MidiClockTest, AStopLeavesAfterTheLastTickHandedAndEndsTheClock)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    for (std::uint32_t ms = 1980; ms <= 2080; ms += 10)
        stepAt(ms);
    const std::vector<Sent> running = timedOn(0);
    ASSERT_GE(running.size(), 3u);
    const double lastTick = running.back().at;
    EXPECT_GT(lastTick, 2.08) << "the last tick handed lies within the look-ahead";

    m_clock.stop();
    EXPECT_FALSE(stepAt(2090).has_value()) << "a stopped clock scheduled another wake-up";
    const std::vector<Sent> stopped = timedOn(0);
    ASSERT_EQ(stopped.size(), 1u) << describe(m_service->sentWords(0));
    EXPECT_EQ(stopped[0].word, Stop);
    EXPECT_DOUBLE_EQ(stopped[0].at, lastTick) << "the Stop must follow the last tick, not overtake it";

    m_clock.start();
    for (std::uint32_t ms = 3000; ms <= 3980; ms += 10)
        stepAt(ms);
    const std::vector<Sent> restarted = timedOn(0);
    ASSERT_GE(restarted.size(), 3u);
    EXPECT_EQ(describe({restarted[0].word, restarted[1].word, restarted[2].word}), "Stop Start Clock ");
    EXPECT_GE(restarted[0].at, 3.0 - 1e-9) << "a new start caught up ticks from before it";
    // The new start waits for the next bar of the beat: tick 192, four beats after tick 96.
    checkOnGrid({restarted.begin() + 2, restarted.end()}, 192, 0.5, "after the new start");
}

TEST_F(MidiClockTest, ARestartOfTheTimeBaseStartsTheClockOnTheNewZero)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    for (std::uint32_t ms = 1980; ms <= 2080; ms += 10)
        stepAt(ms);
    const TimePoint oldStart = m_timeBase.start();
    const std::vector<Sent> old = timedOn(0, oldStart);
    ASSERT_GE(old.size(), 3u) << "the clock did not start on the bar at 2 s";
    const double lastOld = old.back().at;

    m_now = TimeBase::point(2.0831, oldStart); // "The One", between two wake-ups
    m_timeBase.restart();
    m_clock.restartBeat();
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
    // "The One" makes beat 0 the tick after the last one handed: the receivers start there and
    // count their bars from it.
    EXPECT_NEAR(sent[2].at - lastOldOnNewBase, gridTime(1, 0.5), 1.5e-9)
        << "the first tick after the restart is not the tick after the last one handed";
    const rondel::BeatClock::Tempo tempo = m_clock.beat().read();
    for (std::size_t i = 2; i < sent.size(); ++i)
        ASSERT_NEAR(tempo.beatAt(TimeBase::point(sent[i].at, newStart)), static_cast<double>(i - 2) / 24.0, 1e-6)
            << "tick " << i - 2 << " after the restart is off the beat";
}

// "The One" while the clock is not sent: switched on seconds later, it starts from then, not with
// a burst of the ticks since beat 0.
TEST_F(MidiClockTest, ARestartOfTheBeatWhileNotSendingIsNotCaughtUpLater)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.start();
    stepAt(1000);
    m_now = TimeBase::point(1.005, m_timeBase.start());
    m_timeBase.restart();
    m_clock.restartBeat();
    for (std::uint32_t ms = 10; ms <= 3970; ms += 10)
        stepAt(ms);
    // Switched on just before the bar of beat 8.
    m_clock.setSendEnabled(true);
    stepAt(3980);
    const std::vector<Sent> sent = timedOn(0);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(describe({sent[0].word, sent[1].word}), "Stop Start ");
    EXPECT_GE(sent[2].at, 3.980 - 1e-9) << "the clock caught up ticks from the restart of the beat";
    EXPECT_LE(sent.size(), 2u + 3u) << "more ticks than the look-ahead holds";
}

// A wake-up that comes late, but within the catch-up: every tick it missed goes out, late, in
// order, at its own grid time, so a receiver counting ticks keeps its place.
struct LateWakeCase {
    const char* name;
    double secondsPerBeat;
    double late; // seconds without a wake-up after 1.5 s
};

TEST_F(MidiClockTest, ALateWakeUpHandsOverEveryTickItMissedInOrder)
{
    const std::vector<LateWakeCase> cases{
        {"0.8 s late at 120 beats per minute", 0.5, 0.8},
        {"3 s late at 300 beats per minute, more ticks than one wake-up hands", 0.2, 3.0},
    };
    for (const LateWakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        MidiClock clock(m_timeBase, [](unsigned) {});
        clock.addDestination(port(0));
        // Each case's tempo from time zero, whatever time the case before left.
        m_now = TimeBase::point(0.0, m_timeBase.start());
        clock.setSecondsPerBeat(c.secondsPerBeat);
        clock.setSendEnabled(true);
        clock.start();
        std::vector<double> wakes;
        for (int i = 0; i <= 50; ++i)
            wakes.push_back(1.0 + i * 0.010);
        for (int i = 0; i <= 30; ++i)
            wakes.push_back(1.5 + c.late + i * 0.010);
        std::vector<Sent> sent;
        for (double wake : wakes) {
            m_now = TimeBase::point(wake, m_timeBase.start());
            clock.step();
            const std::vector<Sent> handed = timedOn(0);
            EXPECT_LE(handed.size(), MidiClock::MaxTicksPerWake + 2u) << "at " << wake;
            sent.insert(sent.end(), handed.begin(), handed.end());
        }
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(describe({sent[0].word, sent[1].word}), "Stop Start ");
        const std::vector<Sent> ticks(sent.begin() + 2, sent.end());
        const auto first = static_cast<std::int64_t>(std::llround(ticks[0].at / gridTime(1, c.secondsPerBeat)));
        checkOnGrid(ticks, first, c.secondsPerBeat, c.name);
        EXPECT_GT(ticks.back().at + gridTime(1, c.secondsPerBeat), wakes.back() + MidiClock::LookAhead - 1e-9)
            << "the catch-up did not reach the look-ahead again";
        EXPECT_EQ(clock.droppedTickCount(), 0u);
        clock.removeDestination(port(0));
    }
}

TEST_F(MidiClockTest, AWakeUpLaterThanTheCatchUpCountsTheTicksLeftOutAndStartsTheReceiversAgain)
{
    m_clock.addDestination(port(0));
    m_clock.setSecondsPerBeat(0.5);
    m_clock.setSendEnabled(true);
    m_clock.start();
    stepAt(1990);
    const std::vector<Sent> before = timedOn(0);
    ASSERT_GE(before.size(), 3u);
    const auto lastBefore = static_cast<std::int64_t>(std::llround(before.back().at / gridTime(1, 0.5)));
    stepAt(11000); // a suspended machine: nine seconds without a wake-up
    EXPECT_EQ(describe(sentOn(0)), "nothing") << "the start again waits for the next bar, at 12 s";
    for (std::uint32_t ms = 11010; ms <= 11990; ms += 10)
        stepAt(ms);
    const std::vector<Sent> sent = timedOn(0);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(describe({sent[0].word, sent[1].word, sent[2].word}), "Stop Start Clock ")
        << "the receivers that lost their place were not started again";
    EXPECT_EQ(sent[0].at, sent[2].at) << "Stop and Start must go with the first tick";
    EXPECT_GE(sent[2].at, 11.0 + MidiClock::StartLead - 1e-9) << "ticks older than the catch-up were sent";
    const auto first = static_cast<std::int64_t>(std::llround(sent[2].at / gridTime(1, 0.5)));
    EXPECT_EQ(first, 576) << "the receivers are not started again on the next bar";
    checkOnGrid({sent.begin() + 2, sent.end()}, first, 0.5, "after the long gap");
    EXPECT_EQ(m_clock.droppedTickCount(), static_cast<std::uint64_t>(first - lastBefore - 1))
        << "every grid point between the last tick before the gap and the new start is counted";
}

// What the destination ports see while the frame switches sending on and off: the bytes each
// wake-up hands over, Timing Clocks after the listed ones left out of the comparison. Sending off,
// the chain of wake-ups ends; switched on, the clock wakes at once.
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
        // Switched on again, the receivers (stopped) start afresh on the next bar.
        {"switched on again", A::SendOn, {}, false},
        {"time base restarted with \"The One\"", A::RestartTimeBase, {Stop, Start}, true},
        {"running after the restart", A::Step, {}, true},
    };
    m_clock.addDestination(port(0));
    m_clock.addDestination(port(1));
    m_clock.setSecondsPerBeat(0.5); // a grid step of 20.8 ms: every wake-up 41 ms apart hands a tick
    m_clock.start();
    std::uint32_t ms = 1900; // switched on just before the bar at 2 s
    bool sending = false;
    for (const Move& move : moves) {
        if (move.action == A::SendOn) {
            m_delay.reset();
            m_clock.setSendEnabled(true);
            EXPECT_EQ(m_delay, std::optional<unsigned>(0u)) << move.what << ": the clock did not wake";
            sending = true;
        }
        if (move.action == A::SendOff) {
            m_clock.setSendEnabled(false);
            sending = false;
        }
        if (move.action == A::RestartTimeBase) {
            m_now = TimeBase::point(ms / 1000.0, m_timeBase.start());
            m_timeBase.restart();
            m_clock.restartBeat();
            ms = 0;
        }
        ms += 41;
        EXPECT_EQ(stepAt(ms).has_value(), sending)
            << move.what << (sending ? ": the chain ended" : ": a clock sending nothing woke again");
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
    // Drops what the running clock sent, so that the check below sees the last step alone.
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
    // The list is emptied between stop() and the step that would have sent the Stop, so that step
    // has no destination left, and the chain must still end.
    m_clock.clearDestinations();
    EXPECT_FALSE(stepAt(71).has_value());
    EXPECT_EQ(describe(sentOn(0)), "nothing");
}

// Ways a destination fails while the clock runs, and how it comes back.
struct FailureCase {
    const char* name;
    unsigned failing; // 0: A, the first destination; 1: B, the second
    std::function<void(InProcessMidiService&, rondel::MidiOutputDevice&)> breakPort;
    std::function<void(InProcessMidiService&, rondel::MidiOutputDevice&)> mendPort;
};

// The functions from here on form pairs: what the first of a pair sets on the port, the second
// takes back, so a case leaves the port working for the next one.
const auto refuse = [](InProcessMidiService& s, rondel::MidiOutputDevice& d) {
    s.setFault(Direction::Output, d.index(), Fault::Send);
};
const auto accept = [](InProcessMidiService& s, rondel::MidiOutputDevice& d) {
    s.setFault(Direction::Output, d.index(), Fault::Send, false);
};
const auto vanish = [](InProcessMidiService& s, rondel::MidiOutputDevice& d) {
    s.setFault(Direction::Output, d.index(), Fault::Vanished);
};
const auto comeBack = [](InProcessMidiService& s, rondel::MidiOutputDevice& d) {
    s.setFault(Direction::Output, d.index(), Fault::Vanished, false);
};
// Closes the port directly on the device while it is still in the clock's list. As adding it had
// opened it once, this brings its open count to 0, and openAgain restores the count that
// removeDestination() will later undo.
const auto closeBehindTheClock = [](InProcessMidiService&, rondel::MidiOutputDevice& d) { d.close(); };
const auto openAgain = [](InProcessMidiService&, rondel::MidiOutputDevice& d) { ASSERT_TRUE(d.open()); };

const std::vector<FailureCase> failureCases{
    {"A refuses", 0, refuse, accept},
    {"B vanished", 1, vanish, comeBack},
    {"A closed behind the clock", 0, closeBehindTheClock, openAgain},
};

// onlyClocks: at least one message, every one a Timing Clock.
testing::AssertionResult onlyClocks(const Words& words)
{
    if (!words.empty() && std::all_of(words.begin(), words.end(), [](std::uint32_t w) { return w == Clock; }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << describe(words);
}

TEST_F(MidiClockTest, AFailingDestinationNeverStopsTheOthersAndGetsTicksAgainOnceItTakesThem)
{
    m_clock.setSecondsPerBeat(0.5); // a grid step of 20.8 ms: every wake-up 21 ms apart hands a tick
    std::uint32_t ms = 1000;
    for (const FailureCase& c : failureCases) {
        SCOPED_TRACE(c.name);
        const unsigned other = 1 - c.failing;
        const std::string failingName = port(c.failing)->name();
        m_clock.addDestination(port(0));
        m_clock.addDestination(port(1));
        m_clock.setSendEnabled(true);
        startOnTheOne(ms);
        ASSERT_TRUE(stepAt(ms += 21).has_value());
        sentOn(0);
        sentOn(1);
        const std::uint64_t failedBefore = m_clock.failedSendCount();

        c.breakPort(*m_service, *port(c.failing));
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(stepAt(ms += 21).has_value()) << "the chain ended after a failed send";
            EXPECT_TRUE(onlyClocks(sentOn(other))) << "the working port lost its ticks";
        }
        EXPECT_EQ(describe(sentOn(c.failing)), "nothing");
        EXPECT_EQ(m_clock.failingDestinations(), 1u);
        EXPECT_EQ(m_clock.failingDestinationNames(), std::vector<std::string>{failingName});
        EXPECT_GE(m_clock.failedSendCount() - failedBefore, 5u) << "each tick refused is counted";

        c.mendPort(*m_service, *port(c.failing));
        EXPECT_TRUE(stepAt(ms += 21).has_value());
        const Words mended = sentOn(c.failing);
        ASSERT_FALSE(mended.empty()) << "the port that came back gets no ticks";
        EXPECT_EQ(mended.back(), Clock) << describe(mended);
        EXPECT_TRUE(onlyClocks(sentOn(other)));
        EXPECT_EQ(m_clock.failingDestinations(), 0u);
        EXPECT_TRUE(m_clock.failingDestinationNames().empty());

        m_clock.stop();
        stepAt(ms += 21);
        for (unsigned p : {0u, 1u}) {
            m_clock.removeDestination(port(p));
            ASSERT_EQ(port(p)->openCount(), 0u);
            sentOn(p);
        }
    }
}

// A destination that missed Start, or a tick while the receivers run, counts from the wrong place:
// once it takes bytes again it gets Stop and Start with the first tick on a bar after the start,
// so its bars fall with the others'.
struct MissedStartCase {
    const char* name;
    std::uint32_t breakAt; // ms on the time base; the clock starts at 2000, on the bar of beat 4
};

TEST_F(MidiClockTest, ADestinationThatMissedStartOrATickStartsAgainOnABar)
{
    const std::vector<MissedStartCase> cases{
        {"A refused Start", 1980},
        {"A refused ticks while running", 2300},
    };
    for (const MissedStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        MidiClock clock(m_timeBase, [](unsigned) {});
        clock.addDestination(port(0));
        clock.addDestination(port(1));
        // Each case's tempo from time zero, whatever time the case before left.
        m_now = TimeBase::point(0.0, m_timeBase.start());
        clock.setSecondsPerBeat(0.5);
        clock.setSendEnabled(true);
        clock.start();
        std::vector<Sent> onA;
        std::vector<Sent> onB;
        for (std::uint32_t ms = 1000; ms <= 5000; ms += 10) {
            if (ms == c.breakAt)
                m_service->setFault(Direction::Output, 0, Fault::Send);
            if (ms == 2600)
                m_service->setFault(Direction::Output, 0, Fault::Send, false);
            m_now = TimeBase::point(ms / 1000.0, m_timeBase.start());
            clock.step();
            for (const Sent& s : timedOn(0))
                onA.push_back(s);
            for (const Sent& s : timedOn(1))
                onB.push_back(s);
        }
        ASSERT_GE(onB.size(), 3u);
        EXPECT_EQ(describe({onB[0].word, onB[1].word}), "Stop Start ");
        const std::size_t startsOnB =
            std::count_if(onB.begin(), onB.end(), [](const Sent& s) { return s.word == Start; });
        EXPECT_EQ(startsOnB, 1u) << "the working port was started again";

        const auto start =
            std::find_if(onA.begin(), onA.end(), [&](const Sent& s) { return s.at >= 2.6 && s.word == Start; });
        ASSERT_NE(start, onA.end()) << "A came back and was never started again";
        ASSERT_NE(start, onA.begin());
        EXPECT_EQ((start - 1)->word, Stop) << "Start without the Stop before it";
        EXPECT_EQ(std::next(start)->word, Clock);
        const double beats = (start->at - onB[0].at) / 0.5;
        EXPECT_NEAR(std::remainder(beats, 4.0), 0.0, 1e-6) << "A starts again off the bars of the others";
        EXPECT_LT(start->at - 2.6, 2.0 + MidiClock::LookAhead) << "A waited longer than a bar";
        for (auto it = onA.begin(); it != onA.end(); ++it) {
            if (it->at >= 2.6 - MidiClock::LookAhead && it != start && it != start - 1) {
                EXPECT_EQ(it->word, Clock) << "at " << it->at;
            }
        }
        EXPECT_EQ(clock.failingDestinations(), 0u);
        clock.removeDestination(port(0));
        clock.removeDestination(port(1));
    }
}

// A Stop a destination refused is offered again until it takes it, without repeating it to the
// others; after stop() or sending switched off the chain of wake-ups lasts only that long.
struct OwedStopCase {
    const char* name;
    bool byStop; // stop(); otherwise sending switched off
};

TEST_F(MidiClockTest, AStopADestinationRefusedIsOfferedAgainUntilItTakesIt)
{
    const std::vector<OwedStopCase> cases{{"stop()", true}, {"sending switched off", false}};
    m_clock.setSecondsPerBeat(0.5);
    std::uint32_t ms = 1000;
    for (const OwedStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.addDestination(port(0));
        m_clock.addDestination(port(1));
        m_clock.setSendEnabled(true);
        startOnTheOne(ms);
        ASSERT_TRUE(stepAt(ms += 21).has_value());
        sentOn(0);
        sentOn(1);
        m_service->setFault(Direction::Output, 1, Fault::Send);
        if (c.byStop)
            m_clock.stop();
        else
            m_clock.setSendEnabled(false);
        EXPECT_TRUE(stepAt(ms += 21).has_value()) << "the chain ended with a Stop owed";
        EXPECT_EQ(describe(sentOn(0)), "Stop ");
        EXPECT_TRUE(stepAt(ms += 21).has_value()) << "the chain ended with a Stop owed";
        EXPECT_EQ(describe(sentOn(0)), "nothing") << "the Stop was repeated to the port that took it";
        EXPECT_EQ(m_clock.failingDestinationNames(), std::vector<std::string>{"B"});

        m_service->setFault(Direction::Output, 1, Fault::Send, false);
        EXPECT_FALSE(stepAt(ms += 21).has_value()) << "the chain outlived the owed Stop";
        EXPECT_EQ(describe(sentOn(1)), "Stop ");
        EXPECT_EQ(describe(sentOn(0)), "nothing");
        EXPECT_EQ(m_clock.failingDestinations(), 0u);
        stepAt(ms += 21);
        EXPECT_EQ(describe(sentOn(1)), "nothing") << "the Stop was offered again after it was taken";

        m_clock.stop();
        stepAt(ms += 21);
        for (unsigned p : {0u, 1u}) {
            m_clock.removeDestination(port(p));
            sentOn(p);
        }
    }
}

TEST_F(MidiClockTest, SendOffersTheByteToEveryDestinationAndIsTrueOnlyWhenAllTookIt)
{
    // No destination means none that refused, so the result is true.
    EXPECT_TRUE(m_clock.send(Clock, m_now)) << "an empty list must count as sent";
    m_clock.addDestination(port(0));
    m_clock.addDestination(port(1));
    m_service->setFault(Direction::Output, 0, Fault::Send);
    EXPECT_FALSE(m_clock.send(Clock, m_now));
    EXPECT_EQ(describe(sentOn(1)), "Clock ") << "a failing first destination kept the byte from the second";
    EXPECT_EQ(m_clock.failedSendCount(), 1u);
    m_service->setFault(Direction::Output, 0, Fault::Send, false);
    EXPECT_TRUE(m_clock.send(Start, m_now));
    EXPECT_EQ(describe(sentOn(0)), "Start ");
    EXPECT_EQ(m_clock.failedSendCount(), 1u);
}

TEST_F(MidiClockTest, AddingAPortTwiceOpensItOnceAndMovesItToTheEnd)
{
    auto a = port(0);
    m_clock.addDestination(a);
    m_clock.addDestination(port(1));
    m_clock.addDestination(a);
    // The second adding changes the order alone: the port is already open, and opening it again
    // would leave a count that one removal could not undo.
    EXPECT_EQ(m_service->calls(Direction::Output, 0).open, 1u);
    EXPECT_EQ(a->openCount(), 1u);
    // A now follows B: with both failing, the list names B first.
    m_service->setFault(Direction::Output, 0, Fault::Send);
    m_service->setFault(Direction::Output, 1, Fault::Send);
    EXPECT_FALSE(m_clock.send(Clock, m_now));
    EXPECT_EQ(m_clock.failingDestinationNames(), (std::vector<std::string>{"B", "A"})) << "A was not moved behind B";
}

TEST_F(MidiClockTest, RemovingAPortClosesItOnce)
{
    auto a = port(0);
    // With a user besides the clock the count is 2, so closing once too often would show as 0 and
    // take the port away from that user.
    ASSERT_TRUE(a->open()); // another user holds it open
    m_clock.addDestination(a);
    EXPECT_EQ(a->openCount(), 2u);
    m_clock.removeDestination(a);
    // The second removal finds the port no longer listed and must leave it alone.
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
    // The port is opened by the test itself, because a closed port would take nothing anyway and
    // the check below would prove nothing about the list.
    ASSERT_TRUE(port(0)->open());
    EXPECT_TRUE(m_clock.send(Clock, m_now));
    EXPECT_EQ(describe(sentOn(0)), "nothing") << "the port that failed to open was added";
}

TEST_F(MidiClockTest, ClearingTheDestinationsLeavesThePortsOpen)
{
    m_clock.addDestination(port(0));
    m_clock.clearDestinations();
    // Clearing forgets the ports without closing them, unlike removeDestination(), so whoever
    // clears the list still has to see to closing them.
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
    // Counting begins after both clocks are set up and one is started, so their preparation may
    // allocate. No destination is added, so the count covers the steps and ticks but no port's
    // handling of a message.
    rondel::test::AllocationScope scope;
    for (std::uint32_t ms = 0; ms < 2000; ms += 20) {
        stepAt(ms);
        follower.tick(ms / 1000.0);
    }
    EXPECT_EQ(scope.count(), 0u);
    // Without this, a count of zero would also come from steps that did nothing.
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
    // Ticks alone must not start a timer: following works entirely within the calls to tick().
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
    // "The One": the start falls on beat 0, now.
    m_timeBase.restart();
    clock.restartBeat();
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
        // The clock lives in a block of its own so that its destruction comes before the count
        // below. It is destroyed while running, without stop(), which is the hard case: a wake-up
        // may be waiting at that moment.
        MidiClock clock(m_timeBase);
        clock.setSecondsPerBeat(0.24);
        clock.addDestination(a);
        clock.setSendEnabled(true);
        clock.start();
        ASSERT_TRUE(m_service->waitForSent(0, 5, 2000ms)) << "the clock never sent";
    }
    const std::size_t atDestruction = m_service->sentWords(0).size();
    // 120 ms are twelve grid steps of 10 ms, enough for a chain that outlived the clock to send
    // again and change the count.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(m_service->sentWords(0).size(), atDestruction) << "a step ran after the clock was destroyed";
}
