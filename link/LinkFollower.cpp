#include "link/LinkFollower.h"

#include <chrono>
#include <cmath>

namespace rondel {

namespace {

using TimePoint = BeatClock::TimePoint;

// Readings closer than these to the beat as it stands change nothing. The session's line is read
// afresh every cycle and rounds differently each time: Link counts time in microseconds and beats
// in millionths of a beat, and the tempo is read off the beats ten seconds apart, so from one
// reading of an unchanged session to the next its moments move by a microsecond or so and its
// tempo by some 1e-7 of itself. SameMoment (seconds) and SameRate (a fraction of the tempo) lie
// well above that and far below anything a listener or a receiver of the sent clock could tell.
constexpr double SameMoment = 20.0e-6;
constexpr double SameRate = 1.0e-6;
// A start this close after a bar (in beats) starts on that bar.
constexpr double OnBar = 1.0e-6;

TimePoint pointOf(std::int64_t ns)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

bool usable(double secondsPerBeat)
{
    return std::isfinite(secondsPerBeat) && secondsPerBeat > 0.0;
}

bool sameLine(const BeatClock::Line& a, const BeatClock::Line& b)
{
    return a.anchor == b.anchor && a.beat == b.beat && a.secondsPerBeat == b.secondsPerBeat &&
           (a.limit == b.limit || (std::isinf(a.limit) && std::isinf(b.limit)));
}

// runsAs: line, in force at now, runs (holds nowhere) at the beat and rate of target there, as
// far as two readings of one session can tell.
bool runsAs(const BeatClock::Line& line, const BeatClock::Line& target, TimePoint now)
{
    return !std::isfinite(line.limit) &&
           std::abs(line.beatAt(now) - target.beatAt(now)) * target.secondsPerBeat < SameMoment &&
           std::abs(line.secondsPerBeat - target.secondsPerBeat) < SameRate * target.secondsPerBeat;
}

} // namespace

std::optional<LinkFollower::Timeline> LinkFollower::follow(const LinkState& state, TimePoint now,
                                                           const BeatClock::Tempo& present)
{
    if (!state.enabled || !usable(state.secondsPerBeat) || !std::isfinite(state.beat))
        return std::nullopt;
    const BeatClock::Line session{pointOf(state.anchorNs), state.beat, state.secondsPerBeat};
    const bool outside = LinkTempo::outside(state.sessionBpm);
    const double playedSeconds = outside ? 60.0 / LinkTempo::played(state.sessionBpm) : state.secondsPerBeat;

    if (state.startStopUsed && !state.playing) {
        if (m_mode != Mode::Holding)
            return hold(state, now, present, playedSeconds);
        if (std::abs(m_held.secondsPerBeat - playedSeconds) < SameRate * playedSeconds)
            return std::nullopt;
        // A new tempo while stopped is shown; the beat stays where it holds.
        m_held.secondsPerBeat = playedSeconds;
        return Timeline{{m_held, m_held}, playedSeconds};
    }
    if (m_mode == Mode::Holding) {
        // Started again: from the session's first bar at or after the start.
        const double startBeat = state.beatAt(state.playingFromNs);
        m_resumeBeat = std::ceil(startBeat / LinkState::Quantum - OnBar) * LinkState::Quantum;
        m_mode = Mode::Resuming;
    }
    if (m_mode == Mode::Resuming) {
        // Held up to the bar, running from it: a bar already past (a start read late) is where the
        // beat runs from all the same, so the sent clock can still start on it.
        const TimePoint from = session.pointAt(m_resumeBeat);
        const BeatClock::Line run{from, m_resumeBeat, playedSeconds};
        if (from <= now)
            m_mode = Mode::Following;
        // The bar read again, a little off by the reading's rounding, is the bar already set.
        if (sameLine(present.before, m_held) && runsAs(present.after, run, from))
            return std::nullopt;
        return Timeline{{m_held, run}, playedSeconds};
    }
    if (outside)
        return free(state, now, present);
    m_mode = Mode::Following;
    if (runsAs(present.lineAt(now), session, now))
        return std::nullopt;
    return Timeline{{session, session}, state.secondsPerBeat};
}

LinkFollower::Timeline LinkFollower::hold(const LinkState& state, TimePoint now, const BeatClock::Tempo& present,
                                          double secondsPerBeat)
{
    const TimePoint at = std::max(pointOf(state.playingFromNs), now);
    const double beat = present.beatAt(at);
    m_held = BeatClock::Line{at, beat, secondsPerBeat, beat};
    m_mode = Mode::Holding;
    // A stop still ahead leaves the beat running up to it.
    const BeatClock::Line& before = at > now ? present.lineAt(now) : m_held;
    return Timeline{{before, m_held}, secondsPerBeat};
}

std::optional<LinkFollower::Timeline> LinkFollower::free(const LinkState& state, TimePoint now,
                                                         const BeatClock::Tempo& present)
{
    const double secondsPerBeat = 60.0 / LinkTempo::played(state.sessionBpm);
    const BeatClock::Line& line = present.lineAt(now);
    const BeatClock::Line run{now, line.beatAt(now), secondsPerBeat};
    const bool wasFree = m_mode == Mode::Free;
    m_mode = Mode::Free;
    if (wasFree && runsAs(line, run, now))
        return std::nullopt;
    return Timeline{{run, run}, secondsPerBeat};
}

} // namespace rondel
