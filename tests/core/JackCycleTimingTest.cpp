// Where the JACK service's messages land, frame by frame, in simulated process cycles: several
// senders on one port, late hand-overs, xruns, the wrap of the frame counter, periods of 64 to
// 2048 frames at 44.1 to 192 kHz. Virtual time, so the machine's load changes nothing.

#include "tests/support/SimulatedJackCycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace rondel::test {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// Sender: wakes every wakeNs and hands over, each with its own time, the messages due before the
// wake-up plus lookAheadNs, like the row tick, the clock generator or a light's feedback do.
struct Sender {
    std::int64_t wakeNs;
    std::int64_t lookAheadNs;
    std::vector<std::pair<std::int64_t, std::uint32_t>> messages; // (time, word) in time order
    std::int64_t nextWake = 0;
    std::size_t next = 0;
    std::int64_t lateByNs = 0; // a wake-up at this time or after it comes this much late once
    std::int64_t lateAt = -1;

    void handUntil(std::int64_t now, platform::OutputTimeline& timeline)
    {
        while (nextWake <= now) {
            std::int64_t wake = nextWake;
            if (lateAt >= 0 && wake >= lateAt) {
                if (wake + lateByNs > now) {
                    return; // this wake-up has not come yet
                }
                wake += lateByNs;
                lateAt = -1;
            }
            while (next < messages.size() && messages[next].first < wake + lookAheadNs) {
                timeline.hand(messages[next].second, messages[next].first);
                ++next;
            }
            nextWake += wakeNs;
        }
    }
};

std::uint32_t word(std::uint32_t status, std::uint32_t serial)
{
    return status | ((serial & 0x7F) << 8) | (((serial >> 7) & 0x7F) << 16);
}

// Messages every stepNs from fromNs to toNs, each on the exact time of a frame of the simulation.
std::vector<std::pair<std::int64_t, std::uint32_t>> grid(const SimulatedJackCycles& server, std::int64_t fromNs,
                                                         std::int64_t toNs, double stepNs, std::uint32_t status)
{
    std::vector<std::pair<std::int64_t, std::uint32_t>> messages;
    std::uint32_t serial = 0;
    for (double t = static_cast<double>(fromNs); t < static_cast<double>(toNs); t += stepNs) {
        const std::int64_t ns = server.nsOf(std::round(server.frameOf(static_cast<std::int64_t>(t))));
        messages.emplace_back(ns, word(status, serial++));
    }
    return messages;
}

// The three senders of a studio's one synth port: the clock generator (every 10 ms, 30 ms ahead,
// ticks of 120 BPM), a row (every 40 ms, 60 ms ahead, a value every 7 ms) and a light's feedback
// (a value every 0.5 s handed 150 ms ahead). Each looks ahead one period more, the lead the service
// asks for: a message must reach the port before the cycle that holds its frame starts.
std::vector<Sender> studioSenders(const SimulatedJackCycles& server, std::int64_t fromNs, std::int64_t toNs,
                                  std::int64_t leadNs)
{
    return {
        Sender{10 * kMs, 30 * kMs + leadNs, grid(server, fromNs, toNs, 1.0e9 * 0.5 / 24.0, 0xF8), fromNs - 40 * kMs},
        Sender{40 * kMs, 60 * kMs + leadNs, grid(server, fromNs, toNs, 7.0e6, 0xB0), fromNs - 80 * kMs},
        Sender{500 * kMs, 150 * kMs + leadNs, grid(server, fromNs, toNs, 5.0e8, 0xB1), fromNs - 100 * kMs},
    };
}

std::int64_t periodNs(const SimulatedJackCycles::Settings& settings)
{
    return static_cast<std::int64_t>(1.0e9 * settings.period / settings.sampleRate);
}

// handedCount: the messages the senders handed over.
std::size_t handedCount(const std::vector<Sender>& senders)
{
    std::size_t count = 0;
    for (const Sender& sender : senders) {
        count += sender.next;
    }
    return count;
}

