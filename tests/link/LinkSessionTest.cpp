// The Link session as the looper reads it, alone and with a second peer in the same process
// (TestLinkPeer), in a network namespace of the loopback alone: what one reading publishes, what a
// session found on the network does to it (its tempo, its bar, its changes, its start and stop, a
// peer that leaves, a session outside the range the rows play), and tempo proposals both ways.
// The test thread plays the looper's cycle: it reads the session once a millisecond.

#include "link/LinkSession.h"
#include "link/LinkFollower.h"
#include "tests/link/LoopbackNamespace.h"
#include "tests/link/TestLinkPeer.h"
#include "tests/support/AllocationCounter.h"
#include "timing/BeatClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace rondel {
namespace {

using namespace std::chrono_literals;
using platform::TimePoint;
using test::TestLinkPeer;

std::int64_t nsOf(TimePoint at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

double secondsBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

// phaseDistance: how far apart two beats lie within the bar, in beats (0..2).
double phaseDistance(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), LinkState::Quantum);
    return std::min(d, LinkState::Quantum - d);
}

class LinkSessionTest : public testing::Test {
  protected:
    void SetUp() override
    {
        const std::string fault = test::loopbackOnlyFault();
        ASSERT_EQ(fault, "") << "Link is not switched on here";
    }

