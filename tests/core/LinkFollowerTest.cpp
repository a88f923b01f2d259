// LinkFollower: readings of a scripted Link session turned into the beat the rows and the sent
// clock follow, checked on a BeatClock that takes every timeline the follower gives: the session's
// tempo and bar, its changes, its stop and start, a tempo outside the range the rows play, and
// readings that cannot be followed.

#include "link/LinkFollower.h"

#include "link/LinkState.h"
#include "timing/BeatClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace rondel {
namespace {

using TimePoint = BeatClock::TimePoint;

// Times are seconds from a moment well after the steady clock's epoch.
constexpr double Epoch = 1000.0;

std::int64_t nsAt(double seconds)
{
    return std::llround((Epoch + seconds) * 1e9);
}

TimePoint at(double seconds)
{
    return TimePoint(std::chrono::nanoseconds(nsAt(seconds)));
}

// Session: a scripted session's timeline: at time from (s) it is at beat, at bpm.
struct Session {
    double from = 0.0;
    double beat = 0.0;
    double bpm = 120.0;

    double beatAt(double t) const { return beat + (t - from) * bpm / 60.0; }
    double timeOf(double atBeat) const { return from + (atBeat - beat) * 60.0 / bpm; }
    // changedTo: the same timeline with a new tempo from time t on (the beat keeps its place).
    Session changedTo(double t, double newBpm) const { return Session{t, beatAt(t), newBpm}; }
    // readAt: what a reading at time t publishes.
    LinkState readAt(double t) const
    {
        LinkState state;
        state.enabled = true;
        state.peers = 1;
        state.sessionBpm = bpm;
        state.anchorNs = nsAt(t);
        state.beat = beatAt(t);
        state.secondsPerBeat = 60.0 / bpm;
        return state;
    }
};

LinkState stoppedAt(LinkState state, double stopTime)
{
    state.startStopUsed = true;
    state.playing = false;
    state.playingFromNs = nsAt(stopTime);
    return state;
}

LinkState startedAt(LinkState state, double startTime)
{
    state.startStopUsed = true;
    state.playing = true;
    state.playingFromNs = nsAt(startTime);
    return state;
}

class LinkFollowerTest : public testing::Test {
  protected:
    LinkFollowerTest()
    {
        // The rows played on their own at 90 BPM, at beat 7.3 at time 0.
        m_beat.setBeat(at(0.0), 7.3, 60.0 / 90.0);
    }

    // followAt: the reading state at time t; whether the follower changed the beat.
    bool followAt(const LinkState& state, double t)
    {
        const std::optional<LinkFollower::Timeline> timeline = m_follower.follow(state, at(t), m_beat.read());
        if (timeline) {
            m_beat.setLines(timeline->lines);
            m_played = timeline->secondsPerBeat;
        }
        return timeline.has_value();
    }
    double beatAt(double t) const { return m_beat.beatAt(at(t)); }
    // loopStarts: the times from from to to (s) at which a loop of length beats starts on the
    // beat, as a row counts it (beat modulo length).
    std::vector<double> loopStarts(int length, double from, double to) const
    {
        std::vector<double> starts;
        const BeatClock::Tempo tempo = m_beat.read();
        for (double b = std::ceil(tempo.beatAt(at(from)) / length) * length; tempo.pointAt(b) < at(to); b += length)
            starts.push_back(std::chrono::duration<double>(tempo.pointAt(b) - at(0.0)).count());
        return starts;
    }