// expectOnFrames: every message the senders handed over was written exactly once; each due from
// judgedFromNs on was written on the frame of its time.
void expectOnFrames(const SimulatedJackCycles& server, const SimulatedJackCycles::Port& port,
                    const std::vector<Sender>& senders, std::int64_t judgedFromNs, const std::string& what)
{
    std::size_t judged = 0;
    std::size_t off = 0;
    double worst = 0.0;
    for (const Sender& sender : senders) {
        for (std::size_t i = 0; i < sender.next; ++i) {
            const auto [ns, w] = sender.messages[i];
            const auto isIt = [w = w](const SimulatedJackCycles::Written& x) { return x.word == w; };
            ASSERT_EQ(std::count_if(port.written.begin(), port.written.end(), isIt), 1)
                << what << ": the message due at " << ns << " ns was lost or written twice";
            if (ns < judgedFromNs) {
                continue;
            }
            ++judged;
            const auto found = std::find_if(port.written.begin(), port.written.end(), isIt);
            const double due = std::round(server.frameOf(ns)) - port.latency;
            const double miss = static_cast<double>(found->frame) - due;
            worst = std::max(worst, std::abs(miss));
            off += miss != 0.0 ? 1 : 0;
        }
    }
    if (judgedFromNs != INT64_MAX) {
        EXPECT_GT(judged, 100U) << what;
    }
    EXPECT_EQ(off, 0U) << what << ": " << off << " of " << judged << " messages missed their frame, by up to " << worst
                       << " frames";
}

struct ServerCase {
    double rate;
    std::uint32_t period;
    std::uint32_t latency;
};

class SeveralSendersOnOnePort : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SeveralSendersOnOnePort, EveryMessageLandsOnTheFrameOfItsTime)
{
    const ServerCase c = GetParam();
    SimulatedJackCycles::Settings settings;
    settings.sampleRate = c.rate;
    settings.period = c.period;
    SimulatedJackCycles server(settings);
    auto& port = server.addPort(c.latency);
    const std::int64_t start = settings.startNs;
    std::vector<Sender> senders = studioSenders(server, start + 200 * kMs, start + 6 * kSecond, periodNs(settings));
    server.run(start + 7 * kSecond, [&](std::int64_t now) {
        for (Sender& sender : senders) {
            sender.handUntil(now, port.timeline);
        }
    });
    expectOnFrames(server, port, senders, 0, std::to_string(c.rate) + " Hz, " + std::to_string(c.period) + " frames");
    EXPECT_EQ(port.written.size(), handedCount(senders));
    EXPECT_EQ(port.timeline.counts(), platform::PortCounts{});
}

INSTANTIATE_TEST_SUITE_P(Servers, SeveralSendersOnOnePort,
                         ::testing::Values(ServerCase{48000.0, 256, 0}, ServerCase{44100.0, 64, 0},
                                           ServerCase{48000.0, 1024, 0}, ServerCase{96000.0, 2048, 0},
                                           ServerCase{192000.0, 128, 0}, ServerCase{48000.0, 256, 512}),
                         [](const auto& info) {
                             return "Rate" + std::to_string(static_cast<int>(info.param.rate)) + "Period" +
                                    std::to_string(info.param.period) + "Latency" + std::to_string(info.param.latency);
                         });

TEST(JackCycleTiming, TheFrameCounterWrapsUnderARunningPort)
{
    SimulatedJackCycles::Settings settings;
    settings.sampleRate = 192000.0;
    settings.startFrame = 0xFFFFFFFFU - 2 * 192000; // two seconds before the 32-bit wrap
    SimulatedJackCycles server(settings);
    auto& port = server.addPort();
    const std::int64_t start = settings.startNs;
    std::vector<Sender> senders = studioSenders(server, start + 200 * kMs, start + 5 * kSecond, periodNs(settings));
    server.run(start + 6 * kSecond, [&](std::int64_t now) {
        for (Sender& sender : senders) {
            sender.handUntil(now, port.timeline);
        }
    });
    ASSERT_GT(port.written.back().frame, 0xFFFFFFFFULL) << "the run must cross the wrap";
    expectOnFrames(server, port, senders, 0, "across the wrap");
}