    // read: one reading of the session now, as a cycle of the looper makes it.
    static LinkState read(LinkSession& session)
    {
        session.audioCycle(platform::steadyNow(), 0ns);
        return session.state();
    }
    // readUntil: reads once a millisecond until done holds for the state read, up to timeout;
    // the moment of the reading that showed it.
    static std::optional<TimePoint> readUntil(LinkSession& session, const std::function<bool(const LinkState&)>& done,
                                              std::chrono::milliseconds timeout)
    {
        const TimePoint deadline = platform::steadyNow() + timeout;
        for (;;) {
            const TimePoint now = platform::steadyNow();
            session.audioCycle(now, 0ns);
            if (done(session.state()))
                return now;
            if (now > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
    }
    // join: this program's session at 120 BPM joins the peer's session, older by more than Link's
    // half a second; the moment it counted the peer and the one it read the peer's tempo.
    struct Joined {
        TimePoint peerCounted;
        TimePoint tempoRead;
    };
    static std::optional<Joined> join(LinkSession& session, const TestLinkPeer& peer, double beat = 0.0)
    {
        std::this_thread::sleep_for(1s);
        const TimePoint now = platform::steadyNow();
        session.enable(true, 120.0, beat, now);
        const auto counted = readUntil(
            session, [](const LinkState& s) { return s.peers >= 1; }, 5s);
        if (!counted)
            return std::nullopt;
        const double bpm = peer.tempo();
        const auto tempo = readUntil(
            session, [bpm](const LinkState& s) { return std::abs(s.sessionBpm - bpm) < 0.005; }, 5s);
        if (!tempo)
            return std::nullopt;
        // Link sends a peer's state at most every 50 ms, and joining just sent it: a change made
        // at once would wait for that, as no change on stage does.
        std::this_thread::sleep_for(300ms);
        return Joined{*counted, *tempo};
    }
};

// A reading publishes the session's beat where the cycle's first frame is heard (its host time
// plus the output latency), the session's line from there, and its tempo; both entries alike. A
// session alone starts where it was switched on: tempo and beat.
struct HeardCase {
    const char* name;
    std::chrono::nanoseconds latency;
    bool appEntry;
};

class LinkSessionHeard : public LinkSessionTest, public testing::WithParamInterface<HeardCase> {};

TEST_P(LinkSessionHeard, ACycleReadsTheBeatItsFirstFrameIsHeardAt)
{
    const HeardCase& c = GetParam();
    LinkSession session(LinkSession::Network::Never);
    const TimePoint zero = platform::steadyNow();
    const double secondsPerBeat = 60.0 / 97.0;
    session.enable(true, 97.0, 2.5, zero);
    const TimePoint cycle = zero + 1s;
    if (c.appEntry)
        session.appUpdate(cycle, c.latency);
    else
        session.audioCycle(cycle, c.latency);
    const LinkState state = session.state();
    const double heard = secondsBetween(zero, cycle + c.latency);
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.peers, 0u);
    EXPECT_NEAR(state.sessionBpm, 97.0, 1e-9);
    // Link keeps a whole number of microseconds per beat.
    EXPECT_NEAR(state.secondsPerBeat, secondsPerBeat, 1e-6);
    EXPECT_NEAR(state.beat, 2.5 + heard / secondsPerBeat, 1e-5)
        << c.name << ": the published beat is not the session's beat where the cycle's first frame is heard";
    EXPECT_NEAR(static_cast<double>(state.anchorNs - nsOf(cycle + c.latency)), 0.0, 1000.0) << c.name;
    // The line runs on from there at the session's tempo.
    EXPECT_NEAR(state.beatAt(nsOf(zero + 5s)), 2.5 + 5.0 / secondsPerBeat, 1e-5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Latencies, LinkSessionHeard,
                         testing::Values(HeardCase{"no latency", 0ns, false},
                                         HeardCase{"a period of 256 frames at 48 kHz", 5'333'333ns, false},
                                         HeardCase{"four periods", 21'333'333ns, false},
                                         HeardCase{"the application entry, four periods", 21'333'333ns, true}),
                         [](const auto& info) {
                             return std::string(info.param.appEntry ? "App" : "Audio") +
                                    std::to_string(info.param.latency.count() / 1000) + "us";
                         });

// A proposal is committed at once, held inside the range the rows play; a reading shows it (as
// soon as Link's thread has taken the commits before it); anything not a number changes nothing.
TEST_F(LinkSessionTest, AProposedTempoIsCommittedInsideTheRange)
{
    struct Case {
        std::vector<double> proposals;
        double expected;
    };
    for (const Case& c : {Case{{133.0}, 133.0}, Case{{20.0}, LinkTempo::MinBpm}, Case{{999.0}, LinkTempo::MaxBpm},
                          Case{{90.0, 140.0}, 140.0}, Case{{std::nan("")}, 120.0},
                          Case{{std::numeric_limits<double>::infinity()}, 120.0}}) {
        LinkSession session(LinkSession::Network::Never);
        session.enable(true, 120.0);
        read(session);
        for (const double bpm : c.proposals)
            session.proposeTempo(bpm);
        readUntil(
            session, [&](const LinkState& s) { return std::abs(s.sessionBpm - c.expected) < 1e-6; }, 2s);
        // And it stays: nothing else is taken later.
        std::this_thread::sleep_for(100ms);
        const LinkState state = read(session);
        EXPECT_NEAR(state.sessionBpm, c.expected, 1e-6) << "after proposing " << c.proposals.back();
        EXPECT_NEAR(state.secondsPerBeat, 60.0 / c.expected, 1e-6);
    }
}

// The cycle's reading allocates nothing (and Link's real-time API takes no lock), a new tempo
// read included.
TEST_F(LinkSessionTest, AReadingAllocatesNothing)
{
    LinkSession session(LinkSession::Network::Never);
    session.enable(true, 120.0);
    read(session);
    session.proposeTempo(128.0);
    ASSERT_TRUE(readUntil(
        session, [](const LinkState& s) { return std::abs(s.sessionBpm - 128.0) < 1e-6; }, 2s));
    session.proposeTempo(64.0);
    test::AllocationScope scope;
    for (int i = 0; i < 100; ++i)
        session.audioCycle(platform::steadyNow(), 5ms);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(readUntil(
        session, [](const LinkState& s) { return std::abs(s.sessionBpm - 64.0) < 1e-6; }, 2s));
}

// Joining a session: its tempo within a beat of counting the peer, its bar (the phase at quantum
// 4, whatever beat the session here had), and a session outside the range the rows play read as
// it is and played at the nearer end of the range, its beat running on from where it stood.
struct JoinCase {
    double bpm;
    double played;
};

class LinkSessionJoin : public LinkSessionTest, public testing::WithParamInterface<JoinCase> {};

TEST_P(LinkSessionJoin, JoiningTakesTheSessionsTempoAndBar)
{
    const JoinCase& c = GetParam();
    TestLinkPeer peer(c.bpm);
    ASSERT_TRUE(peer.on());
    LinkSession session;
    // Two and a quarter beats off the peer's bar: a session read at a quantum of one beat would
    // stay two beats off it.
    const std::optional<Joined> joined = join(session, peer, peer.beatAt(platform::steadyNow()) + 2.25);
    ASSERT_TRUE(joined) << "the session never counted the peer or never read its tempo " << c.bpm;
    const double beatSeconds = 60.0 / c.bpm;
    const double tempoAfter = secondsBetween(joined->peerCounted, joined->tempoRead);
    EXPECT_LE(tempoAfter, beatSeconds) << "the session's tempo was read " << tempoAfter * 1000.0
                                       << " ms after the peer was counted";
    const LinkState state = read(session);
    const TimePoint at = platform::steadyNow() + 100ms;
    const double apart = phaseDistance(state.beatAt(nsOf(at)), peer.beatAt(at));
    EXPECT_LT(apart * beatSeconds * 1000.0, 0.1) << "the bar lies " << apart << " beats off the peer's";

    // What the rows play: the session's beat, or inside the range the beat as it stood.
    BeatClock beat(state.anchorNs > 0 ? TimePoint(std::chrono::nanoseconds(state.anchorNs)) : TimePoint{});
    LinkFollower follower;
    const TimePoint now = TimePoint(std::chrono::nanoseconds(state.anchorNs));
    beat.setBeat(now, 7.0, 0.5);
    const std::optional<LinkFollower::Timeline> timeline = follower.follow(state, now, beat.read());
    ASSERT_TRUE(timeline);
    beat.setLines(timeline->lines);
    EXPECT_NEAR(60.0 / timeline->secondsPerBeat, c.played, 1e-3);
    const TimePoint later = now + 3s;
    if (c.played == c.bpm) {
        EXPECT_LT(phaseDistance(beat.beatAt(later), peer.beatAt(later)) * beatSeconds * 1000.0, 0.1);
    } else {
        EXPECT_NEAR(beat.beatAt(later), 7.0 + 3.0 * c.played / 60.0, 1e-6)
            << "a session at " << c.bpm << " BPM is not played at " << c.played << " BPM from the beat as it stood";
    }
    std::printf("session at %.0f BPM: peer counted, its tempo read %.1f ms later; bar %.4f ms off\n", c.bpm,
                tempoAfter * 1000.0, apart * beatSeconds * 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Tempos, LinkSessionJoin,
                         testing::Values(JoinCase{97.0, 97.0}, JoinCase{20.0, LinkTempo::MinBpm},
                                         JoinCase{999.0, LinkTempo::MaxBpm}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.bpm)) + "Bpm"; });

// A tempo change of the session is read within one beat of the new tempo, on the same bar.
TEST_F(LinkSessionTest, ASessionsNewTempoIsReadWithinOneBeat)
{
    TestLinkPeer peer(97.0);
    LinkSession session;
    ASSERT_TRUE(join(session, peer));
    const TimePoint changed = platform::steadyNow();
    peer.setTempo(133.0);
    const auto read133 = readUntil(
        session, [](const LinkState& s) { return std::abs(s.sessionBpm - 133.0) < 0.005; }, 5s);
    ASSERT_TRUE(read133) << "the session's new tempo was never read";
    const double after = secondsBetween(changed, *read133);
    EXPECT_LE(after, 60.0 / 133.0) << "read " << after * 1000.0 << " ms after the change";
    const LinkState state = read(session);
    const TimePoint at = platform::steadyNow();
    EXPECT_LT(phaseDistance(state.beatAt(nsOf(at)), peer.beatAt(at)) * 60.0 / 133.0 * 1000.0, 0.1);
    std::printf("the session's 133 BPM read %.1f ms after the peer set it\n", after * 1000.0);
}

// A tempo proposed here reaches the other peer within 100 ms.
TEST_F(LinkSessionTest, ATempoProposedHereReachesThePeerWithin100Milliseconds)
{
    TestLinkPeer peer(97.0);
    LinkSession session;
    ASSERT_TRUE(join(session, peer));
    const TimePoint proposed = platform::steadyNow();
    session.proposeTempo(121.5);
    ASSERT_TRUE(TestLinkPeer::waitFor([&] { return peer.tempoNoticedAt(121.5).has_value(); }, 2s))
        << "the peer never heard of the proposed tempo; it reads " << peer.tempo();
    const double after = secondsBetween(proposed, *peer.tempoNoticedAt(121.5));
    EXPECT_LE(after, 0.1) << "the peer heard of it " << after * 1000.0 << " ms after the proposal";
    std::printf("the proposed 121.5 BPM reached the peer after %.2f ms\n", after * 1000.0);
}

// Two proposals at once, one on each side: both peers settle on one of them.
TEST_F(LinkSessionTest, ProposalsMadeAtOnceOnBothSidesSettleOnOneTempo)
{
    TestLinkPeer peer(97.0);
    LinkSession session;
    ASSERT_TRUE(join(session, peer));
    session.proposeTempo(140.0);
    peer.setTempo(110.0);
    const auto settled = readUntil(
        session,
        [&](const LinkState& s) {
            return std::abs(s.sessionBpm - peer.tempo()) < 0.005 &&
                   (std::abs(s.sessionBpm - 140.0) < 0.005 || std::abs(s.sessionBpm - 110.0) < 0.005);
        },
        5s);
    ASSERT_TRUE(settled) << "this session reads " << session.state().sessionBpm << " BPM, the peer " << peer.tempo();
    // And stays there.
    std::this_thread::sleep_for(1500ms);
    const LinkState state = read(session);
    EXPECT_NEAR(state.sessionBpm, peer.tempo(), 0.005);
    std::printf("concurrent proposals of 140 and 110 BPM settled on %.2f BPM\n", state.sessionBpm);
}

// A peer that leaves mid-set: the session goes on alone at the tempo and on the beat it had.
TEST_F(LinkSessionTest, APeerThatLeavesLeavesTheTempoAndTheBeatAsTheyWere)
{
    auto peer = std::make_unique<TestLinkPeer>(97.0);
    LinkSession session;
    ASSERT_TRUE(join(session, *peer));
    const LinkState before = read(session);
    peer->leave();
    ASSERT_TRUE(readUntil(
        session, [](const LinkState& s) { return s.peers == 0; }, 5s))
        << "the peer that left is still counted";
    const LinkState after = read(session);
    EXPECT_NEAR(after.sessionBpm, 97.0, 0.005);
    const std::int64_t at = after.anchorNs + 1'000'000'000;
    EXPECT_NEAR(after.beatAt(at), before.beatAt(at), 1e-4) << "the beat moved when the peer left";
}

// Start and stop: a stop of the peer is read as the session's (it held none before), then its
// start, with the moment it started; the follower holds the beat, then runs it from the session's
// first bar after the start, where the peer's beat 0 lies.
TEST_F(LinkSessionTest, APeersStopHoldsTheBeatAndItsStartRunsItFromTheNextBar)
{
    TestLinkPeer peer(120.0);
    LinkSession session;
    ASSERT_TRUE(join(session, peer));
    EXPECT_FALSE(read(session).startStopUsed) << "no peer started or stopped anything yet";
    BeatClock beat(platform::steadyNow());
    LinkFollower follower;
    const auto followNow = [&] {
        const TimePoint now = platform::steadyNow();
        session.audioCycle(now, 0ns);
        if (const auto timeline = follower.follow(session.state(), now, beat.read()))
            beat.setLines(timeline->lines);
    };
    followNow();

    const TimePoint stopped = platform::steadyNow();
    peer.stop();
    ASSERT_TRUE(readUntil(
        session, [](const LinkState& s) { return s.startStopUsed && !s.playing; }, 5s));
    followNow();
    EXPECT_EQ(follower.mode(), LinkFollower::Mode::Holding);
    const double held = beat.beatAt(platform::steadyNow());
    std::this_thread::sleep_for(300ms);
    followNow();
    EXPECT_EQ(beat.beatAt(platform::steadyNow()), held) << "the beat ran on while the session stood";
    EXPECT_LE(secondsBetween(stopped, beat.read().lineAt(platform::steadyNow()).heldFrom()), 0.5)
        << "the beat held more than a beat after the stop";

    const TimePoint started = platform::steadyNow();
    peer.play();
    ASSERT_TRUE(readUntil(
        session, [](const LinkState& s) { return s.playing; }, 5s));
    followNow();
    EXPECT_EQ(follower.mode(), LinkFollower::Mode::Resuming);
    const BeatClock::Line run = beat.read().after;
    EXPECT_EQ(std::fmod(run.beat, LinkState::Quantum), 0.0) << "the beat runs again from " << run.beat;
    EXPECT_GE(run.anchor, started - 1ms);
    EXPECT_LE(secondsBetween(started, run.anchor), 4 * 0.5 + 0.001) << "not the first bar after the start";
    EXPECT_LT(phaseDistance(peer.beatAt(run.anchor), 0.0) * 0.5 * 1000.0, 0.1)
        << "the bar the beat runs from is not where the peer's beat 0 lies";
    EXPECT_EQ(beat.beatAt(run.anchor - 10ms), held) << "the beat ran before the bar";
}

// No network at all (the loopback down): no peer is ever found; the session runs alone at its
// own tempo, and nothing fails.
TEST_F(LinkSessionTest, WithTheLoopbackDownTheSessionRunsAlone)
{
    ASSERT_EQ(std::system("ip link set lo down"), 0);
    // The loopback comes back up for the tests after this one in the same namespace.
    struct LoopbackUp {
        ~LoopbackUp() { EXPECT_EQ(std::system("ip link set lo up"), 0); }
    } up;
    ASSERT_EQ(test::loopbackOnlyFault(), "");
    {
        TestLinkPeer peer(97.0);
        LinkSession session;
        session.enable(true, 120.0, 0.0, platform::steadyNow());
        EXPECT_FALSE(readUntil(
            session, [](const LinkState& s) { return s.peers > 0; }, 1500ms));
        const LinkState state = read(session);
        EXPECT_NEAR(state.sessionBpm, 120.0, 1e-6);
        EXPECT_TRUE(state.enabled);
    }
}

} // namespace
} // namespace rondel