    BeatClock m_beat{at(0.0)};
    LinkFollower m_follower;
    double m_played = 0.0;
};

// Following: the beat is the session's own from the first reading, loops of every length start
// where the session's beat is a multiple of their length, and a tempo change of the session is
// taken with the reading that shows it; a reading that agrees with the beat changes nothing.
TEST_F(LinkFollowerTest, TheBeatIsTheSessionsAndFollowsEveryTempoChange)
{
    Session session{0.0, 41.625, 97.0};
    ASSERT_TRUE(followAt(session.readAt(1.0), 1.0));
    EXPECT_EQ(m_follower.mode(), LinkFollower::Mode::Following);
    EXPECT_NEAR(60.0 / m_played, 97.0, 1e-9);
    EXPECT_FALSE(followAt(session.readAt(1.04), 1.04)) << "a reading that agrees with the beat changed it";

    struct Change {
        double time;
        double bpm;
    };
    for (const Change& change : {Change{3.0, 133.0}, Change{5.5, 60.0}, Change{9.0, 120.0}}) {
        session = session.changedTo(change.time, change.bpm);
        // Read by the next cycle, a few milliseconds after the peer's change.
        ASSERT_TRUE(followAt(session.readAt(change.time + 0.004), change.time + 0.004))
            << "the session's " << change.bpm << " BPM was not taken";
        EXPECT_NEAR(60.0 / m_played, change.bpm, 1e-9);
        for (const double t : {0.1, 0.5, 2.0}) {
            EXPECT_NEAR(beatAt(change.time + t), session.beatAt(change.time + t), 1e-9)
                << t << " s after the change to " << change.bpm << " BPM the beat is not the session's";
        }
        for (int length = 1; length <= 4; ++length) {
            for (const double start : loopStarts(length, change.time + 0.01, change.time + 2.0)) {
                const double sessionBeat = session.beatAt(start);
                EXPECT_NEAR(sessionBeat / length, std::round(sessionBeat / length), 1e-9)
                    << "a loop of " << length << " beats starts at session beat " << sessionBeat;
            }
        }
    }
}

// A joining reading whose start/stop state nobody changed is followed, whatever it says.
TEST_F(LinkFollowerTest, AStartStopStateNobodyChangedIsFollowed)
{
    LinkState state = Session{0.0, 3.0, 120.0}.readAt(0.5);
    state.playing = false;
    state.playingFromNs = nsAt(-20.0);
    ASSERT_TRUE(followAt(state, 0.5));
    EXPECT_EQ(m_follower.mode(), LinkFollower::Mode::Following);
    EXPECT_NEAR(beatAt(1.5), 6.0, 1e-9);
}

// Stop and start: stopped, the beat holds (from the reading, or from a stop still ahead); started
// again it holds up to the session's first bar at or after the start and runs from there; a start
// read only after that bar takes the session's beat at once.
struct StopCase {
    const char* name;
    double stopAt;     // when the peer stopped, s
    double readAt;     // when the stop was read
    double heldFrom;   // where the beat is to hold
    double startAt;    // when the peer started again
    double startRead;  // when that was read
    double resumeBeat; // the bar the beat runs from
};

class LinkFollowerStop : public LinkFollowerTest, public testing::WithParamInterface<StopCase> {};

TEST_P(LinkFollowerStop, AStopHoldsTheBeatAndAStartRunsItFromTheSessionsNextBar)
{
    const StopCase& c = GetParam();
    // 120 BPM: beat 0 at time 0, a bar every 2 s.
    const Session session{0.0, 0.0, 120.0};
    ASSERT_TRUE(followAt(session.readAt(0.1), 0.1));
    ASSERT_TRUE(followAt(stoppedAt(session.readAt(c.readAt), c.stopAt), c.readAt)) << c.name;
    EXPECT_EQ(m_follower.mode(), LinkFollower::Mode::Holding) << c.name;
    const double held = session.beatAt(c.heldFrom);
    for (const double t : {c.heldFrom, c.heldFrom + 0.3, c.startAt})
        EXPECT_NEAR(beatAt(t), held, 1e-9) << c.name << ": the beat does not hold at " << t << " s";
    EXPECT_FALSE(followAt(stoppedAt(session.readAt(c.readAt + 0.04), c.stopAt), c.readAt + 0.04))
        << c.name << ": a second reading of the same stop changed the beat";

    ASSERT_TRUE(followAt(startedAt(session.readAt(c.startRead), c.startAt), c.startRead)) << c.name;
    const double resumeAt = session.timeOf(c.resumeBeat);
    // Read after the bar, the beat runs from the bar all the same: it is the session's at once.
    EXPECT_EQ(m_follower.mode(), resumeAt > c.startRead ? LinkFollower::Mode::Resuming : LinkFollower::Mode::Following)
        << c.name;
    EXPECT_NEAR(beatAt(resumeAt - 0.01), held, 1e-9) << c.name << ": the beat ran before the bar";
    for (const double t : {0.0, 0.01, 1.3})
        EXPECT_NEAR(beatAt(resumeAt + t), session.beatAt(resumeAt + t), 1e-9)
            << c.name << ": " << t << " s after the bar the beat is not the session's";
    // The next readings, up to the bar and past it, change nothing.
    for (const double t : {resumeAt - 0.002, resumeAt + 0.02, resumeAt + 0.5}) {
        if (t > c.startRead) {
            EXPECT_FALSE(followAt(startedAt(session.readAt(t), c.startAt), t)) << c.name << ": a reading at " << t;
        }
    }
    EXPECT_EQ(m_follower.mode(), LinkFollower::Mode::Following) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Stops, LinkFollowerStop,
                         testing::Values(StopCase{"stop read 5 ms late", 3.1, 3.105, 3.105, 5.3, 5.304, 12.0},
                                         StopCase{"stop ahead of the reading", 3.2, 3.1, 3.2, 5.3, 5.304, 12.0},
                                         StopCase{"start on a bar", 3.1, 3.105, 3.105, 6.0, 5.997, 12.0},
                                         StopCase{"start read after its bar", 3.1, 3.105, 3.105, 5.9, 6.05, 12.0}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// readAsLinkRounds: what a reading at time t publishes of an unchanged session, rounded as Link
// rounds it: the moment to whole microseconds, the beat to millionths of a beat, and the tempo
// read off the beats ten seconds apart.
LinkState readAsLinkRounds(const Session& session, double t)
{
    LinkState state = session.readAt(t);
    const double micros = std::round((Epoch + t) * 1e6);
    state.anchorNs = std::llround(micros) * 1000;
    const double heard = micros * 1e-6 - Epoch;
    const auto millionths = [](double beat) { return std::round(beat * 1e6) / 1e6; };
    state.beat = millionths(session.beatAt(heard));
    state.secondsPerBeat = 10.0 / (millionths(session.beatAt(heard + 10.0)) - state.beat);
    return state;
}

// An unchanged session read every audio cycle (256 frames at 48 kHz), each reading rounded
// differently: following it, stopped, and started again, only the readings that change its state
// change the beat (the one that joins, the stop, the start); the rest leave the beat as it stands,
// which stays on the session's within a few microseconds.
TEST_F(LinkFollowerTest, ReadingsOfAnUnchangedSessionThatRoundDifferentlyChangeNothing)
{
    // 119.68 BPM (a tapped tempo), beat 0 at time 0: stopped at 3.1 s, started again at 5.3 s, so
    // it runs from bar 12 at 6.016 s.
    const Session session{0.0, 0.0, 119.68};
    constexpr double Cycle = 256.0 / 48000.0;
    struct Stretch {
        const char* name;
        double from;
        double to;
        std::function<LinkState(LinkState)> state;
    };
    const std::vector<Stretch> stretches{
        {"following", 0.1, 3.1, [](LinkState s) { return s; }},
        {"stopped", 3.105, 5.3, [](LinkState s) { return stoppedAt(s, 3.1); }},
        {"started again", 5.304, 9.0, [](LinkState s) { return startedAt(s, 5.3); }},
    };
    for (const Stretch& stretch : stretches) {
        int changes = 0;
        for (double t = stretch.from; t < stretch.to; t += Cycle)
            changes += followAt(stretch.state(readAsLinkRounds(session, t)), t) ? 1 : 0;
        EXPECT_EQ(changes, 1) << stretch.name << ": readings of an unchanged session changed the beat";
    }
    for (const double t : {6.1, 6.5, 8.9}) {
        EXPECT_NEAR(beatAt(t) * 60.0 / 119.68, session.beatAt(t) * 60.0 / 119.68, 25e-6)
            << "at " << t << " s the beat is off the session's (seconds)";
    }
}

// A session outside the range the rows play: played at the nearer end from the beat as it stood,
// free of the session's beat; back inside, the session's beat is taken up again.
TEST_F(LinkFollowerTest, ASessionOutsideTheRangeIsPlayedAtTheNearerEndFromTheBeatAsItStood)
{
    for (const double bpm : {20.0, 999.0}) {
        const double played = LinkTempo::played(bpm);
        Session session{0.0, 5.0, 120.0};
        ASSERT_TRUE(followAt(session.readAt(0.0), 0.0));
        session = session.changedTo(1.0, bpm);
        const double before = beatAt(1.0);
        ASSERT_TRUE(followAt(session.readAt(1.0), 1.0));
        EXPECT_EQ(m_follower.mode(), LinkFollower::Mode::Free);
        EXPECT_NEAR(60.0 / m_played, played, 1e-9) << bpm;
        EXPECT_NEAR(beatAt(3.0), before + 2.0 * played / 60.0, 1e-9) << bpm << " BPM: not played at " << played;
        EXPECT_FALSE(followAt(session.readAt(1.5), 1.5)) << bpm << ": a second reading changed the beat";
        session = session.changedTo(4.0, 100.0);
        ASSERT_TRUE(followAt(session.readAt(4.0), 4.0));
        EXPECT_EQ(m_follower.mode(), LinkFollower::Mode::Following);
        EXPECT_NEAR(beatAt(5.0), session.beatAt(5.0), 1e-9) << "back at 100 BPM the session's beat is not taken";
    }
}

// A reading of a session that is off, or that cannot be followed, leaves the beat as it is.
TEST_F(LinkFollowerTest, AReadingThatCannotBeFollowedChangesNothing)
{
    const LinkState good = Session{0.0, 3.0, 120.0}.readAt(1.0);
    LinkState off = good;
    off.enabled = false;
    LinkState noTempo = good;
    noTempo.secondsPerBeat = 0.0;
    LinkState nanTempo = good;
    nanTempo.secondsPerBeat = std::numeric_limits<double>::quiet_NaN();
    LinkState farBeat = good;
    farBeat.beat = std::numeric_limits<double>::infinity();
    for (const LinkState& state : {off, noTempo, nanTempo, farBeat}) {
        EXPECT_FALSE(followAt(state, 1.0));
        EXPECT_NEAR(beatAt(2.0), 7.3 + 2.0 * 90.0 / 60.0, 1e-9);
    }
}

} // namespace
} // namespace rondel