TEST(JackCycleTiming, AServerThatWakesLateNowAndThenNeverRestartsTheLine)
{
    // A loaded machine without realtime priority: wake-ups up to 2 ms late, and one in twenty
    // 8 ms late. Only the earliest readings count; nothing here is a step of the frames.
    SimulatedJackCycles::Settings settings;
    settings.maxJitterNs = 2'000'000;
    settings.lateWakeShare = 0.05;
    settings.lateWakeNs = 8'000'000;
    SimulatedJackCycles server(settings);
    auto& port = server.addPort();
    const std::int64_t start = settings.startNs;
    std::vector<Sender> senders =
        studioSenders(server, start + 200 * kMs, start + 6 * kSecond, periodNs(settings) + 12 * kMs);
    server.run(start + 7 * kSecond, [&](std::int64_t now) {
        for (Sender& sender : senders) {
            sender.handUntil(now, port.timeline);
        }
    });
    EXPECT_EQ(server.placement().restarts(), 0U);
    expectOnFrames(server, port, senders, start + 200 * kMs, "late wake-ups");
}

// A clock's ticks fall at steady times on a grid of their own, at any fraction of a frame; where
// that fraction lies near the middle between two frames, a line that moved by a microsecond as the
// wake-ups wander sends a tick to one frame or the other. Seen by frame, every tick lies the
// nominal number of frames after the last (or a neighbouring count where a tick is a fractional
// number of frames), as a clock that counts frames places them.
struct TickSpacingCase {
    const char* name;
    double rate;
    std::uint32_t period;
    double bpm;
    double onTimeShare;
    std::int64_t maxJitterNs;
    std::int64_t floorWanderNs;
};

class TimingClocksCountFrames : public ::testing::TestWithParam<TickSpacingCase> {};

TEST_P(TimingClocksCountFrames, EachTickLiesTheNominalNumberOfFramesAfterTheLast)
{
    const TickSpacingCase c = GetParam();
    SimulatedJackCycles::Settings settings;
    settings.sampleRate = c.rate;
    settings.period = c.period;
    settings.onTimeShare = c.onTimeShare;
    settings.maxJitterNs = c.maxJitterNs;
    settings.floorWanderNs = c.floorWanderNs;
    SimulatedJackCycles server(settings);
    auto& port = server.addPort();
    const std::int64_t start = settings.startNs;
    const double stepNs = 60.0e9 / c.bpm / 24.0;
    std::vector<std::pair<std::int64_t, std::uint32_t>> ticks;
    for (double t = static_cast<double>(start) + 3.0e9 + 0.37 * stepNs; t < static_cast<double>(start) + 40.0e9;
         t += stepNs) {
        ticks.emplace_back(static_cast<std::int64_t>(t), word(0xF8, 0));
    }
    Sender clock{10 * kMs, 30 * kMs + periodNs(settings), ticks};
    server.run(start + 41 * kSecond, [&](std::int64_t now) { clock.handUntil(now, port.timeline); });
    ASSERT_EQ(port.written.size(), ticks.size());
    const double framesPerTick = stepNs * c.rate / 1.0e9;
    std::size_t off = 0;
    std::int64_t worst = 0;
    for (std::size_t i = 1; i < port.written.size(); ++i) {
        const auto spacing = static_cast<std::int64_t>(port.written[i].frame - port.written[i - 1].frame);
        if (spacing != static_cast<std::int64_t>(std::floor(framesPerTick)) &&
            spacing != static_cast<std::int64_t>(std::ceil(framesPerTick))) {
            ++off;
            worst = std::max(worst, std::abs(spacing - static_cast<std::int64_t>(std::lround(framesPerTick))));
        }
    }
    EXPECT_EQ(off, 0U) << c.name << " (turns " << server.placement().turns() << ", restarts "
                       << server.placement().restarts() << "): " << off << " of " << port.written.size() - 1
                       << " ticks lie " << worst << " frame(s) off " << framesPerTick
                       << " frames after the tick before";
    // And they keep to the server's frames: the last lies where the server plays its time, within
    // the bounds the line keeps around the wake-ups.
    const double parting = static_cast<double>(port.written.back().frame) - server.frameOf(ticks.back().first);
    EXPECT_LE(std::abs(parting), platform::FrameClock::HighNs * c.rate / 1.0e9 + 1.0)
        << c.name << ": the last tick lies " << parting << " frames off the frame the server plays its time at";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TimingClocksCountFrames,
    ::testing::Values(TickSpacingCase{"48 kHz, 123.456 BPM, the quickest wake-up swinging by 30 us", 48000.0, 256,
                                      123.456, 0.0, 300'000, 30'000},
                      TickSpacingCase{"44.1 kHz, 120 BPM, a busy machine", 44100.0, 64, 120.0, 0.0, 2'000'000, 60'000},
                      TickSpacingCase{"96 kHz, 97 BPM, some wake-ups on time", 96000.0, 1024, 97.0, 0.2, 300'000, 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// On frames that run at another rate than the nominal one (a sound card's crystal), the line takes
// the frames' rate without a step: no tick steps by more than a frame against its neighbours, and
// the ticks stay on the frames the server plays their times at.
TEST(JackCycleTiming, TimingClocksOnFramesThatRunFastFollowTheirRateWithoutAStep)
{
    SimulatedJackCycles::Settings settings;
    settings.rateErrorPpm = 60.0;
    SimulatedJackCycles server(settings);
    auto& port = server.addPort();
    const std::int64_t start = settings.startNs;
    const double stepNs = 60.0e9 / 120.0 / 24.0;
    std::vector<std::pair<std::int64_t, std::uint32_t>> ticks;
    for (double t = static_cast<double>(start) + 3.0e9; t < static_cast<double>(start) + 90.0e9; t += stepNs) {
        ticks.emplace_back(static_cast<std::int64_t>(t), word(0xF8, 0));
    }
    Sender clock{10 * kMs, 30 * kMs + periodNs(settings), ticks};
    double worstParting = 0.0;
    server.run(start + 91 * kSecond, [&](std::int64_t now) {
        clock.handUntil(now, port.timeline);
        if (!port.written.empty()) {
            const auto& last = port.written.back();
            const std::int64_t due = ticks[port.written.size() - 1].first;
            worstParting = std::max(worstParting, std::abs(static_cast<double>(last.frame) - server.frameOf(due)));
        }
    });
    ASSERT_EQ(port.written.size(), ticks.size());
    const double framesPerTick = stepNs * server.trueRate() / 1.0e9;
    std::int64_t widest = 0;
    for (std::size_t i = 1; i < port.written.size(); ++i) {
        const auto spacing = static_cast<std::int64_t>(port.written[i].frame - port.written[i - 1].frame);
        widest = std::max(widest, std::abs(spacing - static_cast<std::int64_t>(std::lround(framesPerTick))));
    }
    EXPECT_LE(widest, 1) << "a tick stepped " << widest << " frames against the one before";
    EXPECT_LE(worstParting, platform::FrameClock::LowNs * server.trueRate() / 1.0e9 + 2.0)
        << "the ticks parted from the server's frames by " << worstParting << " frames";
}

struct XrunCase {
    const char* name;
    bool reported;
    // judgedAfterCycles: from this many cycles after the server resumed. Reported, the step shows in
    // the first cycle after the xrun, which runs late; not reported, in the third cycle that runs
    // late by one amount. The line starts afresh from that cycle's reading.
    int judgedAfterCycles;
};

class AfterAnXrun : public ::testing::TestWithParam<XrunCase> {};

TEST_P(AfterAnXrun, OutputsAreBackOnTheirFramesWithinACycleOrAFew)
{
    const XrunCase c = GetParam();
    SimulatedJackCycles::Settings settings;
    SimulatedJackCycles server(settings);
    auto& port = server.addPort();
    const std::int64_t start = settings.startNs;
    // The server stalls for 50 ms mid-loop, 3 s in, and re-anchors its clock when it resumes.
    const std::int64_t stallAt = start + 3 * kSecond;
    server.addStall({stallAt, 50 * kMs, c.reported});
    std::vector<Sender> senders = studioSenders(server, start + 200 * kMs, start + 6 * kSecond, periodNs(settings));
    // The senders' times are steady times; after the stall the server's frames lie 50 ms later on
    // the steady clock, so the messages' frames come from the clock as it stands after it.
    std::int64_t resumed = -1;
    server.run(start + 7 * kSecond, [&](std::int64_t now) {
        if (resumed < 0 && now >= stallAt + 50 * kMs) {
            resumed = now;
        }
        for (Sender& sender : senders) {
            sender.handUntil(now, port.timeline);
        }
    });
    ASSERT_GT(resumed, 0);
    // Judged from the first cycle after the one the server resumed with (its messages were handed
    // before anyone knew of the stall).
    const std::int64_t judgedFrom = resumed + c.judgedAfterCycles * periodNs(settings);
    expectOnFrames(server, port, senders, judgedFrom, c.name);
    // Nothing of the stall was lost: what fell due in it went late.
    EXPECT_EQ(port.written.size(), handedCount(senders));
    EXPECT_GT(port.timeline.counts().late, 0U);
    EXPECT_EQ(port.timeline.counts().lost(), 0U);
    EXPECT_GE(server.placement().restarts(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Xruns, AfterAnXrun,
                         ::testing::Values(XrunCase{"reported", true, 1},
                                           XrunCase{"seen in the cycles' times", false, 3}),
                         [](const auto& info) { return std::string(info.param.reported ? "Reported" : "Unreported"); });

TEST(JackCycleTiming, ARowThatFallsBehindSendsWhatIsPastAtOnceInOrder)
{
    SimulatedJackCycles::Settings settings;
    SimulatedJackCycles server(settings);
    auto& port = server.addPort();
    const std::int64_t start = settings.startNs;
    std::vector<Sender> senders = studioSenders(server, start + 200 * kMs, start + 4 * kSecond, periodNs(settings));
    // The row's tick 2 s in comes 300 ms late: what it hands is past by up to 240 ms.
    senders[1].lateAt = start + 2 * kSecond;
    senders[1].lateByNs = 300 * kMs;
    server.run(start + 5 * kSecond, [&](std::int64_t now) {
        for (Sender& sender : senders) {
            sender.handUntil(now, port.timeline);
        }
    });
    expectOnFrames(server, port, senders, INT64_MAX, "late row");
    EXPECT_EQ(port.written.size(), handedCount(senders));
    // The row's values leave in their order, the past ones together at once.
    std::vector<std::uint64_t> rowFrames;
    for (const auto& [ns, w] : senders[1].messages) {
        const auto found = std::find_if(port.written.begin(), port.written.end(),
                                        [w = w](const SimulatedJackCycles::Written& x) { return x.word == w; });
        rowFrames.push_back(found->frame);
    }
    EXPECT_TRUE(std::is_sorted(rowFrames.begin(), rowFrames.end()));
    EXPECT_GT(port.timeline.counts().late, 10U);
    EXPECT_EQ(port.timeline.counts().lost(), 0U);
    // The clock's ticks never waited behind the late row's values.
    expectOnFrames(server, port, {senders[0]}, 0, "clock beside the late row");
}

} // namespace
} // namespace rondel::test
